#include "platform/dos/dos_files.h"

#include <initializer_list>

#include "dos/runtime/dos.h"
#include "platform/cut_back.h"

namespace pellum::dos {
namespace {

constexpr Status kFileNotFound = 2;
constexpr Status kPathNotFound = 3;
constexpr Status kTooManyOpenFiles = 4;
constexpr Status kInvalidHandle = 6;
constexpr Status kNoMoreFiles = 18;
constexpr Status kFileExists = 0x50;

// The largest piece one 3Fh or 40h is given.
constexpr uint32_t kPiece = 0xFE00;
// What a DTA holds of a directory search, which find-first leaves there and
// the next find-next of whoever set it needs.
constexpr uint16_t kDtaBytes = 44;

uint16_t Near(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

Status Failed(const Registers& r) {
  return r.Carry() ? Status{r.ax} : kOk;
}

uint8_t ModeByte(Access access, Sharing sharing) {
  uint8_t mode = access == Access::kReadOnly ? 0 : access == Access::kWriteOnly ? 1 : 2;
  if (sharing == Sharing::kDenyNone) mode |= 0x40;
  return mode;
}

Status OpenWithMode(const char* path, uint8_t mode, FileHandle* handle) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x3D00 | mode);
  r.dx = Near(path);
  Int21(r);
  if (r.Carry()) return r.ax;
  *handle = static_cast<FileHandle>(r.ax);
  return kOk;
}

// Function 5Bh: a new file, opened read/write in compatibility mode; fails
// when a file (or directory) already has the name.
Status CreateNew(const char* path, FileHandle* handle) {
  Registers r;
  r.ax = 0x5B00;
  r.cx = 0;  // ordinary file
  r.dx = Near(path);
  Int21(r);
  if (r.Carry()) return r.ax;
  *handle = static_cast<FileHandle>(r.ax);
  return kOk;
}

void CloseHandle(FileHandle handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = static_cast<uint16_t>(handle);
  Int21(r);
}

// IOCTL 4400h: bit 7 of the device word is set for a character device (CON, NUL, ...).
bool IsDevice(FileHandle handle) {
  Registers r;
  r.ax = 0x4400;
  r.bx = static_cast<uint16_t>(handle);
  Int21(r);
  return !r.Carry() && (r.dx & 0x80) != 0;
}

// Function 42h from the start; the new position in DX:AX.
Status SeekTo(FileHandle handle, uint8_t origin, FilePosition position, FilePosition* result) {
  Registers r;
  auto at = static_cast<uint32_t>(position);
  r.ax = static_cast<uint16_t>(0x4200 | origin);
  r.bx = static_cast<uint16_t>(handle);
  r.cx = static_cast<uint16_t>(at >> 16);
  r.dx = static_cast<uint16_t>(at);
  Int21(r);
  if (r.Carry()) return r.ax;
  if (result != nullptr) {
    *result = static_cast<FilePosition>(uint32_t{r.dx} << 16 | r.ax);
  }
  return kOk;
}

// Function 42h to position from the start, then kFunction (3Fh or 40h) for
// count bytes at segment:offset, in one piece of asm: a register block and a
// call of Interrupt for each would cost a small transfer more than DOS does.
// *done: the bytes moved. Every register but ESP and EBP is given up, and
// those two come back whole: code outside ours only ever sets SP and BP.
template <uint8_t kFunction>
[[gnu::noinline]] Status SeekAndTransfer(FileHandle handle, FilePosition position, uint16_t segment,
                                         uint16_t offset, uint16_t count, uint16_t* done) {
  const auto at = static_cast<uint32_t>(position);
  uint32_t ax = 0;
  uint32_t bx = static_cast<uint16_t>(handle);
  uint32_t cx = at >> 16;
  uint32_t dx = at & 0xFFFF;
  uint32_t si = uint32_t{segment} << 16 | offset;  // no memory operand: DS changes below
  uint32_t di = count;
  bool carry = false;
  asm volatile(
      "pushl %%ebp\n\t"
      "movw $0x4200, %%ax\n\t"
      "int $0x21\n\t"
      "movzwl %%sp, %%esp\n\t"
      "jc 1f\n\t"
      "movb %[function], %%ah\n\t"
      "movw %%di, %%cx\n\t"
      "movw %%si, %%dx\n\t"
      "shrl $16, %%esi\n\t"
      "pushw %%ds\n\t"
      "movw %%si, %%ds\n\t"
      "int $0x21\n\t"
      "movzwl %%sp, %%esp\n\t"
      "popw %%ds\n"
      "1:\n\t"
      "popl %%ebp\n\t"
      "cld"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), "=@ccc"(carry)
      : [function] "i"(kFunction)
      : "memory");
  if (carry) return static_cast<Status>(ax & 0xFFFF);
  *done = static_cast<uint16_t>(ax);
  return kOk;
}

