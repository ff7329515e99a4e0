// Platforms that stand in front of another one: a plain forwarder, and the
// dry run, which lets the core run exactly as it would while nothing reaches
// the disk. The dry run keeps every write, every created file and every
// delete in memory (an overlay of the written byte ranges per file, with the
// length the file would have), so the core sees what a real run would see:
// USERS.SPM growing past its end changes its block size here too. The
// program's own index (HDR.TMP) lives in a private temporary file instead,
// removed at every ending, and an HDR.TMP in the current directory stays as
// it was.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/platform.h"

namespace pellum {

// Forwards every call to the platform behind it; subclasses take what they change.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

  Status Open(const char* path, Access access, Sharing sharing, Disposition disposition,
              FileHandle* handle) override {
    return inner_.Open(path, access, sharing, disposition, handle);
  }
  Status ReadAt(FileHandle handle, int64_t position, uint8_t* buffer, uint32_t count,
                uint32_t* got) override {
    return inner_.ReadAt(handle, position, buffer, count, got);
  }
  Status WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer,
                 uint32_t count) override {
    return inner_.WriteAt(handle, position, buffer, count);
  }
  Status Length(FileHandle handle, int64_t* length) override {
    return inner_.Length(handle, length);
  }
  Status Close(FileHandle handle) override { return inner_.Close(handle); }
  Status Delete(const char* path) override { return inner_.Delete(path); }
  Status FindFirst(const char* pattern, uint8_t attributes, bool* found) override {
    return inner_.FindFirst(pattern, attributes, found);
  }
  const char* FileName(FileHandle handle) override { return inner_.FileName(handle); }
  const char* DisplayPath(const char* path) override { return inner_.DisplayPath(path); }
  const char* DescribeError(Status status) override { return inner_.DescribeError(status); }
  bool SlashSeparatesPaths() override { return inner_.SlashSeparatesPaths(); }

  int PollKey() override { return inner_.PollKey(); }

  VideoMode GetVideoMode() override { return inner_.GetVideoMode(); }
  void GetCursor(uint8_t page, uint8_t* row, uint8_t* column) override {
    inner_.GetCursor(page, row, column);
  }
  uint8_t GetAttributeAtCursor(uint8_t page) override { return inner_.GetAttributeAtCursor(page); }
  uint16_t BiosDataWord(uint16_t offset) override { return inner_.BiosDataWord(offset); }
  uint8_t BiosDataByte(uint16_t offset) override { return inner_.BiosDataByte(offset); }
  uint8_t* VideoMemory(uint16_t segment, uint32_t* size) override {
    return inner_.VideoMemory(segment, size);
  }

  void ConsoleClear() override { inner_.ConsoleClear(); }
  void ConsoleGoto(uint8_t row, uint8_t column) override { inner_.ConsoleGoto(row, column); }
  void ConsoleColor(uint8_t colour) override { inner_.ConsoleColor(colour); }
  void ConsolePrint(const char* text, size_t length) override { inner_.ConsolePrint(text, length); }

  void* Allocate(size_t bytes) override { return inner_.Allocate(bytes); }
  void Release(void* block) override { inner_.Release(block); }

  // A virtual call does not carry [[noreturn]] for the compiler.
  [[noreturn]] void Exit(int status) override {
    inner_.Exit(status);
    __builtin_unreachable();
  }
  [[noreturn]] void Fatal(const char* message) override {
    inner_.Fatal(message);
    __builtin_unreachable();
  }

 protected:
  ~ForwardingPlatform() = default;
  Platform& inner_;
};

class DryRunPlatform final : public ForwardingPlatform {
 public:
  // ownFile is the program's own index as the core names it.
  explicit DryRunPlatform(Platform& inner, std::string ownFile = "HDR.TMP");
  ~DryRunPlatform();
  DryRunPlatform(const DryRunPlatform&) = delete;
  DryRunPlatform& operator=(const DryRunPlatform&) = delete;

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

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

  // The private file that stands for the index; empty until it is first created.
  const std::string& OwnCopyPath() const { return ownCopy_; }
  // Removes the private file (every ending does it; so does the destructor).
  void RemoveOwnCopy();

 private:
  static constexpr int64_t kPageSize = 4096;
  struct Page {
    std::array<uint8_t, kPageSize> bytes{};
    std::bitset<kPageSize> written;
  };
  // What the run has done to one host file, by its resolved host path.
  struct VirtualFile {
    bool created = false;  // missing on disk; exists only here
    int64_t writtenEnd = 0;
    std::unordered_map<int64_t, Page> pages;
  };
  struct OpenFile {
    FileHandle inner = kNoFile;  // kNoFile for a file that exists only here
    VirtualFile* file = nullptr;
    Access access = Access::kReadWrite;
    bool own = false;  // the private index copy: passed straight through
    std::string hostPath;
  };
  enum class OwnState : uint8_t { kAsFound, kAbsent, kPresent };

  bool IsOwn(const char* path) const;
  Status OpenOwn(const char* path, Access access, Sharing sharing, Disposition disposition,
                 FileHandle* handle);
  Status DeleteOwn(const char* path);
  FileHandle FreeVirtualHandle() const;
  OpenFile* Find(FileHandle handle);
  void Overlay(const VirtualFile& file, int64_t position, uint8_t* buffer, uint32_t count) const;

  std::string ownFile_;
  OwnState ownState_ = OwnState::kAsFound;
  std::string ownCopy_;
  std::map<std::string, VirtualFile> files_;  // node-based: OpenFile keeps pointers
  std::map<FileHandle, OpenFile> open_;
};

}  // namespace pellum
