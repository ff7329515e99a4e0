#include "platform/posix/presenter.h"

#include <cstring>

namespace pellum {
namespace {

// Code page 437 as Unicode; the control range has its graphic glyphs, and
// 0x00 stands as a space.
constexpr std::array<uint16_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Every glyph encoded once: at most 3 UTF-8 bytes (all code points are below U+10000).
struct Utf8Table {
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<uint8_t, 256> length{};
  constexpr Utf8Table() {
    for (size_t i = 0; i < 256; ++i) {
      uint16_t cp = kCp437[i];
      auto& b = bytes[i];
      if (cp < 0x80) {
        b[0] = static_cast<char>(cp);
        length[i] = 1;
      } else if (cp < 0x800) {
        b[0] = static_cast<char>(0xC0 | (cp >> 6));
        b[1] = static_cast<char>(0x80 | (cp & 0x3F));
        length[i] = 2;
      } else {
        b[0] = static_cast<char>(0xE0 | (cp >> 12));
        b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (cp & 0x3F));
        length[i] = 3;
      }
    }
  }
};
constexpr Utf8Table kUtf8;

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

std::string_view Cp437Utf8(uint8_t ch) {
  return {kUtf8.bytes[ch].data(), kUtf8.length[ch]};
}

std::string EncodeCellUtf8(uint8_t ch) {
  return std::string(Cp437Utf8(ch));
}

std::string AttributeSgr(uint8_t attribute, ColourMode mode) {
  auto foreground = static_cast<uint8_t>(attribute & 0x0F);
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
      if (!IsBlank(line[2 * column])) return row;
    }
  }
  return 0;
}

std::string RenderText(const uint8_t* cells) {
  std::string out;
  int rows = LastNonBlankRow(cells);
  for (int row = 0; row < rows; ++row) {
    const uint8_t* line = cells + 2 * row * TextScreen::kColumns;
    int width = TextScreen::kColumns;
    while (width > 0 && IsBlank(line[2 * (width - 1)])) --width;
    for (int column = 0; column < width; ++column) out.append(Cp437Utf8(line[2 * column]));
    out.push_back('\n');
  }
  return out;
}

std::string Presenter::Begin() const {
  return "\x1b[?25l\x1b[H\x1b[2J";
}

void Presenter::Frame(const uint8_t* cells, std::string* out) {
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    for (int column = 1; column <= TextScreen::kColumns; ++column) {
      size_t at = 2 * (static_cast<size_t>(row - 1) * TextScreen::kColumns +
                       static_cast<size_t>(column - 1));
      uint8_t ch = cells[at];
      uint8_t attribute = cells[at + 1];
      if (drawn_ && last_[at] == ch && last_[at + 1] == attribute) continue;
      if (row != row_ || column != column_) AppendCursor(out, row, column);
      if (attribute != pen_ && mode_ != ColourMode::kNone) {
        out->append(AttributeSgr(attribute, mode_));
        pen_ = attribute;
      }
      out->append(Cp437Utf8(ch));
      last_[at] = ch;
      last_[at + 1] = attribute;
      row_ = row;
      // After the last column terminals differ (pending wrap): place the cursor anew.
      column_ = column < TextScreen::kColumns ? column + 1 : 0;
    }
  }
  drawn_ = true;
}

void Presenter::Finish(const uint8_t* cells, int terminalRows, std::string* out) {
  Frame(cells, out);
  if (mode_ != ColourMode::kNone) out->append("\x1b[0m");
  pen_ = -1;
  out->append("\x1b[?25h");
  int below = LastNonBlankRow(cells) + 1;
  if (below <= terminalRows) {
    AppendCursor(out, below, 1);
  } else {
    AppendCursor(out, terminalRows, 1);
    out->append("\r\n");  // scrolls, so that what follows stands below the screen
  }
  row_ = column_ = 0;
}

}  // namespace pellum
