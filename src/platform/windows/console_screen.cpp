/*
 * Shows the PC cells in a Windows console, or turns them into lines of UTF-16 or UTF-8 text. For a
 * console, Begin makes and activates a second screen buffer, Frame redraws the rows that changed,
 * and Finish returns to the console's own buffer and writes the last screen there. A non-null
 * buffer_ marks the time between: outside it Frame and Finish do nothing. Release ends that time,
 * and is also called by Begin and the destructor.
 */
#include "platform/windows/console_screen.h"

#include <windows.h>

#include <algorithm>

#include "platform/cp437.h"

namespace pellum::windows {
namespace {

constexpr int kColumns = TextScreen::kColumns;
constexpr int kRows = TextScreen::kRows;

bool IsBlank(uint8_t ch) {
  return ch == ' ' || ch == 0x00;
}

// Only characters are looked at, so trailing blanks count as blank even when their attribute gives
// them a coloured background.
int RowWidth(const uint8_t* line) {
  int width = kColumns;
  while (width > 0 && IsBlank(line[2 * (width - 1)])) --width;
  return width;
}

// The rows [first, last] of cells as console cells, row by row from block.
void ToConsoleCells(const uint8_t* cells, int first, int last, bool colour, uint16_t own,
                    CHAR_INFO* block) {
  for (int row = first; row <= last; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      size_t at = 2 * static_cast<size_t>(row * kColumns + column);
      CHAR_INFO& cell = block[(row - first) * kColumns + column];
      cell.Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(cells[at]));
      cell.Attributes = colour ? ConsoleAttribute(cells[at + 1]) : own;
    }
  }
}

SHORT Short(int value) {
  return static_cast<SHORT>(value);
}

}  // namespace

int LastNonBlankRow(const uint8_t* cells) {
  for (int row = kRows; row >= 1; --row) {
    if (RowWidth(cells + 2 * (row - 1) * kColumns) > 0) return row;
  }
  return 0;
}

size_t ScreenTextWide(const uint8_t* cells, wchar_t* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t length = 0;
  int rows = LastNonBlankRow(cells);
  for (int row = 0; row < rows; ++row) {
    const uint8_t* line = cells + 2 * row * kColumns;
    int width = RowWidth(line);
    // Rows go in whole or not at all, and a place is kept for the NUL. A full row of 80 needs 82
    // characters, so an empty buffer of 83 takes it and one of 82 does not.
    if (length + static_cast<size_t>(width) + 2 >= capacity) break;
    for (int column = 0; column < width; ++column) {
      out[length++] = static_cast<wchar_t>(Cp437ToUnicode(line[2 * column]));
    }
    out[length++] = L'\r';
    out[length++] = L'\n';
  }
  out[length] = L'\0';
  return length;
}

size_t ScreenTextUtf8(const uint8_t* cells, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t length = 0;
  int rows = LastNonBlankRow(cells);
  for (int row = 0; row < rows; ++row) {
    const uint8_t* line = cells + 2 * row * kColumns;
    int width = RowWidth(line);
    // Counts three bytes for each glyph before encoding, so a row of plain ASCII may be left out
    // although it would have fitted.
    if (length + 3 * static_cast<size_t>(width) + 2 >= capacity) break;
    for (int column = 0; column < width; ++column) {
      for (char byte : Cp437ToUtf8(line[2 * column])) out[length++] = byte;
    }
    out[length++] = '\r';
    out[length++] = '\n';
  }
  out[length] = '\0';
  return length;
}

ConsolePresenter::~ConsolePresenter() {
  Release();
}

bool ConsolePresenter::Begin(void* output, bool colour) {
  Release();
  CONSOLE_SCREEN_BUFFER_INFO own{};
  if (output == nullptr || output == INVALID_HANDLE_VALUE ||
      !GetConsoleScreenBufferInfo(output, &own)) {
    return false;
  }
  HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) return false;
  // Both colour fields must be set before the fill below, which reads them through AttributeOf.
  colour_ = colour;
  ownColours_ = static_cast<uint16_t>(own.wAttributes & 0xFF);

  // At least the 80 x 25 of the PC screen; a smaller window scrolls over it.
  CONSOLE_SCREEN_BUFFER_INFO mine{};
  // Each dimension only grows. The size is read again afterwards because the fill covers the
  // buffer as it really is.
  if (GetConsoleScreenBufferInfo(buffer, &mine) &&
      (mine.dwSize.X < kColumns || mine.dwSize.Y < kRows)) {
    COORD size{mine.dwSize.X < kColumns ? Short(kColumns) : mine.dwSize.X,
               mine.dwSize.Y < kRows ? Short(kRows) : mine.dwSize.Y};
    SetConsoleScreenBufferSize(buffer, size);
    GetConsoleScreenBufferInfo(buffer, &mine);
  }
  // What lies beside and below the PC screen is blank, as the screen's own blanks are.
  DWORD cells = static_cast<DWORD>(mine.dwSize.X) * static_cast<DWORD>(mine.dwSize.Y);
  DWORD written = 0;
  FillConsoleOutputCharacterW(buffer, L' ', cells, COORD{0, 0}, &written);
  FillConsoleOutputAttribute(buffer, AttributeOf(TextScreen::kBlankAttribute), cells, COORD{0, 0},
                             &written);
  CONSOLE_CURSOR_INFO cursor{};
  // Windows accepts cursor sizes from 1 to 100 only, so a missing or zero size is replaced before
  // the cursor is hidden.
  if (!GetConsoleCursorInfo(output, &cursor) || cursor.dwSize == 0) cursor.dwSize = 25;
  cursor.bVisible = FALSE;
  SetConsoleCursorInfo(buffer, &cursor);
  if (!SetConsoleActiveScreenBuffer(buffer)) {
    CloseHandle(buffer);
    return false;
  }
  // The handles are stored only once the new buffer is active, so after a failure above Release
  // finds nothing to undo.
  output_ = output;
  buffer_ = buffer;
  // last_ may still hold the screen of an earlier run; this makes the next Frame draw every row
  // without comparing.
  drawn_ = false;
  return true;
}

