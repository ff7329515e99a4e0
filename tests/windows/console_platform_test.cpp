// The parts of the Windows platform that need a console (run with
// tools/wine/run --console): key events from the console's input buffer, and
// the screen shown in a buffer of its own and given back at the end.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/text_screen.h"
#include "platform/windows/console_screen.h"
#include "platform/windows/keyboard.h"

namespace pellum::windows {
namespace {

// Drives the keyboard reader and the screen presenter against a live console and reads the outcome
// back through the Win32 console calls. The key tests put hand-made records into the input buffer
// and check what Keyboard::Poll returns for them. The screen tests open CONOUT$ before the
// presenter begins, so that handle stays on the console's own buffer, while a handle opened later
// names whichever buffer is active by then. Screens are compared cell by cell with the TextScreen
// they came from. The last test turns screens into text and needs no console.
HANDLE OpenConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The scan code that tells the events a test typed from the console's own.
constexpr WORD kOurs = 0x7E;

// Every record carries the kOurs scan code, so a test can tell it later from events the console
// adds. Keys without a character, such as Shift or the arrows, pass 0.
INPUT_RECORD Key(bool down, WORD virtualKey, wchar_t character) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.wVirtualScanCode = kOurs;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

class ConsoleKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    input = OpenConsole(L"CONIN$");
    ASSERT_NE(input, INVALID_HANDLE_VALUE) << "no console: " << GetLastError();
    // Events left by an earlier test would otherwise come out of the first Poll.
    FlushConsoleInputBuffer(input);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed its assertion, so the handle may still be invalid here.
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  }
  // A failed assertion here ends only this helper. The test body goes on, and its own checks then
  // fail for want of the keys.
  void Type(std::vector<INPUT_RECORD> records) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written));
    ASSERT_EQ(written, records.size());
  }
  HANDLE input = INVALID_HANDLE_VALUE;
};

// Of the nine records only two are keys: A going down and Escape going down. Shift and Up have
// character 0, the releases don't count, and the mouse and focus events are not keys at all.
TEST_F(ConsoleKeys, KeyDownsWithACharacterCountAndEverythingElseIsTakenOut) {
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  Type({Key(true, VK_SHIFT, 0), Key(true, 'A', L'A'), Key(false, 'A', L'A'), mouse,
        Key(false, VK_SHIFT, 0), focus, Key(true, VK_UP, 0), Key(true, VK_ESCAPE, 0x1B),
        Key(false, VK_ESCAPE, 0x1B)});
  Keyboard keyboard;
  keyboard.Attach(input);
  ASSERT_EQ(keyboard.source(), KeySource::kConsole);
  EXPECT_EQ(keyboard.Poll(false), 'A');  // the first poll looks, whatever the tick says
  // The tick still allows no new look, so Escape has to come from what the first look already took
  // out of the buffer.
  EXPECT_EQ(keyboard.Poll(false), kKeyEscape);
  EXPECT_EQ(keyboard.Poll(true), kNoKey);
  // None of ours is left; the console may have put events of its own in
  // meanwhile (wine's, on a terminal, turns a NUL from it into Ctrl+Shift+2).
  INPUT_RECORD left[64];
  // Peeking neither waits nor removes anything, and an empty buffer simply gives a count of 0.
  DWORD count = 0;
  ASSERT_TRUE(PeekConsoleInputW(input, left, 64, &count));
  for (DWORD i = 0; i < count; ++i) {
    // Mouse and focus records have no scan code to mark them, so any event that isn't a key counts
    // as left behind. A key event with another scan code is let pass.
    bool ours = left[i].EventType != KEY_EVENT || left[i].Event.KeyEvent.wVirtualScanCode == kOurs;
    EXPECT_FALSE(ours) << "an event of type " << left[i].EventType << " stayed behind";
  }
}

