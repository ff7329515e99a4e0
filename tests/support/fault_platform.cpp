/*
 * Sits between the core and another file service, makes a chosen call fail, and reports each file
 * call to an observer. The file methods share one path: take the file's name from the service
 * below, note the time, let Strikes count the call and decide, then forward it or answer with the
 * fault's error, and hand the outcome to Tell. Strikes keeps the state they share, a counter per
 * operation and the name of the file that was struck. Endings are announced to their own observer
 * and then passed on.
 */
#include "support/fault_platform.h"

#include <time.h>

#include <algorithm>

namespace pellum::testing {

namespace {

// Indexed by FileOp: the operation's name, and the word the fatal line uses
// for it where that differs ("cannot measure X").
constexpr const char* kOpNames[kFileOps] = {"open",   "create", "read",   "write",
                                            "length", "close",  "delete", "search"};

}  // namespace

const char* FatalWord(FileOp op) {
  return op == FileOp::kLength ? "measure" : FileOpName(op);
}

// A value beyond the table gives "?" and does not index past its end.
const char* FileOpName(FileOp op) {
  auto i = static_cast<size_t>(op);
  return i < kFileOps ? kOpNames[i] : "?";
}

// Nanoseconds on a clock that setting the time of day does not move, so two readings can be
// subtracted. The seconds are widened before the multiplication, which would overflow 32 bits from
// the third second on.
int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Call it exactly once per file call, since asking also counts. The nth call is counted over all
// files, but a persistent fault then stays with the file it hit: with nth 3 on writes, if the
// third write goes to A, later writes to A fail while a fourth to B goes through.
bool FaultPlatform::Strikes(FileOp op, const std::string& name) {
  // Counted before the early return, so the counters advance even when no fault is set.
  uint64_t n = ++calls_[static_cast<size_t>(op)];
  if (fault_.nth == 0 || fault_.op != op) return false;
  if (n == fault_.nth) {
    struck_ = true;
    struckName_ = name;
    return true;
  }
  return fault_.kind == FaultKind::kPersistent && struck_ && name == struckName_;
}

// Call it last: the end time is read here, so the span from start covers the operation. Without an
// observer it does nothing.
void FaultPlatform::Tell(FileOp op, const std::string& name, FileHandle handle,
                         FilePosition position, const uint8_t* bytes, uint32_t count, Status status,
                         bool faulted, int64_t start) {
  if (!onCall) return;
  onCall(FileCall{op, name, handle, position, bytes, count, status, faulted, start, MonotonicNs()});
}

Status FaultPlatform::Open(const char* path, Access access, Sharing sharing,
                           Disposition disposition, FileHandle* handle) {
  // Only an exclusive create counts as kCreate; any other disposition counts as kOpen, and a fault
  // on one does not touch the other.
  FileOp op = disposition == Disposition::kCreateExclusive ? FileOp::kCreate : FileOp::kOpen;
  std::string name = below_.DisplayPath(path);
  int64_t start = MonotonicNs();
  Status status = kOk;
  bool faulted = Strikes(op, name);
  // A struck open never reaches the service below, so no file is created and no handle is left to
  // close.
  if (faulted) {
    *handle = kNoFile;
    status = fault_.error;
  } else {
    status = below_.Open(path, access, sharing, disposition, handle);
  }
  Tell(op, name, *handle, 0, nullptr, 0, status, faulted, start);
  return status;
}

Status FaultPlatform::ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer,
                             uint32_t count, uint32_t* got) {
  std::string name = below_.FileName(handle);
  int64_t start = MonotonicNs();
  bool faulted = Strikes(FileOp::kRead, name);
  Status status = kOk;
  // The read really happens, then the count is cut. Asked for 512 bytes with 512 there, the caller
  // gets 256; with only 100 there it gets 100, as that is already below half. The buffer may hold
  // more bytes than *got admits.
  if (faulted && fault_.kind == FaultKind::kPartial) {
    below_.ReadAt(handle, position, buffer, count, got);
    *got = std::min(*got, count / 2);
    status = fault_.error;
  } else if (faulted) {
    *got = 0;
    status = fault_.error;
  } else {
    status = below_.ReadAt(handle, position, buffer, count, got);
  }
  // A failed read is reported with a count of 0, even a partial one that delivered bytes.
  Tell(FileOp::kRead, name, handle, position, buffer, status == kOk ? *got : 0, status, faulted,
       start);
  return status;
}

