/*
 * Runs the ANSI writer on an emulated 80 by 25 text screen and compares its state and the screen's
 * cells with expected values. Most tests place the console cursor, let AnsiInit take over position
 * and attribute from there, send text with '^' standing for ESC, and then look at both sides. The
 * writer's state is shared by the whole program and outlives a call, so a test or table row that
 * skipped AnsiInit would inherit the cursor, colours and wrap mode of the one before.
 */
#include "ansi/ansi_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ansi_test_support.h"

namespace pellum::testing {
namespace {

class AnsiWriterTest : public ::testing::Test {
 protected:
  // Places the console cursor (and the attribute under it) for AnsiInit to take over.
  void Start(uint8_t row, uint8_t column, uint8_t attribute = 0x07) {
    // AnsiInit takes its attribute from the cell under the cursor, so the cell is prepared first.
    // Its character is written back unchanged, which leaves a screen filled beforehand intact
    // except for this one attribute.
    SetCell(screen, row, column, screen.CharAt(row, column), attribute);
    screen.ConsoleGoto(row, column);
    AnsiInit();
  }
  // Returns a copy, so a snapshot taken before a call does not follow what the writer stores
  // later.
  std::array<uint8_t, TextScreen::kBytes> Cells() const {
    std::array<uint8_t, TextScreen::kBytes> copy{};
    std::copy(screen.Cells(), screen.Cells() + TextScreen::kBytes, copy.begin());
    return copy;
  }
  // A reference to the live state: it shows the values after the latest call. A test that needs
  // the earlier ones must copy the struct, as EmptyStringChangesNothing does.
  const AnsiState& S() const { return GetAnsiState(); }

