// A platform that passes everything to the one below it and makes a chosen
// call of one file operation fail the way a real system does: an error
// before anything happened, a transfer that moved part of its bytes and then
// failed, or a file that stays unusable from that call on. It counts every
// call of each operation, so that a run can be repeated with each call failed
// in turn, and can tell an observer of every file call as it happens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace pellum::testing {

enum class FileOp : uint8_t { kOpen, kCreate, kRead, kWrite, kLength, kClose, kDelete, kSearch };
inline constexpr size_t kFileOps = 8;

// The word the fatal line uses for the operation ("cannot measure X: ...").
const char* FatalWord(FileOp op);
const char* FileOpName(FileOp op);

enum class FaultKind : uint8_t {
  kFail,        // fails with the error, having done nothing
  kPartial,     // a read or write moves the first part of its bytes, then fails
  kPersistent,  // this call and every later call of the operation on that file fail
};

struct Fault {
  FileOp op = FileOp::kOpen;
  uint64_t nth = 0;  // which call of op, from 1; 0 = none
  Status error = 0;
  FaultKind kind = FaultKind::kFail;
};

// One file call as the observer sees it, after it returned.
struct FileCall {
  FileOp op;
  std::string name;  // the name the fatal line would use
  FileHandle handle;
  int64_t position;
  const uint8_t* bytes;  // what was read or written (count bytes), else nullptr
  uint32_t count;
  Status status;
  bool faulted;
  int64_t startNs;  // CLOCK_MONOTONIC around the call
  int64_t endNs;
};

// In front of the files and the endings of the machine below.
class FaultPlatform final : public FileService, public EndingService {
 public:
  explicit FaultPlatform(const Platform& below) : below_(*below.files), endings_(*below.endings) {}
  // below with its files and endings replaced by this.
  Platform InFrontOf(const Platform& below) {
    Platform machine = below;
    machine.files = this;
    machine.endings = this;
    return machine;
  }

  void Arm(const Fault& fault) { fault_ = fault; }
  uint64_t Calls(FileOp op) const { return calls_[static_cast<size_t>(op)]; }
  const std::array<uint64_t, kFileOps>& AllCalls() const { return calls_; }
  // Whether the armed fault has struck, and on which file.
  bool Struck() const { return struck_; }
  const std::string& StruckName() const { return struckName_; }

  // Told of every file call; and of the ending, before it is passed on.
  std::function<void(const FileCall&)> onCall;
  std::function<void(int status, const char* message)> onEnd;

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
  const char* FileName(FileHandle handle) override { return below_.FileName(handle); }
  const char* DisplayPath(const char* path) override { return below_.DisplayPath(path); }
  const char* DescribeError(Status status) override { return below_.DescribeError(status); }
  bool SlashSeparatesPaths() override { return below_.SlashSeparatesPaths(); }
  // WriteIfUnchanged stays the default, a read and a write through the
  // calls above, so that a fault can strike either.
  Status StillAtName(FileHandle handle, bool* same) override {
    return below_.StillAtName(handle, same);
  }

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

 private:
  // Counts the call; true when it is to fail (and with which kind).
  bool Strikes(FileOp op, const std::string& name);
  void Tell(FileOp op, const std::string& name, FileHandle handle, int64_t position,
            const uint8_t* bytes, uint32_t count, Status status, bool faulted, int64_t start);

  FileService& below_;
  EndingService& endings_;
  Fault fault_{};
  std::array<uint64_t, kFileOps> calls_{};
  bool struck_ = false;
  std::string struckName_;
};

int64_t MonotonicNs();

}  // namespace pellum::testing
