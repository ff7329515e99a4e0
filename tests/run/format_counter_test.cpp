#include <gtest/gtest.h>

#include "run/screens.h"

namespace pellum {
namespace {

TEST(FormatCounter, RightAlignsInBlanks) {
  struct Case {
    int32_t value;
    uint8_t width;
    const char* text;
  } cases[] = {
      {0, 5, "    0"},
      {42, 5, "   42"},
      {-3, 5, "   -3"},
      {12345, 5, "12345"},
      {-9999, 5, "-9999"},
      {7, 1, "7"},
      {7, 0, "7"},
      // Longer than the field: shown whole, never cut.
      {100000, 5, "100000"},
      {-10000, 5, "-10000"},
      {INT32_MIN, 5, "-2147483648"},
  };
  // The sign takes a place too: -9999 just fills width 5, -10000 needs six.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCounter(c.value, c.width).view(), c.text) << c.value;
  }
}

TEST(FitCounter, KeepsEveryValueWithinItsField) {
  struct Case {
    int32_t value;
    uint8_t width;
    const char* text;
  } cases[] = {
      // What fits is FormatCounter's text.
      {0, 5, "    0"},
      {99999, 5, "99999"},
      {-9999, 5, "-9999"},
      // Past the field: thousands, cut toward zero, so a rising count never
      // shows more than it has reached.
      {100000, 5, " 100k"},
      {100999, 5, " 100k"},
      {9999999, 5, "9999k"},
      {10000000, 5, "  10M"},
      {INT32_MAX, 5, "2147M"},
      {-10000, 5, " -10k"},
      {-32768, 5, " -32k"},
      {-999999, 5, "-999k"},
      {-1000000, 5, "  -1M"},
      {INT32_MIN, 5, "  -2G"},
      {100000, 4, "100k"},
      {INT32_MIN, 3, "-2G"},
      // Too narrow for any shorter form: whole, as FormatCounter gives it.
      {100, 2, "100"},
  };
  for (const Case& c : cases) {
    CounterText text = FitCounter(c.value, c.width);
    EXPECT_EQ(text.view(), c.text) << c.value << " in " << int{c.width};
  }
}

}  // namespace
}  // namespace pellum
