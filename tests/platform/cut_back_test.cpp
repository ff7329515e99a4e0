#include "platform/cut_back.h"

#include <gtest/gtest.h>

#include <string>

namespace pellum {
namespace {

// A file of 100 bytes and a write of 20 that reaches the file only in part
// (its first 10 bytes) or not at all, or whole: what the file is left as,
// what the handle then knows of its length, and how often the system was
// asked for the length.
TEST(CutBack, OnlyAFailedWriteThatMadeTheFileLongerIsCutBackToItsOldLength) {
  constexpr Status kDiskFull = 39;
  struct Case {
    const char* what;
    FilePosition known;  // what the handle knew of the length before
    FilePosition position;
    int reaches;  // bytes of the 20 that reach the file before it fails; 20: none fails
    FilePosition length;
    FilePosition knownAfter;
    int measures;
  } cases[] = {
      {"extension torn", 100, 90, 10, 100, -1, 2},
      {"extension torn, length unknown", -1, 95, 10, 100, -1, 2},
      {"extension refused, nothing written", 100, 100, 0, 100, -1, 2},
      {"inside, torn: the caller's to put back", -1, 50, 10, 100, -1, 1},
      {"inside a known length: not measured", 100, 50, 10, 100, -1, 0},
      {"extension whole", 100, 90, 20, 110, 110, 1},
      {"inside whole", 100, 0, 20, 100, 100, 0},
  };
  for (const Case& c : cases) {
    std::string file(100, 'o');
    FilePosition known = c.known;
    int measures = 0;
    const Status status = WriteCuttingBack(
        &known, c.position + 20,
        [&](FilePosition* length) {
          ++measures;
          *length = static_cast<FilePosition>(file.size());
          return kOk;
        },
        [&] {
          const auto at = static_cast<size_t>(c.position);
          const auto end = at + static_cast<size_t>(c.reaches);
          if (file.size() < end) file.resize(end, '\0');
          file.replace(at, static_cast<size_t>(c.reaches), static_cast<size_t>(c.reaches), 'n');
          return c.reaches == 20 ? kOk : kDiskFull;
        },
        [&](FilePosition length) { file.resize(static_cast<size_t>(length)); });
    EXPECT_EQ(status, c.reaches == 20 ? kOk : kDiskFull) << c.what;
    EXPECT_EQ(static_cast<FilePosition>(file.size()), c.length) << c.what;
    EXPECT_EQ(known, c.knownAfter) << c.what;
    EXPECT_EQ(measures, c.measures) << c.what;
  }
}

// A length the system cannot give: nothing is written, and the handle's
// length stays as it was.
TEST(CutBack, AWriteWhoseLengthCannotBeMeasuredIsNotMade) {
  constexpr Status kIoError = 5;
  FilePosition known = 100;
  bool written = false;
  EXPECT_EQ(WriteCuttingBack(
                &known, 120, [](FilePosition*) { return kIoError; },
                [&] {
                  written = true;
                  return kOk;
                },
                [](FilePosition) { ADD_FAILURE() << "cut"; }),
            kIoError);
  EXPECT_FALSE(written);
  EXPECT_EQ(known, 100);
}

}  // namespace
}  // namespace pellum
