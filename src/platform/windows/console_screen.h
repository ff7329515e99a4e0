// How the emulated PC text screen looks on Windows: in a console, while the
// run lasts, a screen buffer of our own whose cells get the CP437 glyphs as
// Unicode and the PC attributes as console attributes (WriteConsoleOutputW,
// which every console has, legacy or not); at the ending the console's own
// buffer is active again, with its cursor and colours as they were, and the
// final screen stands in it below what was there, as if printed. Where there
// is no console, the final screen as text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/text_screen.h"

namespace pellum::windows {

// 1-based number of the last row holding anything but blanks; 0 when none.
int LastNonBlankRow(const uint8_t* cells);

// The screen as text: a line per row without its trailing blanks, trailing
// empty rows dropped, CR LF after each row. Always NUL-terminated within
// capacity; returns the length.
inline constexpr size_t kScreenTextCapacity = TextScreen::kRows * (TextScreen::kColumns + 2) + 1;
size_t ScreenTextWide(const uint8_t* cells, wchar_t* out, size_t capacity);
// The same in UTF-8 (three bytes at most per glyph).
inline constexpr size_t kScreenTextUtf8Capacity =
    TextScreen::kRows * (3 * TextScreen::kColumns + 2) + 1;
size_t ScreenTextUtf8(const uint8_t* cells, char* out, size_t capacity);

// The console attribute of a cell: the PC's bits are the console's, but for
// bit 7, blink on the PC and a bright background in a console, left out.
inline constexpr uint16_t ConsoleAttribute(uint8_t pc) {
  return static_cast<uint16_t>(pc & 0x7F);
}

class ConsolePresenter {
 public:
  ConsolePresenter() = default;
  // Gives the console back as it was found, without the final screen.
  ~ConsolePresenter();
  ConsolePresenter(const ConsolePresenter&) = delete;
  ConsolePresenter& operator=(const ConsolePresenter&) = delete;

  // output: a handle of the console's active screen buffer. colour false
  // (NO_COLOR): every cell in the console's own colours. False, with nothing
  // changed, when output is no console or no buffer of our own can be made.
  bool Begin(void* output, bool colour);
  bool active() const { return buffer_ != nullptr; }

  // Brings our buffer up to date with cells: every row the first time, then
  // the rows from the first changed one to the last, in one call.
  void Frame(const uint8_t* cells);
  // The console's own buffer active again, the final screen written into it
  // at its cursor (scrolling it up as printing would), the cursor on the line
  // below the last non-blank row.
  void Finish(const uint8_t* cells);

 private:
  void Release();
  uint16_t AttributeOf(uint8_t pc) const { return colour_ ? ConsoleAttribute(pc) : ownColours_; }

  void* output_ = nullptr;
  void* buffer_ = nullptr;
  bool colour_ = true;
  uint16_t ownColours_ = 0x07;
  std::array<uint8_t, TextScreen::kBytes> last_{};
  bool drawn_ = false;
};

}  // namespace pellum::windows