void ConsolePresenter::Frame(const uint8_t* cells) {
  if (buffer_ == nullptr) return;
  int first = 0;
  int last = kRows - 1;
  if (drawn_) {
    auto same = [&](int row) {
      size_t at = 2 * static_cast<size_t>(row) * kColumns;
      return std::equal(cells + at, cells + at + 2 * kColumns, last_.data() + at);
    };
    while (first < kRows && same(first)) ++first;
    // Past this point row first differs, which also stops the search from below. If rows 3 and 7
    // changed, rows 3 to 7 are written, the unchanged ones between them included.
    if (first == kRows) return;
    while (last > first && same(last)) --last;
  }
  CHAR_INFO block[kRows * kColumns];
  ToConsoleCells(cells, first, last, colour_, ownColours_, block);
  SMALL_RECT area{0, Short(first), Short(kColumns - 1), Short(last)};
  WriteConsoleOutputW(buffer_, block, COORD{Short(kColumns), Short(last - first + 1)}, COORD{0, 0},
                      &area);
  std::copy(cells, cells + TextScreen::kBytes, last_.begin());
  drawn_ = true;
}

void ConsolePresenter::Finish(const uint8_t* cells) {
  if (buffer_ == nullptr) return;
  // Release clears output_, so the handle is copied first.
  HANDLE output = output_;
  Release();

  int rows = LastNonBlankRow(cells);
  CONSOLE_SCREEN_BUFFER_INFO now{};
  if (rows == 0 || !GetConsoleScreenBufferInfo(output, &now)) return;
  const int width = now.dwSize.X < kColumns ? now.dwSize.X : kColumns;
  const int height = now.dwSize.Y;
  // The rows that fit with the cursor's line below them; a buffer lower
  // than the screen keeps its last rows.
  int shown = rows < height - 1 ? rows : height - 1;
  if (shown <= 0 || width <= 0) return;
  // A cursor in the middle of a line means text stands there, so the screen starts on the next
  // line.
  int top = now.dwCursorPosition.Y + (now.dwCursorPosition.X > 0 ? 1 : 0);
  int overflow = top + shown + 1 - height;
  if (overflow > 0) {
    // Up by as many lines as printing the rows would have scrolled. (What
    // goes off the top is left out of the rectangle: wine refuses a
    // destination above the buffer, which Windows would clip.)
    SMALL_RECT kept{0, Short(overflow), Short(now.dwSize.X - 1), Short(height - 1)};
    CHAR_INFO fill{};
    fill.Char.UnicodeChar = L' ';
    fill.Attributes = now.wAttributes;
    ScrollConsoleScreenBufferW(output, &kept, nullptr, COORD{0, 0}, &fill);
    top -= overflow;
  }
  CHAR_INFO block[kRows * kColumns];
  // With 25 rows and a height of 20, shown is 19 and first is 6, so the top six rows are dropped.
  const int first = rows - shown;
  ToConsoleCells(cells, first, rows - 1, colour_, ownColours_, block);
  SMALL_RECT area{0, Short(top), Short(width - 1), Short(top + shown - 1)};
  // The block keeps its stride of 80 cells even in a narrower console; the rectangle then cuts off
  // the columns on the right.
  WriteConsoleOutputW(output, block, COORD{Short(kColumns), Short(shown)}, COORD{0, 0}, &area);
  // The window follows the cursor, as it follows printed text.
  SetConsoleCursorPosition(output, COORD{0, Short(top + shown)});
}

void ConsolePresenter::Release() {
  if (buffer_ == nullptr) return;
  // The console's own buffer, with its cursor and colours, which ours never touched.
  SetConsoleActiveScreenBuffer(output_);
  // Only our buffer is closed, after the console's own is active again; the output handle stays
  // open for the caller.
  CloseHandle(buffer_);
  buffer_ = nullptr;
  output_ = nullptr;
}

}  // namespace pellum::windows
