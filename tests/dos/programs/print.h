// Text to standard output for the little DOS programs of the tests and tools.
#pragma once

#include <cstdint>
#include <cstring>

#include "dos/runtime/dos.h"

namespace pellum::dos {

inline void Print(const char* text, uint16_t length) {
  DosWrite(kStdout, text, length);
}
inline void Print(const char* text) {
  Print(text, static_cast<uint16_t>(std::strlen(text)));
}

// Decimal, through the 64-bit division helpers on purpose.
inline void PrintNumber(int64_t value) {
  char digits[21];
  int n = 0;
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) Print("-", 1);
  while (n > 0) Print(&digits[--n], 1);
}

}  // namespace pellum::dos
