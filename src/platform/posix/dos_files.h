// DOS file services over POSIX files: core-formed DOS names resolved to host
// paths (case-insensitively where the exact name is missing), a small table
// of open handles, positioned transfers that are complete or fail (served from
// a shared mapping of the file where one is held), and the DOS directory
// search with its attribute mask.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/platform.h"
#include "platform/posix/mapped_file.h"

namespace pellum {

// Status codes of our own, outside the errno range.
inline constexpr Status kStatusAmbiguousName = 100001;  // several names differ only in case
inline constexpr Status kStatusOpenReadOnly = 100002;   // a write on a read-only handle
inline constexpr Status kStatusOpenWriteOnly = 100003;  // a read on a write-only handle
inline constexpr Status kStatusDanglingLink = 100004;   // a missing file named by a link

// Backslashes become '/', empty components are dropped; a leading separator
// keeps the path absolute.
std::string TranslateDosPath(const char* path);

// How a directory entry looks to a DOS directory search: directory, hidden
// (a name beginning with '.'), read-only (a regular file we cannot write),
// system (fifo, socket, device); a link as its target, a dangling link as an
// ordinary file; kAttrVolume, which no search matches, when it is gone.
uint8_t DosAttributesOf(const std::string& hostPath, const char* name);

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
    // The file is at least this long (last measured, raised by our own
    // transfers); -1 when unknown. A write ending within it cannot extend the file.
    int64_t knownLength = -1;
    MappedFile map;
    uint32_t transfers = 0;  // through system calls, before the file is first mapped
    bool mappable = false;   // false for other kinds of file and after a refused mmap
    bool sequential = true;  // every transfer so far a read where the last one ended
    int64_t nextRead = 0;
    dev_t device = 0;
    ino_t inode = 0;
  };
  Slot* Find(FileHandle handle);
  void Release(Slot& slot);
  // After a transfer by system call that reached end: maps the file once it
  // is in use, and again once it has grown well past the mapping.
  void MapIfDue(Slot& slot, int64_t end);
  // Resolves path; on a clash of names keeps the text for DescribeError.
  Status Resolve(const char* path, std::string* hostPath);

  static constexpr uint32_t kTransfersBeforeMapping = 4;
  static constexpr int64_t kRemapGrowth = 64 * 1024;

  // The mapping of the last file closed that had been opened and closed
  // before, for the next open of that same file: a file opened once per pass
  // is then not mapped afresh, page by page, every pass, while a file opened
  // once (a header file) still takes its pages with it.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
  };
  struct KeptMapping {
    Identity file;
    std::string hostPath;  // where it was opened: another file there lets it go
    MappedFile map;
  };
  KeptMapping kept_;
  std::array<Identity, 4> closedBefore_{};  // the files closed last, newest first
  bool ClosedBefore(const Identity& file) const;

  std::array<Slot, kSlots> slots_;
  std::string ambiguity_;
  std::string display_;
};

}  // namespace pellum
