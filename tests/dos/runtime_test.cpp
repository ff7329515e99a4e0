// The DOS runtime's source built for the host (every name prefixed with
// pellum_host_) against the host's own operators and C library, on the cases
// that RTCHECK.EXE also runs under DOS.
#include "dos/runtime/runtime.h"

#include <gtest/gtest.h>

#include <vector>

#include "host_ops.h"
#include "runtime_cases.h"

namespace pellum::dostest {
namespace {

// Runs one set of templated cases through two backends with the same static interface: the
// runtime's helpers, wrapped in the structs here, and the host's own operations. Recorded collects
// everything a case runner writes in a byte buffer, and the first two tests compare the buffers of
// both backends in pieces, so that a failure names its case. The last two tests call the helpers
// directly, for the sign of a byte comparison and for division by zero.
struct RuntimeDivision {
  static int64_t Div(int64_t a, int64_t b) { return pellum_host___divdi3(a, b); }
  static int64_t Mod(int64_t a, int64_t b) { return pellum_host___moddi3(a, b); }
  static uint64_t UDiv(uint64_t a, uint64_t b) { return pellum_host___udivdi3(a, b); }
  static uint64_t UMod(uint64_t a, uint64_t b) { return pellum_host___umoddi3(a, b); }
  static int64_t DivMod(int64_t a, int64_t b, int64_t* r) {
    return pellum_host___divmoddi4(a, b, r);
  }
  static uint64_t UDivMod(uint64_t a, uint64_t b, uint64_t* r) {
    return pellum_host___udivmoddi4(a, b, r);
  }
};

struct RuntimeMemory {
  static void* Copy(void* to, const void* from, size_t n) {
    return pellum_host_memcpy(to, from, n);
  }
  static void* Move(void* to, const void* from, size_t n) {
    return pellum_host_memmove(to, from, n);
  }
  static void* Set(void* to, int value, size_t n) { return pellum_host_memset(to, value, n); }
  static int Compare(const void* a, const void* b, size_t n) { return pellum_host_memcmp(a, b, n); }
  static const void* Find(const void* p, int value, size_t n) {
    return pellum_host_memchr(p, value, n);
  }
  static size_t Length(const char* text) { return pellum_host_strlen(text); }
};

template <void (*Run)(Record&)>
std::vector<uint8_t> Recorded() {
  std::vector<uint8_t> bytes(1 << 16);
  Record out{bytes.data(), bytes.size()};
  Run(out);
  // A size above the capacity would make the resize below add zeros instead of cutting, so it is
  // reported first.
  EXPECT_LE(out.size, out.capacity);
  bytes.resize(out.size);
  return bytes;
}

// Indexed by k below, so the order must be the order in which the runner records the eight results
// of a case.
const char* const kDivisionNames[] = {"a / b",          "a % b",         "ua / ub",
                                      "ua % ub",        "__divmoddi4 q", "__divmoddi4 r",
                                      "__udivmoddi4 q", "__udivmoddi4 r"};

TEST(DosRuntimeOnHost, DivisionHelpersMatchTheHostOperators) {
  std::vector<uint8_t> expected = Recorded<RunDivisionCases<HostDivision>>();
  std::vector<uint8_t> actual = Recorded<RunDivisionCases<RuntimeDivision>>();
  // The loop uses the same offsets in both buffers, so unequal sizes must end the test before it
  // reads past the shorter one.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < std::size(kDivisionCases); ++i) {
    const DivisionCase& c = kDivisionCases[i];
    for (size_t k = 0; k < 8; ++k) {
      int64_t want, got;
      // Eight results of eight bytes make a case: result 3 of case 2 starts at (2 * 8 + 3) * 8 =
      // 152. The unsigned results are read as signed too, which leaves equality as it is and only
      // changes how a mismatch prints.
      std::memcpy(&want, &expected[(i * 8 + k) * 8], 8);
      std::memcpy(&got, &actual[(i * 8 + k) * 8], 8);
      EXPECT_EQ(got, want) << kDivisionNames[k] << " with a = " << c.a << ", b = " << c.b;
    }
  }
}

TEST(DosRuntimeOnHost, MemoryFunctionsMatchTheHostLibrary) {
  std::vector<uint8_t> expected = Recorded<RunMemoryCases<HostMemory>>();
  std::vector<uint8_t> actual = Recorded<RunMemoryCases<RuntimeMemory>>();
  ASSERT_EQ(actual.size(), expected.size());
  // The cases are taken to record equal amounts, so the total divided by their number is the
  // stride from one to the next.
  size_t step = actual.size() / std::size(kMemoryCases);
  for (size_t i = 0; i < std::size(kMemoryCases); ++i) {
    const MemoryCase& c = kMemoryCases[i];
    EXPECT_TRUE(std::equal(actual.begin() + i * step, actual.begin() + (i + 1) * step,
                           expected.begin() + i * step))
        << "after step " << i << " (kind " << int{c.kind} << ", to " << c.to << ", from " << c.from
        << ", count " << c.count << ")";
  }
}

TEST(DosRuntimeOnHost, MemcmpOrdersBytesAsUnsigned) {
  // As unsigned bytes these are 127 and 128, but a signed char would read the second as -128 and
  // turn both signs round.
  const unsigned char low[] = {0x7F}, high[] = {0x80};
  EXPECT_LT(pellum_host_memcmp(low, high, 1), 0);
  EXPECT_GT(pellum_host_memcmp(high, low, 1), 0);
  EXPECT_EQ(pellum_host_memcmp(high, low, 0), 0);
}

TEST(DosRuntimeOnHostDeathTest, DivisionByZeroStopsTheProgram) {
  // Volatile keeps the compiler from seeing a constant zero divisor. The empty pattern below
  // accepts any message, so only the death itself is tested.
  volatile uint64_t zero = 0;
  EXPECT_DEATH(pellum_host___udivdi3(1, zero), "");
  EXPECT_DEATH(pellum_host___divdi3(-1, static_cast<int64_t>(zero)), "");
}

}  // namespace
}  // namespace pellum::dostest
