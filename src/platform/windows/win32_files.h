// DOS file services over Win32 files: DOS paths opened with CreateFileW and
// the sharing spelled out at each open, a small table of handles, transfers
// at a 64-bit position that move all their bytes or fail, and the DOS
// directory search with its attribute mask over FindFirstFileExW.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/windows/dos_path.h"
#include "platform/windows/dos_types.h"

namespace pellum::windows {

// The Win32 share flags of a DOS sharing mode. Deny-none lets the BBS read,
// write, rename and delete beside us. Compatibility mode has no Win32 twin:
// it is taken as read and write shared, delete not, the nearest Win32 comes to
// "anyone may open it, nobody may remove it while it is open".
uint32_t ShareFlags(Sharing sharing);

// As on DOS: read-only and archive never keep an entry out; hidden, system and
// directory entries need their bit in the mask. A mask of only the volume bit
// asks for the volume label alone, which no Win32 directory listing holds.
bool FitsDosMask(uint32_t win32Attributes, uint8_t mask);

class Win32Files {
 public:
  static constexpr int kSlots = 16;
  // Handles start above DOS's five standard ones, so that a zeroed handle is never valid.
  static constexpr FileHandle kFirstHandle = 5;

  // codePage: the one the bytes of paths arrive in (PathCodePage()).
  explicit Win32Files(uint32_t codePage);
  ~Win32Files();
  Win32Files(const Win32Files&) = delete;
  Win32Files& operator=(const Win32Files&) = delete;

  // An open that fails creates nothing: a full table is refused before CreateFileW.
  Status Open(const char* path, Access access, Sharing sharing, Disposition disposition,
              FileHandle* handle);
  // Reads count bytes at position; *got < count only when the file ends first.
  Status ReadAt(FileHandle handle, int64_t position, uint8_t* buffer, uint32_t count,
                uint32_t* got);
  // Writes all count bytes at position, extending the file, or fails. A count
  // of 0 writes nothing (DOS would cut the file there; Win32 leaves a null
  // write to the file system).
  Status WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer, uint32_t count);
  Status Length(FileHandle handle, int64_t* length);
  Status Close(FileHandle handle);
  Status Delete(const char* path);
  // Is there an entry matching pattern ("*.*" every name) whose attributes
  // fit the mask? A missing directory is no match, not an error.
  Status FindFirst(const char* pattern, uint8_t attributes, bool* found);
  // The system's text for status, in the console's output code page; valid
  // until the next call.
  const char* DescribeError(Status status);

  // Closes every handle still open (the program's exit does the same on DOS).
  void CloseAll();

 private:
  struct Slot {
    void* handle = nullptr;  // a Win32 HANDLE; nullptr when the slot is free
  };
  Slot* Find(FileHandle handle);

  uint32_t codePage_;
  std::array<Slot, kSlots> slots_{};
  WidePath path_;  // scratch for the translated path of the call in progress
  char error_[512];
};

}  // namespace pellum::windows
