// How the emulated PC text screen looks on a host: the CP437 glyphs in UTF-8
// (or ASCII stand-ins where the locale's characters are not UTF-8), the VGA
// palette, the escape sequences that bring a terminal's top-left 80 x 25 (or
// as many of its rows as the terminal has) up to date with the cells, and the
// plain-text form of a screen. Pure functions and one small class, so that
// tests and tools can call them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/text_screen.h"

namespace pellum::posix {

enum class ColourMode : uint8_t {
  kNone,        // NO_COLOR: glyphs only
  kAnsi16,      // the 16 ANSI colours
  kTrueColour,  // the exact VGA colours, 24-bit
};

// NO_COLOR (non-empty) wins; COLORTERM "truecolor" or "24bit" gives 24-bit.
// Either may be null (unset).
ColourMode ChooseColourMode(const char* noColor, const char* colorTerm);

struct Rgb {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};
// The 16 colours of the VGA text palette, PC numbering (1 blue, 4 red, 6 brown).
Rgb VgaColour(uint8_t index);

enum class Glyphs : uint8_t {
  kUtf8,   // the CP437 glyphs as UTF-8
  kAscii,  // an ASCII stand-in for each: frames of - | + =, shades . : % #
};

// The CP437 glyph of a byte as UTF-8; 0x00 is a space, and no byte comes
// out as a control character.
inline std::string_view Cp437Utf8(uint8_t ch) {
  return Cp437ToUtf8(ch);
}
std::string EncodeCellUtf8(uint8_t ch);
// A printable ASCII character (0x20 to 0x7E) standing in for the glyph.
char Cp437Ascii(uint8_t ch);
std::string_view Glyph(uint8_t ch, Glyphs glyphs);

// SGR sequence selecting a PC attribute (empty in ColourMode::kNone).
std::string AttributeSgr(uint8_t attribute, ColourMode mode);

// The screen as text: a line per row without its trailing blanks, trailing
// empty rows dropped, '\n' after each row.
std::string RenderText(const uint8_t* cells, Glyphs glyphs = Glyphs::kUtf8);

// 1-based number of the last row holding anything but blanks; 0 when none.
int LastNonBlankRow(const uint8_t* cells);

class Presenter {
 public:
  // terminalRows: the terminal's height; rows beyond it are left out.
  explicit Presenter(ColourMode mode, Glyphs glyphs = Glyphs::kUtf8,
                     int terminalRows = TextScreen::kRows)
      : mode_(mode), glyphs_(glyphs), terminalRows_(terminalRows < 1 ? 1 : terminalRows) {}

  // Hides the cursor and clears the terminal.
  std::string Begin() const;
  // Appends the bytes that bring the terminal from the last frame to cells:
  // every cell the first time, only changed cells afterwards.
  void Frame(const uint8_t* cells, std::string* out);
  // The final frame, then what Leave appends.
  void Finish(const uint8_t* cells, std::string* out);
  // Attributes reset, the cursor shown and put on the line below the last
  // non-blank row: the terminal as a shell wants it after the screen.
  void Leave(const uint8_t* cells, std::string* out) const;

 private:
  ColourMode mode_;
  Glyphs glyphs_;
  int terminalRows_;
  std::array<uint8_t, TextScreen::kBytes> last_{};
  bool drawn_ = false;
  int pen_ = -1;  // attribute the terminal draws with; -1 unknown
  int row_ = 0;   // where the terminal cursor is (1-based); 0 unknown
  int column_ = 0;
};

}  // namespace pellum::posix
