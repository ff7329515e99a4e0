// CONSOLE.EXE: the console script of tests/dos/console_cases.h through
// DosPlatform's console, in text memory with the BIOS cursor; writes
// CONSOLE.BIN: the BIOS cursor after each print, then the 4,000 bytes of the
// text screen, for the host test to compare with TextScreen's.
#include <cstdint>

#include "console_cases.h"
#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"
#include "platform/dos/dos_platform.h"
#include "runtime_cases.h"

using namespace pellum;
using namespace pellum::dostest;

namespace {

// What the program's screens hand the machine to show a counter with.
void ShowCounter(uint8_t row, uint8_t column, int32_t value) {
  char line[16];
  const size_t length = CounterLine(value, line);
  dos::TheDosPlatform().ConsoleGoto(row, column);
  dos::TheDosPlatform().ConsolePrint(line, length);
}

struct DosConsole {
  dos::DosPlatform& machine;
  void Counter(uint8_t row, uint8_t column, int32_t value) {
    machine.ShowCounterLater(row, column, value, ShowCounter);
  }
  void Clear() { machine.ConsoleClear(); }
  void Goto(uint8_t row, uint8_t column) { machine.ConsoleGoto(row, column); }
  void Colour(uint8_t colour) { machine.ConsoleColor(colour); }
  void Print(const char* text, size_t length) { machine.ConsolePrint(text, length); }
  void Cursor(uint8_t* row, uint8_t* column) {
    dos::Registers r;
    r.ax = 0x0300;  // page 0
    dos::Int10(r);
    *row = static_cast<uint8_t>(r.dx >> 8);
    *column = static_cast<uint8_t>(r.dx);
  }
};

uint8_t results[4400];

}  // namespace

extern "C" int DosMain(const char*, uint8_t) {
  dos::DosPlatform& machine = dos::TheDosPlatform();
  machine.Start();
  Record out{results, sizeof results};
  DosConsole console{machine};
  RunConsoleSteps(console, out);
  FarMemory screen = machine.VideoMemory(0xB800);
  for (uint32_t i = 0; i < 4000; ++i) out.Put(screen.Get(i), 1);
  int32_t handle = dos::DosCreate("CONSOLE.BIN");
  if (handle < 0 || out.size > out.capacity) return 2;
  dos::DosWrite(static_cast<uint16_t>(handle), results, static_cast<uint16_t>(out.size));
  dos::DosClose(static_cast<uint16_t>(handle));
  // Leave the screen as it is for the driver's dump: no ending that moves the cursor.
  return 0;
}
