#include "platform/dos/dos_platform.h"

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"

extern "C" {
// handlers.S: in the code segment.
extern char DosBreakHandler[];
extern char DosCriticalHandler[];
extern char dosBreakRequested[];
}

namespace pellum::dos {
namespace {

constexpr int kBiosNoKey = 0x0000;  // what the BIOS puts in the ring for Ctrl-Break
constexpr int kBiosCtrlC = 0x2E03;  // Ctrl-C: scan code 2Eh, character 3
constexpr uint8_t kExtendedPrefix = 0xE0;

uint16_t CodeOffset(const char* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

void SetVector(uint8_t vector, const char* handler) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x2500 | vector);
  r.ds = CodeSegment();
  r.dx = CodeOffset(handler);
  Int21(r);
}

constinit DosPlatform platform;

// The modes the panel is drawn in: 80 columns of text, in colour or grey (2,
// 3; with the 25, 43 or 50 rows the BIOS reports) or on a monochrome adapter
// (7). Bit 7 of the mode byte only says the last mode set kept the screen.
bool DrawsThePanel(const VideoMode& mode) {
  const uint8_t number = static_cast<uint8_t>(mode.mode & 0x7F);
  return mode.columns == 80 && (number == 2 || number == 3 || number == 7);
}

// "video mode N is not ...": the refusal of any other mode, with the cure.
const char* OtherModeLine(uint8_t mode) {
  static char line[] =
      "video mode ### is not an 80-column text mode: type MODE CO80 and run it again";
  constexpr size_t kDigits = 11;  // where "###" stands
  char digits[3];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + mode % 10);
    mode = static_cast<uint8_t>(mode / 10);
  } while (mode != 0);
  size_t out = kDigits;
  while (count > 0) line[out++] = digits[--count];
  // The rest moves up over what the number did not fill.
  size_t from = kDigits + 3;
  while ((line[out++] = line[from++]) != '\0') {
  }
  return line;
}

// INT 16h function 01h, is a key waiting (ZF clear when one is)? Asked
// before every user: no register block, and only ESP and EBP kept whole, as
// the BIOS only ever sets SP and BP.
bool KeyWaiting() {
  uint32_t ax = 0x0100;
  bool none = false;
  asm volatile(
      "pushl %%ebp\n\t"
      "int $0x16\n\t"
      "movzwl %%sp, %%esp\n\t"
      "popl %%ebp"
      : "+a"(ax), "=@ccz"(none)
      :
      : "ebx", "ecx", "edx", "esi", "edi", "memory");
  return !none;
}

}  // namespace

DosPlatform& TheDosPlatform() {
  return platform;
}

void DosPlatform::Start() {
  files_.SetEndings(this);
  SetVector(0x23, DosBreakHandler);
  SetVector(0x24, DosCriticalHandler);

  VideoMode mode = GetVideoMode();
  page_ = mode.page;
  columns_ = mode.columns;
  uint8_t lastRow = BiosDataByte(0x84);
  rows_ = lastRow == 0 ? 25 : static_cast<uint8_t>(lastRow + 1);
  pageStart_ = BiosDataWord(0x4E);
  video_ = VideoMemory(TextVideoSegment(mode.mode));
  uint8_t row = 0;
  uint8_t column = 0;
  GetCursor(page_, &row, &column);
  ConsoleGoto(static_cast<uint8_t>(row + 1), static_cast<uint8_t>(column + 1));
  // Before anything is read or written. Refused rather than switched to
  // 80 x 25 and back: setting the mode again at the end clears the screen,
  // and the sysop would never see how the run ended.
  if (!DrawsThePanel(mode)) Fatal(OtherModeLine(static_cast<uint8_t>(mode.mode & 0x7F)));
}

Platform DosPlatform::AsPlatform() {
  return Platform{&files_, this, this, this, this};
}

int DosPlatform::PollKey() {
  if (PeekByte(CodeSegment(), CodeOffset(dosBreakRequested)) != 0) return kKeyTerminate;
  if (!KeyWaiting()) return kNoKey;
  Registers r;
  r.ax = 0x0000;  // take it: scan code in AH, character in AL
  Int16(r);
  const int key = r.ax;
  if (key == kBiosNoKey || key == kBiosCtrlC) return kKeyTerminate;
  // An arrow or function key comes as character 0 (or E0h) with its scan code.
  if (r.al() == 0 || r.al() == kExtendedPrefix) return kKeyExtended;
  return r.al();
}

