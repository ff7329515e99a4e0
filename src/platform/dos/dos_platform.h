// The DOS platform: the keyboard through INT 16h, the BIOS video facilities and
// text memory (INT 10h, the BIOS data area, far stores at B000 or B800), the
// console with a cursor of its own in the same memory, memory blocks from
// DOS, and the endings through INT 21h function 4Ch.
#pragma once

#include <cstdint>

#include "platform/dos/dos_files.h"
#include "platform/dos/xms.h"
#include "platform/platform.h"

namespace pellum::dos {

class DosPlatform final : public KeyboardService,
                          public ScreenService,
                          public MemoryService,
                          public EndingService {
 public:
  constexpr DosPlatform() = default;

  // Installs the break and critical-error handlers and takes the screen's
  // geometry for the console. Once, before the run.
  void Start();
  // All five facilities, to install.
  Platform AsPlatform();

  int PollKey() override;

  VideoMode GetVideoMode() override;
  void GetCursor(uint8_t page, uint8_t* row, uint8_t* column) override;
  uint8_t GetAttributeAtCursor(uint8_t page) override;
  uint16_t BiosDataWord(uint16_t offset) override;
  uint8_t BiosDataByte(uint16_t offset) override;
  FarMemory VideoMemory(uint16_t segment) override;

  void ConsoleClear() override;
  void ConsoleGoto(uint8_t row, uint8_t column) override;
  void ConsoleColor(uint8_t colour) override { colour_ = static_cast<uint8_t>(colour & 0x0F); }
  void ConsolePrint(const char* text, size_t length) override;
  // Shown at once, as video memory is always on view: a value one more than
  // the one shown last in the same field, which still holds what was
  // written there, is incremented in place, the rest shown by show().
  void ShowCounterLater(uint8_t row, uint8_t column, int32_t value,
                        void (*show)(uint8_t row, uint8_t column, int32_t value)) override;

  // Near memory cannot grow past the data segment: there is none to give.
  void* Allocate(size_t) override { return nullptr; }
  void Release(void*) override {}
  FarMemory AllocateFar(uint32_t bytes) override;
  void ReleaseFar(FarMemory block) override;
  uint16_t AllocateExtended(uint32_t bytes) override { return xms_.Allocate(bytes); }
  void ReleaseExtended(uint16_t handle) override { xms_.Free(handle); }
  void CopyToExtended(uint16_t handle, uint32_t offset, const void* from, uint32_t bytes) override;
  void CopyFromExtended(uint16_t handle, uint32_t offset, void* to, uint32_t bytes) override;

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

 private:
  static constexpr uint8_t kBlank = 0x07;

  uint32_t CellOffset(uint8_t row, uint8_t column) const;  // 1-based
  // The rows move up by one and the last becomes blank: a line feed on the last row.
  void ScrollUp();
  void PlaceBiosCursor(uint8_t row, uint8_t column);  // 1-based
  // The BIOS cursor to the start of the row under the last one that holds
  // anything, so that what DOS prints next does not cover the run's screen.
  void CursorBelowScreen();
  // The cells of the counter's field after show() wrote value there; false
  // when its print was not one field of blanks and digits on a row that the
  // line end after it leaves without scrolling.
  bool NoteCounter(uint8_t row, uint8_t column, int32_t value);

  DosFiles files_;
  Xms xms_;
  FarMemory video_;
  uint16_t pageStart_ = 0;
  uint8_t page_ = 0;
  uint8_t columns_ = 80;
  uint8_t rows_ = 25;
  uint8_t row_ = 1;
  uint8_t column_ = 1;
  uint8_t colour_ = kBlank;
  // Where PlaceBiosCursor last put the BIOS cursor; 0: not yet.
  uint8_t biosRow_ = 0;
  uint8_t biosColumn_ = 0;
  // The counter's field as last written by show(), and the print that
  // show() made, caught while capturing_.
  static constexpr uint8_t kCounterRoom = 16;
  struct Counter {
    bool valid = false;
    uint8_t row = 0;
    uint8_t column = 0;
    uint8_t width = 0;
    uint32_t at = 0;  // the field's first cell in video memory
    int32_t value = 0;
    uint8_t cells[2 * kCounterRoom] = {};  // character, attribute
  };
  Counter counter_;
  bool capturing_ = false;
  uint8_t prints_ = 0;  // while capturing_
  uint8_t printRow_ = 0;
  uint8_t printColumn_ = 0;
  uint8_t printLength_ = 0;
  char printed_[kCounterRoom + 2] = {};
};

// The platform of this program.
DosPlatform& TheDosPlatform();

}  // namespace pellum::dos
