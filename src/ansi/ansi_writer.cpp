#include "ansi/ansi_writer.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/text.h"

namespace pellum {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kDefaultColumns = 80;
constexpr uint8_t kDefaultRows = 25;
constexpr uint16_t kBiosPageStart = 0x4E;
constexpr uint16_t kBiosRowsMinusOne = 0x84;

struct SgrRow {
  uint8_t code;
  uint8_t mask;
  uint8_t value;
};

// attribute = (attribute AND mask) OR value. Foreground codes keep intensity,
// background codes keep blink.
constexpr std::array<SgrRow, 22> kSgrTable = {{
    {0, 0x00, 0x07},  {1, 0xFF, 0x08},  {4, 0xF8, 0x01},  {5, 0xFF, 0x80},  {7, 0xF8, 0x70},
    {8, 0x88, 0x00},  {30, 0xF8, 0x00}, {31, 0xF8, 0x04}, {32, 0xF8, 0x02}, {33, 0xF8, 0x06},
    {34, 0xF8, 0x01}, {35, 0xF8, 0x05}, {36, 0xF8, 0x03}, {37, 0xF8, 0x07}, {40, 0x8F, 0x00},
    {41, 0x8F, 0x40}, {42, 0x8F, 0x20}, {43, 0x8F, 0x60}, {44, 0x8F, 0x10}, {45, 0x8F, 0x50},
    {46, 0x8F, 0x30}, {47, 0x8F, 0x70},
}};

// Usable until AnsiInit: nothing is stored while there is no video memory.
AnsiState state = {kColourSegment, 0, kDefaultColumns, kDefaultRows, 1, 1, 1, 1, 0x07, true, 0, {}};
FarMemory cells;          // the video memory, page start not yet added; empty for none
bool monochrome = false;  // mode 7: the attributes as a monochrome adapter shows them

// A monochrome adapter shows a black foreground as black, unless the
// background is white (reverse video): the prompt's dark grey (08h) would
// vanish. Such a cell is stored in normal intensity, its blink kept; a
// colour screen gets every attribute as it is.
uint8_t StoredAttribute() {
  const uint8_t attribute = state.attribute;
  if (!monochrome || (attribute & 0x07) != 0 || (attribute & 0x70) == 0x70) return attribute;
  return static_cast<uint8_t>((attribute & 0x80) | 0x07);
}

uint8_t Clamp(int value, int low, int high) {
  return static_cast<uint8_t>(std::clamp(value, low, high));
}

uint32_t CellOffset(uint8_t row, uint8_t column) {
  return uint32_t{state.pageStart} +
         2 * ((uint32_t{row} - 1) * uint32_t{state.columns} + (uint32_t{column} - 1));
}

void FillBlanks(uint32_t offset, uint32_t count) {
  if (cells.empty()) return;
  cells.FillCells(offset, count, kBlank, StoredAttribute());
}

void ScrollUp() {
  if (cells.empty()) return;
  const uint32_t rowBytes = 2 * uint32_t{state.columns};
  // Lowest address first: the source always lies above the destination.
  cells.Move(state.pageStart, state.pageStart + rowBytes, rowBytes * (uint32_t{state.rows} - 1));
  FillBlanks(CellOffset(state.rows, 1), state.columns);
}

void LineFeed() {
  if (state.row < state.rows) {
    ++state.row;
  } else {
    ScrollUp();
  }
}

void PutCharacter(uint8_t byte) {
  if (!cells.empty()) cells.PutCell(CellOffset(state.row, state.column), byte, StoredAttribute());
  if (state.column < state.columns) {
    ++state.column;
  } else if (state.wrap) {
    // At once, not when the next character arrives.
    state.column = 1;
    LineFeed();
  }
}

void PutPlain(uint8_t byte) {
  switch (byte) {
    case '\r':
      state.column = 1;
      break;
    case '\n':
      LineFeed();
      break;
    case '\b':
      if (state.column > 1) --state.column;
      break;
    case '\t':
      state.column = Clamp((state.column & 0xF8) + 9, 1, state.columns);
      break;
    default:
      PutCharacter(byte);
      break;
  }
}

void ApplySgr(uint8_t code) {
  for (const SgrRow& row : kSgrTable) {
    if (row.code == code) {
      state.attribute = static_cast<uint8_t>((state.attribute & row.mask) | row.value);
      return;
    }
  }
}

bool IsCommand(uint8_t byte) {
  constexpr std::string_view kCommands = "ABCDHfJKsumhlM";
  return FindChar(kCommands, static_cast<char>(byte)) != std::string_view::npos;
}

void Execute(uint8_t command) {
  const uint8_t first = state.params[0];
  const int count = first == 0 ? 1 : first;
  switch (command) {
    case 'A':
      state.row = Clamp(state.row - count, 1, state.rows);
      break;
    case 'B':
      state.row = Clamp(state.row + count, 1, state.rows);
      break;
    case 'C':
      state.column = Clamp(state.column + count, 1, state.columns);
      break;
    case 'D':
      state.column = Clamp(state.column - count, 1, state.columns);
      break;
    case 'H':
    case 'f': {
      state.row = Clamp(count, 1, state.rows);
      const uint8_t second = state.params[1];
      state.column = state.paramCount >= 2 ? Clamp(second == 0 ? 1 : second, 1, state.columns) : 1;
      break;
    }
    case 'J':
      FillBlanks(state.pageStart, uint32_t{state.rows} * state.columns);
      state.row = 1;
      state.column = 1;
      break;
    case 'K':
      FillBlanks(CellOffset(state.row, state.column), uint32_t{state.columns} - state.column + 1);
      break;
    case 's':
      state.savedRow = state.row;
      state.savedColumn = state.column;
      break;
    case 'u':
      state.row = state.savedRow;
      state.column = state.savedColumn;
      break;
    case 'm':
      for (uint8_t i = 0; i < state.paramCount; ++i) ApplySgr(state.params[i]);
      break;
    case 'h':
      if (first == 7) state.wrap = true;
      break;
    case 'l':
      if (first == 7) state.wrap = false;
      break;
    default:  // 'M': accepted, does nothing
      break;
  }
}

enum class Parse : uint8_t { kText, kSequence };

// Fits the page into the memory the platform offers, whatever the BIOS said:
// fewer rows where the page runs past the end, page 0 where not one row fits
// after the page start, fewer columns where not one row fits at all. Without
// memory a 1 x 1 screen remains on which nothing is stored.
void FitPage(uint32_t size) {
  uint32_t rowBytes = 2u * state.columns;
  if (size < rowBytes) {
    state.columns = static_cast<uint8_t>(size / 2);
    rowBytes = 2u * state.columns;
  }
  if (state.columns == 0) {
    cells = FarMemory();
    state.columns = 1;
    state.rows = 1;
    state.pageStart = 0;
    return;
  }
  if (state.pageStart > size || size - state.pageStart < rowBytes) state.pageStart = 0;
  const uint32_t fitting = (size - state.pageStart) / rowBytes;
  if (fitting < state.rows) state.rows = static_cast<uint8_t>(fitting);
}

}  // namespace