  // Must stay declared before screen, which is bound to this machine's console when the fixture is
  // constructed.
  MemoryPlatform machine;
  TextScreen& screen = machine.Console();
};

TEST_F(AnsiWriterTest, InitTakesOverCursorAttributeAndSizeWithoutTouchingTheScreen) {
  // The character, position and attribute are unlike the defaults, so a value that AnsiInit made
  // up rather than read would show.
  SetCell(screen, 7, 33, 'Q', 0x1E);
  screen.ConsoleGoto(7, 33);
  auto before = Cells();
  AnsiInit();
  EXPECT_EQ(Cells(), before);
  EXPECT_EQ(S().videoSegment, 0xB800);
  EXPECT_EQ(S().pageStart, 0);
  EXPECT_EQ(S().columns, 80);
  EXPECT_EQ(S().rows, 25);
  EXPECT_EQ(S().row, 7);
  EXPECT_EQ(S().column, 33);
  EXPECT_EQ(S().savedRow, 7);
  EXPECT_EQ(S().savedColumn, 33);
  EXPECT_EQ(S().attribute, 0x1E);
  EXPECT_TRUE(S().wrap);
  EXPECT_EQ(S().paramCount, 0);
  for (uint8_t p : S().params) EXPECT_EQ(p, 0);
}

TEST_F(AnsiWriterTest, InitResetsWhatAnEarlierRunLeft) {
  Start(3, 3);
  // Leaves wrap off, five parameters and attribute 0xC9: 31 and 41 give 0x44, then 1 gives 0x4C, 4
  // gives 0x49 and 5 adds blink. The second Start has to undo each of these.
  Show("^[?7l^[31;41m^[1;2;3;4;5m");
  Start(4, 5);
  EXPECT_TRUE(S().wrap);
  EXPECT_EQ(S().attribute, 0x07);
  EXPECT_EQ(S().paramCount, 0);
  for (uint8_t p : S().params) EXPECT_EQ(p, 0);
}

TEST_F(AnsiWriterTest, EmptyStringChangesNothing) {
  Start(9, 9);
  // Moves each part of the state away from its start value, with the cursor (12,13) and the saved
  // position (3,4) different, so that a reset or a mix-up of the two would be noticed.
  Show("^[1;44m^[?7l^[3;4H^[s^[12;13H");
  AnsiState before = S();
  auto cells = Cells();
  AnsiDisplay("");
  // Unlike "", a default string_view has a null data pointer as well as length 0.
  AnsiDisplay(std::string_view{});
  EXPECT_EQ(Cells(), cells);
  EXPECT_EQ(S().row, before.row);
  EXPECT_EQ(S().column, before.column);
  EXPECT_EQ(S().savedRow, before.savedRow);
  EXPECT_EQ(S().savedColumn, before.savedColumn);
  EXPECT_EQ(S().attribute, before.attribute);
  EXPECT_EQ(S().wrap, before.wrap);
}

// Counts are reduced modulo 256 before a missing or zero count becomes 1, so 256 moves one column
// just as 0 does. Positions are reduced first and held at the edges after that: 300;300 becomes
// 44;44, and then row 44 becomes 25.
TEST_F(AnsiWriterTest, CursorCommandsMoveAndStopAtTheEdges) {
  struct Case {
    uint8_t row, column;
    const char* text;
    uint8_t wantRow, wantColumn;
  } cases[] = {
      // Counts: missing and 0 mean 1, values are kept modulo 256.
      {10, 10, "^[C", 10, 11},
      {10, 10, "^[0C", 10, 11},
      {10, 10, "^[5C", 10, 15},
      {10, 10, "^[257C", 10, 11},
      {10, 10, "^[256C", 10, 11},
      {10, 10, "^[A", 9, 10},
      {10, 10, "^[3D", 10, 7},
      {10, 10, "^[2B", 12, 10},
      {10, 10, "^[5;9C", 10, 15},  // only the first parameter counts
      // Stops at the edges.
      {5, 10, "^[99A", 1, 10},
      {10, 10, "^[250B", 25, 10},
      {10, 10, "^[250C", 10, 80},
      {10, 10, "^[250D", 10, 1},
      {1, 1, "^[A^[D", 1, 1},
      {25, 80, "^[B^[C", 25, 80},
      // Cursor position, both letters.
      {10, 10, "^[H", 1, 1},
      {10, 10, "^[0;0H", 1, 1},
      {10, 10, "^[;H", 1, 1},
      {10, 10, "^[5H", 5, 1},
      {10, 10, "^[;5H", 1, 5},
      {10, 10, "^[30;100H", 25, 80},
      {10, 10, "^[12;40f", 12, 40},
      {10, 10, "^[12;40;99H", 12, 40},
      {10, 10, "^[?12;=40H", 12, 40},
      {10, 10, "^[300;300H", 25, 44},  // 300 mod 256 = 44
      {10, 10, "^[3;9H^[5H", 5, 1},    // no second parameter left from before
      {10, 10, "^[3;9m^[5f", 5, 1},
      // Save and restore.
      {10, 10, "^[s^[5;5H^[u", 10, 10},
      {7, 33, "^[1;1H^[u", 7, 33},  // no save yet: the start-up position
      {7, 33, "^[3;4H^[s^[20;20H^[u", 3, 4},
      // Does nothing.
      {10, 10, "^[M", 10, 10},
      {10, 10, "^[4M", 10, 10},
      {10, 10, "^[6h^[6l", 10, 10},
      // An ESC before the sequence is dropped; the second one starts it.
      {10, 10, "^^[C", 10, 11},
  };
  for (const Case& c : cases) {
    Start(c.row, c.column);
    // Taken after Start, which may itself change an attribute on the screen.
    auto cells = Cells();
    Show(c.text);
    EXPECT_EQ(S().row, c.wantRow) << c.text;
    EXPECT_EQ(S().column, c.wantColumn) << c.text;
    EXPECT_EQ(Cells(), cells) << c.text << ": cursor commands write nothing";
  }
}

TEST_F(AnsiWriterTest, SequencesOnlyEverMoveTheirOwnCursor) {
  Start(10, 10);
  // Moves only the console's cursor; the writer took its own copy at 10,10 in AnsiInit.
  screen.ConsoleGoto(3, 4);
  Show("^[20;30Hxyz\r\n^[5A^[2J");
  EXPECT_EQ(screen.ConsoleRow(), 3);
  EXPECT_EQ(screen.ConsoleColumn(), 4);
  // Nor does console output move the writer's cursor.
  Show("^[12;20H");
  screen.ConsolePrint("console", 7);
  // Lands on 12,20, where the writer was left, and not behind the console's output. That output
  // began at 3,4 because the sequences before it had not moved the console cursor.
  Show("A");
  EXPECT_EQ(screen.CharAt(12, 20), 'A');
  EXPECT_EQ(screen.CharAt(3, 4), 'c');
}

TEST_F(AnsiWriterTest, ControlCharactersMoveTheCursorWithoutWriting) {
  struct Case {
    uint8_t row, column;
    const char* text;
    uint8_t wantRow, wantColumn;
  } cases[] = {
      {10, 40, "\r", 10, 1},    {25, 40, "\r", 25, 1},  // CR never scrolls
      {10, 40, "\n", 11, 40},   {10, 40, "\r\n", 11, 1},
      {10, 40, "\b", 10, 39},   {10, 1, "\b", 10, 1},  // never to the row above
      {10, 1, "\b\b\b", 10, 1}, {10, 40, "\t", 10, 49},
  };
  for (const Case& c : cases) {
    Start(c.row, c.column);
    auto cells = Cells();
    AnsiDisplay(c.text);
    EXPECT_EQ(S().row, c.wantRow) << int{c.text[0]};
    EXPECT_EQ(S().column, c.wantColumn) << int{c.text[0]};
    EXPECT_EQ(Cells(), cells) << int{c.text[0]};
  }
}

// The wanted column is (column / 8 + 1) * 8 + 1 in whole numbers, held at 80. Column 7 gives 9,
// but column 8 already gives 17, and column 72 gives 81 and so 80.
TEST_F(AnsiWriterTest, TabGoesToTheNextStopButNotPastTheLastColumn) {
  struct Case {
    uint8_t from, to;
  } cases[] = {
      {1, 9},   {2, 9},   {7, 9},   {8, 17},  {9, 17},  {15, 17}, {16, 25}, {23, 25},
      {24, 33}, {64, 73}, {71, 73}, {72, 80}, {75, 80}, {79, 80}, {80, 80},
  };
  for (const Case& c : cases) {
    Start(4, c.from);
    AnsiDisplay("\t");
    EXPECT_EQ(S().column, c.to) << "from " << int{c.from};
    EXPECT_EQ(S().row, 4);
  }
}

TEST_F(AnsiWriterTest, BellVerticalTabFormFeedAndNulAreShownAsGlyphs) {
  Start(6, 1);
  // The explicit length is needed because the text holds a NUL, at which a plain literal would
  // end.
  AnsiDisplay(std::string_view("\x07\x0b\x0c\x00\x7f\xff", 6));
  EXPECT_EQ(ScreenText(screen, 6, 1, 6), std::string("\x07\x0b\x0c\x00\x7f\xff", 6));
  EXPECT_EQ(S().column, 7);
}

// The low four bits are the foreground with intensity as 0x08, the high four the background with
// blink as 0x80. A colour code replaces three bits and keeps the fourth. Codes act from left to
// right: in 1;;31 the attribute goes from 0x07 to 0x0F, back to 0x07 at the empty parameter, and
// to 0x04.
TEST_F(AnsiWriterTest, SelectGraphicRenditionAppliesEachCodeInTurn) {
  struct Case {
    uint8_t from;
    const char* text;
    uint8_t want;
  } cases[] = {
      {0xFF, "^[0m", 0x07},
      {0x1E, "^[m", 0x07},
      {0x07, "^[1m", 0x0F},
      {0x8F, "^[4m", 0x89},
      {0x07, "^[5m", 0x87},
      {0x1E, "^[7m", 0x78},
      {0x1F, "^[8m", 0x08},
      {0xF7, "^[8m", 0x80},
      {0x7F, "^[30m", 0x78},
      {0x7F, "^[31m", 0x7C},
      {0x7F, "^[32m", 0x7A},
      {0x7F, "^[33m", 0x7E},
      {0x7F, "^[34m", 0x79},
      {0x7F, "^[35m", 0x7D},
      {0x7F, "^[36m", 0x7B},
      {0x70, "^[37m", 0x77},
      {0xFF, "^[40m", 0x8F},
      {0x8F, "^[41m", 0xCF},
      {0x0F, "^[42m", 0x2F},
      {0x0F, "^[43m", 0x6F},
      {0x0F, "^[44m", 0x1F},
      {0x0F, "^[45m", 0x5F},
      {0x0F, "^[46m", 0x3F},
      {0x0F, "^[47m", 0x7F},
      // Codes without a row change nothing.
      {0x1E, "^[39m", 0x1E},
      {0x1E, "^[2m", 0x1E},
      {0x1E, "^[22m", 0x1E},
      {0x1E, "^[49m", 0x1E},
      {0x1E, "^[3;6;9;38;48;255m", 0x1E},
      // Combinations, first to last.
      {0x07, "^[1;31m", 0x0C},
      {0x70, "^[0;1;31m", 0x0C},
      {0xFF, "^[0;1;31m", 0x0C},
      {0x07, "^[1;30m", 0x08},
      {0x07, "^[1;30m^[30m", 0x08},  // foreground codes keep intensity
      {0x07, "^[5;44m^[40m", 0x87},  // background codes keep blink
      {0x1E, "^[;1m", 0x0F},
      {0x07, "^[1;;31m", 0x04},  // the empty middle one is a reset
      {0x07, "^[287m", 0x04},    // 287 mod 256 = 31
      {0x07, "^[41;37;1;5m", 0xCF},
      {0x07, "^[?1;=31m", 0x0C},
  };
  for (const Case& c : cases) {
    Start(2, 2, c.from);
    // If the starting attribute had not been taken over, the result below would say nothing about
    // the code under test.
    ASSERT_EQ(S().attribute, c.from);
    Show(c.text);
    EXPECT_EQ(S().attribute, c.want) << c.text << " from " << std::hex << int{c.from};
  }
}

TEST_F(AnsiWriterTest, CharactersAndBlanksTakeTheCurrentAttribute) {
  Start(1, 1);
  // From 0x07, code 31 gives 0x04; then 1 gives 0x0C and 44 gives 0x1C. The cells already written
  // must keep their older attributes.
  Show("a^[31mb^[1;44mc");
  EXPECT_EQ(ScreenText(screen, 1, 1, 3), "abc");
  EXPECT_EQ(screen.AttributeAt(1, 1), 0x07);
  EXPECT_EQ(screen.AttributeAt(1, 2), 0x04);
  EXPECT_EQ(screen.AttributeAt(1, 3), 0x1C);
}

TEST_F(AnsiWriterTest, EraseDisplayClearsTheWholeScreenWhateverItsParameter) {
  for (const char* text : {"^[J", "^[0J", "^[1J", "^[2J", "^[2;5J"}) {
    FillScreen(screen, 'x', 0x07);
    Start(10, 10);
    // Gives 0x1E, unlike the 0x07 of the filled screen, so the check tells blanks in the current
    // attribute from cells whose attribute was left alone.
    Show("^[1;33;44m");
    Show(text);
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        ASSERT_EQ(screen.CharAt(r, c), ' ') << text << " at " << r << "," << c;
        ASSERT_EQ(screen.AttributeAt(r, c), 0x1E) << text << " at " << r << "," << c;
      }
    }
    EXPECT_EQ(S().row, 1) << text;
    EXPECT_EQ(S().column, 1) << text;
  }
}

