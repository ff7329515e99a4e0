// Helpers for the ANSI writer's tests: sequences written with '^' for ESC, a
// look at the emulated screen's cells, and a platform whose BIOS reports what
// a test asks for over a video memory fenced by guard bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ansi/ansi_writer.h"
#include "support/fake_platform.h"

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

// What a BIOS reports, for platforms other than the 80 x 25 colour screen.
struct BiosReport {
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t rowsMinusOne = 24;
  uint16_t pageStart = 0;
  uint32_t memorySize = 4000;
  uint8_t cursorRow = 0;  // 0-based, as the BIOS counts
  uint8_t cursorColumn = 0;
  uint8_t attribute = 0x07;
  bool noMemory = false;  // VideoMemory answers nullptr
};

// The BIOS of the report over a video memory of memorySize bytes, followed by
// guard bytes that nothing may write.
class ReportedBiosPlatform : public FakePlatform {
 public:
  static constexpr uint8_t kSentinel = 0xA5;
  static constexpr size_t kGuard = 4096;

  explicit ReportedBiosPlatform(const BiosReport& report)
      : report_(report), memory_(report.memorySize + kGuard, kSentinel) {}

  VideoMode GetVideoMode() override { return {report_.mode, report_.columns, 3}; }
  void GetCursor(uint8_t page, uint8_t* row, uint8_t* column) override {
    cursorPage = page;
    *row = report_.cursorRow;
    *column = report_.cursorColumn;
  }
  uint8_t GetAttributeAtCursor(uint8_t) override { return report_.attribute; }
  uint16_t BiosDataWord(uint16_t offset) override { return offset == 0x4E ? report_.pageStart : 0; }
  uint8_t BiosDataByte(uint16_t offset) override {
    return offset == 0x84 ? report_.rowsMinusOne : 0;
  }
  FarMemory VideoMemory(uint16_t segment) override {
    segmentAsked = segment;
    return report_.noMemory ? FarMemory() : FarMemory(memory_.data(), report_.memorySize);
  }

  const std::vector<uint8_t>& Memory() const { return memory_; }
  // Index of the first byte outside [first, last) that is no longer the sentinel, or -1.
  long FirstTouchedOutside(size_t first, size_t last) const {
    for (size_t i = 0; i < memory_.size(); ++i) {
      if ((i < first || i >= last) && memory_[i] != kSentinel) return static_cast<long>(i);
    }
    return -1;
  }

  uint16_t segmentAsked = 0;
  int cursorPage = -1;

 private:
  BiosReport report_;
  std::vector<uint8_t> memory_;
};

}  // namespace pellum::testing
