// Programs the build must not turn into executables: its layout check refuses
// them (DosLayout in dosbox_test.cpp). OVERSIZED_CODE pads the code past 64 KB,
// NEWER_INSTRUCTION holds a cmov (a 686 instruction), and otherwise .bss with
// the stack reserve outgrows the data segment.
#include <cstdint>

#include "dos/runtime/process.h"

#if defined(OVERSIZED_CODE)
extern "C" void Padding();
asm(".section .text.padding, \"ax\"\n"
    "Padding:\n"
    "  .skip 66000, 0x90\n"
    "  retl\n"
    ".previous");

extern "C" int DosMain(const char*, uint8_t) {
  Padding();
  return 0;
}
#elif defined(NEWER_INSTRUCTION)
extern "C" int DosMain(const char*, uint8_t length) {
  uint32_t value = length;
  asm("testl %0, %0\n\tcmovnel %0, %0" : "+r"(value));
  return static_cast<int>(value);
}
#else
uint8_t big[60000];

extern "C" int DosMain(const char*, uint8_t length) {
  big[length * 1000u] = 1;
  return big[length];
}
#endif
