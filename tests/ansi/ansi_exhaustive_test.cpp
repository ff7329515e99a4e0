// Every byte in each parser state, every pair of bytes, and random texts over
// several screen shapes: the cursor stays on the screen and nothing is stored
// outside the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ansi/ansi_writer.h"
#include "ansi_test_support.h"

namespace pellum::testing {
namespace {

::testing::AssertionResult OnScreen(const AnsiState& s) {
  if (s.rows < 1 || s.columns < 1) return ::testing::AssertionFailure() << "empty screen";
  if (s.row < 1 || s.row > s.rows || s.column < 1 || s.column > s.columns) {
    return ::testing::AssertionFailure()
           << "cursor " << int{s.row} << "," << int{s.column} << " off the screen";
  }
  if (s.savedRow < 1 || s.savedRow > s.rows || s.savedColumn < 1 || s.savedColumn > s.columns) {
    return ::testing::AssertionFailure() << "saved position off the screen";
  }
  if (s.paramCount > kAnsiMaxParams) return ::testing::AssertionFailure() << "too many params";
  return ::testing::AssertionSuccess();
}

struct Outcome {
  std::array<uint8_t, TextScreen::kBytes> cells;
  uint8_t row, column, attribute;
  bool wrap;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  size_t sum = 0;
  for (size_t i = 0; i < o.cells.size(); ++i) sum = sum * 31 + o.cells[i];
  *os << "cursor " << int{o.row} << "," << int{o.column} << " attribute " << int{o.attribute}
      << (o.wrap ? " wrap" : " no wrap") << " cells#" << sum;
}

// A dotted screen with the cursor at 10,40, then the texts, each its own call.
class EveryByte : public ::testing::Test {
 protected:
  Outcome Run(std::initializer_list<std::string_view> texts) {
    FillScreen(screen, '.', 0x07);
    screen.ConsoleGoto(10, 40);
    AnsiInit();
    for (std::string_view text : texts) AnsiDisplay(text);
    Outcome out{};
    std::copy(screen.Cells(), screen.Cells() + TextScreen::kBytes, out.cells.begin());
    const AnsiState& s = GetAnsiState();
    out.row = s.row;
    out.column = s.column;
    out.attribute = s.attribute;
    out.wrap = s.wrap;
    return out;
  }
  // Cells that differ from the dotted screen, as row * 100 + column.
  static std::vector<int> Changed(const Outcome& o) {
    std::vector<int> changed;
    for (int r = 1; r <= TextScreen::kRows; ++r) {
      for (int c = 1; c <= TextScreen::kColumns; ++c) {
        size_t at =
            2 * (static_cast<size_t>(r - 1) * TextScreen::kColumns + static_cast<size_t>(c - 1));
        if (o.cells[at] != '.' || o.cells[at + 1] != 0x07) changed.push_back(r * 100 + c);
      }
    }
    return changed;
  }
  static std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

