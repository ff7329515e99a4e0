// What the POSIX and the Windows platforms do alike: the BIOS text screen
// and the console are the emulated TextScreen (its video memory at either
// text segment), every console call is followed by a frame when one is due,
// memory comes from the C library, and both endings go through one End.
// Port (the platform itself) gives DrawIfDue() and End(status, message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/text_screen.h"

namespace pellum {

template <class Port>
class HostedPlatform : public KeyboardService,
                       public ScreenService,
                       public MemoryService,
                       public EndingService {
 public:
  TextScreen& Text() { return screen_; }

  VideoMode GetVideoMode() override { return screen_.GetVideoMode(); }
  void GetCursor(uint8_t /*page*/, uint8_t* row, uint8_t* column) override {
    SettleCounter();
    screen_.GetCursor(row, column);
  }
  uint8_t GetAttributeAtCursor(uint8_t /*page*/) override {
    SettleCounter();
    return screen_.GetAttributeAtCursor();
  }
  uint16_t BiosDataWord(uint16_t offset) override { return screen_.BiosDataWord(offset); }
  uint8_t BiosDataByte(uint16_t offset) override { return screen_.BiosDataByte(offset); }
  FarMemory VideoMemory(uint16_t segment) override {
    SettleCounter();
    if (!IsTextVideoSegment(segment)) return FarMemory();
    return FarMemory(screen_.Cells(), static_cast<uint32_t>(TextScreen::kBytes));
  }

  void ConsoleClear() override {
    SettleCounter();
    screen_.ConsoleClear();
    Self().DrawIfDue();
  }
  void ConsoleGoto(uint8_t row, uint8_t column) override {
    SettleCounter();
    screen_.ConsoleGoto(row, column);
    Self().DrawIfDue();
  }
  void ConsoleColor(uint8_t colour) override {
    SettleCounter();
    screen_.ConsoleColor(colour);
    Self().DrawIfDue();
  }
  void ConsolePrint(const char* text, size_t length) override {
    SettleCounter();
    screen_.ConsolePrint(text, length);
    Self().DrawIfDue();
  }
  // Kept when the port lets counters wait; then shown at the next look.
  void ShowCounterLater(uint8_t row, uint8_t column, int32_t value,
                        void (*show)(uint8_t, uint8_t, int32_t)) override {
    if (!countersWait_) {
      show(row, column, value);
      return;
    }
    counter_ = Counter{row, column, value, show};
    Self().DrawIfDue();
  }

  void* Allocate(size_t bytes) override { return std::malloc(bytes); }
  void Release(void* block) override { std::free(block); }
  FarMemory AllocateFar(uint32_t bytes) override {
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    return block == nullptr ? FarMemory() : FarMemory(block, bytes);
  }
  void ReleaseFar(FarMemory block) override { std::free(block.base()); }

  [[noreturn]] void Exit(int status) override {
    SettleCounter();
    Self().End(status, nullptr);
  }
  [[noreturn]] void Fatal(const char* message) override {
    SettleCounter();
    Self().End(kExitFatal, message);
  }

 protected:
  HostedPlatform() = default;
  ~HostedPlatform() = default;

  // The counter kept, shown now: due before the port looks at the screen
  // (a frame, the final screen, the dump).
  void SettleCounter() {
    if (counter_.show == nullptr) return;
    const Counter counter = counter_;
    counter_.show = nullptr;
    counter.show(counter.row, counter.column, counter.value);
  }
  // The port draws the screen only now and then: a counter may wait for it.
  void LetCountersWait() { countersWait_ = true; }

  TextScreen screen_;

 private:
  struct Counter {
    uint8_t row = 0;
    uint8_t column = 0;
    int32_t value = 0;
    void (*show)(uint8_t, uint8_t, int32_t) = nullptr;  // none kept
  };
  Counter counter_;
  bool countersWait_ = false;
  Port& Self() { return static_cast<Port&>(*this); }
};

}  // namespace pellum