VideoMode DosPlatform::GetVideoMode() {
  Registers r;
  r.ax = 0x0F00;  // AL mode, AH columns, BH active page
  Int10(r);
  return {r.al(), r.ah(), static_cast<uint8_t>(r.bx >> 8)};
}

void DosPlatform::GetCursor(uint8_t page, uint8_t* row, uint8_t* column) {
  Registers r;
  r.ax = 0x0300;
  r.bx = static_cast<uint16_t>(page << 8);
  Int10(r);
  *row = static_cast<uint8_t>(r.dx >> 8);
  *column = static_cast<uint8_t>(r.dx);
}

uint8_t DosPlatform::GetAttributeAtCursor(uint8_t page) {
  Registers r;
  r.ax = 0x0800;  // AH attribute, AL character
  r.bx = static_cast<uint16_t>(page << 8);
  Int10(r);
  return r.ah();
}

uint16_t DosPlatform::BiosDataWord(uint16_t offset) {
  return PeekWord(kBiosData, offset);
}

uint8_t DosPlatform::BiosDataByte(uint16_t offset) {
  return PeekByte(kBiosData, offset);
}

FarMemory DosPlatform::VideoMemory(uint16_t segment) {
  // Both text segments hold 32 KB on a colour adapter; a page lies within.
  if (!IsTextVideoSegment(segment)) return FarMemory();
  return FarMemory(segment, 0x8000);
}

uint32_t DosPlatform::CellOffset(uint8_t row, uint8_t column) const {
  return pageStart_ + 2u * ((row - 1u) * columns_ + (column - 1u));
}

void DosPlatform::PlaceBiosCursor(uint8_t row, uint8_t column) {
  // Only this program moves the cursor while it runs: where it already is,
  // the BIOS call would change nothing.
  if (row == biosRow_ && column == biosColumn_) return;
  biosRow_ = row;
  biosColumn_ = column;
  Registers r;
  r.ax = 0x0200;
  r.bx = static_cast<uint16_t>(page_ << 8);
  r.dx = static_cast<uint16_t>((row - 1) << 8 | (column - 1));
  Int10(r);
}

void DosPlatform::ConsoleClear() {
  video_.FillCells(CellOffset(1, 1), uint32_t{columns_} * rows_, ' ', kBlank);
  row_ = 1;
  column_ = 1;
  PlaceBiosCursor(row_, column_);
}

void DosPlatform::ConsoleGoto(uint8_t row, uint8_t column) {
  row_ = row < 1 ? 1 : (row > rows_ ? rows_ : row);
  column_ = column < 1 ? 1 : (column > columns_ ? columns_ : column);
}

void DosPlatform::ScrollUp() {
  const uint32_t rowBytes = 2u * columns_;
  video_.Move(CellOffset(1, 1), CellOffset(2, 1), rowBytes * (rows_ - 1u));
  video_.FillCells(CellOffset(rows_, 1), columns_, ' ', kBlank);
}

void DosPlatform::ConsolePrint(const char* text, size_t length) {
  if (capturing_ && prints_++ == 0 && length <= sizeof printed_) {
    printRow_ = row_;
    printColumn_ = column_;
    printLength_ = static_cast<uint8_t>(length);
    for (size_t i = 0; i < length; ++i) printed_[i] = text[i];
  }
  uint8_t row = row_;
  uint8_t column = column_;
  size_t i = 0;
  while (i < length) {
    const char byte = text[i];
    if (byte == '\r') {
      column = 1;
      ++i;
    } else if (byte == '\n') {
      if (row < rows_) {
        ++row;
      } else {
        ScrollUp();
      }
      ++i;
    } else {
      // The characters up to the next line end or the end of the row, in one go.
      const size_t room = static_cast<size_t>(columns_ - column + 1);
      const size_t limit = length - i < room ? length - i : room;
      size_t run = 1;
      while (run < limit && text[i + run] != '\r' && text[i + run] != '\n') ++run;
      video_.PutCells(CellOffset(row, column), text + i, static_cast<uint32_t>(run), colour_);
      i += run;
      if (run < room) {
        column = static_cast<uint8_t>(column + run);
      } else {
        // The last column written: the line ends at once.
        column = 1;
        if (row < rows_) {
          ++row;
        } else {
          ScrollUp();
        }
      }
    }
  }
  row_ = row;
  column_ = column;
  PlaceBiosCursor(row_, column_);
}

