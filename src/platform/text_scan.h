// Byte scans of short near fields: trimming, finding a byte, filling. On DOS
// each is one string instruction (platform/dos/text_scan.h); elsewhere plain
// code that the compiler does well with.
#pragma once

#if defined(PELLUM_TARGET_DOS)
#include "platform/dos/text_scan.h"
#else

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pellum {

// The length of field[0..length) without its trailing spaces, or (withNuls)
// without any mix of trailing spaces and NULs. The fields are mostly padding
// after short names: eight bytes are looked at at a time.
inline size_t TrimmedLength(const char* field, size_t length, bool withNuls) {
  constexpr uint64_t kSpaces = 0x2020202020202020u;
  // NUL and space differ only in bit 5: or-ing it in makes both a space.
  const uint64_t fold = withNuls ? kSpaces : 0;
  while (length >= 8) {
    uint64_t word;
    std::memcpy(&word, field + length - 8, 8);
    if ((word | fold) != kSpaces) break;
    length -= 8;
  }
  while (length > 0 && (field[length - 1] == ' ' || (withNuls && field[length - 1] == '\0'))) {
    --length;
  }
  return length;
}

// The position of the first c in p[0..n), or n when there is none.
inline size_t FindByte(const char* p, size_t n, char c) {
  size_t i = 0;
  while (i < n && p[i] != c) ++i;
  return i;
}

// n bytes at p become value.
inline void FillBytes(char* p, size_t n, char value) {
  std::memset(p, value, n);
}

}  // namespace pellum

#endif
