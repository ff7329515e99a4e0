#include "platform/posix/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/dos_names.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"

namespace pellum {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::vector<std::string> Components(const std::string& translated) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= translated.size()) {
    size_t end = translated.find('/', start);
    if (end == std::string::npos) end = translated.size();
    if (end > start) parts.push_back(translated.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool HasWildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

// As on DOS: read-only and archive never keep an entry out; hidden, system
// and directory entries need their bit in the mask.
bool FitsMask(uint8_t entry, uint8_t mask) {
  if ((entry & kAttrVolume) != 0) return false;
  constexpr uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
  return (entry & kSpecial & ~mask) == 0;
}

// From the entry's own lstat. The read-only bit costs a look of its own and
// keeps no entry out of a search: only asked for when wanted.
uint8_t ClassifyStat(const std::string& hostPath, const char* name, struct stat st,
                     bool readOnlyWanted) {
  uint8_t attributes = 0;
  if (name[0] == '.') attributes |= kAttrHidden;
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    // A dangling link is an ordinary file, so that a stale one can be found and removed.
    if (stat(hostPath.c_str(), &target) != 0) return attributes;
    st = target;
  }
  if (S_ISDIR(st.st_mode)) {
    attributes |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    if (readOnlyWanted && access(hostPath.c_str(), W_OK) != 0) attributes |= kAttrReadOnly;
  } else {
    attributes |= kAttrSystem;  // fifo, socket, device
  }
  return attributes;
}

std::optional<uint8_t> Classify(const std::string& hostPath, const char* name,
                                bool readOnlyWanted) {
  struct stat st {};
  if (lstat(hostPath.c_str(), &st) != 0) return std::nullopt;  // gone since the listing
  return ClassifyStat(hostPath, name, st, readOnlyWanted);
}

}  // namespace

std::string TranslateDosPath(const char* path) {
  std::string out;
  if (IsSeparator(path[0])) out.push_back('/');
  std::string component;
  for (const char* p = path;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (!component.empty()) {
        if (!out.empty() && out.back() != '/') out += '/';
        out += component;
        component.clear();
      }
      if (*p == '\0') break;
    } else {
      component += *p;
    }
  }
  return out;
}

uint8_t DosAttributesOf(const std::string& hostPath, const char* name) {
  return Classify(hostPath, name, true).value_or(kAttrVolume);
}

Status ResolveDosPath(const char* path, std::string* hostPath, std::string* ambiguity) {
  std::string translated = TranslateDosPath(path);
  // A path that exists as spelled resolves to itself: the walk below would
  // find every component exactly. One look instead of one per component.
  struct stat whole {};
  if (!translated.empty() && lstat(translated.c_str(), &whole) == 0) {
    *hostPath = translated;
    return kOk;
  }
  std::string current = (!translated.empty() && translated[0] == '/') ? "/" : "";
  std::vector<std::string> parts = Components(translated);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string exact = Join(current, part);
    struct stat st {};
    if (part == "." || part == ".." || lstat(exact.c_str(), &st) == 0) {
      current = exact;
      continue;
    }
    std::vector<std::string> matches;
    if (DIR* dir = opendir(current.empty() ? "." : current.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
          continue;
        }
        if (EqualsIgnoreCase(entry->d_name, part.c_str())) matches.emplace_back(entry->d_name);
      }
      closedir(dir);
    }
    if (matches.size() > 1) {
      std::sort(matches.begin(), matches.end());
      std::string text = "several names match:";
      for (size_t m = 0; m < matches.size(); ++m) {
        text += m == 0 ? " " : ", ";
        text += matches[m];
      }
      if (ambiguity != nullptr) *ambiguity = text;
      for (size_t rest = i; rest < parts.size(); ++rest) current = Join(current, parts[rest]);
      *hostPath = current;
      return kStatusAmbiguousName;
    }
    // No match at all: the name is used (and may be created) as given.
    current = matches.size() == 1 ? Join(current, matches[0]) : exact;
  }
  *hostPath = current;
  return kOk;
}

DosFiles::~DosFiles() {
  CloseAll();
}

void DosFiles::CloseAll() {
  for (Slot& slot : slots_) {
    if (slot.fd >= 0) close(slot.fd);
    Release(slot);
  }
  kept_.map.Unmap();
}

bool DosFiles::ClosedBefore(const Identity& file) const {
  return std::find(closedBefore_.begin(), closedBefore_.end(), file) != closedBefore_.end();
}

