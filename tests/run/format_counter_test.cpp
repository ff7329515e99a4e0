/*
 * Checks that FormatCounter pads a number with blanks on the left up to the field width and lets a
 * longer number run over.
 */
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

}  // namespace
}  // namespace pellum
