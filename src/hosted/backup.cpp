#include "hosted/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/posix_io.h"

namespace pellum {
namespace {

constexpr int kMaxNumber = 999;
constexpr size_t kChunk = 64 * 1024;

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Taken when anything in the directory has the name in some letter case: the
// program finds its files without regard to case, and so may the sysop.
bool NameTaken(const std::string& directory, const std::string& name) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;  // the create then says why
  bool taken = false;
  while (const dirent* entry = readdir(dir)) {
    if (SameIgnoringCase(entry->d_name, name.c_str())) {
      taken = true;
      break;
    }
  }
  closedir(dir);
  return taken;
}

// Copies source to the new file target, then syncs it. 0 or an errno.
int Copy(int source, int target) {
  std::vector<uint8_t> buffer(kChunk);
  off_t at = 0;
  for (;;) {
    size_t got = 0;
    if (int error = ReadFullyAt(source, buffer.data(), buffer.size(), at, &got); error != 0) {
      return error;
    }
    if (got == 0) break;
    if (int error = WriteAll(target, buffer.data(), got); error != 0) return error;
    at += static_cast<off_t>(got);
  }
  if (fsync(target) != 0) return errno;
  return 0;
}

// Whether the two files hold the same bytes. Empty, or the difference.
std::string Compare(int original, int copy) {
  std::vector<uint8_t> a(kChunk), b(kChunk);
  off_t at = 0;
  for (;;) {
    size_t gotA = 0, gotB = 0;
    int error = ReadFullyAt(original, a.data(), a.size(), at, &gotA);
    if (error == 0) error = ReadFullyAt(copy, b.data(), b.size(), at, &gotB);
    if (error != 0) return std::strerror(error);
    if (gotA != gotB || std::memcmp(a.data(), b.data(), gotA) != 0) {
      return "the copy does not read back as the original (was it changed meanwhile?)";
    }
    if (gotA == 0) return "";
    at += static_cast<off_t>(gotA);
  }
}

}  // namespace

BackupOutcome MakeBackup(const std::string& hostPath) {
  BackupOutcome outcome;
  int source = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (source < 0) {
    outcome.error = "cannot back up " + hostPath + ": " + std::strerror(errno);
    return outcome;
  }
  struct stat st {};
  if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
    outcome.error = "cannot back up " + hostPath + ": not an ordinary file";
    close(source);
    return outcome;
  }

  size_t slash = hostPath.rfind('/');
  std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
  std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  int target = -1;
  std::string path;
  for (int n = 0; n <= kMaxNumber && target < 0; ++n) {
    std::string name = base + ".BAK";
    if (n > 0) {
      name += '.';
      name += std::to_string(n);
    }
    if (NameTaken(directory, name)) continue;
    path = slash == std::string::npos ? name : directory + (directory == "/" ? "" : "/") + name;
    // O_EXCL: a name taken since the look still never replaces an older copy.
    target =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (target < 0 && errno != EEXIST) {
      outcome.error = "cannot create backup " + path + ": " + std::strerror(errno);
      close(source);
      return outcome;
    }
  }
  if (target < 0) {
    outcome.error = "cannot back up " + hostPath + ": every name up to " + base + ".BAK." +
                    std::to_string(kMaxNumber) + " is taken";
    close(source);
    return outcome;
  }

  std::string failure;
  if (int error = Copy(source, target); error != 0) failure = std::strerror(error);
  if (close(target) != 0 && failure.empty() && errno != EINTR) failure = std::strerror(errno);
  if (failure.empty()) {
    // The new name itself must survive a crash as well as the bytes.
    int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      if (fsync(dir) != 0 && errno != EINVAL) failure = std::strerror(errno);
      close(dir);
    }
  }
  if (failure.empty()) {
    int copy = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (copy < 0) {
      failure = std::strerror(errno);
    } else {
      failure = Compare(source, copy);
      close(copy);
    }
  }
  close(source);
  if (!failure.empty()) {
    unlink(path.c_str());  // a bad copy must not pass for a backup
    outcome.error = "cannot back up " + hostPath + " to " + path + ": " + failure;
    return outcome;
  }
  outcome.path = path;
  return outcome;
}

}  // namespace pellum
