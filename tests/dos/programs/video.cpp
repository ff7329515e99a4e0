// VIDEO.EXE MODE TEXT: sets the BIOS video mode (3 or 7, say) and writes TEXT
// at the top left of the text screen straight into video memory, at B000 in
// mode 7 and B800 otherwise, in attribute 1Eh, through FarMemory; then fills
// row 2 with '*' in attribute 70h and copies row 1 onto row 3 (Move).
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"
#include "platform/dos/far_memory.h"

using namespace pellum::dos;

extern "C" int DosMain(const char* tail, uint8_t length) {
  uint8_t i = 0;
  while (i < length && tail[i] == ' ') ++i;
  uint8_t mode = 0;
  while (i < length && tail[i] >= '0' && tail[i] <= '9') {
    mode = static_cast<uint8_t>(mode * 10 + (tail[i++] - '0'));
  }
  if (i < length) ++i;

  Registers r;
  r.ax = mode;  // AH 0: set mode
  Int10(r);
  pellum::FarMemory screen(mode == 7 ? 0xB000 : 0xB800, 4000);
  for (uint32_t column = 0; i < length; ++i, ++column) {
    screen.PutCell(column * 2, static_cast<uint8_t>(tail[i]), 0x1E);
  }
  screen.FillCells(160, 80, '*', 0x70);
  screen.Move(320, 0, 160);
  // Park the cursor below, so the shell's next output leaves rows 1 to 3 alone.
  r = Registers{};
  r.ax = 0x0200;
  r.dx = 0x0500;
  Int10(r);
  return mode;
}
