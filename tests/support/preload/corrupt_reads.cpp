// Loaded into the program with LD_PRELOAD by a test: every read of a file
// whose path ends in $PELLUM_TEST_CORRUPT_READS_OF comes back with its first
// byte changed, as a disk that returns other bytes than were written would.
// The program is otherwise left alone (every other read, and every read
// when the variable is not set).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Pread = ssize_t (*)(int, void*, size_t, off_t);

bool Spoiled(int fd) {
  const char* suffix = std::getenv("PELLUM_TEST_CORRUPT_READS_OF");
  if (suffix == nullptr || *suffix == '\0') return false;
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  size_t length = std::strlen(suffix);
  return static_cast<size_t>(n) >= length && std::strcmp(path + n - length, suffix) == 0;
}

ssize_t Read(const char* name, int fd, void* buffer, size_t count, off_t offset) {
  auto next = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, name));
  ssize_t got = next(fd, buffer, count, offset);
  if (got > 0 && Spoiled(fd)) static_cast<unsigned char*>(buffer)[0] ^= 0x5A;
  return got;
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return Read("pread", fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return Read("pread64", fd, buffer, count, offset);
}
