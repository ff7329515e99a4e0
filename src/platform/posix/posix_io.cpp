#include "platform/posix/posix_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace pellum {

int WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, 1000) <= 0 && errno != EINTR) return EAGAIN;
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

}  // namespace pellum
