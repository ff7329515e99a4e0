// PROFILE.EXE OUT PROGRAM TEXT: runs PROGRAM (with TEXT as its command tail,
// as TAIL.EXE does) with the timer at 4 kHz and a handler that notes where
// each tick found the processor, then writes the samples to OUT: 4 bytes
// each, IP then CS. tools/dos/profile-report turns them into the functions
// of the program's link map. Errorlevel: the program's; 255 when it cannot
// be run.
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"

using namespace pellum::dos;

extern "C" {
extern char ProfileHandler[];
extern char profileSegment[];
extern char profileCount[];
extern char profileLimit[];
}

namespace {

constexpr uint16_t kSamples = 16000;
constexpr uint16_t kDivisor = 298;  // 1193182 Hz / 298: about 4 kHz

struct ExecBlock {
  uint16_t environment;
  uint16_t tailOffset, tailSegment;
  uint16_t fcb1Offset, fcb1Segment;
  uint16_t fcb2Offset, fcb2Segment;
};

char out[128];
char program[128];
uint8_t childTail[128];
ExecBlock block;

uint16_t Near(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

void Timer(uint16_t divisor) {
  asm volatile("cli");
  asm volatile("outb %0, $0x43" : : "a"(static_cast<uint8_t>(0x36)));
  asm volatile("outb %0, $0x40" : : "a"(static_cast<uint8_t>(divisor)));
  asm volatile("outb %0, $0x40" : : "a"(static_cast<uint8_t>(divisor >> 8)));
  asm volatile("sti");
}

uint8_t Word(const char* tail, uint8_t length, uint8_t i, char* to) {
  while (i < length && tail[i] == ' ') ++i;
  uint8_t n = 0;
  while (i < length && tail[i] != ' ') to[n++] = tail[i++];
  to[n] = '\0';
  return i;
}

}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  uint8_t i = Word(tail, length, 0, out);
  i = Word(tail, length, i, program);
  if (out[0] == '\0' || program[0] == '\0') {
    DosWrite(kStderr, "usage: PROFILE OUT PROGRAM TEXT\r\n", 33);
    return 255;
  }
  if (i < length) ++i;
  uint8_t count = 0;
  while (i < length && count < 126) childTail[1 + count++] = static_cast<uint8_t>(tail[i++]);
  childTail[0] = count;
  childTail[1 + count] = '\r';

  DosBlock buffer = DosAllocate(uint32_t{kSamples} * 4);
  if (buffer.segment == 0) return 255;
  uint16_t code = CodeSegment();
  PokeWord(code, Near(profileSegment), buffer.segment);
  PokeWord(code, Near(profileCount), 0);
  PokeWord(code, Near(profileLimit), kSamples);

  Registers r;
  r.ax = 0x3508;
  Int21(r);
  uint16_t oldOffset = r.bx;
  uint16_t oldSegment = r.es;
  r = Registers{};
  r.ax = 0x2508;
  r.ds = code;
  r.dx = Near(ProfileHandler);
  Int21(r);
  Timer(kDivisor);

  block = {0, Near(childTail), DataSegment(), 0x5C, PspSegment(), 0x6C, PspSegment()};
  r = Registers{};
  r.ax = 0x4B00;
  r.dx = Near(program);
  r.bx = Near(&block);
  Int21(r);
  bool ran = !r.Carry();

  Timer(0);  // 65536: the usual 18.2 Hz
  r = Registers{};
  r.ax = 0x2508;
  r.ds = oldSegment;
  r.dx = oldOffset;
  Int21(r);
  if (!ran) {
    DosWrite(kStderr, "PROFILE: cannot run the program\r\n", 33);
    return 255;
  }
  r = Registers{};
  r.ax = 0x4D00;
  Int21(r);
  int status = r.al();

  uint16_t samples = PeekWord(code, Near(profileCount));
  int32_t handle = DosCreate(out);
  if (handle < 0) return 255;
  uint32_t bytes = uint32_t{samples} * 4;
  for (uint32_t at = 0; at < bytes;) {
    uint16_t piece = static_cast<uint16_t>(bytes - at < 0x8000 ? bytes - at : 0x8000);
    DosWriteFar(static_cast<uint16_t>(handle), static_cast<uint16_t>(buffer.segment + at / 16),
                static_cast<uint16_t>(at % 16), piece);
    at += piece;
  }
  DosClose(static_cast<uint16_t>(handle));
  return status;
}
