/*
 * Carries out DOS-style file calls with Win32 ones, turning small integer handles into slots of a
 * fixed table. An open translates the path into one scratch buffer, opens the file and then fills
 * a slot; transfers, length and close look the slot up again. Each transfer names its own offset,
 * so no current position is kept between calls. Deletes and searches reuse the same path buffer,
 * and error texts share another, so two calls on one object must not overlap.
 */
#include "platform/windows/win32_files.h"

#include <windows.h>

#include <cstring>
#include <limits>

#include "platform/windows/error_text.h"

namespace pellum::windows {
namespace {

DWORD DesiredAccess(Access access) {
  switch (access) {
    case Access::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    case Access::kWriteOnly:
      return GENERIC_WRITE;
    case Access::kReadOnly:
      return GENERIC_READ;
  }
  return GENERIC_READ;
}

// None of the three dispositions cuts an existing file: OPEN_ALWAYS keeps its contents and
// CREATE_NEW fails when the name is taken.
DWORD CreationDisposition(Disposition disposition) {
  switch (disposition) {
    case Disposition::kOpenExisting:
      return OPEN_EXISTING;
    case Disposition::kCreateIfMissing:
      return OPEN_ALWAYS;
    case Disposition::kCreateNew:
      return CREATE_NEW;
  }
  // A value no case names falls back to the choice that creates nothing.
  return OPEN_EXISTING;
}

// The position of a transfer of count bytes at position, or the reason there is none.
Status CheckRange(int64_t position, uint32_t count) {
  if (position < 0) return ERROR_NEGATIVE_SEEK;
  // The sign is tested first because subtracting a negative position could overflow. With position
  // 10 below the maximum, a count of 10 passes and 11 is refused, so position + done in the
  // transfer loops cannot wrap.
  if (count > std::numeric_limits<int64_t>::max() - position) return ERROR_ARITHMETIC_OVERFLOW;
  return kOk;
}

// Splits the offset into the halves Win32 wants: 0x123456789 gives Offset 0x23456789 and
// OffsetHigh 1. The handles are opened without FILE_FLAG_OVERLAPPED, so a call given this
// structure still waits until the transfer is done.
OVERLAPPED At(int64_t position) {
  OVERLAPPED at{};
  auto offset = static_cast<uint64_t>(position);
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

uint32_t ShareFlags(Sharing sharing) {
  switch (sharing) {
    case Sharing::kDenyNone:
      return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    case Sharing::kCompatibility:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  return FILE_SHARE_READ | FILE_SHARE_WRITE;
}

bool FitsDosMask(uint32_t win32Attributes, uint8_t mask) {
  if (mask == kAttrVolume) return false;
  constexpr uint32_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
  // One mask is applied to both sides, so the DOS bits must equal the Win32 ones. A hidden file
  // with its archive bit set leaves the hidden bit over under mask 0 and is refused; with hidden
  // in the mask nothing is left and it fits.
  return (win32Attributes & kSpecial & ~static_cast<uint32_t>(mask)) == 0;
}

Win32Files::Win32Files(uint32_t codePage) : codePage_(codePage) {
  path_.length = 0;
  path_.text[0] = L'\0';
  error_[0] = '\0';
}

Win32Files::~Win32Files() {
  CloseAll();
}

// Handle 5 is slot 0 and handle 20 is slot 15; anything outside that range, or a slot already
// closed, gives nullptr.
Win32Files::Slot* Win32Files::Find(FileHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kSlots) return nullptr;
  Slot& slot = slots_[static_cast<size_t>(index)];
  return slot.handle == nullptr ? nullptr : &slot;
}

Status Win32Files::Open(const char* path, Access access, Sharing sharing, Disposition disposition,
                        FileHandle* handle) {
  *handle = kNoFile;
  // The lowest free slot is taken, so a closed handle's number comes back with a later open.
  size_t free = 0;
  while (free < slots_.size() && slots_[free].handle != nullptr) ++free;
  if (free == slots_.size()) return ERROR_TOO_MANY_OPEN_FILES;
  if (Status status = DosPathToWide(path, codePage_, &path_); status != kOk) return status;

  HANDLE file = CreateFileW(path_.text, DesiredAccess(access), ShareFlags(sharing), nullptr,
                            CreationDisposition(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  // Only files: a device name (CON, NUL, COM1) opens in Win32 too, but
  // positioned transfers mean nothing there.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return ERROR_ACCESS_DENIED;
  }
  // The slot is filled last, so every failure above leaves the table as it was.
  slots_[free].handle = file;
  *handle = static_cast<FileHandle>(kFirstHandle + static_cast<int>(free));
  return kOk;
}

Status Win32Files::ReadAt(FileHandle handle, int64_t position, uint8_t* buffer, uint32_t count,
                          uint32_t* got) {
  *got = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  if (Status status = CheckRange(position, count); status != kOk) return status;
  uint32_t done = 0;
  // In a 100-byte file, 20 bytes asked at 90 move 10 in the first round; the next round, at 100,
  // meets the end, and the result is kOk with 10 bytes got.
  while (done < count) {
    OVERLAPPED at = At(position + done);
    DWORD moved = 0;
    if (!ReadFile(slot->handle, buffer + done, count - done, &moved, &at)) {
      DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;  // a positioned read at or past the end
      *got = done;
      return error;
    }
    if (moved == 0) break;  // the end of the file
    done += moved;
  }
  *got = done;
  return kOk;
}

Status Win32Files::WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer,
                           uint32_t count) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  // Tested before the range, so an empty write succeeds at any position, while an empty read at a
  // negative one fails.
  if (count == 0) return kOk;
  if (Status status = CheckRange(position, count); status != kOk) return status;
  uint32_t done = 0;
  while (done < count) {
    OVERLAPPED at = At(position + done);
    DWORD moved = 0;
    // Bytes moved by earlier rounds stay in the file when a later one fails, and the caller is not
    // told how many.
    if (!WriteFile(slot->handle, buffer + done, count - done, &moved, &at)) return GetLastError();
    // A file write that moves nothing and reports no error would loop forever.
    if (moved == 0) return ERROR_WRITE_FAULT;
    done += moved;
  }
  return kOk;
}

Status Win32Files::Length(FileHandle handle, int64_t* length) {
  *length = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(slot->handle, &size)) return GetLastError();
  *length = size.QuadPart;
  return kOk;
}

Status Win32Files::Close(FileHandle handle) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  HANDLE file = slot->handle;
  slot->handle = nullptr;  // gone from the table even when the close fails: it cannot be retried
  if (!CloseHandle(file)) return GetLastError();
  return kOk;
}

