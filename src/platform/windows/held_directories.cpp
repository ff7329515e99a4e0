#include "platform/windows/held_directories.h"

#include <windows.h>
// After windows.h, which they need.
#include <winioctl.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/windows/dos_path.h"

namespace pellum::windows {
namespace {

// NTSTATUS values (ntstatus.h clashes with windows.h, which has some of them).
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);  // OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kIsADirectory = static_cast<NTSTATUS>(0xC00000BA);

constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SameText(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  return aLength == bLength &&
         (aLength == 0 || CompareStringOrdinal(a, static_cast<int>(aLength), b,
                                               static_cast<int>(bLength), TRUE) == CSTR_EQUAL);
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The length of the root of a full path: C:\, \\?\C:\, \\server\share\,
// \\?\UNC\server\share\; 0 when it has none of these forms.
size_t RootLength(const wchar_t* path, size_t length) {
  size_t at = 0;
  bool unc = false;
  if (length >= 8 && std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
    at = 8;
    unc = true;
  } else if (length >= 4 && std::wcsncmp(path, L"\\\\?\\", 4) == 0) {
    at = 4;
  } else if (length >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    at = 2;
    unc = true;
  }
  if (unc) {
    // server, then share, each ended by a separator.
    for (int part = 0; part < 2; ++part) {
      while (at < length && !IsSeparator(path[at])) ++at;
      if (at < length) ++at;
    }
    return at;
  }
  if (at + 3 <= length && path[at + 1] == L':' && IsSeparator(path[at + 2])) return at + 3;
  return 0;
}

NTSTATUS OpenRaw(void* directory, const wchar_t* name, size_t length, uint32_t access,
                 uint32_t share, uint32_t disposition, uint32_t options, HANDLE* file) {
  *file = nullptr;
  if (length * sizeof(wchar_t) > 0xFFFE) return static_cast<NTSTATUS>(0xC0000106);  // NAME_TOO_LONG
  UNICODE_STRING unicode;
  unicode.Buffer = const_cast<PWSTR>(name);
  unicode.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE,
                             static_cast<HANDLE>(directory), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(status)) *file = handle;
  return status;
}

Status ToWin32(NTSTATUS status) {
  // As CreateFileW answers: CREATE_NEW over a name that is taken is
  // ERROR_FILE_EXISTS, a directory opened as a file ERROR_ACCESS_DENIED.
  if (status == kNameCollision) return ERROR_FILE_EXISTS;
  if (status == kIsADirectory) return ERROR_ACCESS_DENIED;
  return static_cast<Status>(RtlNtStatusToDosError(status));
}

// The final path of an open handle, in out (kWidePathCapacity characters);
// 0 when the system cannot say.
size_t FinalPath(HANDLE handle, wchar_t* out) {
  DWORD length = GetFinalPathNameByHandleW(handle, out, static_cast<DWORD>(kWidePathCapacity),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  return length == 0 || length >= kWidePathCapacity ? 0 : length;
}

// Whether file is directory followed by one separator and name.
bool IsNameInside(const wchar_t* directory, size_t directoryLength, const wchar_t* file,
                  size_t fileLength, const wchar_t* name, size_t nameLength) {
  size_t at = directoryLength;
  if (at > 0 && IsSeparator(directory[at - 1])) --at;  // a root's own separator
  if (fileLength != at + 1 + nameLength || !IsSeparator(file[at])) return false;
  return SameText(directory, at, file, at) && SameText(file + at + 1, nameLength, name, nameLength);
}

// Copies text without the \\?\ prefix (\\?\UNC\ becomes \\), as the
// operator reads a path.
void CopyShown(const wchar_t* text, size_t length, wchar_t* out, size_t capacity) {
  if (capacity == 0) return;
  size_t used = 0;
  if (length >= 8 && std::wcsncmp(text, L"\\\\?\\UNC\\", 8) == 0) {
    text += 8;
    length -= 8;
    if (capacity > 2) {
      out[used++] = L'\\';
      out[used++] = L'\\';
    }
  } else if (length >= 4 && std::wcsncmp(text, L"\\\\?\\", 4) == 0) {
    text += 4;
    length -= 4;
  }
  size_t take = length < capacity - 1 - used ? length : capacity - 1 - used;
  std::memcpy(out + used, text, take * sizeof(wchar_t));
  out[used + take] = L'\0';
}

}  // namespace

size_t DirectoryLength(const wchar_t* path, size_t length, size_t* nameStart) {
  size_t root = RootLength(path, length);
  size_t last = length;
  while (last > root && !IsSeparator(path[last - 1])) --last;
  *nameStart = last;
  if (last == length || last == 0) return 0;  // no name after the last separator, or no separator
  return last <= root ? root : last - 1;  // a root keeps its separator; a directory goes without
}

HeldDirectories::~HeldDirectories() {
  CloseAll();
}

Status HeldDirectories::Hold(const wchar_t* path, size_t length, int* index) {
  *index = -1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.handle != nullptr && SameText(slot.path, slot.length, path, length)) {
      slot.lastUse = ++uses_;
      *index = static_cast<int>(i);
      return kOk;
    }
  }
  // A free slot, or the one of a directory unused for longest that holds no open file.
  Slot* free = nullptr;
  for (Slot& slot : slots_) {
    if (slot.handle == nullptr) {
      free = &slot;
      break;
    }
    if (slot.users == 0 && (free == nullptr || slot.lastUse < free->lastUse)) free = &slot;
  }
  if (free == nullptr) return ERROR_TOO_MANY_OPEN_FILES;

  auto* copy = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(copy, path, length * sizeof(wchar_t));
  copy[length] = L'\0';
  // Links and junctions on the way are followed here, once.
  HANDLE handle = CreateFileW(copy, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, kAllSharing,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  Status status = kOk;
  if (handle == INVALID_HANDLE_VALUE) {
    status = static_cast<Status>(GetLastError());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_PATH_NOT_FOUND;
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
      status = static_cast<Status>(GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      status = ERROR_PATH_NOT_FOUND;  // a file where a directory should be
    }
    if (status != kOk) CloseHandle(handle);
  }
  if (status != kOk) {
    std::free(copy);
    return status;
  }
  if (free->handle != nullptr) {
    CloseHandle(free->handle);
    std::free(free->path);
  }
  free->handle = handle;
  free->path = copy;
  free->length = length;
  free->users = 0;
  free->lastUse = ++uses_;
  *index = static_cast<int>(free - slots_.data());
  return kOk;
}