TEST_F(ConsoleKeys, TheConsoleIsLookedIntoOnlyWhenTheTickAllows) {
  Keyboard keyboard;
  keyboard.Attach(input);
  EXPECT_EQ(keyboard.Poll(false), kNoKey);  // the first look: nothing there
  Type({Key(true, VK_ESCAPE, 0x1B)});
  EXPECT_EQ(keyboard.Poll(false), kNoKey);  // no look between two ticks
  EXPECT_EQ(keyboard.Poll(false), kNoKey);
  EXPECT_EQ(keyboard.Poll(true), kKeyEscape);
}

// 150 keys make 300 records, a press and a release each. The letters start over after z: i = 25
// gives z and i = 26 gives a again, so a lost or swapped key shows up in the string.
TEST_F(ConsoleKeys, ManyKeysAtOnceAreTakenInOrder) {
  std::vector<INPUT_RECORD> records;
  std::string typed;
  for (int i = 0; i < 150; ++i) {
    wchar_t c = static_cast<wchar_t>('a' + i % 26);
    records.push_back(Key(true, static_cast<WORD>('A' + i % 26), c));
    records.push_back(Key(false, static_cast<WORD>('A' + i % 26), c));
    typed += static_cast<char>(c);
  }
  Type(records);
  Keyboard keyboard;
  keyboard.Attach(input);
  std::string got;
  // The loop stops at the first kNoKey, so a poll that came back empty while keys were still
  // waiting would cut the string short.
  for (int key; (key = keyboard.Poll(true)) != kNoKey;) got += static_cast<char>(key);
  EXPECT_EQ(got, typed);
}

// The cells of rows [top, top + rows) of a console buffer, as (character, attribute).
std::vector<CHAR_INFO> ReadCells(HANDLE console, int top, int rows, int columns = 80) {
  std::vector<CHAR_INFO> cells(static_cast<size_t>(rows * columns));
  // The rectangle includes its right and bottom edges, hence the - 1: 25 rows from row 0 end at
  // row 24.
  SMALL_RECT area{0, static_cast<SHORT>(top), static_cast<SHORT>(columns - 1),
                  static_cast<SHORT>(top + rows - 1)};
  // ASSERT can't be used in a function that returns a value. After a failed read the test goes on
  // with the zeroed cells.
  EXPECT_TRUE(ReadConsoleOutputW(console, cells.data(),
                                 COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)},
                                 COORD{0, 0}, &area));
  return cells;
}

// The columns must be the width the cells were read with, or the row offsets point into the wrong
// lines.
std::wstring RowText(const std::vector<CHAR_INFO>& cells, int row, int columns = 80) {
  std::wstring text;
  for (int c = 0; c < columns; ++c)
    text += cells[static_cast<size_t>(row * columns + c)].Char.UnicodeChar;
  return text;
}

// A screen with something in every row, the PC glyphs and colours among it.
TextScreen SampleScreen(uint8_t seed) {
  TextScreen screen;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    screen.ConsoleGoto(static_cast<uint8_t>(row), 1);
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      // The sum wraps at 256. Seed 1 at row 1, column 1 gives 1 + 7 + 3 = 11, which is colour 11
      // and character 0x8B.
      auto value = static_cast<uint8_t>(seed + row * 7 + column * 3);
      screen.ConsoleColor(static_cast<uint8_t>(value & 0x0F));
      // Setting the high bit keeps control characters out of what is printed; every ninth column
      // is a blank instead.
      char ch = static_cast<char>(column % 9 == 0 ? ' ' : (value | 0x80));
      // The bottom right cell is skipped, so that no print runs the cursor off the end of the
      // screen.
      if (row != TextScreen::kRows || column != TextScreen::kColumns) screen.ConsolePrint(&ch, 1);
    }
  }
  return screen;
}

class ConsoleScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    own = OpenConsole(L"CONOUT$");
    ASSERT_NE(own, INVALID_HANDLE_VALUE) << "no console: " << GetLastError();
    ASSERT_TRUE(GetConsoleScreenBufferInfo(own, &before));
    ASSERT_TRUE(GetConsoleCursorInfo(own, &cursorBefore));
  }
  void TearDown() override {
    if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
  }
  // Prints a line of the console's own, as a shell would, and says where it went.
  int PrintOwnLine(const std::wstring& text) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(own, &info);
    // With the cursor in mid-line, say at column 5 of row 7, the text goes to row 8, after the
    // line break added below. The row is worked out before writing, so it holds only while the
    // line doesn't scroll the buffer.
    int row = info.dwCursorPosition.Y + (info.dwCursorPosition.X > 0 ? 1 : 0);
    std::wstring line = (info.dwCursorPosition.X > 0 ? L"\r\n" : L"") + text + L"\r\n";
    DWORD written = 0;
    WriteConsoleW(own, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
    return row;
  }
  // The active screen buffer as a new handle shows it.
  HANDLE Active() { return OpenConsole(L"CONOUT$"); }

  // Opened before any presenter begins, so it keeps naming the console's own buffer while another
  // one is shown.
  HANDLE own = INVALID_HANDLE_VALUE;
  CONSOLE_SCREEN_BUFFER_INFO before{};
  CONSOLE_CURSOR_INFO cursorBefore{};
};

TEST_F(ConsoleScreen, TheRunDrawsInABufferOfItsOwnWithThePcGlyphsAndColours) {
  int mine = PrintOwnLine(L"the sysop's own line");
  ConsolePresenter presenter;
  ASSERT_TRUE(presenter.Begin(own, true));
  TextScreen screen = SampleScreen(1);
  presenter.Frame(screen.Cells());

  // This has to come after Begin to name the presenter's buffer. The same handle serves for the
  // later frames too.
  HANDLE active = Active();
  CONSOLE_CURSOR_INFO cursor{};
  ASSERT_TRUE(GetConsoleCursorInfo(active, &cursor));
  EXPECT_FALSE(cursor.bVisible) << "the cursor is hidden while the screen is shown";
  std::vector<CHAR_INFO> cells = ReadCells(active, 0, TextScreen::kRows);
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      // TextScreen counts rows and columns from 1, the cells from 0: row 2, column 1 is cell 80.
      const CHAR_INFO& cell = cells[static_cast<size_t>((row - 1) * 80 + column - 1)];
      ASSERT_EQ(cell.Char.UnicodeChar, Cp437ToUnicode(screen.CharAt(row, column)))
          << row << "," << column;
      ASSERT_EQ(cell.Attributes & 0xFF, ConsoleAttribute(screen.AttributeAt(row, column)))
          << row << "," << column;
    }
  }
  // Later frames bring only what changed up to date, and it all still reads back.
  for (uint8_t seed : {uint8_t{2}, uint8_t{2}, uint8_t{9}}) {
    // Seed 2 comes twice, so the second of those frames changes nothing and must still read back
    // whole.
    TextScreen next = SampleScreen(seed);
    next.ConsoleGoto(13, 40);
    next.ConsolePrint("changed", 7);
    presenter.Frame(next.Cells());
    cells = ReadCells(active, 0, TextScreen::kRows);
    for (int row = 1; row <= TextScreen::kRows; ++row) {
      for (int column = 1; column <= TextScreen::kColumns; ++column) {
        ASSERT_EQ(cells[static_cast<size_t>((row - 1) * 80 + column - 1)].Char.UnicodeChar,
                  Cp437ToUnicode(next.CharAt(row, column)))
            << "seed " << +seed << " " << row << "," << column;
      }
    }
  }
  CloseHandle(active);
  // The sysop's own buffer was not touched.
  EXPECT_EQ(RowText(ReadCells(own, mine, 1), 0).substr(0, 20), L"the sysop's own line");
}

