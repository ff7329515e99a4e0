// The emulated PC text screen for machines without one: 80 x 25 cells of
// (character, attribute) in the layout of text video memory, the BIOS
// facilities the ANSI writer reads, and the DOS console output with its own
// cursor, all writing into the same cells.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace pellum {

class TextScreen {
 public:
  static constexpr uint8_t kColumns = 80;
  static constexpr uint8_t kRows = 25;
  static constexpr size_t kCells = size_t{kColumns} * kRows;
  static constexpr size_t kBytes = kCells * 2;
  static constexpr uint8_t kBlankAttribute = 0x07;

  TextScreen();

  uint8_t* Cells() { return cells_.data(); }
  const uint8_t* Cells() const { return cells_.data(); }
  uint8_t CharAt(int row, int column) const { return cells_[Offset(row, column)]; }
  uint8_t AttributeAt(int row, int column) const { return cells_[Offset(row, column) + 1]; }

  // BIOS: mode 3, 80 columns, page 0 at offset 0, 25 rows.
  VideoMode GetVideoMode() const { return {3, kColumns, 0}; }
  void GetCursor(uint8_t* row, uint8_t* column) const;  // 0-based
  uint8_t GetAttributeAtCursor() const;
  uint16_t BiosDataWord(uint16_t offset) const;
  uint8_t BiosDataByte(uint16_t offset) const;

  // Console output: characters in the current colour on black at the console cursor.
  void ConsoleClear();
  void ConsoleGoto(uint8_t row, uint8_t column);  // 1-based, clamped to the screen
  void ConsoleColor(uint8_t colour) { colour_ = static_cast<uint8_t>(colour & 0x0F); }
  void ConsolePrint(const char* text, size_t length);
  uint8_t ConsoleRow() const { return row_; }
  uint8_t ConsoleColumn() const { return column_; }

 private:
  static size_t Offset(int row, int column) {
    return 2 * (static_cast<size_t>(row - 1) * kColumns + static_cast<size_t>(column - 1));
  }
  void LineFeed();

  std::array<uint8_t, kBytes> cells_;
  uint8_t row_ = 1;
  uint8_t column_ = 1;
  uint8_t colour_ = kBlankAttribute;
};

}  // namespace pellum