void DosFiles::Release(Slot& slot) {
  if (slot.regular) {
    const Identity file{slot.device, slot.inode};
    if (slot.map.mapped() && ClosedBefore(file)) {
      kept_.map.TakeOver(slot.map);
      kept_.file = file;
      kept_.hostPath = slot.hostPath;
    }
    auto end = std::find(closedBefore_.begin(), closedBefore_.end(), file);
    if (end == closedBefore_.end()) end = closedBefore_.end() - 1;
    std::copy_backward(closedBefore_.begin(), end, end + 1);
    closedBefore_[0] = file;
  }
  slot.map.Unmap();  // header files come and go every pass: their pages go with them
  slot.fd = -1;
  slot.regular = false;
  slot.knownLength = -1;
  slot.transfers = 0;
  slot.mappable = false;
  slot.sequential = true;
  slot.nextRead = 0;
}

void DosFiles::MapIfDue(Slot& slot, int64_t end) {
  if (!slot.mappable) return;
  if (end > slot.knownLength) slot.knownLength = end;
  if (slot.map.mapped()) {
    const int64_t mapped = slot.map.length();
    if (mapped >= MappedFile::kMaxLength) return;
    if (slot.knownLength < mapped + std::max(kRemapGrowth, mapped / 8)) return;
  } else if (++slot.transfers < kTransfersBeforeMapping || slot.knownLength <= 0) {
    return;  // a file opened for a read or two is not worth a mapping
  }
  struct stat st {};
  if (fstat(slot.fd, &st) != 0) return;
  slot.knownLength = st.st_size;
  if (!slot.map.Map(slot.fd, st.st_size, slot.access == Access::kReadWrite, slot.sequential)) {
    slot.mappable = false;
  }
}

DosFiles::Slot* DosFiles::Find(FileHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kSlots) return nullptr;
  Slot& slot = slots_[static_cast<size_t>(index)];
  return slot.fd >= 0 ? &slot : nullptr;
}

Status DosFiles::Resolve(const char* path, std::string* hostPath) {
  std::string text;
  Status status = ResolveDosPath(path, hostPath, &text);
  if (status == kStatusAmbiguousName) ambiguity_ = text;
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
    if (!host.empty()) fd = openHost(flags & ~O_CREAT);
  }
  if (fd < 0) {
    if (Status status = Resolve(path, &host); status != kOk) return status;
    if (free == slots_.end()) return EMFILE;
    if (disposition == Disposition::kCreateIfMissing) {
      // Only a file that is really missing is created, and never through a
      // link: a dangling one would have it made wherever the link points.
      fd = openHost(flags & ~O_CREAT);
      if (fd < 0 && errno == ENOENT) {
        fd = openHost(flags | O_EXCL | O_NOFOLLOW);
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
  if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  free->fd = fd;
  free->access = access;
  free->sharing = sharing;
  free->hostPath = host;
  free->regular = S_ISREG(st.st_mode);
  free->knownLength = free->regular ? st.st_size : -1;
  free->transfers = 0;
  free->mappable = free->regular && access != Access::kWriteOnly;  // mmap needs a readable fd
  free->sequential = true;
  free->nextRead = 0;
  free->device = st.st_dev;
  free->inode = st.st_ino;
  if (kept_.map.mapped() && kept_.file == Identity{st.st_dev, st.st_ino}) {
    // The same file: its mapping serves as a new one would, unless the file
    // is shorter now or the access differs.
    if (free->mappable && st.st_size >= kept_.map.length() &&
        kept_.map.writable() == (access == Access::kReadWrite)) {
      free->map.TakeOver(kept_.map);
    } else {
      kept_.map.Unmap();
    }
  } else if (kept_.map.mapped() && kept_.hostPath == host) {
    kept_.map.Unmap();  // replaced by another file: the old one's space can go
  }
  *handle = static_cast<FileHandle>(kFirstHandle + (free - slots_.begin()));
  return kOk;
}

Status DosFiles::ReadAt(FileHandle handle, int64_t position, uint8_t* buffer, uint32_t count,
                        uint32_t* got) {
  *got = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  if (position < 0 || position > std::numeric_limits<int64_t>::max() - count) return EINVAL;
  if (slot->access == Access::kWriteOnly) return kStatusOpenWriteOnly;
  if (slot->map.Covers(position, count)) {
    if (slot->map.Read(position, buffer, count)) {
      *got = count;
      return kOk;
    }
    // Shrunk under the mapping, which is gone now: pread says what is left.
    slot->knownLength = -1;
    slot->transfers = 0;
  }
  slot->map.Settle();
  size_t done = 0;
  if (int error = ReadFullyAt(slot->fd, buffer, count, position, &done); error != 0) return error;
  const auto total = static_cast<uint32_t>(done);
  *got = total;
  if (slot->regular) {
    slot->sequential = slot->sequential && position == slot->nextRead;
    slot->nextRead = position + total;
    MapIfDue(*slot, total > 0 ? position + total : -1);
  }
  return kOk;
}

Status DosFiles::WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer,
                         uint32_t count) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  if (position < 0 || position > std::numeric_limits<int64_t>::max() - count) return EINVAL;
  if (slot->access == Access::kReadOnly) return kStatusOpenReadOnly;
  if (count == 0) return kOk;
  if (count <= MappedFile::kMaxStore && slot->map.writable() && slot->map.Covers(position, count)) {
    MappedFile::Store stored = slot->map.Write(position, buffer, count);
    if (stored == MappedFile::Store::kStored) return kOk;
    if (stored == MappedFile::Store::kFaulted) {
      slot->knownLength = -1;
      slot->transfers = 0;
    }
  }
  slot->map.Settle();
  slot->sequential = false;
  // Only a write that may extend the file is measured first, for the cut-back.
  struct stat before {};
  const bool measured = slot->regular && position + count > slot->knownLength;
  if (measured) {
    if (fstat(slot->fd, &before) != 0) return errno;
    slot->knownLength = before.st_size;
  }

  const Status failure = WriteAllAt(slot->fd, buffer, count, position);
  if (failure == kOk) {
    if (slot->regular) MapIfDue(*slot, position + count);
    return kOk;
  }

  // A failed extension must not leave a torn record at the end of the file.
  struct stat after {};
  if (measured && position + count > before.st_size && fstat(slot->fd, &after) == 0 &&
      after.st_size > before.st_size) {
    RetryOnInterrupt([&] { return ftruncate(slot->fd, before.st_size); });
  }
  slot->knownLength = -1;
  slot->map.Unmap();  // measured afresh when next needed
  slot->transfers = 0;
  return failure == EBADF ? kStatusOpenReadOnly : failure;
}

