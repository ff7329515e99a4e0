// The host interface over POSIX. Every call that may be interrupted by a
// signal is retried here, and nothing else in the hosted program calls the
// system directly. Only generic POSIX code belongs in this directory.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "hosted/host.h"
#include "platform/posix/held_directories.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/stop_requests.h"
#include "records/bbs_tree.h"

namespace pellum::host {
namespace {

int Fd(File file) {
  return static_cast<int>(file.value);
}

Info FromStat(const struct stat& st) {
  Info info;
  info.kind = S_ISREG(st.st_mode)   ? Kind::kRegular
              : S_ISDIR(st.st_mode) ? Kind::kDirectory
                                    : Kind::kOther;
  info.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  info.size = st.st_size;
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  return info;
}

template <typename Call>
int Retrying(Call call) {
  return posix::RetryOnInterrupt(call);
}

}  // namespace

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory + (directory.empty() || directory.back() == '/' ? "" : "/") + name;
}

bool SamePath(const std::string& a, const std::string& b) {
  return a == b;
}

namespace {
bool closedAtStart[3] = {};
}

void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closedAtStart[fd] = true;
    // The lowest free number is this one, as the lower ones are open.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

File StandardInput() {
  return File{0};
}
File StandardOutput() {
  return File{1};
}
File StandardError() {
  return File{2};
}

bool ClosedAtStart(File standardStream) {
  return standardStream.value >= 0 && standardStream.value <= 2 &&
         closedAtStart[standardStream.value];
}

void CatchStopRequests() {
  posix::CatchStopRequests();
}

bool StopRequested() {
  return posix::StopRequested();
}

Error Describe(const std::string& path, Info* info) {
  *info = Info{};
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    *info = FromStat(st);
    return kOk;
  }
  if (errno == ENOENT) {
    // Missing, or a link to nothing.
    return lstat(path.c_str(), &st) == 0 || errno == ENOENT ? kOk : errno;
  }
  return errno;
}

Error DescribeLink(const std::string& path, Info* info, bool* isLink) {
  *info = Info{};
  *isLink = false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kOk : errno;
  *isLink = S_ISLNK(st.st_mode);
  *info = FromStat(st);
  if (*isLink) info->kind = Kind::kOther;
  return kOk;
}

Error DescribeOpen(File file, Info* info) {
  *info = Info{};
  struct stat st {};
  if (fstat(Fd(file), &st) != 0) return errno;
  *info = FromStat(st);
  return kOk;
}

Error Canonical(const std::string& path, std::string* canonical) {
  std::string current = path;
  // Follow a link in the last component by hand: realpath needs it to exist.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    if (n < 0) return errno;
    target[n] = '\0';
    current = target[0] == '/' ? std::string(target) : ParentOf(current) + "/" + target;
  }
  char resolved[PATH_MAX];
  if (realpath(current.c_str(), resolved) != nullptr) {
    *canonical = resolved;
    return kOk;
  }
  if (errno != ENOENT) return errno;
  size_t slash = current.rfind('/');
  std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
  if (realpath(ParentOf(current).c_str(), resolved) == nullptr) return errno;
  *canonical = std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + name;
  return kOk;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

namespace {

// Every name in the directory open as fd but "." and "..", in its order; fd
// is used up.
Error ReadNames(int fd, std::vector<std::string>* names) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return error;
  }
  rewinddir(dir);
  Error error = kOk;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->emplace_back(entry->d_name);
  }
  closedir(dir);
  return error;
}

}  // namespace