void HeldDirectories::Release(int index) {
  Slot& slot = slots_[static_cast<size_t>(index)];
  if (slot.users > 0) --slot.users;
}

void HeldDirectories::CloseAll() {
  for (Slot& slot : slots_) {
    if (slot.handle != nullptr) CloseHandle(slot.handle);
    std::free(slot.path);
    slot = Slot{};
  }
}

Status OpenInside(void* directory, const wchar_t* name, size_t length, uint32_t access,
                  uint32_t share, uint32_t disposition, uint32_t options, void** file) {
  HANDLE handle = nullptr;
  NTSTATUS status = OpenRaw(directory, name, length, access, share, disposition, options, &handle);
  *file = handle;
  return NT_SUCCESS(status) ? kOk : ToWin32(status);
}

bool ReparseTarget(void* handle, wchar_t* target, size_t capacity, bool* relative) {
  // REPARSE_DATA_BUFFER, which only the driver kit's headers have: the tag,
  // the lengths, then the offsets of the two names (and for a symbolic link
  // a flags word) before the path buffer.
  struct Header {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
  };
  constexpr ULONG kRelativeLink = 1;  // SYMLINK_FLAG_RELATIVE
  if (capacity == 0) return false;
  target[0] = L'\0';
  *relative = false;
  alignas(8) static unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got,
                       nullptr) ||
      got < sizeof(Header)) {
    return false;
  }
  Header header;
  std::memcpy(&header, buffer, sizeof header);
  if (header.tag != IO_REPARSE_TAG_SYMLINK && header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return false;
  }
  size_t pathStart = sizeof(Header);
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    ULONG flags = 0;
    if (got < pathStart + sizeof flags) return false;
    std::memcpy(&flags, buffer + pathStart, sizeof flags);
    *relative = (flags & kRelativeLink) != 0;
    pathStart += sizeof flags;
  }
  size_t from = pathStart + header.printOffset;
  size_t bytes = header.printLength;
  if (bytes == 0 || from + bytes > got) {
    from = pathStart + header.substituteOffset;  // no name to print: the one the system uses
    bytes = header.substituteLength;
    if (from + bytes > got) return false;
  }
  size_t length = bytes / sizeof(wchar_t);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(target, buffer + from, length * sizeof(wchar_t));
  target[length] = L'\0';
  if (length >= 4 && std::wcsncmp(target, L"\\??\\", 4) == 0) target[1] = L'\\';  // \\?\ form
  return true;
}

Status Examine(void* directory, const wchar_t* name, size_t length, Examined* examined,
               wchar_t* target, size_t capacity, wchar_t* scratchA, wchar_t* scratchB) {
  *examined = Examined{};
  if (capacity > 0) target[0] = L'\0';
  HANDLE handle = nullptr;
  NTSTATUS opened = OpenRaw(directory, name, length, FILE_READ_ATTRIBUTES, kAllSharing, FILE_OPEN,
                            FILE_OPEN_REPARSE_POINT, &handle);
  if (opened == kNameNotFound) return kOk;
  // Wine's answer for a POSIX link whose target is missing: the name is
  // there, and nothing opens through it.
  if (opened == kNoSuchFile) {
    examined->kind = Found::kDanglingLink;
    return kOk;
  }
  if (!NT_SUCCESS(opened)) return ToWin32(opened);

  Status status = kOk;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  bool tagged = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
                (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  BY_HANDLE_FILE_INFORMATION info{};
  if (tagged && IsReparseTagNameSurrogate(tag.ReparseTag)) {
    bool relative = false;
    examined->kind = Found::kLink;
    ReparseTarget(handle, target, capacity, &relative);
  } else if (GetFileType(handle) != FILE_TYPE_DISK) {
    examined->kind = Found::kOther;
  } else if (!GetFileInformationByHandle(handle, &info)) {
    status = static_cast<Status>(GetLastError());
  } else {
    examined->otherReparsePoint = tagged;
    examined->volume = info.dwVolumeSerialNumber;
    examined->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    examined->kind =
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Found::kDirectory : Found::kFile;
    // A link the file system followed without a word: the file is not where its name is.
    size_t directoryLength = FinalPath(static_cast<HANDLE>(directory), scratchA);
    size_t fileLength = directoryLength == 0 ? 0 : FinalPath(handle, scratchB);
    if (fileLength > 0 &&
        !IsNameInside(scratchA, directoryLength, scratchB, fileLength, name, length)) {
      examined->kind = Found::kFollowedLink;
      CopyShown(scratchB, fileLength, target, capacity);
    }
  }
  CloseHandle(handle);
  return status;
}

Status IdentityOf(void* file, uint32_t* volume, uint64_t* index) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(static_cast<HANDLE>(file), &info)) {
    return static_cast<Status>(GetLastError());
  }
  *volume = info.dwVolumeSerialNumber;
  *index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return kOk;
}

}  // namespace pellum::windows