// The file's length, by function 42h from its end; out of line, as every
// write that may extend a file asks it twice when it fails.
[[gnu::noinline]] Status LengthOf(FileHandle handle, FilePosition* length) {
  return SeekTo(handle, 2, 0, length);
}

// Function 40h with CX = 0 cuts the file at the current position: used only
// to take back what a failed write added, never for an empty transfer.
void CutAt(FileHandle handle, FilePosition length) {
  if (SeekTo(handle, 0, length, nullptr) != kOk) return;
  Registers r;
  r.ax = 0x4000;
  r.bx = static_cast<uint16_t>(handle);
  r.cx = 0;
  Int21(r);
}

void CopyText(char* to, size_t capacity, const char* from) {
  size_t n = 0;
  while (from[n] != '\0' && n < capacity) {
    to[n] = from[n];
    ++n;
  }
  to[n] = '\0';
}

}  // namespace

Status DosFiles::Open(const char* path, Access access, Sharing sharing, Disposition disposition,
                      FileHandle* handle) {
  *handle = kNoFile;
  const uint8_t mode = ModeByte(access, sharing);
  FileHandle opened = kNoFile;
  Status status = kOk;
  bool created = false;
  if (disposition == Disposition::kCreateExclusive) {
    status = CreateNew(path, &opened);
    created = status == kOk;
  } else {
    status = OpenWithMode(path, mode, &opened);
    if (status == kFileNotFound && disposition == Disposition::kCreateIfMissing) {
      status = CreateNew(path, &opened);
      created = status == kOk;
      // Made by someone else meanwhile: it is there to open now.
      if (status == kFileExists) status = OpenWithMode(path, mode, &opened);
    }
  }
  if (status != kOk) return status;
  // 5Bh opens read/write in compatibility mode; any other mode is a second open.
  if (created && mode != ModeByte(Access::kReadWrite, Sharing::kCompatibility)) {
    CloseHandle(opened);
    status = OpenWithMode(path, mode, &opened);
    if (status != kOk) return status;
  }
  if (IsDevice(opened)) {
    CloseHandle(opened);
    return kDosNotAFile;
  }
  if (opened < 0 || opened >= kSlots) {
    CloseHandle(opened);
    return kTooManyOpenFiles;
  }
  ForgetAhead(opened);
  Slot* slot = &slots_[opened];
  slot->open = true;
  slot->readAhead = access != Access::kWriteOnly && (disposition == Disposition::kOpenExisting ||
                                                     sharing == Sharing::kCompatibility);
  slot->writeBehind = access != Access::kReadOnly && sharing == Sharing::kCompatibility;
  slot->knownLength = created ? 0 : -1;
  slot->readEnd = 0;
  CopyText(slot->name, kMaxPath, DisplayPath(path));
  *handle = opened;
  return kOk;
}

FarMemory DosFiles::TakeBuffer() {
  if (buffersRefused_) return FarMemory();
  DosBlock block = DosAllocate(kBufferBytes);
  if (block.segment == 0) block = DosAllocate(kSmallBufferBytes);
  if (block.segment == 0) {
    buffersRefused_ = true;
    return FarMemory();
  }
  return FarMemory(block.segment, block.size);
}

bool DosFiles::ReleaseBuffers() {
  Flush();
  readAhead_.handle = kNoFile;
  readAhead_.length = 0;
  buffersRefused_ = true;
  bool had = false;
  for (FarMemory* buffer : {&readAhead_.bytes, &behind_}) {
    if (buffer->empty()) continue;
    DosFree({buffer->segment(), buffer->size()});
    *buffer = FarMemory();
    had = true;
  }
  return had;
}

bool DosFiles::FillAhead(FileHandle handle, FilePosition position, Status* status) {
  if (readAhead_.bytes.empty()) readAhead_.bytes = TakeBuffer();
  if (readAhead_.bytes.empty()) return false;
  readAhead_.handle = kNoFile;
  readAhead_.length = 0;
  if (position < 0) {
    *status = kDosBadPosition;
    return true;
  }
  uint16_t done = 0;
  *status = SeekAndTransfer<0x3F>(handle, position, readAhead_.bytes.segment(), 0,
                                  static_cast<uint16_t>(readAhead_.bytes.size()), &done);
  if (*status != kOk) return true;
  readAhead_.handle = handle;
  readAhead_.start = position;
  readAhead_.length = done;
  return true;
}

