// The console script shared by CONSOLE.EXE (DosPlatform's console in DOS's
// text memory) and the host test (TextScreen, the console of the other
// machines): prints that wrap at the last column and scroll at the last row,
// line ends inside and at the end of a text, counters printed again where
// they stand, positions clamped to the screen; after each print the cursor
// as the BIOS has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pellum::dostest {

struct ConsoleStep {
  enum Kind : uint8_t { kClear, kGoto, kColour, kPrint } kind;
  uint8_t row = 0, column = 0;  // kGoto; kColour: the colour in row
  std::string_view text = {};   // kPrint
};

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
};

// Runs the steps on a console (Clear, Goto, Colour, Print and the BIOS
// cursor, 0-based, after each print) and records each cursor, two bytes.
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
      case ConsoleStep::kPrint: {
        console.Print(step.text.data(), step.text.size());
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
