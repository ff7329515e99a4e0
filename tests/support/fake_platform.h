// A platform for in-process tests of the core that need no files: the
// emulated screen, a queue of keys, and endings that exit the (death-test)
// process with the ending's status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/platform.h"
#include "platform/text_screen.h"

namespace pellum::testing {

// One object answers for all five services, so a test declares one, fills keys, runs the core and
// then looks at screen. Construction and destruction each replace the installed machine, so two of
// these should not overlap in lifetime: the end of either would uninstall the other.
class FakePlatform : public FileService,
                     public KeyboardService,
                     public ScreenService,
                     public MemoryService,
                     public EndingService {
 public:
  // What is installed points back at this object, so it has to outlive every call the core makes.
  FakePlatform() { InstallMachine(AsMachine()); }
  // An empty Machine goes in, so that no pointer to the dead object stays installed.
  virtual ~FakePlatform() { InstallMachine(Machine{}); }
  Machine AsMachine() { return Machine{this, this, this, this, this}; }

  TextScreen& Screen() { return screen; }
  std::deque<int> keys;
  TextScreen screen;

  // The file calls that fail leave their out-parameters untouched, so a caller must look at the
  // status before it reads a handle, count or length.
  Status Open(const char*, Access, Sharing, Disposition, FileHandle*) override { return 38; }
  Status ReadAt(FileHandle, FilePosition, uint8_t*, uint32_t, uint32_t*) override { return 38; }
  Status WriteAt(FileHandle, FilePosition, const uint8_t*, uint32_t) override { return 38; }
  Status Length(FileHandle, FilePosition*) override { return 38; }
  Status Close(FileHandle) override { return 38; }
  Status Delete(const char*) override { return 38; }
  // A search succeeds and finds nothing, which sends a caller down its "no such file" path, not
  // its error path.
  Status FindFirst(const char*, uint8_t, bool* found) override {
    *found = false;
    return kOk;
  }
  const char* FileName(FileHandle) override { return "(file)"; }
  const char* DisplayPath(const char* path) override { return path; }
  const char* DescribeError(Status) override { return "not supported"; }
  bool SlashSeparatesPaths() override { return true; }

  // Never waits. With 65 and 66 queued, three calls return 65, 66 and kNoKey.
  int PollKey() override {
    if (keys.empty()) return kNoKey;
    int key = keys.front();
    keys.pop_front();
    return key;
  }

  VideoMode GetVideoMode() override { return screen.GetVideoMode(); }
  void GetCursor(uint8_t, uint8_t* row, uint8_t* column) override { screen.GetCursor(row, column); }
  uint8_t GetAttributeAtCursor(uint8_t) override { return screen.GetAttributeAtCursor(); }
  uint16_t BiosDataWord(uint16_t offset) override { return screen.BiosDataWord(offset); }
  uint8_t BiosDataByte(uint16_t offset) override { return screen.BiosDataByte(offset); }
  // The segment is ignored: whichever is asked for, the answer is the emulated screen's own cells.
  FarMemory VideoMemory(uint16_t) override {
    return FarMemory(screen.Cells(), static_cast<uint32_t>(TextScreen::kBytes));
  }
  void ConsoleClear() override { screen.ConsoleClear(); }
  void ConsoleGoto(uint8_t row, uint8_t column) override { screen.ConsoleGoto(row, column); }
  void ConsoleColor(uint8_t colour) override { screen.ConsoleColor(colour); }
  void ConsolePrint(const char* text, size_t length) override { screen.ConsolePrint(text, length); }
  void* Allocate(size_t bytes) override { return std::malloc(bytes); }
  void Release(void* block) override { std::free(block); }
  // The size travels with the block; a failed malloc becomes an empty FarMemory.
  FarMemory AllocateFar(uint32_t bytes) override {
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    return block == nullptr ? FarMemory() : FarMemory(block, bytes);
  }
  // Takes the block as AllocateFar returned it, since free needs malloc's own pointer.
  void ReleaseFar(FarMemory block) override { std::free(block.base()); }

  // _Exit runs no static destructors or atexit handlers, so the test process's own teardown is
  // skipped.
  [[noreturn]] void Exit(int status) override { std::_Exit(status); }
  [[noreturn]] void Fatal(const char* message) override {
    std::fprintf(stderr, "pellum: %s\n", message);
    std::_Exit(kExitFatal);
  }
};

}  // namespace pellum::testing
