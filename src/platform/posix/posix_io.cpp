/*
 * Carries partial transfers through to the end and returns errors as errno values; the positioned
 * loops leave the descriptor's own offset alone, while WriteAll writes at it and waits when the
 * descriptor is full.
 */
#include "platform/posix/posix_io.h"

#include <poll.h>
#include <unistd.h>

#include <cstdint>

namespace pellum::posix {

int ReadFullyAt(int fd, void* data, size_t size, off_t position, size_t* got) {
  auto* bytes = static_cast<uint8_t*>(data);
  *got = 0;
  while (*got < size) {
    const off_t at = position + static_cast<off_t>(*got);
    // After 60 of 100 bytes, the next pass asks for 40 at position + 60.
    const ssize_t n = RetryOnInterrupt([&] { return pread(fd, bytes + *got, size - *got, at); });
    if (n < 0) return errno;
    if (n == 0) break;  // the end of the file
    *got += static_cast<size_t>(n);
  }
  return 0;
}

int WriteAllAt(int fd, const void* data, size_t size, off_t position) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t put = 0;
  while (put < size) {
    const off_t at = position + static_cast<off_t>(put);
    const ssize_t n = RetryOnInterrupt([&] { return pwrite(fd, bytes + put, size - put, at); });
    if (n < 0) return errno;
    // A zero return sets no errno, and going round again might never end.
    if (n == 0) return ENOSPC;
    put += static_cast<size_t>(n);
  }
  return 0;
}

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
      // Each wait lasts at most a second; a timeout gives up with EAGAIN, while a signal only
      // leads back to write.
      if (poll(&ready, 1, 1000) <= 0 && errno != EINTR) return EAGAIN;
    } else {
      return n < 0 ? errno : EIO;
    }
  }
  return 0;
}

int CloseDescriptor(int fd) {
  if (close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

}  // namespace pellum::posix
