/*
 * Turns DOS-style paths into host paths and answers DOS directory searches. Resolving tries the
 * path as spelled first, then walks it component by component, listing a directory only where the
 * exact name is missing. A search resolves the directory part that way, opens it and looks at
 * entries relative to that descriptor; each candidate's type and hidden bits are worked out there
 * and held against the caller's mask.
 */
#include "platform/posix/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dos_names.h"

namespace pellum::posix {
namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Gives the non-empty parts between slashes: "/a//b" yields a and b. The leading slash leaves no
// trace here, so the caller must remember that the path was absolute.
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
  // What is left after taking the mask away is a bit the caller did not ask for: a hidden
  // directory searched with only the directory bit keeps its hidden bit and is left out.
  return (entry & kSpecial & ~mask) == 0;
}

// From the entry's own lstat. The read-only bit costs a look of its own and
// keeps no entry out of a search: only asked for when wanted.
uint8_t ClassifyStat(const std::string& hostPath, const char* name, struct stat st,
                     bool readOnlyWanted) {
  uint8_t attributes = 0;
  if (name[0] == '.') attributes |= kAttrHidden;
  if (S_ISLNK(st.st_mode)) {
    // The hidden bit comes from the link's own name, the type from what it points to.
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

// The same for an entry of a held directory.
uint8_t ClassifyAt(int directory, const char* name, struct stat st) {
  // The read-only bit is never worked out here, since FitsMask does not look at it.
  uint8_t attributes = 0;
  if (name[0] == '.') attributes |= kAttrHidden;
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (fstatat(directory, name, &target, 0) != 0) return attributes;
    st = target;
  }
  if (S_ISDIR(st.st_mode)) {
    attributes |= kAttrDirectory;
  } else if (!S_ISREG(st.st_mode)) {
    attributes |= kAttrSystem;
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

std::string SeveralNamesMatch(std::vector<std::string> names) {
  // A directory lists its names in no fixed order; sorting our own copy gives the same text for
  // the same clash.
  std::sort(names.begin(), names.end());
  std::string text = "several names match:";
  for (size_t m = 0; m < names.size(); ++m) {
    text += m == 0 ? " " : ", ";
    text += names[m];
  }
  return text;
}

std::string TranslateDosPath(const char* path) {
  std::string out;
  if (IsSeparator(path[0])) out.push_back('/');
  std::string component;
  for (const char* p = path;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (!component.empty()) {
        // After a root slash, or at the very start, no separator is added: "\\A\\\\B\\" becomes
        // "/A/B", with the trailing separator gone as well.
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

Status ResolveDosPath(const char* path, std::string* hostPath, std::string* ambiguity) {
  std::string translated = TranslateDosPath(path);
  // A path that exists as spelled resolves to itself: the walk below would
  // find every component exactly. One look instead of one per component.
  struct stat whole {};
  if (!translated.empty() && lstat(translated.c_str(), &whole) == 0) {
    *hostPath = translated;
    return kOk;
  }
  // An empty current stands for the working directory, so a relative path stays relative in the
  // result.
  std::string current = (!translated.empty() && translated[0] == '/') ? "/" : "";
  std::vector<std::string> parts = Components(translated);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string exact = Join(current, part);
    struct stat st {};
    // lstat does not follow a link, so a dangling link counts as present under its exact name and
    // the directory is not searched for other spellings.
    if (part == "." || part == ".." || lstat(exact.c_str(), &st) == 0) {
      current = exact;
      continue;
    }
    std::vector<std::string> matches;
    // A directory that cannot be opened gives no matches, so the component is kept as given; the
    // caller's own use of the path then meets the error.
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
      if (ambiguity != nullptr) *ambiguity = SeveralNamesMatch(matches);
      // The host path is filled in even for a clash, with the rest of the components as given, so
      // that there is still a path to show.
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

uint8_t DosAttributesOf(const std::string& hostPath, const char* name) {
  return Classify(hostPath, name, true).value_or(kAttrVolume);
}

Status FindDosEntry(const char* pattern, uint8_t attributes, bool* found, std::string* ambiguity) {
  *found = false;
  size_t length = std::strlen(pattern);
  if (length == 0 || IsSeparator(pattern[length - 1])) return kOk;  // no name to look for

  std::string translated = TranslateDosPath(pattern);
  size_t slash = translated.rfind('/');
  std::string name = slash == std::string::npos ? translated : translated.substr(slash + 1);
  std::string directory;
  if (slash != std::string::npos) {
    // With the only separator at the front, as in "\\*.MSG", the text before it is empty, which
    // would mean the working directory; the root has to be named outright.
    std::string given = slash == 0 ? "/" : translated.substr(0, slash);
    if (Status status = ResolveDosPath(given.c_str(), &directory, ambiguity); status != kOk) {
      return status;
    }
  }
  const int fd =
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // DOS answers a missing directory with "no more files".
    return (errno == ENOENT || errno == ENOTDIR) ? kOk : errno;
  }
  Status status = FindDosEntryIn(fd, name, attributes, found);
  close(fd);
  return status;
}

Status FindDosEntryIn(int directory, const std::string& name, uint8_t attributes, bool* found,
                      const struct stat* look) {
  *found = false;
  if (name.empty()) return kOk;
  const bool wildcard = HasWildcard(name);
  if (!wildcard) {
    if (name == "." || name == "..") return kOk;
    struct stat st {};
    if (look != nullptr) {
      st = *look;
      *found = FitsMask(ClassifyAt(directory, name.c_str(), st), attributes);
      return kOk;
    }
    // An entry under the exact spelling settles the search, even when its attributes do not fit.
    // Only when this look fails is the directory listed for the name in another case.
    if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *found = FitsMask(ClassifyAt(directory, name.c_str(), st), attributes);
      return kOk;
    }
  }
  // closedir closes the descriptor its stream was made from, so the listing gets a duplicate and
  // the caller's directory stays open.
  const int listing = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return errno;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    close(listing);
    return error == EBADF ? kOk : error;  // a directory that cannot be listed finds nothing
  }
  // A duplicate shares its read position with the original, so an earlier listing may have left it
  // at the end; without this, a second search of a held directory would miss entries.
  rewinddir(dir);
  Status status = kOk;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // the two apart.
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
    struct stat st {};
    if (fstatat(directory, candidate, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
    // A match with unfitting attributes does not end the search: a later entry may match the
    // pattern and fit the mask.
    if (FitsMask(ClassifyAt(directory, candidate, st), attributes)) {
      *found = true;
      break;
    }
  }
  closedir(dir);
  return status;
}

}  // namespace pellum::posix
