// The POSIX platform: DOS file services over POSIX files (with DOS names
// resolved case-insensitively), the keyboard from a terminal in raw mode or
// from any other standard input byte by byte, the emulated text screen, and
// its presentation on a terminal or as text at the end.
//
// Only generic POSIX code belongs in this directory.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix/dos_files.h"
#include "platform/text_screen.h"

namespace pellum {

struct PosixOptions {
  // Where the 4000 screen bytes go at every ending; empty for none.
  std::string dumpScreenPath{};  // braces: designated initializers may leave it out quietly
  // Keyboard source; -1 for none (no key ever waits).
  int keyboardFd = 0;
  // Where the screen is presented (live when it is a terminal, as text at the
  // end otherwise); -1 for nowhere.
  int screenFd = 1;
  // Where the fatal line goes.
  int errorFd = 2;
};

class PosixPlatform final : public Platform {
 public:
  explicit PosixPlatform(PosixOptions options);
  ~PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  // Takes over the terminal (raw, no echo), installs the signal handlers and
  // the presenter. Every ending undoes it; so does the destructor.
  void Start();

  TextScreen& Screen() { return screen_; }

  Status Open(const char* path, Access access, Sharing sharing, Disposition disposition,
              FileHandle* handle) override;
  Status ReadAt(FileHandle handle, int64_t position, uint8_t* buffer, uint32_t count,
                uint32_t* got) override;
  Status WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer,
                 uint32_t count) override;
  Status Length(FileHandle handle, int64_t* length) override;
  Status Close(FileHandle handle) override;
  Status Delete(const char* path) override;
  Status FindFirst(const char* pattern, uint8_t attributes, bool* found) override;
  const char* FileName(FileHandle handle) override;
  const char* DisplayPath(const char* path) override;
  const char* DescribeError(Status status) override;
  bool SlashSeparatesPaths() override { return true; }

  int PollKey() override;

  VideoMode GetVideoMode() override { return screen_.GetVideoMode(); }
  void GetCursor(uint8_t page, uint8_t* row, uint8_t* column) override;
  uint8_t GetAttributeAtCursor(uint8_t page) override;
  uint16_t BiosDataWord(uint16_t offset) override { return screen_.BiosDataWord(offset); }
  uint8_t BiosDataByte(uint16_t offset) override { return screen_.BiosDataByte(offset); }
  uint8_t* VideoMemory(uint16_t segment, uint32_t* size) override;

  void ConsoleClear() override;
  void ConsoleGoto(uint8_t row, uint8_t column) override;
  void ConsoleColor(uint8_t colour) override;
  void ConsolePrint(const char* text, size_t length) override;

  void* Allocate(size_t bytes) override;
  void Release(void* block) override;

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

 private:
  struct Impl;
  void DrawIfDue();  // a frame when the tick says one is due
  void StopTimer();
  void RestoreTerminal();  // the keyboard's mode and flags as found
  [[noreturn]] void End(int status, const char* message);

  Impl* impl_;
  TextScreen screen_;
  PosixOptions options_;
};

// Resolves a core-formed DOS path to a host path: backslashes become '/',
// empty components are dropped, and each component that does not exist with
// its exact name is matched case-insensitively in its directory (the exact
// name first, then a single case-insensitive match; a name that matches
// nothing stays as given). Several case-insensitive matches are an error,
// kStatusAmbiguousName, whose text ("several names match: a, A") is returned
// through *ambiguity.
Status ResolveDosPath(const char* path, std::string* hostPath, std::string* ambiguity);

}  // namespace pellum
