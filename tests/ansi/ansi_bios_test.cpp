// The writer on BIOSes that report other screens, or values that do not fit
// the video memory: the page it takes over always lies inside that memory.
#include <gtest/gtest.h>

#include <string>

#include "ansi/ansi_writer.h"
#include "ansi_test_support.h"

namespace pellum::testing {
namespace {

// Offset just past the page, at two bytes per cell (character and attribute): a start of 2000 with
// 12 rows of 80 columns gives 2000 + 1920 = 3920.
size_t PageEnd(const AnsiState& s) {
  return size_t{s.pageStart} + 2 * size_t{s.rows} * s.columns;
}

// The expected sizes are the whole rows that fit behind the page start. With 4000 bytes of memory,
// a start of 2000 leaves 2000 / 160 = 12 rows. A start of 3900 leaves 100 bytes, less than one
// row, so the page falls back to offset 0 and has its 25 rows again. When not even offset 0 has
// room for one row, the columns shrink instead: 100 bytes give one row of 50 cells.
TEST(AnsiBios, InitFitsTheReportedScreenIntoTheVideoMemory) {
  struct Case {
    const char* what;
    Bios report;
    uint16_t segment;
    uint8_t columns, rows;
    uint16_t pageStart;
    // The cursor counts from 1 here but from 0 in the BIOS report: 9, 19 becomes 10, 20, and row
    // 20 on a page cut to 12 rows is held at 12.
    uint8_t row, column;
  } cases[] = {
      {"mode 7 is monochrome", {.mode = 7}, 0xB000, 80, 25, 0, 1, 1},
      {"mode 3 is colour", {.mode = 3}, 0xB800, 80, 25, 0, 1, 1},
      {"mode 1 is colour",
       {.mode = 1, .columns = 40, .videoBytes = 16384},
       0xB800,
       40,
       25,
       0,
       1,
       1},
      {"rows byte 0 means 25", {.rowsMinusOne = 0}, 0xB800, 80, 25, 0, 1, 1},
      {"43 rows", {.rowsMinusOne = 42, .videoBytes = 16384}, 0xB800, 80, 43, 0, 1, 1},
      {"50 rows", {.rowsMinusOne = 49, .videoBytes = 8000}, 0xB800, 80, 50, 0, 1, 1},
      {"50 rows in 25 rows of memory", {.rowsMinusOne = 49}, 0xB800, 80, 25, 0, 1, 1},
      {"second page", {.pageStart = 4096, .videoBytes = 16384}, 0xB800, 80, 25, 4096, 1, 1},
      {"page start leaves 12 rows", {.pageStart = 2000}, 0xB800, 80, 12, 2000, 1, 1},
      {"page start leaves less than a row", {.pageStart = 3900}, 0xB800, 80, 25, 0, 1, 1},
      {"page start at the end", {.pageStart = 4000}, 0xB800, 80, 25, 0, 1, 1},
      {"page start beyond the memory", {.pageStart = 0xFFFF}, 0xB800, 80, 25, 0, 1, 1},
      {"no columns means 80", {.columns = 0}, 0xB800, 80, 25, 0, 1, 1},
      {"rows byte 255", {.rowsMinusOne = 255, .videoBytes = 65536}, 0xB800, 80, 255, 0, 1, 1},
      {"255 columns", {.columns = 255, .videoBytes = 65536}, 0xB800, 255, 25, 0, 1, 1},
      {"memory smaller than a row", {.videoBytes = 100}, 0xB800, 50, 1, 0, 1, 1},
      {"memory of one cell", {.videoBytes = 3}, 0xB800, 1, 1, 0, 1, 1},
      {"no memory", {.offersVideo = false}, 0xB800, 1, 1, 0, 1, 1},
      {"memory of zero bytes", {.videoBytes = 0}, 0xB800, 1, 1, 0, 1, 1},
      {"cursor taken over", {.cursorRow = 9, .cursorColumn = 19}, 0xB800, 80, 25, 0, 10, 20},
      {"cursor below the screen", {.cursorRow = 30, .cursorColumn = 90}, 0xB800, 80, 25, 0, 25, 80},
      {"cursor at 255", {.cursorRow = 255, .cursorColumn = 255}, 0xB800, 80, 25, 0, 25, 80},
      {"cursor below fitted rows",
       {.pageStart = 2000, .cursorRow = 20},
       0xB800,
       80,
       12,
       2000,
       12,
       1},
  };
  for (const Case& c : cases) {
    MemoryPlatform bios(OnPage3(c.report));
    AnsiInit();
    const AnsiState& s = GetAnsiState();
    EXPECT_EQ(bios.videoSegmentAsked, c.segment) << c.what;
    EXPECT_EQ(s.videoSegment, c.segment) << c.what;
    EXPECT_EQ(s.columns, c.columns) << c.what;
    EXPECT_EQ(s.rows, c.rows) << c.what;
    EXPECT_EQ(s.pageStart, c.pageStart) << c.what;
    EXPECT_EQ(s.row, c.row) << c.what;
    EXPECT_EQ(s.column, c.column) << c.what;
    EXPECT_EQ(s.savedRow, c.row) << c.what;
    EXPECT_EQ(s.savedColumn, c.column) << c.what;
    EXPECT_EQ(bios.cursorPageAsked, 3) << c.what << ": the cursor of the active page";
    // With less than one cell of memory the state still says 1 by 1, whose PageEnd is 2, so the
    // bound can hold only from 2 bytes up.
    if (c.report.videoBytes >= 2 && c.report.offersVideo) {
      EXPECT_LE(PageEnd(s), size_t{c.report.videoBytes}) << c.what;
    }
    // The allowed range is empty, so a store at any offset would be reported; -1 means there was
    // none.
    EXPECT_EQ(bios.FirstVideoByteTouchedOutside(0, 0), -1) << c.what << ": AnsiInit writes nothing";
  }
}

TEST(AnsiBios, MonochromeScreenIsWrittenAtSegmentB000) {
  MemoryPlatform bios(OnPage3({.mode = 7, .attribute = 0x70}));
  AnsiInit();
  AnsiDisplay("Hi");
  EXPECT_EQ(bios.videoSegmentAsked, 0xB000);
  EXPECT_EQ(bios.Video()[0], 'H');
  EXPECT_EQ(bios.Video()[1], 0x70);
  EXPECT_EQ(bios.Video()[2], 'i');
}

TEST(AnsiBios, EraseAndScrollStayInsideAPageThatWasCutShort) {
  // 25 rows reported, 12 fit after the page start.
  MemoryPlatform bios(OnPage3({.pageStart = 2000, .cursorRow = 11, .cursorColumn = 79}));
  AnsiInit();
  ASSERT_EQ(GetAnsiState().rows, 12);
  // The first 'z' lands on the last cell and scrolls at once, and the line feed scrolls again
  // before the clear. After it, two line feeds and the wrap behind 'q' lift the 'x' from row 12 to
  // row 9. The position 30;99 is held at 12,80, and one row up and one down end there again.
  AnsiDisplay(Ansi("zz\n^[2J^[12;1Hxy\n\n^[12;80Hq^[K^[30;99H^[A^[B"));
  EXPECT_EQ(bios.FirstVideoByteTouchedOutside(2000, 2000 + 2 * 12 * 80), -1);
  // The cleared page: all blanks except what came after the clear and moved up.
  const uint8_t* m = bios.Video();
  EXPECT_EQ(m[2000], ' ');
  EXPECT_EQ(m[2000 + 2 * 8 * 80], 'x');  // written on row 12, three scrolls later on row 9
  EXPECT_EQ(GetAnsiState().row, 12);
  EXPECT_EQ(GetAnsiState().column, 80);
}

TEST(AnsiBios, FortyColumnScreenWrapsAndTabsAtItsOwnWidth) {
  MemoryPlatform bios(OnPage3(
      {.mode = 1, .columns = 40, .pageStart = 2048, .videoBytes = 16384, .cursorColumn = 35}));
  AnsiInit();
  // The cursor starts on column 36, whose next stop is 41; this screen ends at 40, so the tab
  // stops there.
  AnsiDisplay("\t");
  EXPECT_EQ(GetAnsiState().column, 40);
  AnsiDisplay("ab");
  EXPECT_EQ(bios.Video()[2048 + 2 * 39], 'a');  // row 1, column 40
  EXPECT_EQ(bios.Video()[2048 + 2 * 40], 'b');  // row 2, column 1
  AnsiDisplay(Ansi("^[99C"));
  EXPECT_EQ(GetAnsiState().column, 40);
  // The page takes 2 * 25 * 40 = 2000 bytes, so a store at 4048 or beyond would fail here although
  // the memory goes on to 16384.
  EXPECT_EQ(bios.FirstVideoByteTouchedOutside(2048, 2048 + 2 * 25 * 40), -1);
}

TEST(AnsiBios, WithoutVideoMemoryNothingIsStoredAndTheCursorStaysOnItsOneCell) {
  // The first pass has 4000 bytes that are not offered, the second offers a single byte, too
  // little for a two-byte cell. Both must act as a 1 by 1 screen on which characters are dropped
  // and moves are held at 1,1.
  for (bool noMemory : {true, false}) {
    MemoryPlatform bios(OnPage3({.videoBytes = noMemory ? 4000u : 1u, .offersVideo = !noMemory}));
    AnsiInit();
    AnsiDisplay(Ansi("text\r\n\t\b^[2J^[K^[5;5H^[9B^[9Cmore\n\n"));
    EXPECT_EQ(bios.FirstVideoByteTouchedOutside(0, 0), -1);
    EXPECT_EQ(GetAnsiState().row, 1);
    EXPECT_EQ(GetAnsiState().column, 1);
  }
}

TEST(AnsiBios, OneCellScreenWrapsOntoItself) {
  MemoryPlatform bios(OnPage3({.videoBytes = 2}));
  AnsiInit();
  AnsiDisplay("abc");
  EXPECT_EQ(bios.Video()[0], ' ');  // 'c' written, then wrapped: the scroll blanks the row
  EXPECT_EQ(bios.FirstVideoByteTouchedOutside(0, 2), -1);
  // With wrap off no scroll follows a character, so each one overwrites the last and 'c' stays.
  AnsiDisplay(Ansi("^[?7labc"));
  EXPECT_EQ(bios.Video()[0], 'c');
}

}  // namespace
}  // namespace pellum::testing
