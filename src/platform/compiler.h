// The compiler's built-ins the core relies on, each behind one name, so that
// a compiler without them needs this file changed only.
#pragma once

namespace pellum {

// True when a op b does not fit T; *result then holds the wrapped value.
template <typename T, typename A, typename B>
constexpr bool MulOverflows(A a, B b, T* result) {
  return __builtin_mul_overflow(a, b, result);
}
template <typename T, typename A, typename B>
constexpr bool AddOverflows(A a, B b, T* result) {
  return __builtin_add_overflow(a, b, result);
}

// value, of which the optimiser then knows nothing: a multiplication by it
// stays one multiply instruction. For the 386 the compiler turns one by a
// constant into a chain of shifts and adds, no faster on a 386 and slower on
// everything since, an emulator counting instructions included: without it
// the name table's hash makes the DOS /ALL benchmark 3% slower.
template <typename T>
inline T Opaque(T value) {
  asm("" : "+r"(value));
  return value;
}

}  // namespace pellum

// After a call that does not return but cannot say so (a virtual one).
#define PELLUM_UNREACHABLE() __builtin_unreachable()
