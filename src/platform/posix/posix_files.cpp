/*
 * Carries out file operations on a fixed table of slots, a handle being a slot's index plus
 * kFirstHandle. A path is split into directory and name, the directory is held open, and the name
 * is matched, looked at and opened relative to that descriptor. Reads and small writes use the
 * slot's mapping where it covers the range; the rest go through system calls, whose results tell
 * the mapping policy when to map, remap or let go. A clash of names or a refused link leaves its
 * text in a member, which DescribeError returns for the matching status.
 */
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/cut_back.h"
#include "platform/posix/held_directories.h"
#include "platform/posix/posix_io.h"

namespace pellum::posix {

// The slots refer to descriptors of held directories, so the files are closed before the
// directories are released.
PosixFiles::~PosixFiles() {
  CloseAll();
  ReleaseHeldDirectories();
}

void PosixFiles::CloseAll() {
  for (Slot& slot : slots_) {
    if (slot.fd >= 0) close(slot.fd);
    Release(slot);
  }
  // Releasing a slot may hand its mapping to kept_, so this has to follow the loop, or the last
  // mapping would outlive the files.
  kept_.Drop();
}

// The mapping is offered to kept_ before Close unmaps it, and stays valid although the descriptor
// may already be closed. hostPath is left in place, so FileName can still name the file after
// closing.
void PosixFiles::Release(Slot& slot) {
  if (slot.regular) kept_.Closing(slot.file, slot.hostPath, slot.mapping.map());
  slot.mapping.Close();
  slot.fd = -1;
  slot.regular = false;
}

// Null for a handle outside the table and for a slot that is not open, so callers need only the
// one check before using the slot.
PosixFiles::Slot* PosixFiles::Find(FileHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kSlots) return nullptr;
  Slot& slot = slots_[static_cast<size_t>(index)];
  return slot.fd >= 0 ? &slot : nullptr;
}

// Only a clash replaces the kept text; another status passes through and leaves the last clash to
// be described.
Status PosixFiles::Keep(Status status, const std::string& ambiguity) {
  if (status == kStatusAmbiguousName) ambiguity_ = ambiguity;
  return status;
}

namespace {

bool IsDosSeparator(char c) {
  return c == '/' || c == '\\';
}

// path's directory (the text before its last separator, "" for none) and its name.
void SplitPath(const char* path, std::string* directory, std::string* name) {
  // Both separators count, whichever comes last: "A/B\\C" splits into "A/B" and "C", while "A\\"
  // gives an empty name, by which callers know that a directory was named.
  const std::string text = path;
  size_t last = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsDosSeparator(text[i])) last = i;
  }
  if (last == std::string::npos) {
    directory->clear();
    *name = text;
    return;
  }
  // A root's own separator stays with it: "\\X" is X in the root.
  *directory = last == 0 ? text.substr(0, 1) : text.substr(0, last);
  *name = text.substr(last + 1);
}