// The parameter has no influence: 1 and 2 also erase from the cursor on. From column 30 that is 51
// cells, from column 80 just one, and the cursor stays where it was.
TEST_F(AnsiWriterTest, EraseLineBlanksFromTheCursorToTheRowsEnd) {
  struct Case {
    const char* text;
    uint8_t column;
  } cases[] = {{"^[K", 30}, {"^[0K", 30}, {"^[1K", 30}, {"^[2K", 30}, {"^[K", 1}, {"^[K", 80}};
  for (const Case& c : cases) {
    FillScreen(screen, 'x', 0x07);
    Start(10, c.column);
    Show("^[41m");
    Show(c.text);
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        // Cells left of the cursor and on the other rows must keep both bytes, which catches an
        // erase that starts too early or runs on into row 11.
        bool erased = r == 10 && col >= c.column;
        ASSERT_EQ(screen.CharAt(r, col), erased ? ' ' : 'x') << c.text << " " << r << "," << col;
        ASSERT_EQ(screen.AttributeAt(r, col), erased ? 0x47 : 0x07);
      }
    }
    EXPECT_EQ(S().row, 10);
    EXPECT_EQ(S().column, c.column) << c.text;
  }
}

TEST_F(AnsiWriterTest, AbandonedSequencesAreShownFromTheBracketWithoutTheirEffect) {
  struct Case {
    const char* text;
    const char* shown;  // from column 1 of row 5, in the current attribute
    uint8_t wantColumn;
  } cases[] = {
      {"^[12x", "[12x", 5},   {"^[12", "[12", 4},  // the text ends in the sequence
      {"^[", "[", 2},         {"^[?", "[?", 3},
      {"^[k", "[k", 3},  // lower case is not erase line
      {"^[5c", "[5c", 4},     {"^[31;1x", "[31;1x", 7},
      {"^[ 5C", "[ 5C", 5},                     // a blank is not a recognised character
      {"^[[", "[[", 3},       {"^[^", "[", 2},  // ends in ESC: "[" shown, the last ESC dropped
      {"^[5^[C", "[5", 4},     // the second ESC abandons the first and moves one right
      {"^[1;2\r", "[1;2", 1},  // a control character abandons, then acts
      {"^", "", 1},            // a final ESC is dropped
      {"a^", "a", 2},         {"^x", "x", 2},    // ESC x shows x
      {"^^x", "x", 2},        {"^[Mz", "z", 2},  // ESC[M ends normally
  };
  for (const Case& c : cases) {
    FillScreen(screen, '.', 0x07);
    // The current attribute differs from the dots' 0x07, so the cells show that the text was
    // written in it; 0x1E must also survive sequences such as 31;1x, whose codes may not take
    // effect.
    Start(5, 1, 0x1E);
    Show(c.text);
    size_t n = std::string(c.shown).size();
    // One cell more than the text is read: the dot behind it proves that the abandoning sequence
    // showed nothing further.
    EXPECT_EQ(ScreenText(screen, 5, 1, static_cast<int>(n) + 1), std::string(c.shown) + ".")
        << c.text;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(screen.AttributeAt(5, static_cast<int>(i) + 1), 0x1E) << c.text;
    }
    EXPECT_EQ(S().row, 5) << c.text;
    // Not simply n + 1: after "[5" the second sequence moves from column 3 to 4, and the carriage
    // return goes back to column 1.
    EXPECT_EQ(S().column, c.wantColumn) << c.text;
    EXPECT_EQ(S().attribute, 0x1E) << c.text;
    EXPECT_TRUE(S().wrap) << c.text;
  }
}

