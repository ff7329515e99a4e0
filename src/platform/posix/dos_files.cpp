/*
 * Serves the DOS-style file calls from POSIX descriptors kept in a fixed table of slots. Open
 * finds a free slot, turns the DOS path into a host path and returns the slot's index plus
 * kFirstHandle; the other calls that take a handle subtract it again to reach the slot. Reads and
 * small writes try the slot's mapping first and fall back to the descriptor, a path that reports
 * lengths back to the mapping. kept_ is told when files are opened, closed or deleted. Failures
 * come back as errno values or the program's own statuses, and DescribeError words both.
 */
#include "platform/posix/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/posix/posix_io.h"

namespace pellum {

DosFiles::~DosFiles() {
  CloseAll();
}

void DosFiles::CloseAll() {
  for (Slot& slot : slots_) {
    if (slot.fd >= 0) close(slot.fd);
    Release(slot);
  }
  kept_.Drop();
}

// Frees the slot but leaves closing the descriptor to the caller. kept_ must get the map before
// mapping.Close() ends it, and the test of regular must come before the flag is cleared.
void DosFiles::Release(Slot& slot) {
  if (slot.regular) kept_.Closing(slot.file, slot.hostPath, slot.mapping.map());
  slot.mapping.Close();
  slot.fd = -1;
  slot.regular = false;
}

// Gives nullptr for a handle outside the table and for a slot whose fd is negative, which is what
// marks it free. The callers answer that with EBADF.
DosFiles::Slot* DosFiles::Find(FileHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kSlots) return nullptr;
  Slot& slot = slots_[static_cast<size_t>(index)];
  return slot.fd >= 0 ? &slot : nullptr;
}

// Remembers the text of a name clash for DescribeError, which gets only the status. Other statuses
// leave the stored text as it was.
Status DosFiles::Keep(Status status, const std::string& ambiguity) {
  if (status == kStatusAmbiguousName) ambiguity_ = ambiguity;
  return status;
}

Status DosFiles::Open(const char* path, Access access, Sharing sharing, Disposition disposition,
                      FileHandle* handle) {
  *handle = kNoFile;
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // no blocking on a fifo in a data file's place
  switch (access) {
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
    case Access::kWriteOnly:
      flags |= O_WRONLY;
      break;
    case Access::kReadOnly:
      flags |= O_RDONLY;
      break;
  }
  switch (disposition) {
    case Disposition::kOpenExisting:
      break;
    case Disposition::kCreateIfMissing:
      flags |= O_CREAT;
      break;
    case Disposition::kCreateExclusive:
      flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
  }
  std::string host;
  auto openHost = [&host](int how) {
    return RetryOnInterrupt([&] { return open(host.c_str(), how, 0666); });
  };
  auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.fd < 0; });
  int fd = -1;
  // A file that opens as spelled needs no resolution: the walk would find
  // that very name. (Creating one always resolves: a name differing only in
  // case may be there.)
  if (disposition != Disposition::kCreateExclusive && free != slots_.end()) {
    host = TranslateDosPath(path);
    // O_CREAT is left out even for kCreateIfMissing, so a miss goes on to the resolution instead
    // of creating a second name that differs only in case.
    if (!host.empty()) fd = openHost(flags & ~O_CREAT);
  }
  if (fd < 0) {
    std::string ambiguity;
    if (Status status = ResolveDosPath(path, &host, &ambiguity); status != kOk) {
      return Keep(status, ambiguity);
    }
    // A full table is reported only after the resolution, so an error in the path takes precedence
    // over EMFILE.
    if (free == slots_.end()) return EMFILE;
    if (disposition == Disposition::kCreateIfMissing) {
      // Only a file that is really missing is created, and never through a
      // link: a dangling one would have it made wherever the link points.
      fd = openHost(flags & ~O_CREAT);
      if (fd < 0 && errno == ENOENT) {
        fd = openHost(flags | O_EXCL | O_NOFOLLOW);
        // EEXIST right after ENOENT means that the name is a dangling link or that the file was
        // created in between. The plain open accepts the new file; for the link it fails with
        // ENOENT again, and lstat then tells the link apart.
        if (fd < 0 && errno == EEXIST) {
          fd = openHost(flags & ~O_CREAT);
          struct stat st {};
          if (fd < 0 && errno == ENOENT && lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return kStatusDanglingLink;
          }
        }
      }
    } else {
      fd = openHost(flags);
    }
  }
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    if (error == EEXIST && lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) error = EISDIR;
    return error;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return EISDIR;
  }
  // O_NONBLOCK was there for the open alone. Left on, it could make later reads and writes on a
  // fifo or device fail with EAGAIN instead of waiting.
  if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  free->fd = fd;
  free->access = access;
  free->sharing = sharing;
  free->hostPath = host;
  free->regular = S_ISREG(st.st_mode);
  free->file = FileIdentity{st.st_dev, st.st_ino};
  // mmap needs a descriptor open for reading, so a write-only file is never mappable.
  const bool mappable = free->regular && access != Access::kWriteOnly;
  const bool writable = access == Access::kReadWrite;
  free->mapping.Open(fd, mappable, writable, free->regular ? st.st_size : -1);
  kept_.Opened(free->file, host, st.st_size, mappable, writable, free->mapping);
  *handle = static_cast<FileHandle>(kFirstHandle + (free - slots_.begin()));
  return kOk;
}