std::string JoinHost(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace

// On success *directory is borrowed from the held directory, and the caller must not close it.
// *looked says whether *seen was filled in by the match, which saves the caller a look of its own.
Status PosixFiles::Locate(const char* path, int* directory, std::string* directoryPath,
                          std::string* name, struct stat* seen, bool* looked) {
  if (looked != nullptr) *looked = false;
  std::string dosDirectory;
  std::string given;
  SplitPath(path, &dosDirectory, &given);
  if (given.empty()) {
    // A path that names a directory: no file can be opened, made or removed there.
    const HeldDirectory* held = nullptr;
    std::string ambiguity;
    // The directory is held only to pick the answer: EISDIR when it is there, otherwise the reason
    // it could not be reached.
    Status status = HoldDirectory(path, &held, &ambiguity);
    return status == kOk ? EISDIR : Keep(status, ambiguity);
  }
  const HeldDirectory* held = nullptr;
  std::string ambiguity;
  if (Status status = HoldDirectory(dosDirectory, &held, &ambiguity); status != kOk) {
    return Keep(status, ambiguity);
  }
  if (Status status = MatchName(held->fd, given, name, &ambiguity, seen, looked); status != kOk) {
    return Keep(status, ambiguity);
  }
  *directory = held->fd;
  *directoryPath = held->hostPath;
  return kOk;
}

// Opens name as an ordinary file and returns the descriptor with its fstat; on failure *fd is -1.
// An existing file is looked at first, opened, then compared by device and inode with what was
// looked at, so that the checks made on the look hold for the file actually opened.
Status PosixFiles::OpenIn(int directory, const std::string& name, int flags,
                          Disposition disposition, int* fd, struct stat* st,
                          const struct stat* firstLook) {
  *fd = -1;
  const char* at = name.c_str();
  auto openAt = [&](int how) {
    // The mode matters only when a file is created, and the umask narrows it: 0666 under a umask
    // of 022 gives 0644.
    return RetryOnInterrupt([&] { return openat(directory, at, how, 0666); });
  };
  auto isDirectory = [&] {
    struct stat seen {};
    return fstatat(directory, at, &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(seen.st_mode);
  };
  // Only a file that is really missing is created, and never through a link.
  const int create = O_CREAT | O_EXCL | O_NOFOLLOW;
  if (disposition == Disposition::kCreateExclusive) {
    *fd = openAt(flags | create);
    // O_EXCL answers EEXIST for whatever holds the name; a directory is told apart so that it gets
    // the same status as in the other dispositions.
    if (*fd < 0) return errno == EEXIST && isDirectory() ? EISDIR : errno;
    if (fstat(*fd, st) != 0) {
      // Saved first, because close may set errno itself.
      const int error = errno;
      close(*fd);
      *fd = -1;
      return error;
    }
    return kOk;
  }
  // A name replaced between the look and the open is looked at again; one
  // replaced every time is given up on.
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct stat seen {};
    // The caller's look serves the first attempt only; a retry means that the name has changed
    // since, so it needs a fresh one.
    if (attempt == 0 && firstLook != nullptr) {
      seen = *firstLook;
    } else if (fstatat(directory, at, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
      // Only a missing name leads to creation; for example, a directory we may not search is
      // reported as it is.
      if (errno != ENOENT || disposition != Disposition::kCreateIfMissing) return errno;
      *fd = openAt(flags | create);
      if (*fd < 0 && errno == EEXIST) continue;  // made meanwhile
      if (*fd < 0) return errno;
      if (fstat(*fd, st) == 0) return kOk;
      const int error = errno;
      close(*fd);
      *fd = -1;
      return error;
    }
    if (S_ISLNK(seen.st_mode)) {
      linkText_ = "a symbolic link to " + LinkTarget(directory, name) +
                  ": the BBS's files are opened only as ordinary files, never through a link";
      return kStatusSymbolicLink;
    }
    if (S_ISDIR(seen.st_mode)) return EISDIR;
    if (!S_ISREG(seen.st_mode)) return kStatusNotRegular;
    // Non-blocking and without following: what may have been put there since
    // the look (a fifo, a link) neither stops the open nor is gone through.
    *fd = openAt(flags | O_NOFOLLOW | O_NONBLOCK);
    if (*fd < 0) {
      // Signs that the name changed after the look: ELOOP when it is now a link, ENOENT when it is
      // gone, ENXIO when it is a socket or a fifo without a reader. The next round looks again and
      // decides by what it finds.
      if (errno == ELOOP || errno == ENOENT || errno == ENXIO) continue;
      return errno;
    }
    if (fstat(*fd, st) != 0) {
      const int error = errno;
      close(*fd);
      *fd = -1;
      return error;
    }
    // fstat speaks of the opened file itself, whatever the name points to by now; another inode
    // means the name was replaced in between.
    if (st->st_dev == seen.st_dev && st->st_ino == seen.st_ino && S_ISREG(st->st_mode)) {
      // Of the flags the file's status may change, the open set only
      // O_NONBLOCK: no read of them is needed to clear it alone.
      fcntl(*fd, F_SETFL, (flags | O_NOFOLLOW) & ~O_NONBLOCK);
      return kOk;
    }
    close(*fd);
    *fd = -1;
  }
  return kStatusKeptChanging;
}

Status PosixFiles::Open(const char* path, Access access, Sharing sharing, Disposition disposition,
                        FileHandle* handle) {
  *handle = kNoFile;
  // Programs started from here do not inherit the descriptor, and opening a terminal by mistake
  // does not make it the controlling one.
  int flags = O_CLOEXEC | O_NOCTTY;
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
  int directory = -1;
  std::string directoryPath;
  std::string name;
  struct stat look {};
  bool looked = false;
  if (Status status = Locate(path, &directory, &directoryPath, &name, &look, &looked);
      status != kOk) {
    return status;
  }
  // A free slot is found before the open, so that a full table neither creates a file nor leaves a
  // descriptor without an owner.
  auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.fd < 0; });
  if (free == slots_.end()) return EMFILE;
  int fd = -1;
  struct stat st {};
  if (Status status =
          OpenIn(directory, name, flags, disposition, &fd, &st, looked ? &look : nullptr);
      status != kOk) {
    return status;
  }
  const std::string host = JoinHost(directoryPath, name);
  free->fd = fd;
  free->access = access;
  free->sharing = sharing;
  free->hostPath = host;
  // The held directory and the name within it are kept for StillAtName, which looks the name up
  // again later.
  free->directory = directory;
  free->name = name;
  // OpenIn lets only ordinary files through, whether found or newly created.
  free->regular = true;
  free->file = FileIdentity{st.st_dev, st.st_ino};
  const bool mappable = access != Access::kWriteOnly;
  const bool writable = access == Access::kReadWrite;
  free->mapping.Open(fd, mappable, writable, st.st_size);
  // This must follow mapping.Open, which unmaps whatever the slot holds and would throw away a
  // mapping just taken over.
  kept_.Opened(free->file, host, st.st_size, mappable, writable, free->mapping);
  *handle = static_cast<FileHandle>(kFirstHandle + (free - slots_.begin()));
  return kOk;
}

