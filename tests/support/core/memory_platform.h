// A whole machine in memory, for the core's tests and the fuzz targets. Its
// files behave as DOS has them: names without case under drive letters and a
// current directory, the directory search's attributes, read-only files that
// refuse to be written or deleted, fifteen handles, DOS error codes; files
// may be sparse, so that positions beyond 32 bits cost nothing. Failures can
// be injected into any file call, and what the core created, deleted and
// wrote is recorded. Its screen is the emulated 80 x 25 text screen, or a
// BIOS reporting whatever geometry a test or an input chooses; its keys come
// from a queue; its endings leave the process with the ending's status (the
// fatal line on stderr, as the real platforms print it) or jump back to the
// caller. Only the standard library: it builds wherever the core does.
#pragma once

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/text_screen.h"

namespace pellum::testing {

// The machine's Status values: the error codes of INT 21h.
inline constexpr Status kDosFileNotFound = 2;
inline constexpr Status kDosPathNotFound = 3;
inline constexpr Status kDosTooManyOpenFiles = 4;
inline constexpr Status kDosAccessDenied = 5;
inline constexpr Status kDosInvalidHandle = 6;
inline constexpr Status kDosWriteFault = 29;
inline constexpr Status kDosReadFault = 30;
inline constexpr Status kDosGeneralFailure = 31;
inline constexpr Status kDosSharingViolation = 32;
inline constexpr Status kDosDiskFull = 39;
inline constexpr Status kDosFileExists = 80;

// What a BIOS reports, for screens other than the emulated one.
struct Bios {
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t page = 0;
  uint8_t rowsMinusOne = 24;
  uint16_t pageStart = 0;
  uint32_t videoBytes = 4000;  // the video memory offered
  uint8_t cursorRow = 0;       // 0-based, as the BIOS reports it
  uint8_t cursorColumn = 0;
  uint8_t attribute = 0x07;
  bool offersVideo = true;  // false: VideoMemory answers with none whatever its size
};

class MemoryPlatform final : public FileService,
                             public KeyboardService,
                             public ScreenService,
                             public MemoryService,
                             public EndingService {
 public:
  // The file calls, for counting and for failures.
  enum class Call : uint8_t { kOpen, kRead, kWrite, kLength, kClose, kDelete, kSearch };
  static constexpr size_t kCalls = 7;

  struct Failure {
    Call call = Call::kOpen;
    uint32_t nth = 1;  // which call of the kind (on the named file), from 1
    std::string name;  // the file or search pattern, in any spelling; empty: any
    Status error = kDosGeneralFailure;
    bool partial = false;     // a read or write moves the first half of its bytes, then fails
    bool persistent = false;  // the nth call and every later one fail
  };

  static constexpr FileHandle kFirstHandle = 5;
  static constexpr int kHandles = 15;                    // FILES=20, less the five standard devices
  static constexpr uint64_t kLargestFile = 0xFFFFFFFFu;  // what FAT can hold
  static constexpr uint32_t kLargestBlock = uint32_t{64} << 20;  // of memory, at first
  static constexpr uint8_t kVideoSentinel = 0xA5;
  static constexpr size_t kVideoGuard = 4096;

  // The emulated 80 x 25 colour screen: the BIOS, the video memory and the
  // console share its cells.
  MemoryPlatform();
  // A BIOS reporting bios over video memory of bios.videoBytes, followed by
  // guard bytes nothing may write, all of them kVideoSentinel; the console
  // writes to a screen of its own.
  explicit MemoryPlatform(const Bios& bios);
  // Installs itself; the destructor installs nothing in its place.
  ~MemoryPlatform();
  MemoryPlatform(const MemoryPlatform&) = delete;
  MemoryPlatform& operator=(const MemoryPlatform&) = delete;
  Platform AsPlatform() { return Platform{this, this, this, this, this}; }

  // The tree. Names are taken as the core's are: either separator, doubled
  // or not, any case, relative to the current directory unless they start
  // at a drive or a separator. Drives' roots always exist.
  std::string Canonical(std::string_view name) const;  // "C:\BBS\MWORK\USERS.SPM"
  void SetCurrentDirectory(std::string_view name);     // C:\ at first
  // With its parents, in place of any file of the name.
  void AddDirectory(std::string_view name, uint8_t attributes = 0);
  // A file, with its parents, in place of any directory of the name. One
  // that exists keeps its attributes and its open handles, which see the new
  // bytes. PatchFile, SetLength and RefuseAccess make the file when missing.
  void PutFile(std::string_view name, std::string_view bytes);
  void PatchFile(std::string_view name, uint64_t position, std::string_view bytes);
  void SetLength(std::string_view name, uint64_t length);  // new bytes are a hole of zeros
  // Of a file or a directory that exists (kAttrDirectory is the machine's to set).
  void SetAttributes(std::string_view name, uint8_t attributes);
  // Opens of the file in that mode are denied (a read-only file's are anyway).
  void RefuseAccess(std::string_view name, Access access);
  // A file, or a directory with everything in it; open handles keep their file.
  void Remove(std::string_view name);
  bool HasFile(std::string_view name) const;
  bool HasDirectory(std::string_view name) const;
  bool Exists(std::string_view name) const { return HasFile(name) || HasDirectory(name); }
  std::string GetFile(std::string_view name) const;  // empty when missing

  // What the core did, by canonical names: files it created and deleted, in
  // order, and the files it wrote bytes to.
  std::vector<std::string> created;
  std::vector<std::string> deleted;
  std::set<std::string> written;
  uint64_t Calls(Call call) const { return calls_[static_cast<size_t>(call)]; }
  int OpenFiles() const;  // handles the core holds

  // Fails the nth file call, counting every kind, with a general failure; 0 for none.
  void FailCall(uint32_t nth) { failAt_ = nth; }
  void Inject(const Failure& failure);
  void ClearFailures();
  // The largest block Allocate and AllocateFar hand out; 0 for none.
  void LimitNearMemory(size_t bytes) { nearLimit_ = bytes; }
  void LimitFarMemory(uint32_t bytes) { farLimit_ = bytes; }
  // What AllocateFar's blocks may hold together, as DOS has only so much.
  void LimitFarTotal(uint64_t bytes) { farTotal_ = bytes; }
  // Extended memory (XMS on DOS) up to bytes in all; none by default.
  void OfferExtended(uint64_t bytes) { extendedTotal_ = bytes; }
  size_t ExtendedBlocks() const { return extended_.size(); }

  // The console's screen; with the emulated screen the video memory too.
  TextScreen& Console() { return console_; }
  const TextScreen& Console() const { return console_; }
  uint8_t* Video();
  size_t VideoSize() const;
  // Under a reported BIOS: the index of the first byte of video memory or its
  // guard outside [first, last) that is no longer kVideoSentinel, or -1.
  long FirstVideoByteTouchedOutside(size_t first, size_t last) const;
  // What the writer asked the BIOS for.
  uint16_t videoSegmentAsked = 0;
  int cursorPageAsked = -1;

  // Delivered one per PollKey, then kNoKey.
  std::deque<int> keys;
  // StopRequested answers false this many times, then true; -1: never true.
  int64_t stopAfter = -1;
  uint64_t stopQueries = 0;
  // Told at the start of every file call, with the canonical name (the
  // handle's file, or the path), before anything else: a test changes the
  // tree at a chosen moment of a run (another program replacing a file).
  std::function<void(Call call, const std::string& name)> onCall;

  // Unset, an ending leaves the process with its status; set, it jumps back
  // through it. Either way it is recorded first.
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
  const char* DisplayPath(const char* path) override;
  const char* DescribeError(Status status) override;
  bool SlashSeparatesPaths() override { return false; }
  // Whether the handle's file is still the one its name holds (a file put
  // in its place with Remove and PutFile is not).
  Status StillAtName(FileHandle handle, bool* same) override;
  // For the jobs of a test's work service, which run on this thread: a read.
  bool ReadFromAnyThread(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                         uint32_t* got) override {
    return ReadAt(handle, position, buffer, count, got) == kOk;
  }

  int PollKey() override;
  bool StopRequested() override;

  VideoMode GetVideoMode() override;
  void GetCursor(uint8_t page, uint8_t* row, uint8_t* column) override;
  uint8_t GetAttributeAtCursor(uint8_t page) override;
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
  uint16_t AllocateExtended(uint32_t bytes) override;
  void ReleaseExtended(uint16_t handle) override;
  void CopyToExtended(uint16_t handle, uint32_t offset, const void* from, uint32_t bytes) override;
  void CopyFromExtended(uint16_t handle, uint32_t offset, void* to, uint32_t bytes) override;

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

 private:
  // Bytes in pages of kPage; a page never written reads as zeros.
  struct File {
    static constexpr uint64_t kPage = 4096;
    uint64_t length = 0;
    std::map<uint64_t, std::vector<uint8_t>> pages;
    uint8_t attributes = 0;
    uint8_t refused = 0;  // a bit per Access

    void Read(uint64_t position, uint8_t* out, uint64_t count) const;
    void Write(uint64_t position, const uint8_t* in, uint64_t count);
    void Resize(uint64_t newLength);
  };
  // A slot keeps the name of its last file, as DOS's handle table does, so
  // that a message after a failed close can still name it.
  struct Slot {
    std::shared_ptr<File> file;  // null when free
    std::string name;
    Access access = Access::kReadWrite;
  };
  struct Armed {
    Failure failure;
    uint32_t seen = 0;
  };

  static std::string Parent(const std::string& key);
  static std::string Leaf(const std::string& key);
  bool DirectoryExists(const std::string& key) const;
  void AddDirectoryKey(const std::string& key, uint8_t attributes);
  File& FileAt(std::string_view name);  // created with its parents when missing
  Slot* Find(FileHandle handle);
  // Counts the call; the failure that strikes it, or nullptr.
  const Failure* Strikes(Call call, const std::string& name);

  bool emulated_;
  Bios bios_;
  std::vector<uint8_t> video_;  // under a reported BIOS: the memory and its guard
  TextScreen console_;
  std::string cwd_ = "C:\\";
  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<std::string, uint8_t> directories_;  // their attributes
  Slot slots_[kHandles];
  std::string display_;
  std::array<uint64_t, kCalls> calls_{};
  uint64_t allCalls_ = 0;
  uint32_t failAt_ = 0;
  Failure anyCall_;  // what FailCall's call fails with
  std::vector<Armed> armed_;
  size_t nearLimit_ = kLargestBlock;
  uint32_t farLimit_ = kLargestBlock;
  uint64_t farTotal_ = UINT64_MAX;
  uint64_t farInUse_ = 0;
  uint64_t extendedTotal_ = 0;
  uint64_t extendedInUse_ = 0;
  uint16_t lastHandle_ = 0;
  std::map<uint16_t, std::vector<uint8_t>> extended_;
  // The block of handle, with offset + bytes checked to lie within it.
  std::vector<uint8_t>& ExtendedAt(uint16_t handle, uint32_t offset, uint32_t bytes);
};

// Runs body with the machine's endings jumping back here, so that a test can
// look at the files an ending left: the ending's status, or -1 when body
// returned. Whatever body's own frames hold is not destroyed by the jump.
template <typename Body>
int RunUntilEnding(MemoryPlatform& machine, Body&& body) {
  std::jmp_buf ending;
  std::jmp_buf* outer = machine.ending;
  machine.ending = &ending;
  int status = -1;
  if (setjmp(ending) == 0) {
    body();
  } else {
    status = machine.endStatus;
  }
  machine.ending = outer;
  return status;
}

}  // namespace pellum::testing
