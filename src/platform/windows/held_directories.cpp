#include "platform/windows/held_directories.h"

#include <windows.h>
// After windows.h, which they need.
#include <winioctl.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/windows/paths.h"

namespace pellum::windows {
namespace {

// NTSTATUS values (ntstatus.h clashes with windows.h, which has some of them).
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);  // OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
// FILE_REMOTE_DEVICE, a device characteristic that only the driver kit's headers have.
constexpr ULONG kRemoteDevice = 0x10;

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

// FILE_INTERNAL_INFORMATION's class, which MinGW's enumeration leaves out.
constexpr auto kInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);

// The index of an open file (what GetFileInformationByHandle gives as
// nFileIndexHigh and nFileIndexLow) without its volume's serial: that one
// costs a round trip to the mount manager under wine.
Status IndexOf(HANDLE file, uint64_t* index) {
  LARGE_INTEGER internal{};
  IO_STATUS_BLOCK io{};
  NTSTATUS status =
      NtQueryInformationFile(file, &io, &internal, sizeof internal, kInternalInformation);
  if (!NT_SUCCESS(status)) return static_cast<Status>(RtlNtStatusToDosError(status));
  *index = static_cast<uint64_t>(internal.QuadPart);
  return kOk;
}

// Of an open file: whether it is a directory, its volume (volume when the
// caller knows it), index and length.
Status DescribeOpen(HANDLE file, const uint32_t* volume, bool* directory, Examined* examined) {
  if (volume == nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return static_cast<Status>(GetLastError());
    *directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    examined->volume = info.dwVolumeSerialNumber;
    examined->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    examined->size =
        static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return kOk;
  }
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return static_cast<Status>(GetLastError());
  }
  *directory = standard.Directory != FALSE;
  examined->volume = *volume;
  examined->size = standard.EndOfFile.QuadPart;
  return IndexOf(file, &examined->index);
}

// Whether file is directory followed by one separator and name.
bool IsNameInside(const wchar_t* directory, size_t directoryLength, const wchar_t* file,
                  size_t fileLength, const wchar_t* name, size_t nameLength) {
  size_t at = directoryLength;
  if (at > 0 && IsSeparator(directory[at - 1])) --at;  // a root's own separator
  if (fileLength != at + 1 + nameLength || !IsSeparator(file[at])) return false;
  return SameText(directory, at, file, at) && SameText(file + at + 1, nameLength, name, nameLength);
}

// The path without the \\?\ prefix (\\?\UNC\server becomes server, and
// so does \\server: *unc says which it was).
const wchar_t* WithoutPrefix(const wchar_t* path, size_t* length, bool* unc) {
  *unc = false;
  if (*length >= 8 && std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
    *unc = true;
    *length -= 8;
    return path + 8;
  }
  if (*length >= 4 && std::wcsncmp(path, L"\\\\?\\", 4) == 0) {
    *length -= 4;
    return path + 4;
  }
  if (*length >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    *unc = true;
    *length -= 2;
    return path + 2;
  }
  return path;
}

