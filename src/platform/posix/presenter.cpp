/*
 * Turns PC text cells, each a character byte and an attribute byte, into terminal output or plain
 * text. For a live screen, Begin clears the terminal, Frame compares the cells with the copy of
 * what it last sent and appends only the differences, and Finish draws the last state and hands
 * the cursor back. Frame also tracks pen and cursor, so that colour and cursor sequences go out
 * only when needed. RenderText reads the same cells without colours or state.
 */
#include "platform/posix/presenter.h"

#include <cstring>

namespace pellum::posix {
namespace {

// The ASCII stand-ins, 16 bytes a line from 0x00; 0x20 to 0x7E stand for
// themselves.
constexpr char kAsciiLow[] = " oo*****#oo*****><|!PS-|^v><L-^v";
constexpr char kAsciiHigh[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--//!<>"
    ".:%|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFOOd8fen"
    "=+><||/~o..vn2# ";
static_assert(sizeof kAsciiLow == 32 + 1 && sizeof kAsciiHigh == 128 + 1);

struct AsciiTable {
  std::array<char, 256> bytes{};
  constexpr AsciiTable() {
    for (size_t i = 0; i < 256; ++i) {
      if (i < 0x20) {
        bytes[i] = kAsciiLow[i];
      } else if (i < 0x7F) {
        bytes[i] = static_cast<char>(i);
      } else if (i == 0x7F) {
        bytes[i] = '^';  // the house
      } else {
        bytes[i] = kAsciiHigh[i - 0x80];
      }
    }
  }
};
constexpr AsciiTable kAscii;

constexpr std::array<Rgb, 16> kVga = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// PC colour bits are blue, green, red from bit 0; ANSI's are red, green, blue.
int AnsiColour(uint8_t pc) {
  // Blue and red swap places, green stays: PC 4 (red) gives 1, PC 6 (brown) gives 2 | 1 = 3, ANSI
  // yellow.
  return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

void AppendNumber(std::string* out, int value) {
  out->append(std::to_string(value));
}

void AppendRgb(std::string* out, Rgb c) {
  AppendNumber(out, c.red);
  out->push_back(';');
  AppendNumber(out, c.green);
  out->push_back(';');
  AppendNumber(out, c.blue);
}

void AppendCursor(std::string* out, int row, int column) {
  out->append("\x1b[");
  AppendNumber(out, row);
  out->push_back(';');
  AppendNumber(out, column);
  out->push_back('H');
}

bool IsBlank(uint8_t ch) {
  return ch == ' ' || ch == 0x00;
}

}  // namespace

ColourMode ChooseColourMode(const char* noColor, const char* colorTerm) {
  if (noColor != nullptr && noColor[0] != '\0') return ColourMode::kNone;
  if (colorTerm != nullptr &&
      (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0)) {
    return ColourMode::kTrueColour;
  }
  return ColourMode::kAnsi16;
}

Rgb VgaColour(uint8_t index) {
  return kVga[index & 0x0F];
}

std::string EncodeCellUtf8(uint8_t ch) {
  return std::string(Cp437Utf8(ch));
}

char Cp437Ascii(uint8_t ch) {
  return kAscii.bytes[ch];
}

std::string_view Glyph(uint8_t ch, Glyphs glyphs) {
  // The view points into static storage, so it outlives the call; no NUL follows the character.
  if (glyphs == Glyphs::kAscii) return {&kAscii.bytes[ch], 1};
  return Cp437Utf8(ch);
}

std::string AttributeSgr(uint8_t attribute, ColourMode mode) {
  auto foreground = static_cast<uint8_t>(attribute & 0x0F);
  // Three bits only, since bit 7 is blink: backgrounds come from the first eight colours.
  auto background = static_cast<uint8_t>((attribute >> 4) & 0x07);
  bool blink = (attribute & 0x80) != 0;
  std::string out;
  switch (mode) {
    case ColourMode::kNone:
      return out;
    case ColourMode::kTrueColour:
      out = "\x1b[0;38;2;";
      AppendRgb(&out, VgaColour(foreground));
      out.append(";48;2;");
      AppendRgb(&out, VgaColour(background));
      break;
    case ColourMode::kAnsi16:
      // The leading 0 resets everything, so that a blink from the previous attribute does not
      // linger. Attribute 0x1E, yellow on blue, becomes 0;93;44.
      out = "\x1b[0;";
      AppendNumber(&out, ((foreground & 0x08) != 0 ? 90 : 30) + AnsiColour(foreground & 0x07));
      out.push_back(';');
      AppendNumber(&out, 40 + AnsiColour(background));
      break;
  }
  if (blink) out.append(";5");
  out.push_back('m');
  return out;
}

int LastNonBlankRow(const uint8_t* cells) {
  for (int row = TextScreen::kRows; row >= 1; --row) {
    const uint8_t* line = cells + 2 * (row - 1) * TextScreen::kColumns;
    for (int column = 0; column < TextScreen::kColumns; ++column) {
      // Only the character byte counts: a row of spaces on a coloured background is blank.
      if (!IsBlank(line[2 * column])) return row;
    }
  }
  return 0;
}

std::string RenderText(const uint8_t* cells, Glyphs glyphs) {
  std::string out;
  // Blank rows above the last used one stay as bare newlines; a wholly blank screen gives an empty
  // string.
  int rows = LastNonBlankRow(cells);
  for (int row = 0; row < rows; ++row) {
    const uint8_t* line = cells + 2 * row * TextScreen::kColumns;
    int width = TextScreen::kColumns;
    while (width > 0 && IsBlank(line[2 * (width - 1)])) --width;
    for (int column = 0; column < width; ++column) out.append(Glyph(line[2 * column], glyphs));
    out.push_back('\n');
  }
  return out;
}

std::string Presenter::Begin() const {
  return "\x1b[?25l\x1b[H\x1b[2J";
}

void Presenter::Frame(const uint8_t* cells, std::string* out) {
  const int rows = terminalRows_ < TextScreen::kRows ? terminalRows_ : TextScreen::kRows;
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      size_t at = 2 * (static_cast<size_t>(row - 1) * TextScreen::kColumns +
                       static_cast<size_t>(column - 1));
      uint8_t ch = cells[at];
      uint8_t attribute = cells[at + 1];
      // Without drawn_, a cell of 0x00 with attribute 0 would match the zeroed last_ and be left
      // out of the first frame.
      if (drawn_ && last_[at] == ch && last_[at + 1] == attribute) continue;
      // A glyph moves the cursor one column on, so a run of changed cells needs one placement; a
      // skipped cell breaks the run.
      if (row != row_ || column != column_) AppendCursor(out, row, column);
      if (attribute != pen_ && mode_ != ColourMode::kNone) {
        out->append(AttributeSgr(attribute, mode_));
        pen_ = attribute;
      }
      out->append(Glyph(ch, glyphs_));
      last_[at] = ch;
      last_[at + 1] = attribute;
      row_ = row;
      // After the last column terminals differ (pending wrap): place the cursor anew.
      column_ = column < TextScreen::kColumns ? column + 1 : 0;
    }
  }
  drawn_ = true;
}

void Presenter::Finish(const uint8_t* cells, std::string* out) {
  Frame(cells, out);
  Leave(cells, out);
  // Leave has reset the colours and moved the cursor, so a later Frame must set both again.
  pen_ = -1;
  row_ = column_ = 0;
}

void Presenter::Leave(const uint8_t* cells, std::string* out) const {
  if (mode_ != ColourMode::kNone) out->append("\x1b[0m");
  out->append("\x1b[?25h");
  // With row 18 the last used, a 25-row terminal gets the cursor on row 19; an 18-row one gets it
  // on row 18 and scrolls one line.
  int below = LastNonBlankRow(cells) + 1;
  if (below <= terminalRows_) {
    AppendCursor(out, below, 1);
  } else {
    AppendCursor(out, terminalRows_, 1);
    out->append("\r\n");  // scrolls, so that what follows stands below the screen
  }
}

}  // namespace pellum::posix
