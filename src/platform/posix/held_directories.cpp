/*
 * Opens each directory once and hands the same descriptor to later callers, and looks names up
 * inside a directory without regard to case. HoldDirectory searches a process-wide table first and
 * resolves and opens the path only on a miss, so a renamed parent does not change what a held path
 * means. MatchName and LinkTarget work relative to a descriptor the caller passes and leave the
 * table alone.
 */
#include "platform/posix/held_directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/dos_names.h"
#include "platform/posix/paths.h"
#include "platform/posix/posix_io.h"

namespace pellum::posix {
namespace {

struct Held {
  std::string key;   // the translated DOS path
  FileIdentity cwd;  // for a relative one: the current directory it was taken in
  HeldDirectory directory;
};

// Few entries (MWORK, the root, the current directory), never moved. Never
// destroyed either: the file services let go of it while the process exits.
std::vector<std::unique_ptr<Held>>& Table() {
  static auto* table = new std::vector<std::unique_ptr<Held>>;
  return *table;
}

int OpenDirectory(const std::string& hostPath) {
  const char* path = hostPath.empty() ? "." : hostPath.c_str();
  int fd = RetryOnInterrupt([&] { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
#ifdef O_PATH
  // A directory one may search but not list still holds files to open.
  if (fd < 0 && errno == EACCES) {
    fd = RetryOnInterrupt([&] { return open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); });
  }
#endif
  return fd;
}

}  // namespace

Status HoldDirectory(const std::string& dosDirectory, const HeldDirectory** held,
                     std::string* ambiguity) {
  *held = nullptr;
  const std::string key = TranslateDosPath(dosDirectory.c_str());
  FileIdentity cwd;
  // A relative key means another directory after a chdir, so the identity of "." joins it in the
  // lookup. An absolute key keeps the default identity and matches from anywhere.
  if (key.empty() || key[0] != '/') {
    struct stat here {};
    if (stat(".", &here) != 0) return errno;
    cwd = FileIdentity{here.st_dev, here.st_ino};
  }
  for (const auto& entry : Table()) {
    if (entry->key == key && entry->cwd == cwd) {
      *held = &entry->directory;
      return kOk;
    }
  }
  std::string hostPath;
  if (!key.empty()) {
    if (Status status = ResolveDosPath(dosDirectory.c_str(), &hostPath, ambiguity); status != kOk) {
      return status;
    }
  }
  const int fd = OpenDirectory(hostPath);
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    close(fd);
    return error;
  }
  auto entry = std::make_unique<Held>();
  entry->key = key;
  entry->cwd = cwd;
  entry->directory = HeldDirectory{fd, hostPath, FileIdentity{st.st_dev, st.st_ino}};
  *held = &entry->directory;
  // Growing the vector moves only the unique_ptr, so *held still points at the same heap entry.
  Table().push_back(std::move(entry));
  return kOk;
}

void ReleaseHeldDirectories() {
  for (const auto& entry : Table()) close(entry->directory.fd);
  Table().clear();
}

Status MatchName(int directory, const std::string& name, std::string* actual,
                 std::string* ambiguity, struct stat* seen, bool* looked) {
  *actual = name;
  if (looked != nullptr) *looked = false;
  struct stat st {};
  if (name.empty() || name == "." || name == "..") return kOk;
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (seen != nullptr && looked != nullptr) {
      *seen = st;
      *looked = true;
    }
    return kOk;
  }
  // Any other error keeps the name as given and returns kOk.
  if (errno != ENOENT) return kOk;
  // closedir closes the descriptor it was given, so the listing runs on a duplicate and the held
  // one stays open.
  const int listing = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return kOk;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return kOk;  // not listable: only the exact name can be found
  }
  // The duplicate shares its read offset with the original; without this, a second search would
  // start where the last one ended and find nothing.
  rewinddir(dir);
  std::vector<std::string> matches;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (EqualsIgnoreCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  }
  closedir(dir);
  // With only HDR.TMP present, hdr.tmp becomes HDR.TMP; with Hdr.Tmp there too, *actual stays
  // hdr.tmp and the status is ambiguous.
  if (matches.size() == 1) *actual = matches[0];
  if (matches.size() <= 1) return kOk;
  if (ambiguity != nullptr) *ambiguity = SeveralNamesMatch(matches);
  return kStatusAmbiguousName;
}

std::string LinkTarget(int directory, const std::string& name) {
  std::vector<char> target(4096);
  for (;;) {
    const ssize_t n = readlinkat(directory, name.c_str(), target.data(), target.size());
    if (n < 0) return "";
    // readlinkat cuts a long target without an error, so a full buffer may be incomplete: 4095
    // bytes are accepted, 4096 mean another try with 8192.
    if (static_cast<size_t>(n) < target.size())
      return std::string(target.data(), static_cast<size_t>(n));
    target.resize(target.size() * 2);
  }
}

}  // namespace pellum::posix
