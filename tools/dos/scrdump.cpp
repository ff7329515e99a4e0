// SCRDUMP.EXE FILE: writes the 4000 bytes of the 80x25 text screen (character,
// attribute per cell) of the active page to FILE. The screen is at B000 in
// video mode 7 and at B800 in every other mode; the page's offset is the BIOS
// data word at 0040:004E. Errorlevel 0, 1 without a file name, 2 when the file
// cannot be written.
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"
#include "platform/dos/far_memory.h"

using namespace pellum::dos;

namespace {
constexpr uint16_t kScreenBytes = 80 * 25 * 2;
uint8_t screen[kScreenBytes];
}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  char path[128];
  uint8_t i = 0;
  while (i < length && tail[i] == ' ') ++i;
  uint8_t n = 0;
  while (i < length && tail[i] != ' ') path[n++] = tail[i++];
  path[n] = '\0';
  if (n == 0) {
    DosWrite(kStderr, "usage: SCRDUMP FILE\r\n", 21);
    return 1;
  }

  Registers r;
  r.ax = 0x0F00;  // video mode in AL
  Int10(r);
  uint16_t segment = r.al() == 7 ? 0xB000 : 0xB800;
  uint16_t page = PeekWord(kBiosData, 0x4E);
  pellum::FarMemory video(segment, 0x8000);
  video.Read(page, screen, kScreenBytes);

  int32_t handle = DosCreate(path);
  if (handle < 0) return 2;
  bool written = DosWrite(static_cast<uint16_t>(handle), screen, kScreenBytes) == kScreenBytes;
  if (!DosClose(static_cast<uint16_t>(handle)) || !written) return 2;
  return 0;
}