[[gnu::cold]] bool DosPlatform::NoteCounter(uint8_t row, uint8_t column, int32_t value) {
  if (prints_ != 1 || printRow_ != row || printColumn_ != column || row >= rows_ ||
      printLength_ < 3 || value < 0) {
    return false;
  }
  const uint8_t width = static_cast<uint8_t>(printLength_ - 2);
  if (printed_[width] != '\r' || printed_[width + 1] != '\n' || column + width - 1 > columns_) {
    return false;
  }
  bool digits = false;
  for (uint8_t i = 0; i < width; ++i) {
    const char c = printed_[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c != ' ' || digits) {
      return false;
    }
    counter_.cells[2 * i] = static_cast<uint8_t>(c);
    counter_.cells[2 * i + 1] = colour_;
  }
  if (!digits) return false;
  counter_.at = CellOffset(row, column);
  counter_.row = row;
  counter_.column = column;
  counter_.width = width;
  counter_.value = value;
  return true;
}

void DosPlatform::ShowCounterLater(uint8_t row, uint8_t column, int32_t value,
                                   void (*show)(uint8_t row, uint8_t column, int32_t value)) {
  Counter& c = counter_;
  if (c.valid && row == c.row && column == c.column && value == c.value + 1 &&
      c.cells[1] == colour_ && video_.Equal(c.at, c.cells, 2u * c.width)) {
    // The decimal text one more, as show() would write it: carries to the
    // left; a field whose digits would outgrow it is left to show().
    uint8_t* cell = c.cells + 2 * c.width;
    while (cell != c.cells && cell[-2] == '9') {
      cell -= 2;
      *cell = '0';
    }
    if (cell != c.cells) {
      cell -= 2;
      *cell = *cell == ' ' ? '1' : static_cast<uint8_t>(*cell + 1);
      const auto from = static_cast<uint32_t>(cell - c.cells);
      video_.Write(c.at + from, cell, 2u * c.width - from);
      c.value = value;
      // Where show()'s line end leaves the cursor.
      row_ = static_cast<uint8_t>(row + 1);
      column_ = 1;
      if (row_ != biosRow_ || biosColumn_ != 1) PlaceBiosCursor(row_, column_);
      return;
    }
  }
  capturing_ = true;
  prints_ = 0;
  show(row, column, value);
  capturing_ = false;
  c.valid = NoteCounter(row, column, value);
}

FarMemory DosPlatform::AllocateFar(uint32_t bytes) {
  DosBlock block = DosAllocate(bytes);
  // The name table saves more than the read-ahead: its memory goes first.
  if (block.segment == 0 && files_.ReleaseBuffers()) {
    block = DosAllocate(bytes);
    if (block.segment == 0) files_.AllowBuffers();
  }
  if (block.segment == 0) return FarMemory();
  return FarMemory(block.segment, block.size);
}

void DosPlatform::ReleaseFar(FarMemory block) {
  if (block.empty()) return;
  DosFree({block.segment(), block.size()});
  files_.AllowBuffers();
}

void DosPlatform::CopyToExtended(uint16_t handle, uint32_t offset, const void* from,
                                 uint32_t bytes) {
  if (!xms_.ToExtended(handle, offset, from, bytes)) Fatal("extended memory (XMS) refused a copy");
}

void DosPlatform::CopyFromExtended(uint16_t handle, uint32_t offset, void* to, uint32_t bytes) {
  if (!xms_.FromExtended(handle, offset, to, bytes)) Fatal("extended memory (XMS) refused a copy");
}

void DosPlatform::CursorBelowScreen() {
  uint8_t last = 0;
  for (uint8_t row = rows_; row >= 1 && last == 0; --row) {
    for (uint8_t column = 1; column <= columns_; ++column) {
      const uint8_t c = video_.Get(CellOffset(row, column));
      if (c != ' ' && c != 0) {
        last = row;
        break;
      }
    }
  }
  PlaceBiosCursor(last < rows_ ? static_cast<uint8_t>(last + 1) : rows_, 1);
}

void DosPlatform::Exit(int status) {
  files_.Flush();  // HDR.TMP whole, whatever ended the run
  xms_.FreeAll();  // XMS blocks outlive the program
  CursorBelowScreen();
  DosExit(status);
}

void DosPlatform::Fatal(const char* message) {
  // What waits is written, quietly: this message is the one that counts.
  files_.SetEndings(nullptr);
  files_.Flush();
  xms_.FreeAll();
  CursorBelowScreen();
  DosFatal(message, columns_);
}

}  // namespace pellum::dos
