// The POSIX I/O loops that the platform, the hosted program and the tests
// share, so that each is written once: a call retried while a signal
// interrupts it, reads that fill their buffer unless the file ends first, and
// writes that put every byte or say why not.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace pellum::posix {

// Calls call() again for as long as it fails with EINTR; its last result.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Reads size bytes at position, fewer only where the file ends; *got says
// how many. 0 or the errno that stopped it (*got then counts what came).
int ReadFullyAt(int fd, void* data, size_t size, off_t position, size_t* got);

// Writes all size bytes at position, extending the file as needed; 0 or the
// errno that stopped it, ENOSPC when the file takes no more.
int WriteAllAt(int fd, const void* data, size_t size, off_t position);

// Writes all of it, through EINTR and (for a non-blocking descriptor)
// EAGAIN; 0 or the errno that stopped it, EIO when nothing more is taken.
int WriteAll(int fd, const void* data, size_t size);
inline int WriteAll(int fd, const std::string& text) {
  return WriteAll(fd, text.data(), text.size());
}

// Closes fd; 0 or the errno of a failed close. A close that a signal
// interrupted has closed the descriptor all the same (Linux), so EINTR is
// not a failure and is never retried: the number may be another file's by then.
int CloseDescriptor(int fd);

}  // namespace pellum::posix
