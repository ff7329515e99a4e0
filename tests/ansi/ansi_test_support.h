// Helpers for the ANSI writer's tests: sequences written with '^' for ESC, a
// look at the emulated screen's cells, and the BIOS of the in-memory machine
// on the active page the tests use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ansi/ansi_writer.h"
#include "platform/text_screen.h"
#include "support/core/memory_platform.h"

namespace pellum::testing {

// "^[5C" -> ESC [ 5 C. Tests that need a literal '^' build their bytes by hand.
inline std::string Ansi(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '^') c = '\x1b';
  }
  return out;
}

inline void Show(std::string_view text) {
  AnsiDisplay(Ansi(text));
}

// Characters of one row of the emulated screen, from column first for count cells.
inline std::string ScreenText(const TextScreen& screen, int row, int first, int count) {
  std::string out;
  for (int c = first; c < first + count; ++c) out += static_cast<char>(screen.CharAt(row, c));
  return out;
}

inline void SetCell(TextScreen& screen, int row, int column, uint8_t character, uint8_t attribute) {
  size_t at =
      2 * (static_cast<size_t>(row - 1) * TextScreen::kColumns + static_cast<size_t>(column - 1));
  screen.Cells()[at] = character;
  screen.Cells()[at + 1] = attribute;
}

inline void FillScreen(TextScreen& screen, uint8_t character, uint8_t attribute) {
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    for (int c = 1; c <= TextScreen::kColumns; ++c) SetCell(screen, r, c, character, attribute);
  }
}

// A reported BIOS on page 3, so that the writer asking another page's cursor shows.
inline Bios OnPage3(Bios bios) {
  bios.page = 3;
  return bios;
}

}  // namespace pellum::testing
