// The console script shared by CONSOLE.EXE (DosPlatform's console in DOS's
// text memory) and the host test (TextScreen, the console of the other
// machines): prints that wrap at the last column and scroll at the last row,
// line ends inside and at the end of a text, counters printed again where
// they stand, positions clamped to the screen; a user counter shown through
// the machine's ShowCounterLater (written in place where it can be: across
// carries, into a field something else wrote over, in another colour, past
// the field's width, on the last row and at the last column); after each
// print and counter the cursor as the BIOS has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pellum::dostest {

struct ConsoleStep {
  enum Kind : uint8_t { kClear, kGoto, kColour, kPrint, kCounter } kind;
  uint8_t row = 0, column = 0;  // kGoto, kCounter; kColour: the colour in row
  std::string_view text = {};   // kPrint
  int32_t value = 0;            // kCounter
};

// A counter's line as the program's screens print it: right-aligned in five
// columns, a value too wide for them in thousands, then CR LF.
inline size_t CounterLine(int32_t value, char* line) {
  char digits[12];
  size_t n = 0;
  const bool thousands = value > 99999;
  uint32_t v = static_cast<uint32_t>(thousands ? value / 1000 : value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  size_t length = 0;
  for (size_t i = n + (thousands ? 1 : 0); i < 5; ++i) line[length++] = ' ';
  while (n > 0) line[length++] = digits[--n];
  if (thousands) line[length++] = 'k';
  line[length++] = '\r';
  line[length++] = '\n';
  return length;
}

inline constexpr std::string_view kLongText =
    "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    "the end";

inline constexpr ConsoleStep kConsoleSteps[] = {
    {ConsoleStep::kClear},
    {ConsoleStep::kColour, 14},
    {ConsoleStep::kGoto, 3, 10},
    {ConsoleStep::kPrint, 0, 0, "Hello"},
    {ConsoleStep::kGoto, 1, 75},
    {ConsoleStep::kPrint, 0, 0, "ABCDEFGHIJ"},  // wraps after column 80
    {ConsoleStep::kColour, 10},
    {ConsoleStep::kGoto, 5, 1},
    {ConsoleStep::kPrint, 0, 0, kLongText},  // two whole rows and a bit
    {ConsoleStep::kGoto, 10, 78},
    {ConsoleStep::kPrint, 0, 0, "xy\r\nz\rW"},
    {ConsoleStep::kColour, 15},
    {ConsoleStep::kGoto, 15, 70},
    {ConsoleStep::kPrint, 0, 0, "  123\r\n"},
    {ConsoleStep::kGoto, 15, 70},
    {ConsoleStep::kPrint, 0, 0, "  124\r\n"},  // the cursor ends where it was
    {ConsoleStep::kGoto, 20, 76},
    {ConsoleStep::kPrint, 0, 0, "12345"},  // the last column written: the line ends at once
    {ConsoleStep::kPrint, 0, 0, ""},
    {ConsoleStep::kGoto, 25, 79},
    {ConsoleStep::kPrint, 0, 0, "abc"},  // wraps on the last row: a scroll
    {ConsoleStep::kGoto, 25, 1},
    {ConsoleStep::kPrint, 0, 0, "\n\nlast\n"},
    {ConsoleStep::kColour, 13},
    {ConsoleStep::kGoto, 0, 0},
    {ConsoleStep::kPrint, 0, 0, "Q"},
    {ConsoleStep::kGoto, 99, 99},
    {ConsoleStep::kPrint, 0, 0, "R\r"},
    {ConsoleStep::kGoto, 18, 31},
    {ConsoleStep::kPrint, 0, 0, "Process Successful!\r\n"},
    // Each case in a field of its own, its last counter the one that shows.
    {ConsoleStep::kColour, 11},
    {ConsoleStep::kCounter, 2, 60, {}, 8},
    {ConsoleStep::kCounter, 2, 60, {}, 9},
    {ConsoleStep::kCounter, 2, 60, {}, 10},
    {ConsoleStep::kCounter, 2, 60, {}, 11},
    {ConsoleStep::kCounter, 3, 60, {}, 98},
    {ConsoleStep::kCounter, 3, 60, {}, 99},
    {ConsoleStep::kCounter, 3, 60, {}, 100},
    {ConsoleStep::kCounter, 3, 60, {}, 101},
    {ConsoleStep::kCounter, 4, 60, {}, 1234},
    {ConsoleStep::kGoto, 4, 63},
    {ConsoleStep::kPrint, 0, 0, "7"},  // the field written over
    {ConsoleStep::kCounter, 4, 60, {}, 1235},
    {ConsoleStep::kCounter, 6, 60, {}, 104},
    {ConsoleStep::kCounter, 6, 60, {}, 105},
    {ConsoleStep::kColour, 12},
    {ConsoleStep::kCounter, 6, 60, {}, 106},  // in the new colour
    {ConsoleStep::kCounter, 7, 60, {}, 99998},
    {ConsoleStep::kCounter, 7, 60, {}, 99999},
    {ConsoleStep::kCounter, 7, 60, {}, 100000},  // wider than the field
    {ConsoleStep::kCounter, 8, 60, {}, 41},
    {ConsoleStep::kCounter, 8, 60, {}, 43},  // not the next one
    {ConsoleStep::kCounter, 8, 61, {}, 44},  // another field
    {ConsoleStep::kCounter, 9, 60, {}, 0},
    {ConsoleStep::kCounter, 9, 60, {}, 1},
    {ConsoleStep::kCounter, 0, 60, {}, 2},  // a row clamped to the screen's first
    {ConsoleStep::kCounter, 0, 60, {}, 3},
    {ConsoleStep::kCounter, 13, 78, {}, 7},  // wraps at the last column
    {ConsoleStep::kCounter, 13, 78, {}, 8},
    {ConsoleStep::kCounter, 25, 60, {}, 5},  // each line end scrolls
    {ConsoleStep::kCounter, 25, 60, {}, 6},
};

// Runs the steps on a console (Clear, Goto, Colour, Print, Counter and the
// BIOS cursor, 0-based, after each print and counter) and records each
// cursor, two bytes.
template <class Console, class Record>
void RunConsoleSteps(Console& console, Record& out) {
  for (const ConsoleStep& step : kConsoleSteps) {
    switch (step.kind) {
      case ConsoleStep::kClear:
        console.Clear();
        break;
      case ConsoleStep::kGoto:
        console.Goto(step.row, step.column);
        break;
      case ConsoleStep::kColour:
        console.Colour(step.row);
        break;
      case ConsoleStep::kPrint:
      case ConsoleStep::kCounter: {
        if (step.kind == ConsoleStep::kPrint) {
          console.Print(step.text.data(), step.text.size());
        } else {
          console.Counter(step.row, step.column, step.value);
        }
        uint8_t row = 0;
        uint8_t column = 0;
        console.Cursor(&row, &column);
        out.Put(row, 1);
        out.Put(column, 1);
        break;
      }
    }
  }
}

}  // namespace pellum::dostest
