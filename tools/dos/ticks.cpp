// TICKS.EXE FILE: appends the BIOS timer count (0040:006C, 18.2 ticks a
// second of the machine's own time) to FILE as a decimal line, so that a
// batch file can tell how long a program ran between two of them.
// Errorlevel 0, 1 without a file name, 2 when the file cannot be written.
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"

using namespace pellum::dos;

extern "C" int DosMain(const char* tail, uint8_t length) {
  char path[128];
  uint8_t i = 0;
  while (i < length && tail[i] == ' ') ++i;
  uint8_t n = 0;
  while (i < length && tail[i] != ' ') path[n++] = tail[i++];
  path[n] = '\0';
  if (n == 0) return 1;

  uint32_t ticks = PeekWord(kBiosData, 0x6C) | uint32_t{PeekWord(kBiosData, 0x6E)} << 16;
  char line[16];
  char digits[12];
  uint8_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + ticks % 10);
    ticks /= 10;
  } while (ticks != 0);
  uint8_t l = 0;
  while (d > 0) line[l++] = digits[--d];
  line[l++] = '\r';
  line[l++] = '\n';

  int32_t handle = DosOpen(path, 1);
  if (handle < 0) handle = DosCreate(path);
  if (handle < 0) return 2;
  Registers r;
  r.ax = 0x4202;  // to the end
  r.bx = static_cast<uint16_t>(handle);
  Int21(r);
  bool written = DosWrite(static_cast<uint16_t>(handle), line, l) == l;
  return DosClose(static_cast<uint16_t>(handle)) && written ? 0 : 2;
}