Status DosFiles::ReadAt(FileHandle handle, int64_t position, uint8_t* buffer, uint32_t count,
                        uint32_t* got) {
  *got = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  // Subtracting from the maximum tests the end of the range without computing a sum that could
  // overflow.
  if (position < 0 || position > std::numeric_limits<int64_t>::max() - count) return EINVAL;
  if (slot->access == Access::kWriteOnly) return kStatusOpenWriteOnly;
  MappedFile& map = slot->mapping.map();
  if (map.Covers(position, count)) {
    if (map.Read(position, buffer, count)) {
      *got = count;
      return kOk;
    }
    slot->mapping.Forget();  // shrunk under the mapping: pread says what is left
  }
  map.Settle();
  size_t done = 0;
  if (int error = ReadFullyAt(slot->fd, buffer, count, position, &done); error != 0) return error;
  const auto total = static_cast<uint32_t>(done);
  *got = total;
  if (slot->regular) slot->mapping.AfterRead(position, total);
  return kOk;
}

Status DosFiles::WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer,
                         uint32_t count) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  if (position < 0 || position > std::numeric_limits<int64_t>::max() - count) return EINVAL;
  if (slot->access == Access::kReadOnly) return kStatusOpenReadOnly;
  if (count == 0) return kOk;
  MappedFile& map = slot->mapping.map();
  // Tries a small write inside the mapped range as a store to memory. Any outcome but kStored goes
  // on to the descriptor below, which writes the whole range again from its start.
  if (count <= MappedFile::kMaxStore && map.writable() && map.Covers(position, count)) {
    MappedFile::Store stored = map.Write(position, buffer, count);
    if (stored == MappedFile::Store::kStored) return kOk;
    if (stored == MappedFile::Store::kFaulted) slot->mapping.Forget();
  }
  slot->mapping.BeforeWrite();
  // Only a write that may extend the file is measured first, for the cut-back.
  struct stat before {};
  // With a known length of 1000, 100 bytes at 900 end at 1000 and need no fstat, while 100 bytes
  // at 950 end at 1050 and do.
  const bool measured = slot->regular && position + count > slot->mapping.knownLength();
  if (measured) {
    if (fstat(slot->fd, &before) != 0) return errno;
    slot->mapping.Measured(before.st_size);
  }

  const Status failure = WriteAllAt(slot->fd, buffer, count, position);
  if (failure == kOk) {
    if (slot->regular) slot->mapping.AfterWrite(position + count);
    return kOk;
  }

  // A failed extension must not leave a torn record at the end of the file.
  struct stat after {};
  // If those 100 bytes at 950 fail after the file grew to 1020, it is cut back to 1000. Bytes 950
  // to 999 may still be changed; putting them back is left to the caller, as WriteAtRestoring
  // does.
  if (measured && position + count > before.st_size && fstat(slot->fd, &after) == 0 &&
      after.st_size > before.st_size) {
    RetryOnInterrupt([&] { return ftruncate(slot->fd, before.st_size); });
  }
  slot->mapping.Forget();  // measured afresh when next needed
  return failure == EBADF ? kStatusOpenReadOnly : failure;
}

Status DosFiles::Length(FileHandle handle, int64_t* length) {
  *length = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  struct stat st {};
  if (fstat(slot->fd, &st) != 0) return errno;
  *length = st.st_size;
  if (slot->regular) slot->mapping.Measured(st.st_size);
  return kOk;
}

Status DosFiles::Close(FileHandle handle) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  // The slot is released whatever this returns, so a handle whose close failed is no longer open
  // either.
  const int error = CloseDescriptor(slot->fd);
  Release(*slot);
  return error;
}

Status DosFiles::Delete(const char* path) {
  // A name that exists as spelled is itself; another is resolved first.
  std::string host = TranslateDosPath(path);
  struct stat st {};
  if (host.empty() || lstat(host.c_str(), &st) != 0) {
    std::string ambiguity;
    if (Status status = ResolveDosPath(path, &host, &ambiguity); status != kOk) {
      return Keep(status, ambiguity);
    }
    if (lstat(host.c_str(), &st) != 0) return errno;
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // kept_ is told before the unlink, so it hears of the deletion even when the unlink then fails.
  kept_.Deleting(FileIdentity{st.st_dev, st.st_ino});
  if (unlink(host.c_str()) != 0) return errno;  // a symlink goes itself, never its target
  return kOk;
}

Status DosFiles::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
  std::string ambiguity;
  return Keep(FindDosEntry(pattern, attributes, found, &ambiguity), ambiguity);
}

const char* DosFiles::FileName(FileHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kSlots) return "(no file)";
  const Slot& slot = slots_[static_cast<size_t>(index)];
  return slot.hostPath.empty() ? "(no file)" : slot.hostPath.c_str();
}

const char* DosFiles::DisplayPath(const char* path) {
  // A local text, so that naming a path never replaces the clash DescribeError reports.
  std::string ignored;
  ResolveDosPath(path, &display_, &ignored);
  // The text lives in display_, so the pointer is good only until the next DisplayPath call.
  return display_.c_str();
}

const char* DosFiles::DescribeError(Status status) {
  switch (status) {
    case kOk:
      return "no error";
    case kStatusAmbiguousName:
      return ambiguity_.empty() ? "several names match" : ambiguity_.c_str();
    case kStatusOpenReadOnly:
      return "file is open read-only";
    case kStatusOpenWriteOnly:
      return "file is open write-only";
    case kStatusDanglingLink:
      return "a link to a file that does not exist";
    default:
      return std::strerror(status);
  }
}

}  // namespace pellum