// The limit is 80 parameters. The 79 zeros are resets, so only if the last parameter, 31, is
// carried out does the attribute become 0x04.
TEST_F(AnsiWriterTest, EightyParametersAreCarriedOutAndEightyOneAreShownAsText) {
  std::string eighty = "^[";
  for (int i = 0; i < 79; ++i) eighty += "0;";
  Start(1, 1);
  Show(eighty + "31m");
  EXPECT_EQ(S().attribute, 0x04);
  EXPECT_EQ(S().paramCount, 80);
  EXPECT_EQ(S().row, 1);
  EXPECT_EQ(S().column, 1);

  Start(1, 1);
  std::string position = "^[5;7";
  // Adds 78 parameters to the two that matter, 80 in all, to show that a full list does not
  // disturb the first two.
  for (int i = 0; i < 78; ++i) position += ";0";
  Show(position + "H");
  EXPECT_EQ(S().row, 5);
  EXPECT_EQ(S().column, 7);

  Start(1, 1);
  // Continues the 79 zeros with one more and then 31, which makes 81. Had the sequence been
  // carried out the attribute would be 0x04, not 0x07.
  std::string eightyOne = eighty + "0;31m";
  Show(eightyOne);
  EXPECT_EQ(S().attribute, 0x07);
  std::string shown = eightyOne.substr(1);  // without the ESC: 164 characters over three rows
  ASSERT_EQ(shown.size(), 164u);
  EXPECT_EQ(ScreenText(screen, 1, 1, 80), shown.substr(0, 80));
  EXPECT_EQ(ScreenText(screen, 2, 1, 80), shown.substr(80, 80));
  EXPECT_EQ(ScreenText(screen, 3, 1, 4), shown.substr(160));
  // 164 characters fill two rows of 80 and four cells of the third, which leaves the cursor on
  // column 5.
  EXPECT_EQ(S().row, 3);
  EXPECT_EQ(S().column, 5);
}

