// When an open host file is served from a shared mapping instead of system
// calls: a handle maps its file once it has made a few transfers, maps it
// again once the file has grown well past the mapping, and lets it go when
// the file shrank under it. And the one mapping that outlives its handle,
// kept for the next open of the same file.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/posix/mapped_file.h"

namespace pellum::posix {

// A file as the system knows it, whatever its name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The mapping of one open handle and what decides it.
class HandleMapping {
 public:
  // A handle just opened on fd, a file length bytes long. Only a readable
  // regular file is mappable (mmap needs a readable descriptor); the mapping
  // is writable when the handle is.
  void Open(int fd, bool mappable, bool writable, int64_t length);
  // As a closed handle: nothing mapped, nothing known.
  void Close();

  MappedFile& map() { return map_; }
  // The file is at least this long (last measured, raised by this handle's
  // transfers); -1 when unknown. A write ending within it cannot extend the file.
  int64_t knownLength() const { return knownLength_; }
  // The file's length as just measured; a mapping longer than the file goes.
  void Measured(int64_t length);

  // After a read by system call of got bytes at position.
  void AfterRead(int64_t position, uint32_t got);
  // Before a write by system call, and after one that ended at end.
  void BeforeWrite();
  void AfterWrite(int64_t end);
  // The file shrank under the mapping or a write failed: the mapping goes,
  // the length is measured afresh, and mapping waits for new transfers.
  void Forget();

 private:
  static constexpr uint32_t kTransfersBeforeMapping = 4;
  static constexpr int64_t kRemapGrowth = 64 * 1024;

  // Maps the file once it is in use, and again once it has grown well past
  // the mapping; end is where a transfer ended (-1 for none).
  void MapIfDue(int64_t end);

  MappedFile map_;
  int fd_ = -1;
  bool writable_ = false;
  bool mappable_ = false;  // false for other kinds of file and after a refused mmap
  int64_t knownLength_ = -1;
  uint32_t transfers_ = 0;  // through system calls, before the file is first mapped
  bool sequential_ = true;  // every transfer so far a read where the last one ended
  int64_t nextRead_ = 0;
};

// The mapping of the last file closed that had been opened and closed
// before, for the next open of that same file: a file opened once per pass
// is then not mapped afresh, page by page, every pass, while a file opened
// once (a header file) still takes its pages with it.
class KeptMapping {
 public:
  // A handle of file, opened at hostPath, is closing with map.
  void Closing(const FileIdentity& file, const std::string& hostPath, MappedFile& map);
  // A handle was opened on file at hostPath, now length bytes long, into a
  // mappable (or not) handle of the given access. The kept mapping serves as
  // a new one would, unless the file is shorter now or the access differs;
  // another file at the kept one's path lets it go.
  void Opened(const FileIdentity& file, const std::string& hostPath, int64_t length, bool mappable,
              bool writable, HandleMapping& into);
  // The file is being deleted: its pages would keep its space.
  void Deleting(const FileIdentity& file);
  void Drop() { map_.Unmap(); }

 private:
  bool ClosedBefore(const FileIdentity& file) const;

  FileIdentity file_;
  std::string hostPath_;  // where it was opened: another file there lets it go
  MappedFile map_;
  std::array<FileIdentity, 4> closedBefore_{};  // the files closed last, newest first
};

}  // namespace pellum::posix
