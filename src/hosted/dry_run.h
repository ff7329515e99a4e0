// The dry run: files and endings in front of the real ones, so that the core
// runs exactly as it would while nothing reaches the disk. The dry run keeps
// every write, every created file and every delete in memory (an overlay of the written byte ranges
// per file, with the length the file would have), so the core sees what a real run would see:
// USERS.SPM growing past its end changes its block size here too. The
// program's own index (HDR.TMP) lives in a private temporary file instead,
// removed at every ending (in TMPDIR, or the system's temporary directory),
// and an HDR.TMP in the current directory stays as it was.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/platform.h"
#include "records/bbs_tree.h"

namespace pellum {

class DryRun final : public FileService, public EndingService {
 public:
  // ownFile is the program's own index as the core names it.
  explicit DryRun(const Platform& below, std::string ownFile = std::string(kIndexFileName));
  ~DryRun();
  DryRun(const DryRun&) = delete;
  DryRun& operator=(const DryRun&) = delete;

  // below with its files and endings replaced by this.
  Platform InFrontOf(const Platform& below);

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
  const char* DisplayPath(const char* path) override { return innerFiles_.DisplayPath(path); }
  const char* DescribeError(Status status) override { return innerFiles_.DescribeError(status); }
  bool SlashSeparatesPaths() override { return innerFiles_.SlashSeparatesPaths(); }
  // WriteIfUnchanged stays the default: the read sees the overlay, the write goes to it.
  Status StillAtName(FileHandle handle, bool* same) override;

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

  // The private file that stands for the index; empty until it is first created.
  const std::string& OwnCopyPath() const { return ownCopy_; }
  // Closes and removes the private file (every ending does it; so does the
  // destructor).
  void RemoveOwnCopy() noexcept;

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

  Status OpenUnguarded(const char* path, Access access, Sharing sharing, Disposition disposition,
                       FileHandle* handle);
  Status WriteAtUnguarded(FileHandle handle, FilePosition position, const uint8_t* buffer,
                          uint32_t count);
  Status DeleteUnguarded(const char* path);
  Status FindFirstUnguarded(const char* pattern, uint8_t attributes, bool* found);
  Status Resolve(const char* path, std::string* hostPath, std::string* ambiguity);
  bool IsOwn(const char* path) const;
  Status OpenOwn(const char* path, Access access, Sharing sharing, Disposition disposition,
                 FileHandle* handle);
  Status DeleteOwn(const char* path);
  FileHandle FreeVirtualHandle() const;
  OpenFile* Find(FileHandle handle);
  void Overlay(const VirtualFile& file, int64_t position, uint8_t* buffer, uint32_t count) const;

  FileService& innerFiles_;
  EndingService& innerEndings_;
  std::string ownFile_;
  OwnState ownState_ = OwnState::kAsFound;
  std::string ownCopy_;
  std::map<std::string, VirtualFile> files_;  // node-based: OpenFile keeps pointers
  std::map<FileHandle, OpenFile> open_;
  std::unordered_map<std::string, std::string> resolved_;  // DOS path to host path
};

}  // namespace pellum
