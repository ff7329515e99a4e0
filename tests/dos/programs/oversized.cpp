// Programs that must not link into an executable: the build's layout check
// refuses them (DosLayout in dosbox_test.cpp). OVERSIZED_CODE pads the code
// past 64 KB; otherwise .bss with the stack reserve outgrows the data segment.
#include <cstdint>

#include "platform/dos/process.h"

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
#else
uint8_t big[60000];

extern "C" int DosMain(const char*, uint8_t length) {
  big[length * 1000u] = 1;
  return big[length];
}
#endif
