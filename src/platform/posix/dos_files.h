// DOS file services over POSIX files: a small table of open handles on the
// host files that the core's DOS names resolve to (dos_paths), positioned
// transfers that are complete or fail, served from a shared mapping of the
// file where one is held (mapping_policy), and the directory search.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix/dos_paths.h"
#include "platform/posix/mapping_policy.h"

namespace pellum {

// More status codes of our own, outside the errno range (see dos_paths.h).
inline constexpr Status kStatusOpenReadOnly = 100002;   // a write on a read-only handle
inline constexpr Status kStatusOpenWriteOnly = 100003;  // a read on a write-only handle
inline constexpr Status kStatusDanglingLink = 100004;   // a missing file named by a link

class DosFiles final : public FileService {
 public:
  static constexpr int kSlots = 16;
  // Handles start above DOS's five standard ones, so that a zeroed handle is never valid.
  static constexpr FileHandle kFirstHandle = 5;

  DosFiles() = default;
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  Status Open(const char* path, Access access, Sharing sharing, Disposition disposition,
              FileHandle* handle) override;
  Status ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                uint32_t* got) override;
  Status WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                 uint32_t count) override;
  Status Length(FileHandle handle, FilePosition* length) override;
  Status Close(FileHandle handle) override;
  Status Delete(const char* path) override;
  Status FindFirst(const char* pattern, uint8_t attributes, bool* found) override;
  const char* FileName(FileHandle handle) override;
  const char* DisplayPath(const char* path) override;
  const char* DescribeError(Status status) override;
  bool SlashSeparatesPaths() override { return true; }

  // Closes every handle still open (the program's exit does the same on DOS).
  void CloseAll();

 private:
  struct Slot {
    int fd = -1;
    Access access = Access::kReadWrite;
    Sharing sharing = Sharing::kDenyNone;
    std::string hostPath;  // kept after Close, so a failed close can still be named
    bool regular = false;
    FileIdentity file;
    HandleMapping mapping;
  };
  Slot* Find(FileHandle handle);
  void Release(Slot& slot);
  // Keeps the text of a clash of names for DescribeError.
  Status Keep(Status status, const std::string& ambiguity);

  std::array<Slot, kSlots> slots_;
  KeptMapping kept_;
  std::string ambiguity_;
  std::string display_;
};

}  // namespace pellum
