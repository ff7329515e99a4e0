// DOS file services over POSIX files: a small table of open handles on the
// host files that the core's DOS names resolve to, each opened by its name in
// its directory held open from the first use (held_directories), never
// through a link and only as a regular file; positioned transfers that are
// complete or fail, served from a shared mapping of the file where one is
// held (mapping_policy), and the directory search.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix/mapping_policy.h"
#include "platform/posix/paths.h"

namespace pellum::posix {

// More status codes of our own, outside the errno range (see paths.h).
inline constexpr Status kStatusOpenReadOnly = 100002;   // a write on a read-only handle
inline constexpr Status kStatusOpenWriteOnly = 100003;  // a read on a write-only handle
inline constexpr Status kStatusSymbolicLink = 100004;   // the name is a link (to anything)
inline constexpr Status kStatusNotRegular = 100005;     // a fifo, socket or device
inline constexpr Status kStatusKeptChanging = 100006;   // replaced again and again while opened

class PosixFiles final : public FileService {
 public:
  // Room for the passes prepared ahead, whose header files stay open meanwhile.
  static constexpr int kSlots = 32;
  // Handles start above DOS's five standard ones, so that a zeroed handle is never valid.
  static constexpr FileHandle kFirstHandle = 5;

  PosixFiles() = default;
  ~PosixFiles();
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;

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
  Status WriteIfUnchanged(FileHandle handle, FilePosition position, const uint8_t* expected,
                          const uint8_t* bytes, uint32_t count, uint8_t* current,
                          bool* stored) override;
  Status StillAtName(FileHandle handle, bool* same) override;
  bool CutTo(FileHandle handle, FilePosition length) override;
  // By pread on the handle's descriptor: the slot is only looked at, and a
  // file shrunk meanwhile reads short instead of faulting.
  bool ReadFromAnyThread(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                         uint32_t* got) override;

  // Closes every handle still open (the program's exit does the same on DOS).
  void CloseAll();

 private:
  struct Slot {
    int fd = -1;
    Access access = Access::kReadWrite;
    Sharing sharing = Sharing::kDenyNone;
    std::string hostPath;  // kept after Close, so a failed close can still be named
    int directory = -1;    // the held directory it was opened in, and its name there
    std::string name;
    bool regular = false;
    FileIdentity file;
    HandleMapping mapping;
  };
  Slot* Find(FileHandle handle);
  void Release(Slot& slot);
  // Keeps the text of a clash of names for DescribeError.
  Status Keep(Status status, const std::string& ambiguity);
  // path's held directory and its name's spelling there; *looked (when
  // asked) says whether *seen holds the name's look, made on the way.
  Status Locate(const char* path, int* directory, std::string* directoryPath, std::string* name,
                struct stat* seen = nullptr, bool* looked = nullptr);
  // name in the held directory, opened with flags (access and creation):
  // never through a link, never a fifo, socket or device (anything but a
  // regular file there is refused before it is opened for real), and the
  // file opened is the one that was looked at. firstLook: the name's look
  // just made (Locate's), taken for the first attempt's.
  Status OpenIn(int directory, const std::string& name, int flags, Disposition disposition, int* fd,
                struct stat* st, const struct stat* firstLook = nullptr);

  std::array<Slot, kSlots> slots_;
  KeptMapping kept_;
  std::string ambiguity_;
  std::string linkText_;  // the text of the last kStatusSymbolicLink
  std::string display_;
};

}  // namespace pellum::posix