Status DosFiles::ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                        uint32_t* got) {
  // Bytes the read-ahead holds, first and in few steps: most reads of the
  // header files are. Only an open file that no one writes has a read-ahead,
  // and a write of the program's own file forgets it before it waits.
  if (ReadHeld(handle, position, buffer, count)) {
    *got = count;
    return kOk;
  }
  *got = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return kInvalidHandle;
  if (position < 0 || count > static_cast<uint32_t>(INT32_MAX - position)) return kDosBadPosition;
  FlushBehind(handle);
  // Not held (ReadHeld said so above): filled from position when the reads
  // go through the file. Asked only of a file that may be read ahead: the
  // entries' and the users' files, read a record here and there, never are.
  if (slot->readAhead && count <= kSmallBufferBytes) {
    const FilePosition heldEnd =
        readAhead_.handle == handle
            ? readAhead_.start + static_cast<FilePosition>(readAhead_.length)
            : -1;
    auto follows = [position](FilePosition end) {
      return end >= 0 && position >= end && position - end <= kAheadGap;
    };
    Status status = kOk;
    if ((position <= kAheadGap || follows(slot->readEnd) || follows(heldEnd)) &&
        FillAhead(handle, position, &status)) {
      if (status != kOk) return status;
      // After a fill that met the end of the file, what is there.
      const uint32_t from = static_cast<uint32_t>(position - readAhead_.start);
      const uint32_t have = readAhead_.length - from;
      *got = count < have ? count : have;
      readAhead_.bytes.Read(from, buffer, *got);
      slot->readEnd = position + static_cast<FilePosition>(*got);
      return kOk;
    }
  }
  const uint16_t data = DataSegment();
  if (count - 1 < kPiece) {
    // One transfer, as nearly every read is: a record's few bytes.
    uint16_t done = 0;
    Status status = SeekAndTransfer<0x3F>(handle, position, data, Near(buffer),
                                          static_cast<uint16_t>(count), &done);
    if (status != kOk) return status;
    *got = done;
    slot->readEnd = position + static_cast<FilePosition>(done);
    return kOk;
  }
  uint32_t total = 0;
  while (total < count) {
    const uint32_t piece = count - total < kPiece ? count - total : kPiece;
    uint16_t done = 0;
    Status status =
        SeekAndTransfer<0x3F>(handle, position + static_cast<FilePosition>(total), data,
                              Near(buffer + total), static_cast<uint16_t>(piece), &done);
    if (status != kOk) return status;
    total += done;
    if (done < piece) break;  // the end of the file
  }
  *got = total;
  slot->readEnd = position + static_cast<FilePosition>(total);
  return kOk;
}

Status DosFiles::WriteFrom(Slot& slot, FileHandle handle, FilePosition position, uint16_t segment,
                           uint16_t offset, uint32_t count) {
  auto transfer = [&] {
    uint32_t total = 0;
    while (total < count) {
      const uint32_t piece = count - total < kPiece ? count - total : kPiece;
      uint16_t done = 0;
      Status failure = SeekAndTransfer<0x40>(handle, position + static_cast<FilePosition>(total),
                                             segment, static_cast<uint16_t>(offset + total),
                                             static_cast<uint16_t>(piece), &done);
      if (failure != kOk) return failure;
      total += done;
      if (done < piece) return kDosDiskFull;
    }
    return kOk;
  };
  return WriteCuttingBack(
      &slot.knownLength, position + static_cast<FilePosition>(count),
      [&](FilePosition* length) { return LengthOf(handle, length); }, transfer,
      [&](FilePosition length) { CutAt(handle, length); });
}

Status DosFiles::WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                         uint32_t count) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return kInvalidHandle;
  if (count == 0) return kOk;  // 40h with CX = 0 would cut the file here
  if (position < 0 || count > static_cast<uint32_t>(INT32_MAX - position)) return kDosBadPosition;
  ForgetAhead(handle);
  if (slot->writeBehind && count <= kSmallBufferBytes) {
    // Right after what waits, and room for it: it waits too.
    if (behindHandle_ == handle &&
        position == behindStart_ + static_cast<FilePosition>(behindLength_) &&
        behindLength_ + count <= behind_.size()) {
      behind_.Write(behindLength_, buffer, count);
      behindLength_ += count;
      return kOk;
    }
    Flush();
    if (behind_.empty()) behind_ = TakeBuffer();
    if (!behind_.empty()) {
      behind_.Write(0, buffer, count);
      behindHandle_ = handle;
      behindStart_ = position;
      behindLength_ = count;
      return kOk;
    }
  }
  return WriteFrom(*slot, handle, position, DataSegment(), Near(buffer), count);
}

void DosFiles::Flush() {
  if (behindHandle_ == kNoFile) return;
  const FileHandle handle = behindHandle_;
  behindHandle_ = kNoFile;
  Slot* slot = Find(handle);
  if (slot == nullptr) return;
  Status status = WriteFrom(*slot, handle, behindStart_, behind_.segment(), 0, behindLength_);
  if (status == kOk || endings_ == nullptr) return;
  // The write was taken as done long ago; it is the write that failed, now.
  char message[kMaxPath + 64];
  size_t n = 0;
  for (const char* part :
       {"cannot write ", static_cast<const char*>(slot->name), ": ", DescribeError(status)}) {
    while (*part != '\0' && n + 1 < sizeof message) message[n++] = *part++;
  }
  message[n] = '\0';
  endings_->Fatal(message);
}

