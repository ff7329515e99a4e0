/*
 * Keeps a grid of character and attribute bytes, answers BIOS-style queries about it, and prints
 * to it as a DOS console would. Printing, moving and clearing share one 1-based cursor. Moves are
 * clamped and printing wraps or scrolls, so the cursor never leaves the grid and the offsets
 * computed from it stay inside cells_.
 */
#include "platform/text_screen.h"

namespace pellum {

TextScreen::TextScreen() {
  for (size_t i = 0; i < kBytes; i += 2) {
    cells_[i] = ' ';
    cells_[i + 1] = kBlankAttribute;
  }
}

void TextScreen::GetCursor(uint8_t* row, uint8_t* column) const {
  *row = static_cast<uint8_t>(row_ - 1);
  *column = static_cast<uint8_t>(column_ - 1);
}

uint8_t TextScreen::GetAttributeAtCursor() const {
  return AttributeAt(row_, column_);
}

uint16_t TextScreen::BiosDataWord(uint16_t offset) const {
  switch (offset) {
    case 0x4A:
      return kColumns;
    case 0x4C:
      return static_cast<uint16_t>(kBytes);
    default:
      return 0;  // 0x4E: page 0 starts at offset 0
  }
}

uint8_t TextScreen::BiosDataByte(uint16_t offset) const {
  return offset == 0x84 ? static_cast<uint8_t>(kRows - 1) : 0;
}

void TextScreen::ConsoleClear() {
  for (size_t i = 0; i < kBytes; i += 2) {
    cells_[i] = ' ';
    cells_[i + 1] = kBlankAttribute;
  }
  row_ = 1;
  column_ = 1;
}

void TextScreen::ConsoleGoto(uint8_t row, uint8_t column) {
  // Row 0 becomes 1 and row 200 becomes 25.
  row_ = row < 1 ? 1 : (row > kRows ? kRows : row);
  column_ = column < 1 ? 1 : (column > kColumns ? kColumns : column);
}

void TextScreen::LineFeed() {
  if (row_ < kRows) {
    ++row_;
    return;
  }
  // Source and destination overlap, so the copy must run upwards from the first byte.
  for (size_t i = 0; i + 2 * kColumns < kBytes; ++i) cells_[i] = cells_[i + 2 * kColumns];
  for (size_t i = kBytes - 2 * kColumns; i < kBytes; i += 2) {
    cells_[i] = ' ';
    cells_[i + 1] = kBlankAttribute;
  }
}

void TextScreen::ConsolePrint(const char* text, size_t length) {
  // The position and colour in locals: the cell stores could alias them, and
  // the counters print thousands of times a second.
  uint8_t row = row_;
  uint8_t column = column_;
  const uint8_t colour = colour_;
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<uint8_t>(text[i]);
    if (byte == '\r') {
      column = 1;
    } else if (byte == '\n') {
      // LineFeed works on row_, so the local row is stored before the call and reloaded after it.
      row_ = row;
      LineFeed();
      row = row_;
    } else {
      size_t at = Offset(row, column);
      cells_[at] = byte;
      cells_[at + 1] = colour;
      // The wrap is immediate: a character printed at row 25, column 80 scrolls the screen at
      // once.
      if (column < kColumns) {
        ++column;
      } else {
        column = 1;
        row_ = row;
        LineFeed();
        row = row_;
      }
    }
  }
  row_ = row;
  column_ = column;
}

}  // namespace pellum