Status PosixFiles::ReadAt(FileHandle handle, int64_t position, uint8_t* buffer, uint32_t count,
                          uint32_t* got) {
  *got = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  // Written as a subtraction because position + count could itself overflow; after this check the
  // sum can be formed.
  if (position < 0 || position > std::numeric_limits<int64_t>::max() - count) return EINVAL;
  if (slot->access == Access::kWriteOnly) return kStatusOpenWriteOnly;
  MappedFile& map = slot->mapping.map();
  // The mapping serves a read whole or not at all: with 1000 bytes mapped, 100 bytes at 950 go
  // through the system call, which can also see what was appended since.
  if (map.Covers(position, count)) {
    if (map.Read(position, buffer, count)) {
      *got = count;
      return kOk;
    }
    slot->mapping.Forget();  // shrunk under the mapping: pread says what is left
  }
  // Stores made through the mapping may still be waiting, and the system call must see them.
  map.Settle();
  size_t done = 0;
  if (int error = ReadFullyAt(slot->fd, buffer, count, position, &done); error != 0) return error;
  const auto total = static_cast<uint32_t>(done);
  *got = total;
  if (slot->regular) slot->mapping.AfterRead(position, total);
  return kOk;
}

Status PosixFiles::WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer,
                           uint32_t count) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  if (position < 0 || position > std::numeric_limits<int64_t>::max() - count) return EINVAL;
  if (slot->access == Access::kReadOnly) return kStatusOpenReadOnly;
  if (count == 0) return kOk;
  MappedFile& map = slot->mapping.map();
  // Covers keeps the range inside the mapping, so a store here never lengthens the file. Longer
  // writes, and stores that did not take place, go on to the system calls below.
  if (count <= MappedFile::kMaxStore && map.writable() && map.Covers(position, count)) {
    MappedFile::Store stored = map.Write(position, buffer, count);
    if (stored == MappedFile::Store::kStored) return kOk;
    if (stored == MappedFile::Store::kFaulted) slot->mapping.Forget();
  }
  slot->mapping.BeforeWrite();
  const int fd = slot->fd;
  // A write ending within the known length cannot lengthen the file. A slot not marked regular
  // passes the write's own end, so that its writes do not count as lengthening.
  FilePosition known = slot->regular ? slot->mapping.knownLength() : position + count;
  const Status failure = WriteCuttingBack(
      &known, position + count,
      [&](FilePosition* length) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return errno;
        *length = st.st_size;
        // A fresh measurement also lets go of a mapping that has become longer than the file.
        slot->mapping.Measured(st.st_size);
        return 0;
      },
      [&] { return WriteAllAt(fd, buffer, count, position); },
      [&](FilePosition length) { RetryOnInterrupt([&] { return ftruncate(fd, length); }); });
  if (failure == kOk) {
    if (slot->regular) slot->mapping.AfterWrite(position + count);
    return kOk;
  }
  // A failed write may have stored some of its bytes or changed the length, so neither the mapping
  // nor the known length is relied on any more.
  slot->mapping.Forget();  // measured afresh when next needed
  // Find has already accepted the handle, so EBADF at this point is taken as a descriptor that
  // does not allow writing, not as a bad handle.
  return failure == EBADF ? kStatusOpenReadOnly : failure;
}

