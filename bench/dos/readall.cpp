// READALL.EXE ROOT: reads every file of a BBS base once, in reads of 64 KB
// less 16 bytes into memory from DOS: ROOT's own files and those of
// ROOT\MWORK. The scale for the DOS benchmark: a run cannot do less than
// read what it needs. Writes the number of bytes to READALL.TXT in the
// current directory; errorlevel 0, 1 on a failure.
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"

using namespace pellum::dos;

namespace {

constexpr uint16_t kPiece = 0xFFF0;

char pattern[128];
char path[128];
uint8_t area[64];  // the DTA of the directory search
uint16_t buffer = 0;
uint32_t total = 0;

uint8_t Append(char* to, uint8_t at, const char* text) {
  while (*text != '\0' && at < 126) to[at++] = *text++;
  to[at] = '\0';
  return at;
}

// Every ordinary file matching directory + "*.*", read whole.
bool ReadDirectory(const char* directory) {
  uint8_t n = Append(pattern, 0, directory);
  Append(pattern, n, "*.*");
  Registers r;
  r.ax = 0x4E00;
  r.cx = 0;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pattern));
  Int21(r);
  while (!r.Carry()) {
    uint8_t p = Append(path, 0, directory);
    Append(path, p, reinterpret_cast<const char*>(area + 30));
    int32_t handle = DosOpen(path, 0x40);
    if (handle < 0) return false;
    for (;;) {
      Registers read;
      read.ax = 0x3F00;
      read.bx = static_cast<uint16_t>(handle);
      read.cx = kPiece;
      read.dx = 0;
      read.ds = buffer;
      Int21(read);
      if (read.Carry()) return false;
      total += read.ax;
      if (read.ax < kPiece) break;
    }
    DosClose(static_cast<uint16_t>(handle));
    r = Registers{};
    r.ax = 0x4F00;
    Int21(r);
  }
  return true;
}

}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  char root[128];
  uint8_t i = 0;
  while (i < length && tail[i] == ' ') ++i;
  uint8_t n = 0;
  while (i < length && tail[i] != ' ' && n < 90) root[n++] = tail[i++];
  if (n == 0) return 1;
  if (root[n - 1] != '\\') root[n++] = '\\';
  root[n] = '\0';
  char mwork[128];
  Append(mwork, Append(mwork, 0, root), "MWORK\\");

  Registers r;
  r.ax = 0x1A00;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(area));
  Int21(r);
  buffer = DosAllocate(kPiece).segment;
  if (buffer == 0 || !ReadDirectory(root) || !ReadDirectory(mwork)) return 1;

  char text[16];
  uint8_t d = 0;
  char digits[12];
  uint32_t value = total;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  uint8_t t = 0;
  while (d > 0) text[t++] = digits[--d];
  int32_t out = DosCreate("READALL.TXT");
  if (out < 0) return 1;
  DosWrite(static_cast<uint16_t>(out), text, t);
  DosClose(static_cast<uint16_t>(out));
  return 0;
}
