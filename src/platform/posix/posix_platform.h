// The POSIX platform: DOS file services over POSIX files (with DOS names
// resolved case-insensitively), the keyboard from a terminal in raw mode or
// from any other standard input byte by byte, the emulated text screen, and
// its presentation: live on a terminal, a one-line progress on standard
// error, or as text at the end (terminal.h says which when); job control
// (stop, continue, resize) and the signals that would end the process with
// the terminal left raw.
//
// Only generic POSIX code belongs in this directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/dos_files.h"
#include "platform/text_screen.h"

namespace pellum {

struct PosixOptions {
  // Where the 4000 screen bytes go at every ending; empty for none.
  std::string dumpScreenPath{};  // braces: designated initializers may leave it out quietly
  // Keyboard source; -1 for none (no key ever waits). A terminal is read
  // only while the screen or the progress line is drawn on it.
  int keyboardFd = 0;
  // Where the screen is presented (live on a terminal that suits, as text at
  // the end otherwise); -1 for nowhere.
  int screenFd = 1;
  // Where the fatal line goes, and the progress line when the screen is not
  // drawn live.
  int errorFd = 2;
  // Standard output when it carries the change report while the screen goes
  // elsewhere; -1 when it does not.
  int reportFd = -1;
  // The progress line's text in at most the given columns (it is cut to them
  // otherwise), asked for at most once a frame; empty for none (yet). Unset:
  // no progress line.
  std::function<std::string(unsigned columns)> progress{};
};

// The keyboard, the screen, memory and the endings; the files are DosFiles'.
class PosixPlatform final : public KeyboardService,
                            public ScreenService,
                            public MemoryService,
                            public EndingService {
 public:
  explicit PosixPlatform(PosixOptions options);
  ~PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  // Installs the signal handlers, takes the terminal as terminal.h allows
  // (raw, no echo; the panel or the progress line), starts the frame tick.
  // Every ending undoes it; so does the destructor.
  void Start();

  TextScreen& Text() { return screen_; }
  DosFiles& FileSystem();
  // All five facilities, to install.
  Machine AsMachine();

  int PollKey() override;

  VideoMode GetVideoMode() override { return screen_.GetVideoMode(); }
  void GetCursor(uint8_t page, uint8_t* row, uint8_t* column) override;
  uint8_t GetAttributeAtCursor(uint8_t page) override;
  uint16_t BiosDataWord(uint16_t offset) override { return screen_.BiosDataWord(offset); }
  uint8_t BiosDataByte(uint16_t offset) override { return screen_.BiosDataByte(offset); }
  FarMemory VideoMemory(uint16_t segment) override;

  void ConsoleClear() override;
  void ConsoleGoto(uint8_t row, uint8_t column) override;
  void ConsoleColor(uint8_t colour) override;
  void ConsolePrint(const char* text, size_t length) override;

  void* Allocate(size_t bytes) override;
  void Release(void* block) override;
  FarMemory AllocateFar(uint32_t bytes) override;
  void ReleaseFar(FarMemory block) override;

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

 private:
  struct Impl;
  void DrawIfDue();  // a frame when the tick says one is due
  // The terminals looked at again; what they allow now put in force, the
  // live screen drawn whole when redraw (after a stop or a resize) or new.
  void Replan(bool redraw);
  void WriteScreen(const std::string& bytes);
  void DrawProgress();
  void ClearProgress();
  void TakeKeys();
  void ReleaseKeys();
  // The last frame, or the progress line cleared and (with text) the screen as text.
  void ShowFinalScreen(bool text);
  void StopTimer();
  void RestoreTerminal();  // the keyboard's mode and flags as found
  [[noreturn]] void End(int status, const char* message);

  Impl* impl_;
  TextScreen screen_;
  PosixOptions options_;
};

}  // namespace pellum
