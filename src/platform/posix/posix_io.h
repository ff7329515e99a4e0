// Small POSIX I/O helpers shared by the platform and the hosted program.
#pragma once

#include <cstddef>
#include <string>

namespace pellum {

// Writes all of it, through EINTR and (for a non-blocking descriptor) EAGAIN;
// 0 or the errno that stopped it.
int WriteAll(int fd, const void* data, size_t size);
inline int WriteAll(int fd, const std::string& text) {
  return WriteAll(fd, text.data(), text.size());
}

}  // namespace pellum
