// Built with -fno-tree-loop-distribute-patterns: otherwise GCC recognises the
// loops below as memset and memcpy and compiles them into calls of themselves.
#include "dos/runtime/runtime.h"

#if defined(PELLUM_TARGET_DOS)
#include "dos/runtime/process.h"
#endif

namespace {

[[noreturn]] void DivisionByZero() {
#if defined(PELLUM_TARGET_DOS)
  pellum::dos::DosFatal("a division by zero");
#else
  __builtin_trap();
#endif
}

int LeadingZeros(uint64_t value) {  // value != 0
  uint32_t high = static_cast<uint32_t>(value >> 32);
  if (high != 0) return __builtin_clz(high);
  return 32 + __builtin_clz(static_cast<uint32_t>(value));
}

// Long division a bit at a time, after a 32-bit fast path: the 386's own
// DIV does 32 by 32, and that is every division the program makes in practice.
uint64_t DivideUnsigned(uint64_t a, uint64_t b, uint64_t* remainder) {
  if (b == 0) DivisionByZero();
  if ((a >> 32) == 0 && (b >> 32) == 0) {
    uint32_t a32 = static_cast<uint32_t>(a);
    uint32_t b32 = static_cast<uint32_t>(b);
    *remainder = a32 % b32;
    return a32 / b32;
  }
  if (b > a) {
    *remainder = a;
    return 0;
  }
  int shift = LeadingZeros(b) - LeadingZeros(a);
  b <<= shift;
  uint64_t quotient = 0;
  for (int i = 0; i <= shift; ++i) {
    quotient <<= 1;
    if (a >= b) {
      a -= b;
      quotient |= 1;
    }
    b >>= 1;
  }
  *remainder = a;
  return quotient;
}

uint64_t Magnitude(int64_t value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// The quotient truncates toward zero and the remainder takes the dividend's
// sign, as C++ has it. INT64_MIN / -1 wraps to INT64_MIN, as libgcc's does.
int64_t DivideSigned(int64_t a, int64_t b, int64_t* remainder) {
  uint64_t r;
  uint64_t q = DivideUnsigned(Magnitude(a), Magnitude(b), &r);
  if ((a < 0) != (b < 0)) q = 0 - q;
  if (a < 0) r = 0 - r;
  *remainder = static_cast<int64_t>(r);
  return static_cast<int64_t>(q);
}

// The string instructions copy and fill for a few cycles a step, four bytes
// a step where they can; the loops are what the host build runs, and the
// shape of the DOS one.
#if defined(PELLUM_TARGET_DOS)
void CopyForward(unsigned char* d, const unsigned char* s, size_t count) {
  size_t words = count / 4;
  size_t rest = count % 4;
  asm volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
               : "+D"(d), "+S"(s), "+c"(words)
               : "r"(rest)
               : "memory");
}
void CopyBackward(unsigned char* d, const unsigned char* s, size_t count) {
  d += count - 1;
  s += count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
}
void Fill(unsigned char* d, unsigned char value, size_t count) {
  size_t words = count / 4;
  size_t rest = count % 4;
  uint32_t pattern = value * 0x01010101u;
  asm volatile("rep stosl\n\tmovl %3, %%ecx\n\trep stosb"
               : "+D"(d), "+c"(words)
               : "a"(pattern), "r"(rest)
               : "memory");
}
#else
void CopyForward(unsigned char* d, const unsigned char* s, size_t count) {
  while (count-- > 0) *d++ = *s++;
}
void CopyBackward(unsigned char* d, const unsigned char* s, size_t count) {
  d += count;
  s += count;
  while (count-- > 0) *--d = *--s;
}
void Fill(unsigned char* d, unsigned char value, size_t count) {
  while (count-- > 0) *d++ = value;
}
#endif

}  // namespace

extern "C" {

void* PELLUM_RUNTIME_NAME(memcpy)(void* to, const void* from, size_t count) {
  CopyForward(static_cast<unsigned char*>(to), static_cast<const unsigned char*>(from), count);
  return to;
}

void* PELLUM_RUNTIME_NAME(memmove)(void* to, const void* from, size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (count == 0) return to;
  if (d <= s || d >= s + count) {
    CopyForward(d, s, count);
  } else {
    CopyBackward(d, s, count);
  }
  return to;
}

void* PELLUM_RUNTIME_NAME(memset)(void* to, int value, size_t count) {
  Fill(static_cast<unsigned char*>(to), static_cast<unsigned char>(value), count);
  return to;
}

int PELLUM_RUNTIME_NAME(memcmp)(const void* a, const void* b, size_t count) {
  const auto* p = static_cast<const unsigned char*>(a);
  const auto* q = static_cast<const unsigned char*>(b);
  // Four bytes at a time while they are equal; the bytes decide the order.
  for (; count >= 4; count -= 4, p += 4, q += 4) {
    uint32_t x = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | uint32_t{p[3]} << 24;
    uint32_t y = static_cast<uint32_t>(q[0] | q[1] << 8 | q[2] << 16) | uint32_t{q[3]} << 24;
    if (x != y) break;
  }
  for (; count > 0; --count, ++p, ++q) {
    if (*p != *q) return *p < *q ? -1 : 1;
  }
  return 0;
}

void* PELLUM_RUNTIME_NAME(memchr)(const void* from, int value, size_t count) {
  const auto* p = static_cast<const unsigned char*>(from);
  for (; count > 0; --count, ++p) {
    if (*p == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p);
  }
  return nullptr;
}

size_t PELLUM_RUNTIME_NAME(strlen)(const char* text) {
  const char* p = text;
  while (*p != '\0') ++p;
  return static_cast<size_t>(p - text);
}

int64_t PELLUM_RUNTIME_NAME(__divdi3)(int64_t a, int64_t b) {
  int64_t r;
  return DivideSigned(a, b, &r);
}

int64_t PELLUM_RUNTIME_NAME(__moddi3)(int64_t a, int64_t b) {
  int64_t r;
  DivideSigned(a, b, &r);
  return r;
}

uint64_t PELLUM_RUNTIME_NAME(__udivdi3)(uint64_t a, uint64_t b) {
  uint64_t r;
  return DivideUnsigned(a, b, &r);
}

uint64_t PELLUM_RUNTIME_NAME(__umoddi3)(uint64_t a, uint64_t b) {
  uint64_t r;
  DivideUnsigned(a, b, &r);
  return r;
}

int64_t PELLUM_RUNTIME_NAME(__divmoddi4)(int64_t a, int64_t b, int64_t* remainder) {
  return DivideSigned(a, b, remainder);
}

uint64_t PELLUM_RUNTIME_NAME(__udivmoddi4)(uint64_t a, uint64_t b, uint64_t* remainder) {
  return DivideUnsigned(a, b, remainder);
}

}  // extern "C"