Error ListDirectory(const std::string& directory, std::vector<std::string>* names) {
  names->clear();
  const int fd =
      Retrying([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  return ReadNames(fd, names);
}

Error ResolveBbsPath(const std::string& dosPath, std::string* hostPath, std::string* ambiguity) {
  Status status = posix::ResolveDosPath(dosPath.c_str(), hostPath, ambiguity);
  return status == posix::kStatusAmbiguousName ? EEXIST : status;
}

Error CreateOrTruncate(const std::string& path, File* file) {
  int fd = Retrying([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  });
  if (fd < 0) return errno;
  file->value = fd;
  return kOk;
}

Error CreateNew(const std::string& path, uint32_t mode, File* file) {
  int fd = Retrying([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode & 0777));
  });
  if (fd < 0) return errno;
  file->value = fd;
  return kOk;
}

Error OpenForReading(const std::string& path, File* file) {
  int fd = Retrying([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return errno;
  file->value = fd;
  return kOk;
}

Error PermissionsOf(File file, uint32_t* mode) {
  struct stat st {};
  if (fstat(Fd(file), &st) != 0) return errno;
  *mode = static_cast<uint32_t>(st.st_mode & 0777);
  return kOk;
}

Error WriteAll(File file, const void* data, size_t size) {
  return posix::WriteAll(Fd(file), data, size);
}

unsigned TerminalColumns(File file) {
  if (isatty(Fd(file)) != 1) return 0;
  winsize size{};
  // A terminal that does not say its size is taken as the common 80 columns.
  if (ioctl(Fd(file), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

Error WriteText(File file, const std::string& text) {
  return WriteAll(file, text.data(), text.size());
}

Error ReadNext(File file, void* buffer, size_t size, size_t* got) {
  const ssize_t n = posix::RetryOnInterrupt([&] { return read(Fd(file), buffer, size); });
  *got = n > 0 ? static_cast<size_t>(n) : 0;
  return n < 0 ? errno : kOk;
}

Error ReadAt(File file, int64_t position, void* buffer, size_t size, size_t* got) {
  return posix::ReadFullyAt(Fd(file), buffer, size, static_cast<off_t>(position), got);
}

Error Truncate(File file, int64_t length) {
  return Retrying([&] { return ftruncate(Fd(file), static_cast<off_t>(length)); }) == 0 ? kOk
                                                                                        : errno;
}

Error Sync(File file) {
  return Retrying([&] { return fsync(Fd(file)); }) == 0 ? kOk : errno;
}

Error Close(File file) {
  return posix::CloseDescriptor(Fd(file));
}

Error SyncDirectory(const std::string& directory) {
  int fd = Retrying([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  Error error = Retrying([&] { return fsync(fd); }) == 0 || errno == EINVAL ? kOk : errno;
  close(fd);
  return error;
}

Error RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link cannot replace either.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return kOk;
  }
  if (errno == EEXIST) return EEXIST;
  // Nor links (FAT): look, then rename; the caller holds the tree's lock.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? kOk : errno;
}

Error Remove(const std::string& path) {
  return unlink(path.c_str()) == 0 ? kOk : errno;
}

bool IsExistsError(Error error) {
  return error == EEXIST;
}

namespace {

Directory FromHeld(const posix::HeldDirectory& held, const std::string& path) {
  return Directory{held.fd, path};
}

int DirectoryFd(const Directory& directory) {
  return static_cast<int>(directory.value);
}

Error Hold(const std::string& dosDirectory, const std::string& shown, Directory* directory) {
  *directory = Directory{};
  const posix::HeldDirectory* held = nullptr;
  std::string ambiguity;
  Status status = posix::HoldDirectory(dosDirectory, &held, &ambiguity);
  if (status == posix::kStatusAmbiguousName) return EEXIST;
  if (status != kOk) return status;
  *directory = FromHeld(*held, shown.empty() ? held->hostPath : shown);
  return kOk;
}

// flock on a directory just opened as fd (-1: the open's errno), kept open
// with the lock until the process ends; kBusy when another holds it.
Error LockDescriptor(int fd, bool exclusive) {
  if (fd < 0) return errno;
  if (Retrying([&] { return flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }) == 0) {
    return kOk;
  }
  Error error = errno == EWOULDBLOCK ? kBusy : errno;
  close(fd);
  return error;
}

// A directory given by path, as a descriptor of its own; one that may be
// searched but not listed still opens.
int OpenDirectoryAt(int at, const std::string& path) {
  const char* text = path.empty() ? "." : path.c_str();
  int fd = Retrying([&] { return openat(at, text, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) {
    fd = Retrying([&] { return openat(at, text, O_PATH | O_DIRECTORY | O_CLOEXEC); });
  }
#endif
  return fd;
}

}  // namespace

Error HoldBbsDirectory(const std::string& bbsRoot, Directory* mwork) {
  return Hold(bbsRoot + std::string(kDataDirectoryPath), "", mwork);
}

Error HoldCurrentDirectory(Directory* cwd) {
  return Hold("", CurrentDirectory(), cwd);
}

Error OpenDirectory(const std::string& path, Directory* directory) {
  *directory = Directory{};
  const int fd = OpenDirectoryAt(AT_FDCWD, path);
  if (fd < 0) return errno;
  *directory = Directory{fd, path};
  return kOk;
}

void CloseDirectory(Directory* directory) {
  if (directory->open()) close(DirectoryFd(*directory));
  *directory = Directory{};
}

Error DescribeDirectory(const Directory& directory, Info* info) {
  *info = Info{};
  struct stat st {};
  if (fstat(DirectoryFd(directory), &st) != 0) return errno;
  *info = FromStat(st);
  return kOk;
}

Error DescribeIn(const Directory& directory, const std::string& name, Entry* entry) {
  *entry = Entry{};
  entry->name = name;
  const int fd = DirectoryFd(directory);
  struct stat st {};
  if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kOk : errno;
  }
  if (!S_ISLNK(st.st_mode)) {
    entry->info = FromStat(st);
    return kOk;
  }
  entry->link = true;
  entry->target = posix::LinkTarget(fd, name);
  struct stat target {};
  if (fstatat(fd, name.c_str(), &target, 0) == 0) entry->info = FromStat(target);
  return kOk;
}

Error ListIn(const Directory& directory, std::vector<Entry>* entries) {
  entries->clear();
  const int listing = fcntl(DirectoryFd(directory), F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return errno;
  std::vector<std::string> names;
  Error error = ReadNames(listing, &names);
  for (const std::string& name : names) {
    Entry entry;
    // A link to nothing is still a name; one gone since the listing is not.
    if (DescribeIn(directory, name, &entry) == kOk &&
        (entry.info.kind != Kind::kMissing || entry.link)) {
      entries->push_back(entry);
    }
  }
  return error;
}

Error OpenForReadingIn(const Directory& directory, const std::string& name, File* file) {
  // Non-blocking: a fifo put there must not hold the open; the caller
  // looks at what it opened.
  int fd = Retrying([&] {
    return openat(DirectoryFd(directory), name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  });
  if (fd < 0) return errno;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file->value = fd;
  return kOk;
}

Error CreateNewIn(const Directory& directory, const std::string& name, uint32_t mode, File* file) {
  int fd = Retrying([&] {
    return openat(DirectoryFd(directory), name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode & 0777));
  });
  if (fd < 0) return errno;
  file->value = fd;
  return kOk;
}

Error RenameNoReplaceIn(const Directory& directory, const std::string& from,
                        const std::string& to) {
  const int fd = DirectoryFd(directory);
  if (renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link cannot replace either.
  if (linkat(fd, from.c_str(), fd, to.c_str(), 0) == 0) {
    unlinkat(fd, from.c_str(), 0);
    return kOk;
  }
  if (errno == EEXIST) return EEXIST;
  // Nor links (FAT): look, then rename; the caller holds the tree's lock.
  struct stat st {};
  if (fstatat(fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? kOk : errno;
}

Error RemoveIn(const Directory& directory, const std::string& name) {
  return unlinkat(DirectoryFd(directory), name.c_str(), 0) == 0 ? kOk : errno;
}

Error SyncDirectory(const Directory& directory) {
  const int fd = OpenDirectoryAt(DirectoryFd(directory), ".");
  if (fd < 0) return errno;
  Error error =
      Retrying([&] { return fsync(fd); }) == 0 || errno == EINVAL || errno == EBADF ? kOk : errno;
  close(fd);
  return error;
}

Error LockDirectory(const Directory& directory, bool exclusive) {
  // A description of its own for the lock (flock locks the description),
  // of the held directory itself: no name is looked up again. It stays
  // open, and the lock held, until the process ends.
  return LockDescriptor(
      Retrying(
          [&] { return openat(DirectoryFd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }),
      exclusive);
}

std::string PathIn(const Directory& directory, const std::string& name) {
  return directory.path.empty() ? name : Join(directory.path, name);
}

Error OpenOutput(const std::string& path, uint32_t mode, Output* output) {
  *output = Output{};
  if (path.empty()) return ENOENT;
  std::string parent = ParentOf(path);
  std::string name = NameOf(path);
  int directory = OpenDirectoryAt(AT_FDCWD, parent);
  if (directory < 0) return errno;
  std::string shown = parent;
  int fd = -1;
  Error error = kOk;
  // Each link in the last name followed by hand, from the directory that
  // holds it, so that the directory of the file written is known.
  for (int hops = 0; fd < 0 && error == kOk; ++hops) {
    if (name.empty() || name == "." || name == "..") {
      error = EISDIR;
      break;
    }
    if (hops > 40) {
      error = ELOOP;
      break;
    }
    struct stat st {};
    if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error = errno;
        break;
      }
      fd = openat(directory, name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  static_cast<mode_t>(mode & 0777));
      if (fd >= 0) output->created = true;
      if (fd < 0 && errno != EEXIST && errno != EINTR) error = errno;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      const std::string target = posix::LinkTarget(directory, name);
      if (target.empty()) {
        error = EINVAL;
        break;
      }
      const std::string up = ParentOf(target);
      const int next = OpenDirectoryAt(target[0] == '/' ? AT_FDCWD : directory, up);
      if (next < 0) {
        error = errno;
        break;
      }
      close(directory);
      directory = next;
      shown = target[0] == '/' || shown == "." ? up : (up == "." ? shown : Join(shown, up));
      name = NameOf(target);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      error = EISDIR;
      break;
    }
    // Waits for a reader where the output is a fifo; a stop request ends the wait.
    fd = openat(directory, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == EINTR && posix::StopRequested()) error = EINTR;
    if (fd < 0 && errno != ELOOP && errno != ENOENT && errno != EINTR) error = errno;
  }
  if (error != kOk) {
    close(directory);
    return error;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    close(directory);
    return error;
  }
  output->file.value = fd;
  output->info = FromStat(st);
  output->directory = Directory{directory, shown};
  output->name = name;
  return kOk;
}

Error OutputInside(const Output& output, const Directory& directory, bool* inside) {
  *inside = false;
  struct stat target {};
  if (fstat(DirectoryFd(directory), &target) != 0) return errno;
  int at = OpenDirectoryAt(DirectoryFd(output.directory), ".");
  if (at < 0) return errno;
  Error error = kOk;
  for (;;) {
    struct stat here {};
    if (fstat(at, &here) != 0) {
      error = errno;
      break;
    }
    if (here.st_dev == target.st_dev && here.st_ino == target.st_ino) {
      *inside = true;
      break;
    }
    const int up = OpenDirectoryAt(at, "..");
    if (up < 0) {
      error = errno;
      break;
    }
    struct stat above {};
    const bool same =
        fstat(up, &above) == 0 && above.st_dev == here.st_dev && above.st_ino == here.st_ino;
    close(at);
    at = up;
    if (same) break;  // the root is its own parent
  }
  close(at);
  return error;
}

void DiscardOutput(Output* output) {
  const int directory = DirectoryFd(output->directory);
  if (output->created && directory >= 0) {
    struct stat st {};
    if (fstatat(directory, output->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        FromStat(st).identity == output->info.identity) {
      unlinkat(directory, output->name.c_str(), 0);
    }
  }
  if (output->file.open()) close(Fd(output->file));
  if (directory >= 0) close(directory);
  *output = Output{};
}

Error WriteRecord(File file, const void* data, size_t size) {
  const int fd = Fd(file);
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  Error error = kOk;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n == 0 ? EIO : errno;
      break;
    }
  }
  if (error == kOk || done == 0) return error;
  // The part written is the file's last bytes: cut off again, so that the
  // file ends with the last whole record.
  struct stat st {};
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && end >= static_cast<off_t>(done) &&
      st.st_size == end) {
    const off_t cut = end - static_cast<off_t>(done);
    if (Retrying([&] { return ftruncate(fd, cut); }) == 0) lseek(fd, cut, SEEK_SET);
  }
  return error;
}

std::string TranslateBbsPath(const std::string& dosPath) {
  return posix::TranslateDosPath(dosPath.c_str());
}

Error CheckCanCreateIn(const std::string& directory) {
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(directory.c_str(), W_OK | X_OK) == 0 ? kOk : errno;
}

Error CheckWritable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return access(path.c_str(), W_OK) == 0 ? kOk : errno;
  }
  if (errno != ENOENT) return errno;
  return CheckCanCreateIn(ParentOf(path));
}

Error LockDirectory(const std::string& directory, bool exclusive) {
  // flock, not a record lock: DOS emulators map the BBS's sharing modes onto
  // record locks, which this never meets. The descriptor stays open (and
  // the lock held) until the process ends.
  return LockDescriptor(
      Retrying([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }),
      exclusive);
}

const char* TemporaryVariable() {
  return "TMPDIR";
}

Error TemporaryDirectory(std::string* directory) {
  const char* variable = getenv("TMPDIR");
  *directory = variable != nullptr && *variable != '\0' ? variable : P_tmpdir;
  struct stat st {};
  if (stat(directory->c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(directory->c_str(), W_OK | X_OK) == 0 ? kOk : errno;
}

Error CreateTemporary(const std::string& directory, const std::string& prefix, std::string* path) {
  std::string name = Join(directory, prefix + "XXXXXX");
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  *path = name;
  return kOk;
}

std::string ErrorText(Error error) {
  if (error == kBusy) return "held by another process";
  return std::strerror(error);
}

Error Answer(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNotFound:
      return ENOENT;
    case Refusal::kCreatedOverFile:
      return EEXIST;
    case Refusal::kCreatedOverDir:
    case Refusal::kDeleteDirectory:
      return EISDIR;
    case Refusal::kDeleteRefused:
      return EPERM;
    case Refusal::kInUse:
      return EBUSY;
    case Refusal::kBadHandle:
      return EBADF;
    case Refusal::kBadPosition:
      return EINVAL;
    case Refusal::kNoMemory:
      return ENOMEM;
    case Refusal::kReadOnlyHandle:
      return posix::kStatusOpenReadOnly;
    case Refusal::kWriteOnlyHandle:
      return posix::kStatusOpenWriteOnly;
  }
  return EINVAL;
}

bool IsNotFound(Error error) {
  return error == ENOENT;
}

LocalTime Now() {
  LocalTime now;
  const time_t t = time(nullptr);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return now;
  now.year = local.tm_year + 1900;
  now.month = local.tm_mon + 1;
  now.day = local.tm_mday;
  now.hour = local.tm_hour;
  now.minute = local.tm_min;
  now.second = local.tm_sec;
  now.offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
  return now;
}

std::string PathTextAsUtf8(const std::string& text) {
  return text;
}

}  // namespace pellum::host