Status PosixFiles::Length(FileHandle handle, int64_t* length) {
  *length = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  // The system is asked on each call, as another process may have changed the length; the known
  // length is only a lower limit used to judge writes.
  struct stat st {};
  if (fstat(slot->fd, &st) != 0) return errno;
  *length = st.st_size;
  if (slot->regular) slot->mapping.Measured(st.st_size);
  return kOk;
}

Status PosixFiles::Close(FileHandle handle) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  const int error = CloseDescriptor(slot->fd);
  // The slot is given up even when closing reports an error, which is still returned; a second
  // Close on the handle then gets EBADF.
  Release(*slot);
  return error;
}

Status PosixFiles::Delete(const char* path) {
  int directory = -1;
  std::string directoryPath;
  std::string name;
  if (Status status = Locate(path, &directory, &directoryPath, &name); status != kOk) {
    return status;
  }
  struct stat st {};
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // Systems differ in how unlinking a directory fails; checking first gives one status for it.
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // The identity has to be read while the name still exists. Should the unlink then fail, only a
  // kept mapping is lost, which a later open can make again.
  kept_.Deleting(FileIdentity{st.st_dev, st.st_ino});
  // A link goes itself, never its target.
  if (unlinkat(directory, name.c_str(), 0) != 0) return errno;
  return kOk;
}

