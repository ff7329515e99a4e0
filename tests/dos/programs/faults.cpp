// FAULTS.EXE WHICH: makes one fault on purpose, to show that each ends the
// program on the fatal path (a line on standard error, errorlevel 3):
//   PURE   a pure virtual function called from a constructor
//   RANGE  std::string_view::substr past the end (the library's throw helper)
//   DIV0   a 64-bit division by zero
//   ABORT  abort()
//   NULL   a store through a null pointer (seen at exit)
//   STACK  the lowest bytes of the stack reserve touched (seen at exit)
// Anything else ends normally with errorlevel 0.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dos/runtime/process.h"

extern "C" uint8_t __stack_bottom[];

// During Base(), the object is a Base, whose table holds the pure function;
// the call goes through a pointer the compiler cannot see through, and the
// classes have external linkage, so that no other override can be ruled out.
struct Base;
Base* volatile self = nullptr;
struct Base {
  Base() {
    self = this;
    self->Name();
  }
  virtual void Name() = 0;
};
struct Derived : Base {
  void Name() override {}
};

namespace {

volatile int64_t zero = 0;
uint8_t* volatile nothing = nullptr;

}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  std::string_view which(tail, length);
  while (!which.empty() && which.front() == ' ') which.remove_prefix(1);
  if (which == "PURE") {
    Derived d;
  } else if (which == "RANGE") {
    volatile size_t at = 10;
    return static_cast<int>(which.substr(at).size());
  } else if (which == "DIV0") {
    volatile int64_t x = 5;
    return static_cast<int>(x / zero);
  } else if (which == "ABORT") {
    abort();
  } else if (which == "NULL") {
    *nothing = 1;
  } else if (which == "STACK") {
    __stack_bottom[3] = 0;
  }
  return 0;
}
