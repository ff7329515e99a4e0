/*
 * Decides when a handle's transfers move from system calls to a shared mapping. Reads and writes
 * done by system call report back to the handle, which raises its known length, counts transfers
 * until the first mapping, and maps or remaps the file when due. At closing, a mapping may move
 * into one kept slot, from which the next open of the same device and inode can take it back
 * without mapping anew.
 */
#include "platform/posix/mapping_policy.h"

#include <sys/stat.h>

#include <algorithm>

namespace pellum::posix {

void HandleMapping::Open(int fd, bool mappable, bool writable, int64_t length) {
  map_.Unmap();
  fd_ = fd;
  mappable_ = mappable;
  writable_ = writable;
  knownLength_ = length;
  transfers_ = 0;
  sequential_ = true;
  nextRead_ = 0;
}

void HandleMapping::Close() {
  map_.Unmap();  // header files come and go every pass: their pages go with them
  fd_ = -1;
  mappable_ = false;
  writable_ = false;
  knownLength_ = -1;
  transfers_ = 0;
  sequential_ = true;
  nextRead_ = 0;
}

void HandleMapping::Measured(int64_t length) {
  knownLength_ = length;
  if (map_.length() > length) map_.Unmap();  // shrunk by someone else
}

void HandleMapping::AfterRead(int64_t position, uint32_t got) {
  sequential_ = sequential_ && position == nextRead_;
  nextRead_ = position + got;
  // A read that got nothing says nothing about the length: -1 leaves knownLength_ as it is, though
  // the transfer still counts towards a first mapping.
  MapIfDue(got > 0 ? position + got : -1);
}

void HandleMapping::BeforeWrite() {
  map_.Settle();
  sequential_ = false;
}

void HandleMapping::AfterWrite(int64_t end) {
  MapIfDue(end);
}

void HandleMapping::Forget() {
  map_.Unmap();
  knownLength_ = -1;
  transfers_ = 0;
}

void HandleMapping::MapIfDue(int64_t end) {
  if (!mappable_) return;
  if (end > knownLength_) knownLength_ = end;
  if (map_.mapped()) {
    const int64_t mapped = map_.length();
    if (mapped >= MappedFile::kMaxLength) return;
    // Growth must reach 64 KiB or an eighth of the mapping, whichever is more: 64 KiB mapped waits
    // for 128 KiB, 8 MiB mapped for 9 MiB.
    if (knownLength_ < mapped + std::max(kRemapGrowth, mapped / 8)) return;
  } else if (++transfers_ < kTransfersBeforeMapping || knownLength_ <= 0) {
    return;  // a file opened for a read or two is not worth a mapping
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) return;
  knownLength_ = st.st_size;
  if (!map_.Map(fd_, st.st_size, writable_, sequential_)) mappable_ = false;
}

bool KeptMapping::ClosedBefore(const FileIdentity& file) const {
  return std::find(closedBefore_.begin(), closedBefore_.end(), file) != closedBefore_.end();
}

void KeptMapping::Closing(const FileIdentity& file, const std::string& hostPath, MappedFile& map) {
  if (map.mapped() && ClosedBefore(file)) {
    map_.TakeOver(map);
    file_ = file;
    hostPath_ = hostPath;
  }
  auto end = std::find(closedBefore_.begin(), closedBefore_.end(), file);
  // A file not in the list pushes out the oldest; one already there only moves to the front:
  // closing C with A, B, C, D listed gives C, A, B, D.
  if (end == closedBefore_.end()) end = closedBefore_.end() - 1;
  std::copy_backward(closedBefore_.begin(), end, end + 1);
  closedBefore_[0] = file;
}

void KeptMapping::Opened(const FileIdentity& file, const std::string& hostPath, int64_t length,
                         bool mappable, bool writable, HandleMapping& into) {
  if (!map_.mapped()) return;
  if (file_ == file) {
    if (mappable && length >= map_.length() && map_.writable() == writable) {
      into.map().TakeOver(map_);
    } else {
      map_.Unmap();
    }
  } else if (hostPath_ == hostPath) {
    map_.Unmap();  // replaced by another file: the old one's space can go
  }
}

void KeptMapping::Deleting(const FileIdentity& file) {
  if (map_.mapped() && file_ == file) map_.Unmap();
}

}  // namespace pellum::posix