Status PosixFiles::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
  *found = false;
  std::string dosDirectory;
  std::string name;
  SplitPath(pattern, &dosDirectory, &name);
  if (name.empty()) return kOk;  // no name to look for
  const HeldDirectory* held = nullptr;
  std::string ambiguity;
  Status status = HoldDirectory(dosDirectory, &held, &ambiguity);
  // DOS answers a missing directory with "no more files".
  if (status == ENOENT || status == ENOTDIR) return kOk;
  if (status != kOk) return Keep(status, ambiguity);
  // A fifo, socket or device under a name looked for (a header file, the
  // index) is no file that may be taken as missing: the conference would be
  // repaired as one without messages. DOS has no such thing to find.
  if (name.find_first_of("*?") == std::string::npos) {
    struct stat st {};
    // An ordinary file under the name as given (no link) answers both looks
    // below at once: the one through a link, and the search's own.
    if (name != "." && name != ".." &&
        fstatat(held->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      return FindDosEntryIn(held->fd, name, attributes, found, &st);
    }
    // This look follows links, so a link to a fifo is refused like the fifo itself. Directories go
    // on to the search, where the mask decides, and so does a name missing in this spelling, which
    // may exist in another.
    if (fstatat(held->fd, name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
      return kStatusNotRegular;
    }
  }
  return FindDosEntryIn(held->fd, name, attributes, found);
}

Status PosixFiles::WriteIfUnchanged(FileHandle handle, FilePosition position,
                                    const uint8_t* expected, const uint8_t* bytes, uint32_t count,
                                    uint8_t* current, bool* stored) {
  *stored = false;
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  if (position < 0 || position > std::numeric_limits<int64_t>::max() - count) return EINVAL;
  MappedFile& map = slot->mapping.map();
  // The comparison reads the range as well as writing it, so the handle must be open for both.
  if (slot->access == Access::kReadWrite && count <= MappedFile::kMaxStore && map.writable() &&
      map.Covers(position, count)) {
    switch (map.WriteIfUnchanged(position, expected, bytes, count, current)) {
      case MappedFile::Store::kStored:
        *stored = true;
        return kOk;
      // Not an error: kOk with *stored still false tells the caller that the range held something
      // else, which is now in current.
      case MappedFile::Store::kDiffers:
        return kOk;
      case MappedFile::Store::kFaulted:
        slot->mapping.Forget();
        // Nothing was stored in this case or the next, so doing the whole exchange again by system
        // calls cannot apply it twice.
        break;
      case MappedFile::Store::kNotPossible:
        break;
    }
  }
  // Read, compare and write by system calls, as closely together as they go.
  return FileService::WriteIfUnchanged(handle, position, expected, bytes, count, current, stored);
}

bool PosixFiles::CutTo(FileHandle handle, FilePosition length) {
  Slot* slot = Find(handle);
  if (slot == nullptr || slot->access == Access::kReadOnly || length < 0) return false;
  // Stores still waiting must reach the file before its length changes.
  slot->mapping.BeforeWrite();
  if (RetryOnInterrupt([&] { return ftruncate(slot->fd, length); }) != 0) {
    slot->mapping.Forget();
    return false;
  }
  // After a cut, touching mapped pages beyond the new end would raise SIGBUS. ftruncate can also
  // lengthen the file, so the old length is dropped in either case.
  slot->mapping.Forget();  // measured afresh when next needed
  return true;
}

// Leaves the mapping alone and changes nothing in the slot, because a mapped read may drop the
// mapping and AfterRead updates counters, neither of them locked. The position goes with each
// read, so threads share no file offset. The handle must stay open until the call returns.
bool PosixFiles::ReadFromAnyThread(FileHandle handle, FilePosition position, uint8_t* buffer,
                                   uint32_t count, uint32_t* got) {
  *got = 0;
  const Slot* slot = Find(handle);
  if (slot == nullptr || slot->access == Access::kWriteOnly || position < 0) return false;
  size_t done = 0;
  if (ReadFullyAt(slot->fd, buffer, count, position, &done) != 0) return false;
  *got = static_cast<uint32_t>(done);
  return true;
}

// Compares device and inode: a file rewritten in place is still the same, one replaced by a rename
// is not. While the slot holds the old file open, its inode number cannot be given to a new one.
Status PosixFiles::StillAtName(FileHandle handle, bool* same) {
  *same = false;
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  std::string actual;
  std::string ambiguity;
  // Under another spelling when the file at the name was made anew (a BBS
  // tool writing users.spm); several spellings are no answer.
  struct stat st {};
  bool looked = false;
  // A name that cannot be matched to one entry is answered with kOk and *same false, not as a
  // failure.
  if (MatchName(slot->directory, slot->name, &actual, &ambiguity, &st, &looked) != kOk) return kOk;
  if (!looked && fstatat(slot->directory, actual.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing name is an answer too: the handle's file is no longer there.
    return errno == ENOENT ? kOk : errno;
  }
  *same = FileIdentity{st.st_dev, st.st_ino} == slot->file;
  return kOk;
}

const char* PosixFiles::FileName(FileHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kSlots) return "(no file)";
  const Slot& slot = slots_[static_cast<size_t>(index)];
  // The pointer is into the slot's own string and holds until an Open reuses the slot.
  return slot.hostPath.empty() ? "(no file)" : slot.hostPath.c_str();
}

const char* PosixFiles::DisplayPath(const char* path) {
  // A local text, so that naming a path never replaces the clash DescribeError reports.
  std::string ignored;
  // The status is not needed, as the path is filled in even for a clash. The next call overwrites
  // display_, so the returned text must be used or copied before then.
  ResolveDosPath(path, &display_, &ignored);
  return display_.c_str();
}

const char* PosixFiles::DescribeError(Status status) {
  switch (status) {
    case kOk:
      return "no error";
    case kStatusAmbiguousName:
      // This is the text of the latest clash, so it should be asked for before another path
      // operation can replace it.
      return ambiguity_.empty() ? "several names match" : ambiguity_.c_str();
    case kStatusOpenReadOnly:
      return "file is open read-only";
    case kStatusOpenWriteOnly:
      return "file is open write-only";
    case kStatusSymbolicLink:
      return linkText_.empty() ? "a symbolic link" : linkText_.c_str();
    case kStatusNotRegular:
      return "not an ordinary file (a fifo, socket or device): the BBS's files are ordinary files";
    case kStatusKeptChanging:
      return "replaced by another program again and again while it was opened";
    default:
      // What remains is a plain errno value; the library may reuse the returned text in a later
      // call.
      return std::strerror(status);
  }
}

}  // namespace pellum::posix
