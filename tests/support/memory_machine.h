// A whole machine in memory, for the core's tests and the fuzz targets: DOS files in a map (names
// without case, backslashes and doubled separators as the core forms them),
// a BIOS whose geometry the input chooses, video memory of exactly the size
// it reports, no keys, and endings that jump back to the target instead of
// leaving the process.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text_screen.h"

namespace pellum::testing {

struct Bios {
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t page = 0;
  uint8_t rowsMinusOne = 24;
  uint16_t pageStart = 0;
  uint8_t cursorRow = 0;  // 0-based, as the BIOS reports it
  uint8_t cursorColumn = 0;
  uint8_t attribute = 0x07;
  uint32_t videoBytes = 4000;  // what VideoMemory offers; 0 for none
};

class MemoryMachine final : public FileService,
                            public KeyboardService,
                            public ScreenService,
                            public MemoryService,
                            public EndingService {
 public:
  // Installs itself; the destructor installs nothing in its place.
  explicit MemoryMachine(const Bios& bios = Bios{});
  ~MemoryMachine();
  Machine AsMachine() { return Machine{this, this, this, this, this}; }

  // Files by their DOS name; a name with a trailing separator is a directory.
  void AddDirectory(const std::string& name);
  void PutFile(const std::string& name, const std::string& bytes);
  bool HasFile(const std::string& name) const;
  std::string GetFile(const std::string& name) const;
  // Fails the nth file call (counting every kind), 0 for none.
  void FailCall(uint32_t nth) { failAt_ = nth; }

  uint8_t* Video() { return video_.data(); }
  size_t VideoSize() const { return video_.size(); }

  // Set by an ending; the target jumps back through it.
  std::jmp_buf* ending = nullptr;
  int endStatus = -1;
  std::string fatalMessage;

  Status Open(const char* path, Access access, Sharing sharing, Disposition disposition,
              FileHandle* handle) override;
  Status ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                uint32_t* got) override;
  Status WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                 uint32_t count) override;
  Status Length(FileHandle handle, FilePosition* length) override;
  Status Close(FileHandle handle) override;
  Status Delete(const char* path) override;
  Status FindFirst(const char* pattern, uint8_t attributes, bool* found) override;
  const char* FileName(FileHandle handle) override;
  const char* DisplayPath(const char* path) override { return path; }
  const char* DescribeError(Status) override { return "error"; }
  bool SlashSeparatesPaths() override { return false; }

  int PollKey() override { return kNoKey; }

  VideoMode GetVideoMode() override { return {bios_.mode, bios_.columns, bios_.page}; }
  void GetCursor(uint8_t page, uint8_t* row, uint8_t* column) override;
  uint8_t GetAttributeAtCursor(uint8_t) override { return bios_.attribute; }
  uint16_t BiosDataWord(uint16_t offset) override;
  uint8_t BiosDataByte(uint16_t offset) override;
  FarMemory VideoMemory(uint16_t segment) override;

  void ConsoleClear() override { console_.ConsoleClear(); }
  void ConsoleGoto(uint8_t row, uint8_t column) override { console_.ConsoleGoto(row, column); }
  void ConsoleColor(uint8_t colour) override { console_.ConsoleColor(colour); }
  void ConsolePrint(const char* text, size_t length) override {
    console_.ConsolePrint(text, length);
  }

  void* Allocate(size_t bytes) override;
  void Release(void* block) override;
  FarMemory AllocateFar(uint32_t bytes) override;
  void ReleaseFar(FarMemory block) override;

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

 private:
  struct Handle {
    std::string key;
    Access access;
  };
  static std::string Key(const char* path);
  bool Fails();
  bool DirectoryExists(const std::string& key) const;

  Bios bios_;
  std::vector<uint8_t> video_;
  TextScreen console_;
  std::map<std::string, std::vector<uint8_t>> files_;
  std::set<std::string> directories_;
  std::map<FileHandle, Handle> handles_;
  FileHandle next_ = 5;
  uint32_t calls_ = 0;
  uint32_t failAt_ = 0;
};

}  // namespace pellum::testing