  MemoryPlatform machine;
  TextScreen& screen = machine.Console();
};

TEST_F(EveryByte, InTextIsACharacterOrOneOfTheFourControls) {
  for (int b = 0; b < 256; ++b) {
    Outcome o = Run({Byte(b)});
    uint8_t wantRow = 10, wantColumn = 41;
    std::vector<int> wantChanged = {1040};
    switch (b) {
      case '\r':
        wantColumn = 1;
        break;
      case '\n':
        wantRow = 11;
        wantColumn = 40;
        break;
      case '\b':
        wantColumn = 39;
        break;
      case '\t':
        wantColumn = 49;
        break;
      case 0x1B:  // a final ESC is dropped
        wantColumn = 40;
        break;
      default:
        break;
    }
    // A written '.' is invisible on the dotted screen; the cell check below still sees it.
    if (wantColumn != 41 || b == '.') wantChanged.clear();
    EXPECT_EQ(o.row, wantRow) << "byte " << b;
    EXPECT_EQ(o.column, wantColumn) << "byte " << b;
    EXPECT_EQ(Changed(o), wantChanged) << "byte " << b;
    if (wantColumn == 41) {
      EXPECT_EQ(o.cells[2 * (9 * 80 + 39)], b);
      EXPECT_EQ(o.cells[2 * (9 * 80 + 39) + 1], 0x07);
    }
    EXPECT_EQ(o.attribute, 0x07);
    EXPECT_TRUE(o.wrap);
  }
}

TEST_F(EveryByte, AfterEscapeIsHandledAsIfTheEscapeWereNotThere) {
  // ESC [ Z abandons at Z and shows "[Z", so this holds for "[" as well.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(Run({"\x1b" + Byte(b) + "Z"}), Run({Byte(b) + "Z"})) << "byte " << b;
  }
}

TEST_F(EveryByte, InASequenceIsACommandOrIsCarriedOrAbandonsIt) {
  struct Command {
    char letter;
    uint8_t row, column;  // where the Z after ESC[5<letter> lands
    uint8_t attribute;
  } commands[] = {
      {'A', 5, 40, 0x07},  {'B', 15, 40, 0x07}, {'C', 10, 45, 0x07}, {'D', 10, 35, 0x07},
      {'H', 5, 1, 0x07},   {'f', 5, 1, 0x07},   {'J', 1, 1, 0x07},   {'K', 10, 40, 0x07},
      {'s', 10, 40, 0x07}, {'u', 10, 40, 0x07}, {'m', 10, 40, 0x87}, {'h', 10, 40, 0x07},
      {'l', 10, 40, 0x07}, {'M', 10, 40, 0x07},
  };
  int commandsSeen = 0;
  for (int b = 0; b < 256; ++b) {
    std::string text = "\x1b[5" + Byte(b) + "Z";
    Outcome o = Run({text});
    ASSERT_TRUE(OnScreen(GetAnsiState())) << "byte " << b;
    const Command* command = nullptr;
    for (const Command& c : commands) {
      if (c.letter == b) command = &c;
    }
    if (command == nullptr) {
      // Digits, ';', '=' and '?' carry the sequence to the Z, which abandons it;
      // every other byte abandons it itself. Either way it shows from the "[".
      EXPECT_EQ(o, Run({"[5", Byte(b) + "Z"})) << "byte " << b;
      continue;
    }
    ++commandsSeen;
    size_t z = 2 * (static_cast<size_t>(command->row - 1) * 80 + (command->column - 1));
    EXPECT_EQ(o.cells[z], 'Z') << command->letter;
    EXPECT_EQ(o.cells[z + 1], command->attribute) << command->letter;
    EXPECT_EQ(o.row, command->row) << command->letter;
    EXPECT_EQ(o.column, command->column + 1) << command->letter;
    std::vector<int> changed = Changed(o);
    if (command->letter == 'J') {
      EXPECT_EQ(changed.size(), 25u * 80u) << "the whole screen blank";
    } else if (command->letter == 'K') {
      EXPECT_EQ(changed.size(), 41u) << "columns 40 to 80 of row 10";
      EXPECT_EQ(changed.front(), 1040);
      EXPECT_EQ(changed.back(), 1080);
    } else {
      EXPECT_EQ(changed, std::vector<int>{command->row * 100 + command->column}) << command->letter;
    }
    EXPECT_TRUE(o.wrap) << command->letter;
  }
  EXPECT_EQ(commandsSeen, 14);
}

// A screen whose page lies in the middle of its video memory, so that a store
// before or after the page is seen in the guard bytes.
Bios MiddlePage() {
  return {.pageStart = 2000, .videoBytes = 8000};
}

TEST(AnsiInvariants, EveryPairOfBytesInTextAndInASequenceKeepsTheCursorOnTheScreen) {
  MemoryPlatform bios(OnPage3(MiddlePage()));
  AnsiInit();
  ASSERT_EQ(GetAnsiState().rows, 25);
  for (const char* prefix : {"", "\x1b[", "\x1b[7;"}) {
    for (int first = 0; first < 256; ++first) {
      for (int second = 0; second < 256; ++second) {
        std::string text = prefix;
        text += static_cast<char>(first);
        text += static_cast<char>(second);
        AnsiDisplay(text);
        ASSERT_TRUE(OnScreen(GetAnsiState())) << "bytes " << first << " " << second;
      }
    }
  }
  EXPECT_EQ(bios.FirstVideoByteTouchedOutside(2000, 6000), -1);
}

TEST(AnsiInvariants, RandomTextsOnOddScreensStayInsideThePage) {
  const Bios screens[] = {
      {},
      MiddlePage(),
      {.mode = 1, .columns = 40, .pageStart = 2048, .videoBytes = 16384},
      {.mode = 7, .rowsMinusOne = 49, .videoBytes = 8000},
      {.rowsMinusOne = 49, .pageStart = 1000, .videoBytes = 4000},  // cut to 18 rows
      {.columns = 1, .rowsMinusOne = 3, .videoBytes = 8},
      {.columns = 255, .rowsMinusOne = 255, .videoBytes = 65536},
      {.columns = 0, .rowsMinusOne = 0, .pageStart = 0xFFFF, .cursorRow = 200, .cursorColumn = 200},
      {.videoBytes = 3},
  };
  // Mostly the bytes that matter to the parser, with any byte now and then.
  const std::string_view alphabet = "\x1b\x1b\x1b[[[;;;0123456789=?ABCDHfJKsumhlMkxZ \r\n\b\t";
  std::mt19937 random(20240601);
  for (const Bios& screen : screens) {
    MemoryPlatform bios(OnPage3(screen));
    AnsiInit();
    const AnsiState& s = GetAnsiState();
    const size_t pageEnd = size_t{s.pageStart} + 2 * size_t{s.rows} * s.columns;
    ASSERT_LE(pageEnd, size_t{screen.videoBytes});
    for (int call = 0; call < 20000; ++call) {
      std::string text(random() % 48, '\0');
      for (char& c : text) {
        c = random() % 8 == 0 ? static_cast<char>(random() % 256)
                              : alphabet[random() % alphabet.size()];
      }
      AnsiDisplay(text);
      ASSERT_TRUE(OnScreen(s)) << "call " << call << " on " << int{s.columns} << "x" << int{s.rows};
    }
    EXPECT_EQ(bios.FirstVideoByteTouchedOutside(s.pageStart, pageEnd), -1)
        << int{s.columns} << "x" << int{s.rows} << " at " << s.pageStart;
  }
}

}  // namespace
}  // namespace pellum::testing