Status DosFiles::Length(FileHandle handle, FilePosition* length) {
  *length = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return kInvalidHandle;
  FlushBehind(handle);
  Status status = LengthOf(handle, length);
  slot->knownLength = status == kOk ? *length : -1;
  return status;
}

Status DosFiles::Close(FileHandle handle) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return kInvalidHandle;
  FlushBehind(handle);
  Registers r;
  r.ax = 0x3E00;
  r.bx = static_cast<uint16_t>(handle);
  Int21(r);
  // The name stays for a message about the failed close; the handle is DOS's again.
  slot->open = false;
  ForgetAhead(handle);
  return Failed(r);
}

Status DosFiles::Delete(const char* path) {
  Flush();  // the name may be that of the file whose bytes wait
  Registers r;
  r.ax = 0x4100;
  r.dx = Near(path);
  Int21(r);
  return Failed(r);
}

Status DosFiles::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
  *found = false;
  // Whoever set the DTA may be in the middle of a search of its own: its
  // address and its bytes are put back as they were.
  Registers r;
  r.ax = 0x2F00;
  Int21(r);
  const uint16_t dtaSegment = r.es;
  const uint16_t dtaOffset = r.bx;
  uint8_t saved[kDtaBytes];
  for (uint16_t i = 0; i < kDtaBytes; ++i) {
    saved[i] = PeekByte(dtaSegment, static_cast<uint16_t>(dtaOffset + i));
  }
  r = Registers{};
  r.ax = 0x1A00;
  r.dx = Near(searchArea_);
  Int21(r);

  r = Registers{};
  r.ax = 0x4E00;
  r.cx = attributes;
  r.dx = Near(pattern);
  Int21(r);
  Status status = kOk;
  if (!r.Carry()) {
    *found = true;
  } else if (r.ax != kFileNotFound && r.ax != kPathNotFound && r.ax != kNoMoreFiles) {
    // A missing directory is "nothing found", as on every other machine.
    status = r.ax;
  }

  r = Registers{};
  r.ax = 0x1A00;
  r.ds = dtaSegment;
  r.dx = dtaOffset;
  Int21(r);
  for (uint16_t i = 0; i < kDtaBytes; ++i) {
    PokeByte(dtaSegment, static_cast<uint16_t>(dtaOffset + i), saved[i]);
  }
  return status;
}

const char* DosFiles::FileName(FileHandle handle) {
  // A closed handle keeps its name in its slot until the handle is given out again.
  if (handle <= kNoFile || handle >= kSlots || slots_[handle].name[0] == '\0') return "(no file)";
  return slots_[handle].name;
}

const char* DosFiles::DisplayPath(const char* path) {
  // The core joins the root and a name that begins with a backslash: the
  // operator typed one.
  size_t n = 0;
  for (const char* p = path; *p != '\0' && n < kMaxPath; ++p) {
    if (*p == '\\' && n > 0 && display_[n - 1] == '\\') continue;
    display_[n++] = *p;
  }
  display_[n] = '\0';
  return display_;
}

const char* DosFiles::DescribeError(Status status) {
  switch (status) {
    case kOk:
      return "no error";
    case 1:
      return "function not supported by DOS";
    case kFileNotFound:
      return "file not found";
    case kPathNotFound:
      return "path not found";
    case kTooManyOpenFiles:
      return "too many open files";
    case 5:
      return "access denied";
    case kInvalidHandle:
      return "invalid handle";
    case 8:
      return "not enough memory";
    case 0x0F:
      return "invalid drive";
    case 0x13:
      return "disk is write-protected";
    case 0x15:
      return "drive not ready";
    case 0x1D:
      return "write fault";
    case 0x1E:
      return "read fault";
    case 0x1F:
      return "general failure";
    case 0x20:
      return "sharing violation";
    case 0x21:
      return "lock violation";
    case kDosDiskFull:
      return "the disk is full";
    case kFileExists:
      return "file exists";
    case 0x53:
      return "critical error, failed";
    case kDosNotAFile:
      return "a device, not a file";
    case kDosBadPosition:
      return "position beyond the largest file position";
    default:
      break;
  }
  // "DOS error n", n in decimal.
  char digits[8];
  size_t d = 0;
  auto value = static_cast<uint32_t>(status);
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && d < sizeof digits);
  size_t n = 0;
  for (const char* p = "DOS error "; *p != '\0'; ++p) errorText_[n++] = *p;
  while (d > 0) errorText_[n++] = digits[--d];
  errorText_[n] = '\0';
  return errorText_;
}

}  // namespace pellum::dos