TEST_F(AnsiWriterTest, ManyDigitsInOneParameterStayModulo256) {
  Start(1, 1);
  // 10 to the 8th is a multiple of 256, so a longer run of nines is one less than such a multiple.
  // Moving 255 columns from column 1 is then held at 80.
  Show("^[99999999999999999999999999999999999999999999C");  // 9...9 mod 256 = 255
  EXPECT_EQ(S().column, 80);
  Start(1, 1);
  Show("^[0000000000000000000000000000000000000000000003C");
  EXPECT_EQ(S().column, 4);
}

// The cursor is on the next row as soon as column 80 is written, not only when another character
// follows.
TEST_F(AnsiWriterTest, WrapOnMovesToTheNextRowAtOnce) {
  Start(3, 79);
  AnsiDisplay("ab");
  EXPECT_EQ(screen.CharAt(3, 79), 'a');
  EXPECT_EQ(screen.CharAt(3, 80), 'b');
  EXPECT_EQ(S().row, 4);
  EXPECT_EQ(S().column, 1);

  // A full row followed by CR LF leaves an empty row below it.
  Start(6, 1);
  // The 80th 'a' already moves to row 7, column 1. The carriage return changes nothing there and
  // the line feed goes on to row 8.
  AnsiDisplay(std::string(80, 'a') + "\r\nb");
  EXPECT_EQ(ScreenText(screen, 7, 1, 80), std::string(80, ' '));
  EXPECT_EQ(screen.CharAt(8, 1), 'b');
}

