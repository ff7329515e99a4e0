// KEYWAIT.EXE TICKS: reads keys through INT 16h, as the program polls them,
// for at most TICKS timer ticks or until ESC. Each key goes to KEYWAIT.TXT as
// "hhhh at t" (the BIOS word, the tick it was first seen at, counted from the
// start); the errorlevel is the number of keys read.
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"
#include "print.h"

using namespace pellum::dos;

namespace {

uint32_t Ticks() {
  return PeekWord(kBiosData, 0x6C) | (uint32_t{PeekWord(kBiosData, 0x6E)} << 16);
}

void Hex(char* out, uint16_t value) {
  for (int i = 3; i >= 0; --i) {
    out[i] = "0123456789ABCDEF"[value & 15];
    value = static_cast<uint16_t>(value >> 4);
  }
}

}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  uint32_t limit = 0;
  for (uint8_t i = 0; i < length; ++i) {
    if (tail[i] >= '0' && tail[i] <= '9') limit = limit * 10 + static_cast<uint32_t>(tail[i] - '0');
  }
  int32_t handle = DosCreate("KEYWAIT.TXT");
  if (handle < 0) return 255;
  auto file = static_cast<uint16_t>(handle);

  uint32_t start = Ticks();
  int keys = 0;
  for (;;) {
    uint32_t now = Ticks() - start;
    if (now > limit) break;
    Registers r;
    r.ax = 0x0100;  // is a key waiting? ZF clear when one is
    Int16(r);
    if (r.Zero()) continue;
    r = Registers{};
    r.ax = 0x0000;  // take it
    Int16(r);
    char line[24] = "hhhh at ";
    Hex(line, r.ax);
    DosWrite(file, line, 8);
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + now % 10);
      now /= 10;
    } while (now != 0);
    while (n > 0) DosWrite(file, &digits[--n], 1);
    DosWrite(file, "\r\n", 2);
    ++keys;
    if (r.al() == 27) break;
  }
  DosClose(file);
  return keys;
}
