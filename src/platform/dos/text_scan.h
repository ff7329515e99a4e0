// The byte scans of platform/text.h on the 386: one string instruction each,
// a cycle a byte, where a loop in C takes four or five instructions a byte.
// Near bytes only: ES is the data segment, as everywhere in the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellum {

// The position of the first c in p[0..n), or n when there is none.
inline size_t FindByte(const char* p, size_t n, char c) {
  if (n == 0) return 0;
  const char* at = p;
  size_t left = n;
  bool found;
  asm("repne scasb %%es:(%%edi), %%al" : "+D"(at), "+c"(left), "=@ccz"(found) : "a"(c) : "memory");
  return found ? static_cast<size_t>(at - p) - 1 : n;
}

// n bytes at p become value: four at a step, then the rest.
inline void FillBytes(char* p, size_t n, char value) {
  size_t words = n / 4;
  asm volatile(
      "rep stosl %%eax, %%es:(%%edi)\n\t"
      "movl %3, %%ecx\n\t"
      "rep stosb %%al, %%es:(%%edi)"
      : "+D"(p), "+c"(words)
      : "a"(static_cast<uint8_t>(value) * 0x01010101u), "rm"(n % 4)
      : "memory");
}

// The length of field[0..length) without its trailing c: backwards over them.
inline size_t WithoutTrailing(const char* field, size_t length, char c) {
  if (length == 0) return 0;
  const char* last = field + length - 1;
  size_t left = length;
  bool allOfThem;
  asm("std\n\t"
      "repe scasb %%es:(%%edi), %%al\n\t"
      "cld"
      : "+D"(last), "+c"(left), "=@ccz"(allOfThem)
      : "a"(c)
      : "memory");
  // Stopped on the last byte that is not c, with left bytes before it.
  return allOfThem ? 0 : left + 1;
}

// The length of field[0..length) without its trailing spaces, or (withNuls)
// without any mix of trailing spaces and NULs. The fields are mostly padding
// after short names: whole words of four spaces go first, four bytes a step.
inline size_t TrimmedLength(const char* field, size_t length, bool withNuls) {
  if (length >= 4) {
    const size_t words = length / 4;
    const char* last = field + length - 4;
    size_t left = words;
    bool allOfThem;
    asm("std\n\t"
        "repe scasl %%es:(%%edi), %%eax\n\t"
        "cld"
        : "+D"(last), "+c"(left), "=@ccz"(allOfThem)
        : "a"(0x20202020u)
        : "memory");
    // Stopped on the last word that is not four spaces, which stays for the bytes.
    length -= 4 * (allOfThem ? words : words - left - 1);
  }
  length = WithoutTrailing(field, length, ' ');
  while (withNuls && length > 0 && field[length - 1] == '\0') {
    length = WithoutTrailing(field, WithoutTrailing(field, length, '\0'), ' ');
  }
  return length;
}

}  // namespace pellum
