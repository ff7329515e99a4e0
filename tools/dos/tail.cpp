// TAIL.EXE [/M:n] PROGRAM TEXT: runs PROGRAM (a path with its extension) with TEXT as
// its exact command tail and ends with the program's errorlevel. A shell
// drops the trailing blanks of a command line, and DOSBox's puts a blank
// before a tail that starts right after the program's name; through TAIL the
// program gets every byte: "#xx" in TEXT stands for the byte of hex value xx
// ("#20" a blank, "#23" a "#"). TAIL's own tail is as short as any, so a longer
// TEXT comes from a file: "@FILE" gives the file's bytes (up to 126) unchanged.
// With /M:n the program starts with only about n KB of conventional memory
// free: TAIL holds the rest in a block of its own while the program runs.
// Errorlevel 255 when the program cannot be run.
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"

using namespace pellum::dos;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void Error(const char* text, uint16_t length) {
  DosWrite(kStderr, text, length);
}

// The parameter block of EXEC (INT 21h function 4B00h).
struct ExecBlock {
  uint16_t environment;  // 0: a copy of ours
  uint16_t tailOffset, tailSegment;
  uint16_t fcb1Offset, fcb1Segment;
  uint16_t fcb2Offset, fcb2Segment;
};
static_assert(sizeof(ExecBlock) == 14);

char program[128];
uint8_t childTail[128];  // length, text, CR
ExecBlock block;

}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  uint8_t i = 0;
  while (i < length && tail[i] == ' ') ++i;
  uint32_t leaveKb = 0;
  if (i + 3 < length && tail[i] == '/' && (tail[i + 1] == 'M' || tail[i + 1] == 'm') &&
      tail[i + 2] == ':') {
    for (i = static_cast<uint8_t>(i + 3); i < length && tail[i] >= '0' && tail[i] <= '9'; ++i) {
      leaveKb = leaveKb * 10 + static_cast<uint32_t>(tail[i] - '0');
    }
    while (i < length && tail[i] == ' ') ++i;
  }
  uint8_t n = 0;
  while (i < length && tail[i] != ' ') program[n++] = tail[i++];
  program[n] = '\0';
  if (n == 0) {
    Error("usage: TAIL PROGRAM TEXT\r\n", 26);
    return 255;
  }
  if (i < length) ++i;  // the one blank after the program

  uint8_t count = 0;
  if (i < length && tail[i] == '@') {
    char file[128];
    uint8_t f = 0;
    for (++i; i < length; ++i) file[f++] = tail[i];
    file[f] = '\0';
    int32_t handle = DosOpen(file, 0);
    int32_t got = handle < 0 ? -1 : DosRead(static_cast<uint16_t>(handle), childTail + 1, 126);
    if (got < 0) {
      Error("TAIL: cannot read the tail's file\r\n", 35);
      return 255;
    }
    DosClose(static_cast<uint16_t>(handle));
    count = static_cast<uint8_t>(got);
    i = length;
  }
  while (i < length && count < 126) {
    char c = tail[i++];
    if (c == '#' && i + 1 < length && HexDigit(tail[i]) >= 0 && HexDigit(tail[i + 1]) >= 0) {
      c = static_cast<char>(HexDigit(tail[i]) * 16 + HexDigit(tail[i + 1]));
      i = static_cast<uint8_t>(i + 2);
    }
    childTail[1 + count++] = static_cast<uint8_t>(c);
  }
  childTail[0] = count;
  childTail[1 + count] = '\r';

  if (leaveKb > 0) {
    // The low part of the largest free block: the program is loaded above it.
    uint32_t largest = DosLargestFree();
    if (largest > leaveKb * 1024 && DosAllocate(largest - leaveKb * 1024).segment == 0) {
      Error("TAIL: cannot hold back the memory\r\n", 35);
      return 255;
    }
  }

  uint16_t data = DataSegment();
  block.environment = 0;
  block.tailOffset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(childTail));
  block.tailSegment = data;
  block.fcb1Offset = 0x5C;
  block.fcb1Segment = PspSegment();
  block.fcb2Offset = 0x6C;
  block.fcb2Segment = PspSegment();

  Registers r;
  r.ax = 0x4B00;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(program));
  r.bx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&block));
  Int21(r);
  if (r.Carry()) {
    Error("TAIL: cannot run the program\r\n", 30);
    return 255;
  }
  r = Registers{};
  r.ax = 0x4D00;  // the child's return code in AL
  Int21(r);
  return r.al();
}
