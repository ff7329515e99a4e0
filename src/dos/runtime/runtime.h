// The functions a freestanding program compiled by GCC is expected to bring:
// the memory and string calls the compiler emits for copies and fills, and
// the 64-bit division helpers. Debian's libgcc has them only as 32- and
// 64-bit code, which runs wrong in a 16-bit segment, so they are ours.
//
// The same source builds for the host, with every name prefixed (see
// PELLUM_RUNTIME_NAME), so that tests compare it with the host's own.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(PELLUM_TARGET_DOS)
#define PELLUM_RUNTIME_NAME(name) name
#else
#define PELLUM_RUNTIME_NAME(name) pellum_host_##name
#endif

extern "C" {
// Under DOS <cstring> declares these (memchr with C++ overloads).
#if !defined(PELLUM_TARGET_DOS)
void* PELLUM_RUNTIME_NAME(memcpy)(void* to, const void* from, size_t count);
void* PELLUM_RUNTIME_NAME(memmove)(void* to, const void* from, size_t count);
void* PELLUM_RUNTIME_NAME(memset)(void* to, int value, size_t count);
int PELLUM_RUNTIME_NAME(memcmp)(const void* a, const void* b, size_t count);
void* PELLUM_RUNTIME_NAME(memchr)(const void* from, int value, size_t count);
size_t PELLUM_RUNTIME_NAME(strlen)(const char* text);
#endif

int64_t PELLUM_RUNTIME_NAME(__divdi3)(int64_t a, int64_t b);
int64_t PELLUM_RUNTIME_NAME(__moddi3)(int64_t a, int64_t b);
uint64_t PELLUM_RUNTIME_NAME(__udivdi3)(uint64_t a, uint64_t b);
uint64_t PELLUM_RUNTIME_NAME(__umoddi3)(uint64_t a, uint64_t b);
int64_t PELLUM_RUNTIME_NAME(__divmoddi4)(int64_t a, int64_t b, int64_t* remainder);
uint64_t PELLUM_RUNTIME_NAME(__udivmoddi4)(uint64_t a, uint64_t b, uint64_t* remainder);
}
