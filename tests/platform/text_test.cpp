#include "platform/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace pellum {
namespace {

size_t ByteByByte(std::string_view field, bool withNuls) {
  size_t length = field.size();
  while (length > 0 && (field[length - 1] == ' ' || (withNuls && field[length - 1] == '\0'))) {
    --length;
  }
  return length;
}

// Every text of up to ten bytes over a letter, a space and a NUL: each mix of
// the three on each side of every eight-byte step.
TEST(TrimmedLength, AgreesWithByteByByteTrimmingOnEveryShortMix) {
  const char alphabet[] = {'A', ' ', '\0'};
  for (size_t size = 0; size <= 10; ++size) {
    size_t count = 1;
    for (size_t i = 0; i < size; ++i) count *= 3;
    for (size_t n = 0; n < count; ++n) {
      std::string field(size, 'A');
      for (size_t i = 0, rest = n; i < size; ++i, rest /= 3) field[i] = alphabet[rest % 3];
      for (bool withNuls : {false, true}) {
        ASSERT_EQ(TrimmedLength(field.data(), field.size(), withNuls), ByteByByte(field, withNuls))
            << "size " << size << " mix " << n << " withNuls " << withNuls;
      }
    }
  }
}

// Fields of every length around the word and vector widths, names of every
// length in them, padded with a random mix of spaces and NULs.
TEST(TrimmedLength, AgreesWithByteByByteTrimmingOnRandomPaddedFieldsOfEveryLength) {
  std::mt19937 random(5);
  const char kinds[] = {'A', ' ', '\0'};
  for (size_t size = 0; size <= 80; ++size) {
    for (int trial = 0; trial < 200; ++trial) {
      std::string field(size, ' ');
      size_t name = size == 0 ? 0 : random() % (size + 1);
      for (size_t i = 0; i < size; ++i) {
        field[i] = i < name ? kinds[random() % 3] : kinds[1 + random() % 2];
      }
      for (bool withNuls : {false, true}) {
        ASSERT_EQ(TrimmedLength(field.data(), field.size(), withNuls), ByteByByte(field, withNuls))
            << "size " << size << " name " << name << " withNuls " << withNuls;
      }
    }
  }
}

TEST(TrimmedLength, StopsAtTheLastKeptByteOfLongPadding) {
  struct Case {
    std::string field;
    size_t spacesOnly;
    size_t withNuls;
  } cases[] = {
      {std::string(61, ' '), 0, 0},
      {std::string(61, '\0'), 61, 0},
      {"JOHN DOE" + std::string(53, ' '), 8, 8},
      {"JOHN DOE" + std::string(1, '\0') + std::string(52, ' '), 9, 8},
      {"A" + std::string(59, ' '), 1, 1},
      {std::string(59, ' ') + "A", 60, 60},
      {"AB" + std::string(1, '\0') + "C" + std::string(16, ' '), 4, 4},  // an inner NUL stays
      {"X" + std::string(15, '\0') + std::string(16, ' '), 16, 1},
      {"X" + std::string(8, ' ') + std::string(1, '\0') + std::string(8, ' '), 10, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimmedLength(c.field.data(), c.field.size(), false), c.spacesOnly) << c.field;
    EXPECT_EQ(TrimmedLength(c.field.data(), c.field.size(), true), c.withNuls) << c.field;
  }
}

}  // namespace
}  // namespace pellum