TEST_F(AnsiWriterTest, WrapOnTheLastRowScrollsAtOnce) {
  Start(25, 80);
  AnsiDisplay("z");
  // Written on row 25 and carried up by the scroll that its own wrap caused.
  EXPECT_EQ(screen.CharAt(24, 80), 'z');
  EXPECT_EQ(ScreenText(screen, 25, 1, 80), std::string(80, ' '));
  EXPECT_EQ(S().row, 25);
  EXPECT_EQ(S().column, 1);
}

TEST_F(AnsiWriterTest, WrapOffOverwritesTheLastCell) {
  Start(3, 78);
  // 'a' and 'b' fill columns 78 and 79; 'c', 'd' and 'e' are then written one over the other in
  // column 80.
  Show("^[?7labcde");
  EXPECT_EQ(ScreenText(screen, 3, 78, 3), "abe");
  EXPECT_EQ(S().row, 3);
  EXPECT_EQ(S().column, 80);
  EXPECT_EQ(ScreenText(screen, 4, 1, 80), std::string(80, ' '));
  // Turning wrap on does not move a cursor waiting on column 80: 'f' still goes into that cell,
  // and the wrap comes after it.
  Show("^[?7hf");
  EXPECT_EQ(screen.CharAt(3, 80), 'f');
  EXPECT_EQ(S().row, 4);
  EXPECT_EQ(S().column, 1);
}

// Only the first parameter is looked at, so 1;7 leaves wrap alone while 7;1 switches it. The '?'
// or '=' in front makes no difference.
TEST_F(AnsiWriterTest, OnlyModeSevenSwitchesWrap) {
  struct Case {
    bool from;
    const char* text;
    bool want;
  } cases[] = {
      {true, "^[?7l", false},  {true, "^[=7l", false},  {true, "^[7l", false},
      {false, "^[?7h", true},  {false, "^[=7h", true},  {false, "^[7h", true},
      {true, "^[?6l", true},   {false, "^[?6h", false}, {true, "^[1;7l", true},
      {true, "^[7;1l", false}, {true, "^[263l", false},  // 263 mod 256 = 7
      {true, "^[l", true},
  };
  for (const Case& c : cases) {
    Start(1, 1);
    // Start leaves wrap on, so the cases that begin with it off have to switch it off first.
    if (!c.from) Show("^[7l");
    Show(c.text);
    EXPECT_EQ(S().wrap, c.want) << c.text;
  }
}

