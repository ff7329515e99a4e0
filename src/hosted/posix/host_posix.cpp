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
#include "platform/posix/dos_files.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"

namespace pellum::host {
namespace {

int Fd(File file) {
  return static_cast<int>(file.value);
}

// The device and inode pair identifies the file itself, so two names for one file, such as hard
// links, give equal identities.
Info FromStat(const struct stat& st) {
  Info info;
  info.kind = S_ISREG(st.st_mode)   ? Kind::kRegular
              : S_ISDIR(st.st_mode) ? Kind::kDirectory
                                    : Kind::kOther;
  info.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  info.size = st.st_size;
  return info;
}

template <typename Call>
int Retrying(Call call) {
  return RetryOnInterrupt(call);
}

}  // namespace

// By text alone, without asking the file system: "a/b" gives "a", "/b" gives "/", and a bare "b"
// gives ".", so the result can always be opened as a directory name.
std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The part after the last slash, which is empty for a path that ends in one: "a/b" gives "b", "a/"
// gives "".
std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty directory adds no slash, since "" and "x" must give the relative "x" and not "/x" at
// the root.
std::string Join(const std::string& directory, const std::string& name) {
  return directory + (directory.empty() || directory.back() == '/' ? "" : "/") + name;
}

// Compares spellings only: "a/b" and "a/./b" differ here. Whether two paths reach one file is told
// by Info's identity.
bool SamePath(const std::string& a, const std::string& b) {
  return a == b;
}

void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means the descriptor is closed; any other outcome leaves it as it is.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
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

// Follows links. A missing file is no error: the result is kOk with the info left blank, so
// callers must look at the info and not only at the returned error.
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

// As Describe, but the last component is not followed: for a link, identity and size are the
// link's own.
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

// Asks the open handle and not a path, so the answer holds for this very file even if its name has
// since been given to another.
Error DescribeOpen(File file, Info* info) {
  *info = Info{};
  struct stat st {};
  if (fstat(Fd(file), &st) != 0) return errno;
  *info = FromStat(st);
  return kOk;
}

// Gives an absolute path without links even when the last component does not exist yet. With
// /a/out a link to "sub/new" and no such file, the loop makes it /a/sub/new, realpath fails with
// ENOENT, and the resolved /a/sub gets "new" appended.
Error Canonical(const std::string& path, std::string* canonical) {
  std::string current = path;
  // Follow a link in the last component by hand: realpath needs it to exist.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    if (n < 0) return errno;
    target[n] = '\0';
    // A relative target counts from the directory that holds the link, not from the current
    // directory.
    current = target[0] == '/' ? std::string(target) : ParentOf(current) + "/" + target;
  }
  char resolved[PATH_MAX];
  if (realpath(current.c_str(), resolved) != nullptr) {
    *canonical = resolved;
    return kOk;
  }
  // Links that form a circle leave the loop at its limit and end here, as realpath reports them
  // with ELOOP.
  if (errno != ENOENT) return errno;
  size_t slash = current.rfind('/');
  std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
  // Only the last name may be missing: when the parent does not exist either, this fails and its
  // error is returned.
  if (realpath(ParentOf(current).c_str(), resolved) == nullptr) return errno;
  *canonical = std::string(resolved) + (std::strcmp(resolved, "/") == 0 ? "" : "/") + name;
  return kOk;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

// The names come in the directory's own order, unsorted. After an error midway the list holds
// those read so far, so the result must be checked before the list is used.
Error ListDirectory(const std::string& directory, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return errno;
  Error error = kOk;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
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

// An ambiguous name becomes EEXIST, which IsExistsError recognizes; other statuses pass through
// unchanged.
Error ResolveBbsPath(const std::string& dosPath, std::string* hostPath, std::string* ambiguity) {
  Status status = ResolveDosPath(dosPath.c_str(), hostPath, ambiguity);
  return status == kStatusAmbiguousName ? EEXIST : status;
}

// An existing file loses its contents as soon as this succeeds, and a link is followed to its
// target.
Error CreateOrTruncate(const std::string& path, File* file) {
  int fd = Retrying([&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  });
  if (fd < 0) return errno;
  file->value = fd;
  return kOk;
}

// Fails with EEXIST when the name is taken, even by a link to nothing. Only the nine permission
// bits of the mode are used, and the process's umask may still clear some of them.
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
  return pellum::WriteAll(Fd(file), data, size);
}

// Returns 0 when the file is not a terminal.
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

// One read, which may bring fewer bytes than asked for, as from a pipe or terminal. The end of
// input is kOk with zero bytes got.
Error ReadNext(File file, void* buffer, size_t size, size_t* got) {
  const ssize_t n = RetryOnInterrupt([&] { return read(Fd(file), buffer, size); });
  *got = n > 0 ? static_cast<size_t>(n) : 0;
  return n < 0 ? errno : kOk;
}

Error ReadAt(File file, int64_t position, void* buffer, size_t size, size_t* got) {
  return ReadFullyAt(Fd(file), buffer, size, static_cast<off_t>(position), got);
}

Error Truncate(File file, int64_t length) {
  return Retrying([&] { return ftruncate(Fd(file), static_cast<off_t>(length)); }) == 0 ? kOk
                                                                                        : errno;
}

Error Sync(File file) {
  return Retrying([&] { return fsync(Fd(file)); }) == 0 ? kOk : errno;
}

Error Close(File file) {
  return CloseDescriptor(Fd(file));
}

// Makes names created, renamed or removed in the directory last through a crash; syncing a file
// alone need not do that for its name.
Error SyncDirectory(const std::string& directory) {
  int fd = Retrying([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  // EINVAL means the file system cannot sync a directory, which counts as success. The error is
  // taken before close, which may change errno.
  Error error = Retrying([&] { return fsync(fd); }) == 0 || errno == EINVAL ? kOk : errno;
  close(fd);
  return error;
}

// Tries three ways in turn, each for file systems that lack the one before; a taken target gives
// EEXIST in all of them.
Error RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  // These two say that the flag or the call is not supported. Any other error, EEXIST included, is
  // the final answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link cannot replace either.
  if (link(from.c_str(), to.c_str()) == 0) {
    // The old name goes only after the new one exists, so the file has a name at every moment.
    unlink(from.c_str());
    return kOk;
  }
  if (errno == EEXIST) return EEXIST;
  // Nor links (FAT): look, then rename; the caller holds the tree's lock.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? kOk : errno;
}

// Removes a link itself, not what it points to, and does not remove directories.
Error Remove(const std::string& path) {
  return unlink(path.c_str()) == 0 ? kOk : errno;
}

bool IsExistsError(Error error) {
  return error == EEXIST;
}

std::string TranslateBbsPath(const std::string& dosPath) {
  return TranslateDosPath(dosPath.c_str());
}

// Creating an entry takes both write and search permission on the directory. Nothing is created to
// find out.
Error CheckCanCreateIn(const std::string& directory) {
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(directory.c_str(), W_OK | X_OK) == 0 ? kOk : errno;
}

// An existing file is judged by its own permissions, a missing one by whether its directory would
// let it be created.
Error CheckWritable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return access(path.c_str(), W_OK) == 0 ? kOk : errno;
  }
  if (errno != ENOENT) return errno;
  return CheckCanCreateIn(ParentOf(path));
}

