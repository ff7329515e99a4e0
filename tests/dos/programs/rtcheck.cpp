// RTCHECK.EXE: runs the runtime's cases (tests/dos/runtime_cases.h) with the
// DOS build's division helpers, memory functions, byte scans and FarMemory over a block
// from DOS, and writes what they computed to RTCHECK.BIN, which the host test
// compares with the host's answers. Errorlevel 0; 1 when DOS has no block.
#include <cstdint>
#include <cstring>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"
#include "dos/runtime/runtime.h"
#include "platform/dos/far_memory.h"
#include "runtime_cases.h"

using namespace pellum::dos;
using namespace pellum::dostest;

namespace {

// Through volatile operands, so that / and % become the compiler's calls of
// the helpers rather than values folded at compile time.
struct DosDivision {
  template <class T>
  static T Opaque(T value) {
    volatile T held = value;
    return held;
  }
  static int64_t Div(int64_t a, int64_t b) { return Opaque(a) / Opaque(b); }
  static int64_t Mod(int64_t a, int64_t b) { return Opaque(a) % Opaque(b); }
  static uint64_t UDiv(uint64_t a, uint64_t b) { return Opaque(a) / Opaque(b); }
  static uint64_t UMod(uint64_t a, uint64_t b) { return Opaque(a) % Opaque(b); }
  static int64_t DivMod(int64_t a, int64_t b, int64_t* r) { return __divmoddi4(a, b, r); }
  static uint64_t UDivMod(uint64_t a, uint64_t b, uint64_t* r) { return __udivmoddi4(a, b, r); }
};

// Through pointers held in volatile objects, so that the calls are not
// expanded inline.
void* (*volatile copy)(void*, const void*, size_t) = memcpy;
void* (*volatile move)(void*, const void*, size_t) = memmove;
void* (*volatile set)(void*, int, size_t) = memset;
int (*volatile compare)(const void*, const void*, size_t) = memcmp;
const void* (*volatile find)(const void*, int, size_t) = memchr;
size_t (*volatile length)(const char*) = strlen;

struct DosMemory {
  static void* Copy(void* to, const void* from, size_t n) { return copy(to, from, n); }
  static void* Move(void* to, const void* from, size_t n) { return move(to, from, n); }
  static void* Set(void* to, int value, size_t n) { return set(to, value, n); }
  static int Compare(const void* a, const void* b, size_t n) { return compare(a, b, n); }
  static const void* Find(const void* p, int value, size_t n) { return find(p, value, n); }
  static size_t Length(const char* text) { return length(text); }
};

uint8_t results[24000];

}  // namespace

extern "C" int DosMain(const char*, uint8_t) {
  Record out{results, sizeof results};
  RunDivisionCases<DosDivision>(out);
  RunMemoryCases<DosMemory>(out);
  RunTextScanCases(out);

  // Start-up gave back what lies above the stack: there is room for the block.
  uint32_t largest = DosLargestFree();
  out.Put(largest >= kFarBytes ? 1 : 0, 1);
  DosBlock block = DosAllocate(kFarBytes);
  if (block.segment == 0) return 1;
  pellum::FarMemory far(block.segment, kFarBytes);
  RunFarCases(far, out);
  bool freed = DosFree(block);
  out.Put(freed ? 1 : 0, 1);

  int32_t handle = DosCreate("RTCHECK.BIN");
  if (handle < 0 || out.size > out.capacity) return 2;
  DosWrite(static_cast<uint16_t>(handle), results, static_cast<uint16_t>(out.size));
  DosClose(static_cast<uint16_t>(handle));
  return 0;
}
