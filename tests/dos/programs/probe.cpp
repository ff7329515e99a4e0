// PROBE.EXE: shows that a C++ program of ours starts and ends right under DOS.
// It prints its command tail, a static initialiser's value, a virtual call
// and a 64-bit division, writes the tail to PROBE.TXT (a static destructor
// adds the last line), and exits with the number after the tail's first
// slash as its errorlevel (0 without one).
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"
#include "print.h"

using namespace pellum::dos;

namespace {

volatile int32_t initialSeed = 6;

// Initialised at run time, so only a start-up that runs .init_array sets it.
struct Initialised {
  int32_t value;
  Initialised() : value(initialSeed * 7) {}
};
Initialised initialised;

// Closed by its destructor, so only an exit that runs the handlers ends the file.
struct Output {
  int32_t handle = -1;
  ~Output() {
    if (handle < 0) return;
    DosWrite(static_cast<uint16_t>(handle), "exit handlers ran\r\n", 19);
    DosClose(static_cast<uint16_t>(handle));
  }
};
Output output;

struct Shape {
  virtual int32_t Area() const = 0;
};
struct Square : Shape {
  int32_t side;
  explicit Square(int32_t s) : side(s) {}
  int32_t Area() const override { return side * side; }
};
struct Rectangle : Shape {
  int32_t width, height;
  Rectangle(int32_t w, int32_t h) : width(w), height(h) {}
  int32_t Area() const override { return width * height; }
};

}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  Print("tail=[");
  Print(tail, length);
  Print("]\r\nlength=");
  PrintNumber(length);

  Print("\r\ninit=");
  PrintNumber(initialised.value);

  // Which object is called depends on the input, so the call stays virtual.
  Square square(7);
  Rectangle rectangle(3, 5);
  const Shape* shapes[] = {&square, &rectangle};
  Print("\r\nvirtual=");
  PrintNumber(shapes[length % 2]->Area());

  volatile int64_t dividend = -1234567890123456789LL;
  volatile int64_t divisor = 1000000007;
  Print("\r\ndivide=");
  PrintNumber(dividend / divisor);
  Print(" ");
  PrintNumber(dividend % divisor);
  Print("\r\n");

  output.handle = DosCreate("PROBE.TXT");
  if (output.handle < 0) {
    Print("cannot create PROBE.TXT\r\n");
    return 255;
  }
  DosWrite(static_cast<uint16_t>(output.handle), "[", 1);
  DosWrite(static_cast<uint16_t>(output.handle), tail, length);
  DosWrite(static_cast<uint16_t>(output.handle), "]\r\n", 3);

  int errorlevel = 0;
  for (uint8_t i = 0; i < length; ++i) {
    if (tail[i] != '/') continue;
    for (++i; i < length && tail[i] >= '0' && tail[i] <= '9'; ++i) {
      errorlevel = (errorlevel * 10 + (tail[i] - '0')) & 0xFF;
    }
    break;
  }
  Print("stack=");
  PrintNumber(StackUsed());
  Print("/");
  PrintNumber(StackReserve());
  Print("\r\n");
  return errorlevel;
}