TEST_F(ConsoleScreen, TheEndingGivesTheConsoleBackWithTheFinalScreenBelowItsOwnLines) {
  int mine = PrintOwnLine(L"C:\\BBS> pellum C:\\BBS /ALL");
  ConsolePresenter presenter;
  ASSERT_TRUE(presenter.Begin(own, true));
  TextScreen screen;
  screen.ConsoleGoto(1, 1);
  screen.ConsoleColor(14);
  screen.ConsolePrint("\xB0\xB1\xB2 first row", 13);
  screen.ConsoleGoto(18, 31);
  screen.ConsoleColor(13);
  screen.ConsolePrint("Process Terminated!", 19);
  presenter.Frame(screen.Cells());
  presenter.Finish(screen.Cells());
  EXPECT_FALSE(presenter.active());

  HANDLE active = Active();
  CONSOLE_SCREEN_BUFFER_INFO after{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(active, &after));
  // The console's own buffer is the active one again: the line printed before is there.
  std::vector<CHAR_INFO> cells = ReadCells(active, 0, after.dwCursorPosition.Y + 1, after.dwSize.X);
  CloseHandle(active);
  int width = after.dwSize.X;
  // The last row with text is 18, so only 18 rows are given back. If the line before stood in row
  // 4, they fill rows 5 to 22, the cursor is in row 23, and top is 23 - 18 = 5.
  int top = after.dwCursorPosition.Y - 18;  // the final screen's 18 rows end above the cursor
  ASSERT_GE(top, 0);
  EXPECT_EQ(RowText(cells, top - 1, width).substr(0, 26), L"C:\\BBS> pellum C:\\BBS /ALL");
  EXPECT_EQ(top, mine + 1) << "the final screen stands right below the last line";
  EXPECT_EQ(RowText(cells, top, width).substr(0, 13), L"\u2591\u2592\u2593 first row");
  EXPECT_EQ(cells[static_cast<size_t>(top * width)].Attributes & 0xFF, 14);
  // Row 18 of the screen is 17 below top, and column 31 is index 30.
  EXPECT_EQ(RowText(cells, top + 17, width).substr(30, 19), L"Process Terminated!");
  EXPECT_EQ(cells[static_cast<size_t>((top + 17) * width + 30)].Attributes & 0xFF, 13);
  EXPECT_EQ(after.dwCursorPosition.X, 0);
  // Its colours and its cursor are as they were.
  EXPECT_EQ(after.wAttributes, before.wAttributes);
  CONSOLE_CURSOR_INFO cursor{};
  ASSERT_TRUE(GetConsoleCursorInfo(own, &cursor));
  EXPECT_EQ(cursor.bVisible, cursorBefore.bVisible);
  EXPECT_EQ(cursor.dwSize, cursorBefore.dwSize);
}

TEST_F(ConsoleScreen, AFinalScreenAtTheBottomOfTheBufferScrollsItUpAsPrintingWould) {
  // The cursor three lines above the end of the buffer, under a line of our own.
  SHORT last = static_cast<SHORT>(before.dwSize.Y - 1);
  ASSERT_TRUE(SetConsoleCursorPosition(own, COORD{0, static_cast<SHORT>(last - 3)}));
  int mine = PrintOwnLine(L"marker above the run");
  ASSERT_EQ(mine, last - 3);
  ConsolePresenter presenter;
  ASSERT_TRUE(presenter.Begin(own, true));
  TextScreen screen = SampleScreen(4);
  // No frame was shown before this; Finish alone has to bring the screen out.
  presenter.Finish(screen.Cells());

  CONSOLE_SCREEN_BUFFER_INFO after{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(own, &after));
  EXPECT_EQ(after.dwCursorPosition.Y, last) << "the cursor on the buffer's last line";
  EXPECT_EQ(after.dwCursorPosition.X, 0);
  // In a buffer of 300 lines, last is 299 and the marker is printed in row 296. The 25 rows and
  // the cursor line below it need 23 lines more than there are, so the marker moves up to row 273,
  // the screen fills 274 to 298, and top is 274.
  int top = last - TextScreen::kRows;
  std::vector<CHAR_INFO> cells = ReadCells(own, top - 1, TextScreen::kRows + 1);
  EXPECT_EQ(RowText(cells, 0).substr(0, 20), L"marker above the run");
  // Row 0 of the cells is the marker, so screen row 1 is cell row 1 without any shift.
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    EXPECT_EQ(cells[static_cast<size_t>(row * 80)].Char.UnicodeChar,
              Cp437ToUnicode(screen.CharAt(row, 1)))
        << row;
  }
}