// Does not wait: a lock held elsewhere gives kBusy at once. Shared locks may be held together, an
// exclusive one only alone. Each call opens the directory anew, so a second call in the same
// process can conflict with the first.
Error LockDirectory(const std::string& directory, bool exclusive) {
  // flock, not a record lock: DOS emulators map the BBS's sharing modes onto
  // record locks, which this never meets. The descriptor stays open (and
  // the lock held) until the process ends.
  int fd = Retrying([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  if (Retrying([&] { return flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB); }) == 0) {
    return kOk;
  }
  Error error = errno == EWOULDBLOCK ? kBusy : errno;
  close(fd);
  return error;
}

// Must name the variable that TemporaryDirectory reads.
const char* TemporaryVariable() {
  return "TMPDIR";
}

// An empty TMPDIR counts as unset. The directory is filled in before the checks, so it can be
// named in a message when they fail.
Error TemporaryDirectory(std::string* directory) {
  const char* variable = getenv("TMPDIR");
  *directory = variable != nullptr && *variable != '\0' ? variable : P_tmpdir;
  struct stat st {};
  if (stat(directory->c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(directory->c_str(), W_OK | X_OK) == 0 ? kOk : errno;
}

// Leaves an empty file behind, closed and readable by its owner alone, so that the name stays
// taken; removing it is up to the caller. mkostemp writes the chosen letters over the X's in the
// string itself.
Error CreateTemporary(const std::string& directory, const std::string& prefix, std::string* path) {
  std::string name = Join(directory, prefix + "XXXXXX");
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  close(fd);
  *path = name;
  return kOk;
}

std::string ErrorText(Error error) {
  // kBusy is this program's own value and must be caught before strerror, which knows only the
  // system's.
  if (error == kBusy) return "held by another process";
  return std::strerror(error);
}

// Turns a refusal into the error a real call would give. Creating over a directory and deleting
// one share EISDIR, so the error alone does not tell them apart.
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
      return kStatusOpenReadOnly;
    case Refusal::kWriteOnlyHandle:
      return kStatusOpenWriteOnly;
  }
  return EINVAL;
}

bool IsNotFound(Error error) {
  return error == ENOENT;
}

// When the local time cannot be found, the result is a LocalTime as constructed.
LocalTime Now() {
  LocalTime now;
  const time_t t = time(nullptr);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return now;
  // struct tm counts years from 1900 and months from 0: 125 and 0 are January 2025.
  now.year = local.tm_year + 1900;
  now.month = local.tm_mon + 1;
  now.day = local.tm_mday;
  now.hour = local.tm_hour;
  now.minute = local.tm_min;
  now.second = local.tm_sec;
  // tm_gmtoff is in seconds east of UTC: 7200 gives 120, and -12600 gives -210.
  now.offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
  return now;
}

// Path bytes pass through unchanged and unchecked, so a name that is not valid UTF-8 stays so.
std::string PathTextAsUtf8(const std::string& text) {
  return text;
}

}  // namespace pellum::host