Status FaultPlatform::WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                              uint32_t count) {
  std::string name = below_.FileName(handle);
  int64_t start = MonotonicNs();
  bool faulted = Strikes(FileOp::kWrite, name);
  Status status = kOk;
  if (faulted && fault_.kind == FaultKind::kPartial) {
    // The first half reaches the file; what would have extended it is cut
    // back by the platform, so only the part inside the old length stays.
    FilePosition length = 0;
    // The comparison also keeps the unsigned subtraction from wrapping. In a file of 1000 bytes,
    // 400 bytes at 900 give min(100, 200), so 100 are written; at 1000 or beyond nothing is.
    if (below_.Length(handle, &length) == kOk && length > position) {
      FilePosition inside = std::min<FilePosition>(length - position, count / 2);
      if (inside > 0) below_.WriteAt(handle, position, buffer, static_cast<uint32_t>(inside));
    }
    status = fault_.error;
  } else if (faulted) {
    status = fault_.error;
  } else {
    status = below_.WriteAt(handle, position, buffer, count);
  }
  // Unlike a read, a write is reported with the count asked for, whatever its status.
  Tell(FileOp::kWrite, name, handle, position, buffer, count, status, faulted, start);
  return status;
}

Status FaultPlatform::Length(FileHandle handle, FilePosition* length) {
  std::string name = below_.FileName(handle);
  int64_t start = MonotonicNs();
  bool faulted = Strikes(FileOp::kLength, name);
  Status status = faulted ? fault_.error : below_.Length(handle, length);
  if (faulted) *length = 0;
  Tell(FileOp::kLength, name, handle, 0, nullptr, 0, status, faulted, start);
  return status;
}

Status FaultPlatform::Close(FileHandle handle) {
  // Asked for before the close, while the handle still belongs to the file.
  std::string name = below_.FileName(handle);
  int64_t start = MonotonicNs();
  bool faulted = Strikes(FileOp::kClose, name);
  // A failed close still lets the descriptor go, as close(2) does.
  Status status = below_.Close(handle);
  if (faulted) status = fault_.error;
  Tell(FileOp::kClose, name, handle, 0, nullptr, 0, status, faulted, start);
  return status;
}

Status FaultPlatform::Delete(const char* path) {
  std::string name = below_.DisplayPath(path);
  int64_t start = MonotonicNs();
  bool faulted = Strikes(FileOp::kDelete, name);
  // A struck delete is not forwarded, so the file is still there afterwards.
  Status status = faulted ? fault_.error : below_.Delete(path);
  Tell(FileOp::kDelete, name, kNoFile, 0, nullptr, 0, status, faulted, start);
  return status;
}

Status FaultPlatform::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
  std::string name = below_.DisplayPath(pattern);
  int64_t start = MonotonicNs();
  bool faulted = Strikes(FileOp::kSearch, name);
  Status status = kOk;
  // The error status is what tells this from a search that worked and found nothing, which also
  // leaves *found false.
  if (faulted) {
    *found = false;
    status = fault_.error;
  } else {
    status = below_.FindFirst(pattern, attributes, found);
  }
  Tell(FileOp::kSearch, name, kNoFile, 0, nullptr, 0, status, faulted, start);
  return status;
}

// The observer runs first because the ending does not come back. A null message marks a plain
// exit; Fatal passes its text and kExitFatal.
void FaultPlatform::Exit(int status) {
  if (onEnd) onEnd(status, nullptr);
  endings_.Exit(status);
  __builtin_unreachable();  // a virtual call does not carry [[noreturn]] for the compiler
}

void FaultPlatform::Fatal(const char* message) {
  if (onEnd) onEnd(kExitFatal, message);
  endings_.Fatal(message);
  __builtin_unreachable();
}

}  // namespace pellum::testing