// The sample screen sets many colours, and none of them may reach the console when Begin is given
// false.
TEST_F(ConsoleScreen, WithoutColourEveryCellTakesTheConsolesOwnColours) {
  ConsolePresenter presenter;
  ASSERT_TRUE(presenter.Begin(own, false));
  TextScreen screen = SampleScreen(3);
  presenter.Frame(screen.Cells());
  HANDLE active = Active();
  std::vector<CHAR_INFO> cells = ReadCells(active, 0, TextScreen::kRows);
  CloseHandle(active);
  for (size_t i = 0; i < cells.size(); ++i) {
    ASSERT_EQ(cells[i].Attributes & 0xFF, before.wAttributes & 0xFF) << i;
  }
}

TEST_F(ConsoleScreen, APresenterThatGoesWithoutAnEndingLeavesTheConsoleAsItWas) {
  int mine = PrintOwnLine(L"untouched");
  CONSOLE_SCREEN_BUFFER_INFO start{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(own, &start));
  {
    // The block ends the presenter's life without Finish, so its destructor alone has to make the
    // console's own buffer active again.
    ConsolePresenter presenter;
    ASSERT_TRUE(presenter.Begin(own, true));
    TextScreen screen = SampleScreen(5);
    presenter.Frame(screen.Cells());
  }
  HANDLE active = Active();
  CONSOLE_SCREEN_BUFFER_INFO after{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(active, &after));
  EXPECT_EQ(after.dwCursorPosition.X, start.dwCursorPosition.X);
  EXPECT_EQ(after.dwCursorPosition.Y, start.dwCursorPosition.Y);
  EXPECT_EQ(RowText(ReadCells(active, mine, 1), 0).substr(0, 9), L"untouched");
  CloseHandle(active);
}

TEST(ConsoleScreenText, TheFinalScreenAsTextDropsTrailingBlanksAndEmptyRows) {
  TextScreen screen;
  screen.ConsoleGoto(2, 3);
  // Three frame glyphs, a blank, "ok" and three trailing blanks make the nine characters. The
  // blanks at the end must go, while the two unprinted columns before them stay as spaces.
  screen.ConsolePrint("\xC9\xCD\xBB ok   ", 9);
  screen.ConsoleGoto(4, 1);
  screen.ConsolePrint("\x01", 1);
  wchar_t wide[kScreenTextCapacity];
  size_t length = ScreenTextWide(screen.Cells(), wide, kScreenTextCapacity);
  // Empty rows above the last text keep their line ends, so rows 1 and 3 appear as bare breaks;
  // rows 5 to 25 are dropped.
  EXPECT_EQ(std::wstring(wide, length), L"\r\n  \u2554\u2550\u2557 ok\r\n\r\n\u263A\r\n");
  char utf8[kScreenTextUtf8Capacity];
  length = ScreenTextUtf8(screen.Cells(), utf8, sizeof(utf8));
  EXPECT_EQ(std::string(utf8, length),
            "\r\n  \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 ok\r\n\r\n\xE2\x98\xBA\r\n");
  TextScreen blank;
  // A blank screen gives no text at all, not 25 line ends.
  EXPECT_EQ(ScreenTextUtf8(blank.Cells(), utf8, sizeof(utf8)), 0u);
  // A full screen of three-byte glyphs fits.
  TextScreen full;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    full.ConsoleGoto(static_cast<uint8_t>(row), 1);
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      if (row != TextScreen::kRows || column != TextScreen::kColumns) full.ConsolePrint("\xDB", 1);
    }
  }
  length = ScreenTextUtf8(full.Cells(), utf8, sizeof(utf8));
  // Each row takes 80 glyphs of three bytes and a two-byte line end, 242 in all. The unprinted
  // last cell is a trailing blank and saves three bytes: 6050 - 3 = 6047.
  EXPECT_EQ(length, 25u * (80 * 3 + 2) - 3);
}

}  // namespace
}  // namespace pellum::windows