// Clearing each slot makes a second call harmless, as when the destructor follows an explicit one.
// Failed closes go unreported.
void Win32Files::CloseAll() {
  for (Slot& slot : slots_) {
    if (slot.handle != nullptr) CloseHandle(slot.handle);
    slot.handle = nullptr;
  }
}

Status Win32Files::Delete(const char* path) {
  if (Status status = DosPathToWide(path, codePage_, &path_); status != kOk) return status;
  if (!DeleteFileW(path_.text)) return GetLastError();
  return kOk;
}

Status Win32Files::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
  *found = false;
  size_t length = pattern == nullptr ? 0 : std::strlen(pattern);
  if (length == 0 || IsSeparator(pattern[length - 1])) return kOk;  // no name to look for
  if (Status status = DosPathToWide(pattern, codePage_, &path_); status != kOk) return status;

  WIN32_FIND_DATAW entry;
  HANDLE search =
      FindFirstFileExW(path_.text, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // Nothing by that name, no directory to hold it, or a name that cannot
    // be (a file taken as a directory): DOS says "no more files".
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ||
        error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME) {
      return kOk;
    }
    return error;
  }
  Status status = kOk;
  for (;;) {
    // The first entry came with the search handle, so it is tested before FindNextFileW is asked
    // for another. With "*.*" and mask 0, directories such as "." and ".." are passed over until a
    // plain file turns up.
    if (FitsDosMask(entry.dwFileAttributes, attributes)) {
      *found = true;
      break;
    }
    if (!FindNextFileW(search, &entry)) {
      DWORD error = GetLastError();
      // Running out of entries is the ordinary "not found": status stays kOk and found stays
      // false. The error is saved before FindClose, which may change the last error.
      if (error != ERROR_NO_MORE_FILES) status = error;
      break;
    }
  }
  FindClose(search);
  return status;
}

const char* Win32Files::DescribeError(Status status) {
  FormatErrorText(status, OutputCodePage(), error_, sizeof(error_));
  return error_;
}

}  // namespace pellum::windows
