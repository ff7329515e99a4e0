// DOS file services through INT 21h: opens with the access and sharing bits
// of function 3Dh (42h: read/write, deny-none), a missing file created with
// 5Bh (create new, which fails when anything has the name), positioned
// transfers by 42h then 3Fh or 40h, the length by 42h from the end, delete by
// 41h, and find-first (4Eh) with the caller's DTA kept as it was.
//
// One large transfer costs DOS far less than many small ones. Files that no
// one else writes while the run reads them, the program's own (compatibility
// mode) and those it only opens when they exist (the header files, read once
// through), are read ahead in pieces of up to 64 KB into memory from DOS; the
// program's own file is also written that way: what it is given in small
// batches collects in memory from DOS, and goes to the file before any other
// use of it, at its close and at the program's end (a failure then ends the
// run naming the write). The BBS's live files (USERS.DAT, USERS.SPM,
// MCONF.DAT) are read and written as asked, every time.
#pragma once

#include <cstdint>

#include "platform/held_bytes.h"
#include "platform/platform.h"

namespace pellum::dos {

// Status codes are DOS's own error codes (AX after a carry), plus these.
inline constexpr Status kDosDiskFull = 0x27;      // a write that DOS took only part of
inline constexpr Status kDosNotAFile = 0x100;     // the name is a device, not a file
inline constexpr Status kDosBadPosition = 0x101;  // a position or count beyond 32 bits

class DosFiles final : public FileService {
 public:
  // One slot per handle number: DOS hands out at most 20 (its handle table in the PSP).
  static constexpr int kSlots = 20;

  constexpr DosFiles() = default;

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

  // A read that lies inside what the read-ahead holds, copied from there
  // without a call of DOS; false (nothing copied) otherwise. The core's
  // reads ask it first (platform/files.h).
  static bool ReadHeld(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count) {
    return readAhead_.Read(handle, position, buffer, count);
  }

  // Where a failed deferred write ends the run.
  void SetEndings(EndingService* endings) { endings_ = endings; }
  // Writes what waits in memory; a failure ends the run. Before the program ends.
  void Flush();
  // The buffers' memory goes back to DOS (for the name table), what waits
  // written first; true when there was any. Until AllowBuffers it is not
  // asked for again.
  bool ReleaseBuffers();
  void AllowBuffers() { buffersRefused_ = false; }

 private:
  // What a handle's messages, its buffering and the cut-back of a failed extension need.
  struct Slot {
    bool open = false;
    bool readAhead = false;         // no one else writes it while we read it
    bool writeBehind = false;       // the program's own file
    FilePosition knownLength = -1;  // the file is at least this long; -1: unknown
    FilePosition readEnd = 0;       // where the last read that DOS served ended
    char name[kMaxPath + 1] = {};   // as the operator would type it
  };
  // The buffers' sizes, the first that DOS has room for; reads and writes of
  // up to the smaller one go through them.
  static constexpr uint32_t kBufferBytes = 0xFFF0;
  static constexpr uint32_t kSmallBufferBytes = 0x4000;
  // A read is read ahead when it starts at most this far past the end of
  // the one before (or the file's start): reads through a file, in order,
  // record by record. Reads here and there (a name table's look-ups in
  // HDR.TMP) are read as asked: a piece read ahead for each would cost more.
  static constexpr FilePosition kAheadGap = 2048;

  Slot* Find(FileHandle handle) {
    if (handle < 0 || handle >= kSlots || !slots_[handle].open) return nullptr;
    return &slots_[handle];
  }
  // A block of DOS memory for a buffer; empty when DOS has none (or gave it to the table).
  FarMemory TakeBuffer();
  // Reads the piece at position into the read-ahead; false when there is no
  // memory for it. *status: DOS's answer.
  bool FillAhead(FileHandle handle, FilePosition position, Status* status);
  void ForgetAhead(FileHandle handle) {
    if (readAhead_.handle == handle) readAhead_ = HeldBytes{kNoFile, 0, 0, readAhead_.bytes};
  }
  // count bytes at segment:offset written at position, all or none: a failed
  // extension is cut back.
  Status WriteFrom(Slot& slot, FileHandle handle, FilePosition position, uint16_t segment,
                   uint16_t offset, uint32_t count);
  // Writes what waits for handle; a failure ends the run naming the write.
  void FlushBehind(FileHandle handle) {
    if (behindHandle_ != kNoFile && behindHandle_ == handle) Flush();
  }

  Slot slots_[kSlots] = {};
  char display_[kMaxPath + 1] = {};
  char errorText_[24] = {};
  uint8_t searchArea_[128] = {};  // the DTA of our own searches
  // The read-ahead, whose bytes stay allocated while no handle holds them.
  // Of the class, not of an object: the core's reads look at it without
  // asking which file service is installed, and DOS runs one program at a time.
  static constinit inline HeldBytes readAhead_{};
  FarMemory behind_;  // the deferred writes: behindLength_ bytes for behindStart_ of behindHandle_
  FileHandle behindHandle_ = kNoFile;
  FilePosition behindStart_ = 0;
  uint32_t behindLength_ = 0;
  bool buffersRefused_ = false;
  EndingService* endings_ = nullptr;
};

}  // namespace pellum::dos
