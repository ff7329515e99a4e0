// Start-up's C++ half and the way out: exit handlers, the checks made at
// exit, and the support a freestanding C++ program is expected to bring.
#include "platform/dos/process.h"

#include <bits/functexcept.h>  // the library's own declarations of what it calls to throw

#include <cstddef>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/line_break.h"

extern "C" {
// From the linker script and start.S.
extern uint8_t __dos_null_guard[16];
extern uint8_t __stack_bottom[];
extern uint8_t __stack_top[];
extern uint16_t __dos_psp;
using Handler = void (*)();
extern Handler __fini_array_start[];
extern Handler __fini_array_end[];
}

namespace pellum::dos {
namespace {

constexpr uint8_t kStackFill = 0x5A;  // what start.S fills the stack reserve with
constexpr size_t kStackGuard = 16;    // bytes at its bottom that must keep the fill

// Destructors of static objects, registered by the compiler's __cxa_atexit calls.
struct ExitHandler {
  void (*function)(void*);
  void* argument;
};
constexpr int kMaxExitHandlers = 32;
ExitHandler exitHandlers[kMaxExitHandlers];
int exitHandlerCount = 0;
bool exiting = false;

void WriteError(const char* text) {
  DosWrite(kStderr, text, static_cast<uint16_t>(std::strlen(text)));
}

[[noreturn]] void Terminate(int status) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x4C00 | (status & 0xFF));
  Int21(r);
  __builtin_unreachable();
}

}  // namespace

void DosFatal(const char* message, uint8_t columns) {
  WriteBroken("pellum: ", message, columns, [](const char* text, size_t length) {
    DosWrite(kStderr, text, static_cast<uint16_t>(length));
  });
  // A fatal error met while exiting must not run the handlers again.
  if (exiting) Terminate(kExitFatal);
  DosExit(kExitFatal);
}

uint16_t PspSegment() {
  return __dos_psp;
}

uint32_t StackReserve() {
  return static_cast<uint32_t>(__stack_top - __stack_bottom);
}

uint32_t StackUsed() {
  const uint8_t* p = __stack_bottom;
  while (p < __stack_top && *p == kStackFill) ++p;
  return static_cast<uint32_t>(__stack_top - p);
}

uint16_t ProgramParagraphs() {
  uint32_t dataParagraphs = (reinterpret_cast<uintptr_t>(__stack_top) + 15) / 16;
  return static_cast<uint16_t>(DataSegment() - PspSegment() + dataParagraphs);
}

}  // namespace pellum::dos

using namespace pellum::dos;

extern "C" void DosExit(int status) {
  if (!exiting) {
    exiting = true;
    while (exitHandlerCount > 0) {
      --exitHandlerCount;
      exitHandlers[exitHandlerCount].function(exitHandlers[exitHandlerCount].argument);
    }
    for (Handler* h = __fini_array_end; h != __fini_array_start;) (*--h)();
  }
  // DOSBox lets both of these pass silently; a real machine would not.
  for (uint8_t byte : __dos_null_guard) {
    if (byte != 0) {
      WriteError("pellum: a store through a null pointer\r\n");
      Terminate(kExitFatal);
    }
  }
  for (size_t i = 0; i < kStackGuard; ++i) {
    if (__stack_bottom[i] != kStackFill) {
      WriteError("pellum: the stack overflowed its reserve\r\n");
      Terminate(kExitFatal);
    }
  }
  Terminate(status);
}

// --- What the compiler's output refers to.

extern "C" {

void* __dso_handle = nullptr;

int __cxa_atexit(void (*function)(void*), void* argument, void*) {
  if (exitHandlerCount == kMaxExitHandlers) DosFatal("too many static destructors");
  exitHandlers[exitHandlerCount++] = {function, argument};
  return 0;
}

void __cxa_pure_virtual() {
  DosFatal("a pure virtual function was called");
}

// Where a hosted program would abort.
void abort() {
  DosFatal("the program aborted");
}

}  // extern "C"

// Without exceptions the standard library still names its throw helpers, as
// std::string_view::substr names out_of_range: each is a fatal error here.
namespace std {
void __throw_out_of_range_fmt(const char*, ...) {
  DosFatal("an index out of range");
}
void __throw_out_of_range(const char*) {
  DosFatal("an index out of range");
}
void __throw_length_error(const char*) {
  DosFatal("a length beyond the limit");
}
void __throw_logic_error(const char*) {
  DosFatal("a logic error in the library");
}
void __throw_invalid_argument(const char*) {
  DosFatal("an invalid argument");
}
}  // namespace std

// The program has no heap. A class with a virtual destructor still names the
// deleting destructor's operator delete; it is never reached.
void operator delete(void*) noexcept {
  DosFatal("operator delete without a heap");
}
void operator delete(void*, size_t) noexcept {
  DosFatal("operator delete without a heap");
}