// Two full paths of one place, however long their form, with or without a
// separator at the end.
bool SamePlace(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  bool aUnc = false;
  bool bUnc = false;
  const wchar_t* plainA = WithoutPrefix(a, &aLength, &aUnc);
  const wchar_t* plainB = WithoutPrefix(b, &bLength, &bUnc);
  if (aLength > 0 && IsSeparator(plainA[aLength - 1])) --aLength;
  if (bLength > 0 && IsSeparator(plainB[bLength - 1])) --bLength;
  return aUnc == bUnc && SameText(plainA, aLength, plainB, bLength);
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

const char* RefusalText(Status status) {
  switch (status) {
    case kRefusedLink:
      return "a link";
    case kRefusedDanglingLink:
      return "a link to a file that does not exist";
    case kRefusedNotAFile:
      return "not an ordinary file (a device or a pipe): the BBS's files are ordinary files";
    case kRefusedReplaced:
      return "replaced by another program again and again while it was opened";
    case kRefusedWriteShared:
      return "another program has the file open and does not let others write to it";
    default:
      return nullptr;
  }
}

size_t DirectoryLength(const wchar_t* path, size_t length, size_t* nameStart) {
  size_t root = RootLength(path, length);
  size_t last = length;
  while (last > root && !IsSeparator(path[last - 1])) --last;
  *nameStart = last;
  if (last == length || last == 0) return 0;  // no name after the last separator, or no separator
  return last <= root ? root : last - 1;  // a root keeps its separator; a directory goes without
}

size_t FinalPathOf(void* handle, wchar_t* out) {
  DWORD length = GetFinalPathNameByHandleW(static_cast<HANDLE>(handle), out,
                                           static_cast<DWORD>(kWidePathCapacity),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length > 0 && length < kWidePathCapacity) return length;
  if (length != 0 || GetLastError() != ERROR_MORE_DATA) return 0;
  // Wine's for a name beyond MAX_PATH, whatever the room: the object's own
  // name, which wine gives in the \\??\ form (Windows: \Device\..., not taken).
  alignas(
      8) static unsigned char name[sizeof(UNICODE_STRING) + sizeof(wchar_t) * kWidePathCapacity];
  ULONG got = 0;
  if (!NT_SUCCESS(NtQueryObject(static_cast<HANDLE>(handle), ObjectNameInformation, name,
                                sizeof name, &got))) {
    return 0;
  }
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(name);
  size_t characters = text->Length / sizeof(wchar_t);
  if (characters < 4 || characters >= kWidePathCapacity ||
      std::wcsncmp(text->Buffer, L"\\??\\", 4) != 0) {
    return 0;
  }
  std::memcpy(out, text->Buffer, characters * sizeof(wchar_t));
  out[1] = L'\\';  // \\?\ form
  out[characters] = L'\0';
  return characters;
}

bool OnRemoteVolume(void* handle, wchar_t* path) {
  FILE_FS_DEVICE_INFORMATION device{};
  IO_STATUS_BLOCK io{};
  if (NT_SUCCESS(NtQueryVolumeInformationFile(static_cast<HANDLE>(handle), &io, &device,
                                              sizeof device, FileFsDeviceInformation)) &&
      ((device.Characteristics & kRemoteDevice) != 0 ||
       device.DeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM)) {
    return true;
  }
  size_t length = FinalPathOf(handle, path);
  if (length == 0) return false;
  bool unc = false;
  size_t plainLength = length;
  const wchar_t* plain = WithoutPrefix(path, &plainLength, &unc);
  if (unc) return true;
  if (plainLength < 3 || plain[1] != L':' || !IsSeparator(plain[2])) return false;
  const wchar_t root[] = {plain[0], L':', L'\\', L'\0'};
  return GetDriveTypeW(root) == DRIVE_REMOTE;
}

bool HeldDirectories::Remote(int index, LookScratch* scratch) {
  Slot& slot = slots_[static_cast<size_t>(index)];
  if (slot.remote < 0) slot.remote = OnRemoteVolume(slot.handle, scratch->directory) ? 1 : 0;
  return slot.remote != 0;
}

Status HeldDirectories::Facts(int index, DirectoryFacts* facts, LookScratch* scratch) {
  Slot& slot = slots_[static_cast<size_t>(index)];
  if (!slot.known) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(slot.handle, &info)) return static_cast<Status>(GetLastError());
    slot.volume = info.dwVolumeSerialNumber;
    const size_t length = FinalPathOf(slot.handle, scratch->directory);
    if (length > 0) {
      slot.finalPath = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
      if (slot.finalPath != nullptr) {
        std::memcpy(slot.finalPath, scratch->directory, (length + 1) * sizeof(wchar_t));
        slot.finalLength = length;
      }
    }
    slot.known = true;
  }
  facts->volume = slot.volume;
  facts->finalPath = slot.finalPath;
  facts->finalLength = slot.finalLength;
  return kOk;
}