void AnsiInit() {
  ScreenService& sys = Screen();
  const VideoMode video = sys.GetVideoMode();
  // A BIOS reporting no columns would leave nothing to address; 80 is the PC's text width.
  state.columns = video.columns == 0 ? kDefaultColumns : video.columns;

  const uint8_t rowsMinusOne = sys.BiosDataByte(kBiosRowsMinusOne);
  // Older adapters leave the byte at 0; 255 would need a 256th row the field cannot hold.
  state.rows =
      rowsMinusOne == 0 ? kDefaultRows : static_cast<uint8_t>(std::min(rowsMinusOne + 1, 255));
  state.pageStart = sys.BiosDataWord(kBiosPageStart);
  monochrome = video.mode == kMonoMode;
  state.videoSegment = TextVideoSegment(video.mode);

  cells = sys.VideoMemory(state.videoSegment);
  FitPage(cells.empty() ? 0 : cells.size());

  uint8_t biosRow = 0;
  uint8_t biosColumn = 0;
  sys.GetCursor(video.page, &biosRow, &biosColumn);
  // A cursor the BIOS places off the (fitted) screen is brought to its edge.
  state.row = Clamp(biosRow + 1, 1, state.rows);
  state.column = Clamp(biosColumn + 1, 1, state.columns);
  state.savedRow = state.row;
  state.savedColumn = state.column;
  state.attribute = sys.GetAttributeAtCursor(video.page);
  state.wrap = true;
  state.paramCount = 0;
  state.params.fill(0);
}

void AnsiDisplay(std::string_view text) {
  const size_t length = text.size();
  Parse parse = Parse::kText;
  size_t mark = 0;  // just after the ESC: where an abandoned sequence is shown from
  size_t i = 0;
  for (;;) {
    if (i == length) {
      if (parse == Parse::kText) return;
      // The text ended inside a sequence: show it from the "[" on.
      parse = Parse::kText;
      i = mark;
      continue;
    }
    const auto byte = static_cast<uint8_t>(text[i]);
    if (parse == Parse::kText) {
      if (byte != kEsc) {
        PutPlain(byte);
        ++i;
        continue;
      }
      if (i + 1 == length) return;  // a final ESC is dropped
      mark = i + 1;
      if (text[mark] == '[') {
        parse = Parse::kSequence;
        state.paramCount = 1;
        state.params[0] = 0;
        i = mark + 1;
      } else {
        i = mark;  // ESC dropped; the next byte is ordinary input
      }
      continue;
    }

    // In a sequence.
    bool abandon = false;
    if (byte >= '0' && byte <= '9') {
      uint8_t& current = state.params[state.paramCount - 1];
      current = static_cast<uint8_t>((current * 10 + (byte - '0')) % 256);
    } else if (byte == ';') {
      if (state.paramCount < kAnsiMaxParams) {
        state.params[state.paramCount] = 0;
        ++state.paramCount;
      } else {
        abandon = true;
      }
    } else if (byte == '=' || byte == '?') {
      // Skipped wherever they stand.
    } else if (IsCommand(byte)) {
      Execute(byte);
      parse = Parse::kText;
    } else {
      abandon = true;
    }
    if (abandon) {
      parse = Parse::kText;
      i = mark;
    } else {
      ++i;
    }
  }
}

const AnsiState& GetAnsiState() {
  return state;
}

}  // namespace pellum