TEST_F(AnsiWriterTest, LineFeedOnTheLastRowScrollsAndBlanksInTheCurrentAttribute) {
  for (int r = 1; r <= 25; ++r) {
    // Gives each row its own letter, 'A' to 'Y', so a scroll by the wrong number of rows cannot go
    // unseen.
    for (int c = 1; c <= 80; ++c) SetCell(screen, r, c, static_cast<uint8_t>('A' + r - 1), 0x07);
  }
  Start(25, 10);
  Show("^[44m\n");
  for (int r = 1; r <= 24; ++r) {
    // Row r now holds what was on row r + 1: row 1 shows 'B', row 24 shows 'Y'.
    EXPECT_EQ(ScreenText(screen, r, 1, 80), std::string(80, static_cast<char>('A' + r)));
  }
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(screen.CharAt(25, c), ' ');
    // Code 44 turned 0x07 into 0x17, and the new row takes that current attribute, not the one of
    // the row that moved up.
    EXPECT_EQ(screen.AttributeAt(25, c), 0x17);
  }
  EXPECT_EQ(S().row, 25);
  EXPECT_EQ(S().column, 10);
}

TEST_F(AnsiWriterTest, LineFeedAboveTheLastRowDoesNotScroll) {
  FillScreen(screen, 'x', 0x07);
  Start(24, 5);
  auto cells = Cells();
  AnsiDisplay("\n");
  EXPECT_EQ(Cells(), cells);
  EXPECT_EQ(S().row, 25);
}

// No half-read sequence is kept between calls. At the end of the first call "[" is shown, or a
// last ESC dropped, and the next call starts as plain text, so callers must pass each sequence
// whole.
TEST_F(AnsiWriterTest, ASequenceSplitOverTwoCallsIsShownAsText) {
  Start(2, 1);
  Show("^[");
  Show("5C");
  EXPECT_EQ(ScreenText(screen, 2, 1, 3), "[5C");
  EXPECT_EQ(S().column, 4);

  Start(2, 1);
  Show("x^");
  Show("[5C");
  EXPECT_EQ(ScreenText(screen, 2, 1, 4), "x[5C");
}

// The counterpart to the split sequence: finished effects do persist, each set here by a call of
// its own before 'q' shows them together.
TEST_F(AnsiWriterTest, CursorAttributeSavedPositionAndWrapCarryOverBetweenCalls) {
  Start(1, 1);
  Show("^[31m");
  Show("^[?7l");
  Show("^[4;6H^[s");
  Show("^[20;20H");
  Show("^[u");
  Show("q");
  EXPECT_EQ(screen.CharAt(4, 6), 'q');
  EXPECT_EQ(screen.AttributeAt(4, 6), 0x04);
  EXPECT_FALSE(S().wrap);
}

TEST_F(AnsiWriterTest, TheFirstScreenTextTurnsWrapOnClearsAndHomes) {
  FillScreen(screen, 'x', 0x1E);
  Start(12, 12, 0x1E);
  Show("^[?7l");
  // The three sequences that BuildBanner starts with. The colour has to come before the clear,
  // because the blanks take the current attribute: 40 turns 0x1E into 0x0E, keeping the
  // foreground.
  Show("^[?7h^[40m^[2J");
  EXPECT_TRUE(S().wrap);
  EXPECT_EQ(S().attribute, 0x0E);
  EXPECT_EQ(S().row, 1);
  EXPECT_EQ(S().column, 1);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(ScreenText(screen, r, 1, 80), std::string(80, ' '));
  EXPECT_EQ(screen.AttributeAt(25, 80), 0x0E);
}

}  // namespace
}  // namespace pellum::testing