Status DosFiles::Length(FileHandle handle, int64_t* length) {
  *length = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  struct stat st {};
  if (fstat(slot->fd, &st) != 0) return errno;
  *length = st.st_size;
  if (slot->regular) {
    slot->knownLength = st.st_size;
    if (slot->map.length() > st.st_size) slot->map.Unmap();  // shrunk by someone else
  }
  return kOk;
}

Status DosFiles::Close(FileHandle handle) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return EBADF;
  const int error = CloseDescriptor(slot->fd);
  Release(*slot);
  return error;
}

Status DosFiles::Delete(const char* path) {
  // A name that exists as spelled is itself; another is resolved first.
  std::string host = TranslateDosPath(path);
  struct stat st {};
  if (host.empty() || lstat(host.c_str(), &st) != 0) {
    if (Status status = Resolve(path, &host); status != kOk) return status;
    if (lstat(host.c_str(), &st) != 0) return errno;
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (kept_.map.mapped() && kept_.file == Identity{st.st_dev, st.st_ino}) {
    kept_.map.Unmap();  // its pages would keep the deleted file's space
  }
  if (unlink(host.c_str()) != 0) return errno;  // a symlink goes itself, never its target
  return kOk;
}

Status DosFiles::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
  *found = false;
  size_t length = std::strlen(pattern);
  if (length == 0 || IsSeparator(pattern[length - 1])) return kOk;  // no name to look for

  std::string translated = TranslateDosPath(pattern);
  size_t slash = translated.rfind('/');
  std::string name = slash == std::string::npos ? translated : translated.substr(slash + 1);
  std::string directory;
  if (slash != std::string::npos) {
    std::string given = slash == 0 ? "/" : translated.substr(0, slash);
    if (Status status = Resolve(given.c_str(), &directory); status != kOk) return status;
  }
  const bool wildcard = HasWildcard(name);
  if (!wildcard) {
    if (name == "." || name == "..") return kOk;
    std::string exact = Join(directory, name);
    struct stat st {};
    if (lstat(exact.c_str(), &st) == 0) {
      *found = FitsMask(ClassifyStat(exact, name.c_str(), st, false), attributes);
      return kOk;
    }
  }

  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    // DOS answers a missing directory with "no more files".
    return (errno == ENOENT || errno == ENOTDIR) ? kOk : errno;
  }
  Status status = kOk;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      status = errno;
      break;
    }
    const char* candidate = entry->d_name;
    if (std::strcmp(candidate, ".") == 0 || std::strcmp(candidate, "..") == 0) continue;
    bool matches = wildcard ? DosWildcardMatch(name.c_str(), candidate)
                            : EqualsIgnoreCase(name.c_str(), candidate);
    if (!matches) continue;
    auto kind = Classify(Join(directory, candidate), candidate, false);
    if (kind.has_value() && FitsMask(*kind, attributes)) {
      *found = true;
      break;
    }
  }
  closedir(dir);
  return status;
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