bool HeldDirectories::FactsOfHandle(void* handle, DirectoryFacts* facts, LookScratch* scratch) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (handle != nullptr && slots_[i].handle == handle) {
      return Facts(static_cast<int>(i), facts, scratch) == kOk;
    }
  }
  return false;
}

HeldDirectories& ProcessDirectories() {
  static HeldDirectories directories;
  return directories;
}

HeldDirectories::~HeldDirectories() {
  CloseAll();
}

Status HeldDirectories::Hold(const wchar_t* path, size_t length, int* index) {
  *index = -1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.handle != nullptr && SamePlace(slot.path, slot.length, path, length)) {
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
    std::free(free->finalPath);
  }
  free->handle = handle;
  free->path = copy;
  free->length = length;
  free->users = 0;
  free->lastUse = ++uses_;
  free->remote = -1;
  free->known = false;
  free->finalPath = nullptr;
  free->finalLength = 0;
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
    std::free(slot.finalPath);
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
               LookScratch* scratch, const DirectoryFacts* known) {
  *examined = Examined{};
  wchar_t* target = scratch->target;
  constexpr size_t capacity = sizeof(scratch->target) / sizeof(scratch->target[0]);
  target[0] = L'\0';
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
  bool isDirectory = false;
  if (tagged && IsReparseTagNameSurrogate(tag.ReparseTag)) {
    bool relative = false;
    examined->kind = Found::kLink;
    ReparseTarget(handle, target, capacity, &relative);
  } else if (GetFileType(handle) != FILE_TYPE_DISK) {
    examined->kind = Found::kOther;
  } else if (status = DescribeOpen(handle, known != nullptr ? &known->volume : nullptr,
                                   &isDirectory, examined);
             status == kOk) {
    examined->otherReparsePoint = tagged;
    examined->kind = isDirectory ? Found::kDirectory : Found::kFile;
    // A link the file system followed without a word: the file is not where its name is.
    size_t fileLength = FinalPathOf(handle, scratch->file);
    bool inside = fileLength == 0 || (known != nullptr && known->finalPath != nullptr &&
                                      IsNameInside(known->finalPath, known->finalLength,
                                                   scratch->file, fileLength, name, length));
    if (!inside) {
      // Or the directory has moved since its path was known: asked afresh.
      size_t directoryLength = FinalPathOf(directory, scratch->directory);
      inside = directoryLength == 0 || IsNameInside(scratch->directory, directoryLength,
                                                    scratch->file, fileLength, name, length);
    }
    if (!inside) {
      examined->kind = Found::kFollowedLink;
      CopyShown(scratch->file, fileLength, target, capacity);
    }
  }
  CloseHandle(handle);
  return status;
}

