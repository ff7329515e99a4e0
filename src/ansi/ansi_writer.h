// The ANSI screen writer: renders the program's prebuilt screen texts straight
// into text video memory, interpreting a small set of escape sequences (cursor
// moves, erase, save/restore, colours, line wrap). It keeps a cursor of its own
// and never reads or moves the console's.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace pellum {

// Parameters one sequence may carry; one ';' more abandons the sequence.
inline constexpr uint8_t kAnsiMaxParams = 80;

struct AnsiState {
  uint16_t videoSegment;  // TextVideoSegment of the mode
  uint16_t pageStart;     // byte offset of the active page in that segment
  uint8_t columns;        // at least 1
  uint8_t rows;           // at least 1; the page always fits the video memory
  uint8_t row;            // cursor, from 1
  uint8_t column;         // cursor, from 1
  uint8_t savedRow;
  uint8_t savedColumn;
  uint8_t attribute;  // stored with every character and every blank
  bool wrap;
  uint8_t paramCount;  // of the sequence being parsed, 1 to kAnsiMaxParams
  std::array<uint8_t, kAnsiMaxParams> params;
};

// Takes over the video mode, screen size, cursor and attribute through the platform's screen.
// The screen is left as it is.
void AnsiInit();

// Renders one screen text; every byte 0-255 may occur. Cursor, attribute,
// saved position and wrap carry over to the next call; a half-parsed sequence
// does not.
void AnsiDisplay(std::string_view text);

const AnsiState& GetAnsiState();

}  // namespace pellum