Status OpenFileIn(void* directory, const wchar_t* name, size_t length, uint32_t access,
                  uint32_t share, Create create, LookScratch* scratch, void** file,
                  const DirectoryFacts* known) {
  *file = nullptr;
  // FILE_READ_ATTRIBUTES for the length of a write-only file, as CreateFileW adds it.
  const uint32_t desired = access | FILE_READ_ATTRIBUTES;
  const bool writes = (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  // Twice at most: once more when the name changed between the look and the open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Examined examined;
    if (Status status = Examine(directory, name, length, &examined, scratch, known);
        status != kOk) {
      return status;
    }
    // Create-new: nothing at all may have the name.
    if (examined.kind != Found::kMissing && create == Create::kCreateNew) return ERROR_FILE_EXISTS;
    switch (examined.kind) {
      case Found::kLink:
      case Found::kFollowedLink:
        return kRefusedLink;
      case Found::kDanglingLink:
        return kRefusedDanglingLink;
      case Found::kOther:
        return kRefusedNotAFile;
      case Found::kDirectory:
        return ERROR_ACCESS_DENIED;
      case Found::kMissing: {
        if (create == Create::kOpenExisting) return ERROR_FILE_NOT_FOUND;
        // Created new, or not at all: a create never goes through a link.
        Status status = OpenInside(directory, name, length, desired, share, FILE_CREATE,
                                   FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, file);
        if (status != ERROR_FILE_EXISTS || create == Create::kCreateNew) return status;
        break;  // made by someone else since the look: look again
      }
      case Found::kFile: {
        // A reparse point that is no link (a deduplicated file) opens as the system presents it.
        uint32_t options =
            FILE_NON_DIRECTORY_FILE | (examined.otherReparsePoint ? 0 : FILE_OPEN_REPARSE_POINT);
        Status status =
            OpenInside(directory, name, length, desired, share, FILE_OPEN, options, file);
        if (status == ERROR_SHARING_VIOLATION && writes) {
          // Said as what it is: the holder lets others read, not write.
          void* reader = nullptr;
          if (OpenInside(directory, name, length, GENERIC_READ | FILE_READ_ATTRIBUTES, share,
                         FILE_OPEN, options, &reader) == kOk) {
            CloseHandle(reader);
            status = kRefusedWriteShared;
          }
        }
        if (status != kOk) return status;
        uint32_t volume = 0;
        uint64_t index = 0;
        status = IdentityOn(*file, known != nullptr ? &known->volume : nullptr, &volume, &index);
        if (status == kOk && volume == examined.volume && index == examined.index) return kOk;
        CloseHandle(*file);
        *file = nullptr;
        if (status != kOk) return status;
        break;  // another file has the name now: look again
      }
    }
  }
  return kRefusedReplaced;
}

Status OpenToDelete(void* directory, const wchar_t* name, size_t length, LookScratch* scratch,
                    void** file, const DirectoryFacts* known) {
  *file = nullptr;
  Examined examined;
  if (Status status = Examine(directory, name, length, &examined, scratch, known); status != kOk) {
    return status;
  }
  switch (examined.kind) {
    case Found::kMissing:
      return ERROR_FILE_NOT_FOUND;
    case Found::kDirectory:
      return ERROR_ACCESS_DENIED;
    // Through such a link the system would delete its target, not the link.
    case Found::kFollowedLink:
      return kRefusedLink;
    case Found::kDanglingLink:
      return kRefusedDanglingLink;
    case Found::kOther:
      return kRefusedNotAFile;
    case Found::kFile:
    case Found::kLink:  // the link itself goes
      break;
  }
  HANDLE handle = nullptr;
  NTSTATUS opened = OpenRaw(directory, name, length, DELETE | FILE_READ_ATTRIBUTES, kAllSharing,
                            FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &handle);
  if (!NT_SUCCESS(opened)) return ToWin32(opened);
  uint32_t volume = 0;
  uint64_t index = 0;
  FILE_BASIC_INFO basic{};
  Status status = IdentityOn(handle, known != nullptr ? &known->volume : nullptr, &volume, &index);
  if (status == kOk && !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    status = static_cast<Status>(GetLastError());
  }
  if (status == kOk && examined.kind == Found::kFile &&
      (volume != examined.volume || index != examined.index)) {
    status = kRefusedReplaced;
  } else if (status == kOk && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    status = ERROR_ACCESS_DENIED;  // as DeleteFileW answers, and DOS
  }
  if (status != kOk) {
    CloseHandle(handle);
    return status;
  }
  *file = handle;
  return kOk;
}

Status IdentityOn(void* file, const uint32_t* volume, uint32_t* fileVolume, uint64_t* index) {
  if (volume == nullptr) return IdentityOf(file, fileVolume, index);
  *fileVolume = *volume;
  return IndexOf(static_cast<HANDLE>(file), index);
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
