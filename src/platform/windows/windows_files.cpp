#include "platform/windows/windows_files.h"

#include <windows.h>
// After windows.h, which it needs: the NT dispositions and options.
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <limits>

#include "platform/cut_back.h"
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

Create CreateOf(Disposition disposition) {
  switch (disposition) {
    case Disposition::kOpenExisting:
      return Create::kOpenExisting;
    case Disposition::kCreateIfMissing:
      return Create::kCreateIfMissing;
    case Disposition::kCreateExclusive:
      return Create::kCreateNew;
  }
  return Create::kOpenExisting;
}

Status LastError() {
  return static_cast<Status>(GetLastError());
}

// The position of a transfer of count bytes at position, or the reason there is none.
Status CheckRange(int64_t position, uint32_t count) {
  if (position < 0) return ERROR_NEGATIVE_SEEK;
  if (count > std::numeric_limits<int64_t>::max() - position) return ERROR_ARITHMETIC_OVERFLOW;
  return kOk;
}

// NtReadFile and NtWriteFile, which MinGW's headers leave out: a transfer
// that carries its own position, one system call where a seek and a
// ReadFile make two (and a ReadFile given its position in an OVERLAPPED
// costs six times as much under wine).
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, void* apc, void* context,
                                     IO_STATUS_BLOCK* io, void* buffer, ULONG length,
                                     LARGE_INTEGER* offset, ULONG* key);
extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, void* apc, void* context,
                                      IO_STATUS_BLOCK* io, const void* buffer, ULONG length,
                                      LARGE_INTEGER* offset, ULONG* key);
constexpr NTSTATUS kEndOfFile = static_cast<NTSTATUS>(0xC0000011);  // STATUS_END_OF_FILE

// count bytes at position into buffer, or fewer at the end of the file; the
// handles are synchronous, so each call is done when it returns.
Status ReadFullyAt(HANDLE file, int64_t position, uint8_t* buffer, uint32_t count, uint32_t* got) {
  uint32_t done = 0;
  while (done < count) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at{};
    at.QuadPart = position + done;
    NTSTATUS status =
        NtReadFile(file, nullptr, nullptr, nullptr, &io, buffer + done, count - done, &at, nullptr);
    if (status == kEndOfFile) break;
    if (!NT_SUCCESS(status)) {
      *got = done;
      return static_cast<Status>(RtlNtStatusToDosError(status));
    }
    if (io.Information == 0) break;  // the end of the file
    done += static_cast<uint32_t>(io.Information);
  }
  *got = done;
  return kOk;
}

// All count bytes at position, or the reason they could not all be written.
Status WriteAllAt(HANDLE file, int64_t position, const uint8_t* buffer, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at{};
    at.QuadPart = position + done;
    NTSTATUS status = NtWriteFile(file, nullptr, nullptr, nullptr, &io, buffer + done, count - done,
                                  &at, nullptr);
    if (!NT_SUCCESS(status)) return static_cast<Status>(RtlNtStatusToDosError(status));
    // A file write that moves nothing and reports no error would loop forever.
    if (io.Information == 0) return ERROR_WRITE_FAULT;
    done += static_cast<uint32_t>(io.Information);
  }
  return kOk;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// FileDispositionInfoEx and its flags: Windows 10 1607 on, which the headers
// offer only to programs that require it. An older system refuses the class.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;

// ".<process>-<count>.deleted", in hex: a name no other program or run of ours has.
size_t DeletedSuffix(uint32_t process, uint32_t count, wchar_t* out) {
  size_t length = 0;
  auto hex = [&](uint32_t value) {
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
      uint32_t digit = (value >> shift) & 0xF;
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      out[length++] = static_cast<wchar_t>(digit < 10 ? L'0' + digit : L'a' + digit - 10);
    }
  };
  out[length++] = L'.';
  hex(process);
  out[length++] = L'-';
  hex(count);
  for (const wchar_t* tail = L".deleted"; *tail != L'\0'; ++tail) out[length++] = *tail;
  out[length] = L'\0';
  return length;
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
  return (win32Attributes & kSpecial & ~static_cast<uint32_t>(mask)) == 0;
}

void DisplayName(const WidePath& path, uint32_t codePage, char* out, size_t capacity) {
  if (capacity == 0) return;
  out[0] = '\0';
  const wchar_t* text = path.text;
  size_t length = path.length;
  size_t skip = 0;
  bool unc = false;
  if (length >= 8 && std::wcsncmp(text, L"\\\\?\\UNC\\", 8) == 0) {
    skip = 8;  // shown as \\server\share
    unc = true;
  } else if (length >= 4 && std::wcsncmp(text, L"\\\\?\\", 4) == 0) {
    skip = 4;
  }
  size_t used = 0;
  if (unc && capacity > 2) {
    out[0] = '\\';
    out[1] = '\\';
    used = 2;
  }
  int room = static_cast<int>(capacity - 1 - used > 0x7fffffff ? 0x7fffffff : capacity - 1 - used);
  // Characters the code page lacks become '?': a name only to be read.
  const char* replacement = codePage == CP_UTF8 ? nullptr : "?";
  for (size_t take = length - skip; take > 0; take = take > 64 ? take - 64 : 0) {
    int bytes = WideCharToMultiByte(codePage, 0, text + skip, static_cast<int>(take), out + used,
                                    room, replacement, nullptr);
    if (bytes > 0) {
      out[used + static_cast<size_t>(bytes)] = '\0';
      return;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
  }
  out[used] = '\0';
}

WindowsFiles::WindowsFiles(uint32_t codePage, HeldDirectories* directories)
    : codePage_(codePage), directories_(directories != nullptr ? directories : &own_) {
  path_.length = 0;
  path_.text[0] = L'\0';
  look_.target[0] = L'\0';
  error_[0] = '\0';
  display_[0] = '\0';
}

WindowsFiles::~WindowsFiles() {
  CloseAll();
}

WindowsFiles::Slot* WindowsFiles::Find(FileHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kSlots) return nullptr;
  Slot& slot = slots_[static_cast<size_t>(index)];
  return slot.handle == nullptr ? nullptr : &slot;
}

void WindowsFiles::Name::Set(const wchar_t* name, size_t nameLength) {
  length = nameLength < kMaxComponent ? nameLength : kMaxComponent;
  std::memcpy(text, name, length * sizeof(wchar_t));
  text[length] = L'\0';
}

bool WindowsFiles::Name::Same(const wchar_t* name, size_t nameLength) const {
  return nameLength == length &&
         (length == 0 || CompareStringOrdinal(text, static_cast<int>(length), name,
                                              static_cast<int>(nameLength), TRUE) == CSTR_EQUAL);
}

Status WindowsFiles::HoldDirectoryOf(int* directory, const wchar_t** name, size_t* length) {
  size_t nameStart = 0;
  size_t directoryLength = DirectoryLength(path_.text, path_.length, &nameStart);
  // A directory or a device (\\.\NUL, \\.\COM1): a file service has no use for it.
  if (directoryLength == 0) return ERROR_ACCESS_DENIED;
  *name = path_.text + nameStart;
  *length = path_.length - nameStart;
  if (*length > kMaxComponent) return ERROR_FILENAME_EXCED_RANGE;
  return directories_->Hold(path_.text, directoryLength, directory);
}

Status WindowsFiles::Look(int directory, const wchar_t* name, size_t length, Examined* examined) {
  DirectoryFacts facts;
  if (Status status = directories_->Facts(directory, &facts, &look_); status != kOk) return status;
  return Examine(directories_->Handle(directory), name, length, examined, &look_, &facts);
}

Status WindowsFiles::Open(const char* path, Access access, Sharing sharing, Disposition disposition,
                          FileHandle* handle) {
  *handle = kNoFile;
  size_t free = 0;
  while (free < slots_.size() && slots_[free].handle != nullptr) ++free;
  if (free == slots_.size()) return ERROR_TOO_MANY_OPEN_FILES;
  if (Status status = DosPathToWide(path, codePage_, &path_); status != kOk) return status;

  int directory = -1;
  const wchar_t* name = nullptr;
  size_t length = 0;
  if (Status status = HoldDirectoryOf(&directory, &name, &length); status != kOk) return status;
  DirectoryFacts facts;
  if (Status status = directories_->Facts(directory, &facts, &look_); status != kOk) return status;
  void* file = nullptr;
  Status status = OpenFileIn(directories_->Handle(directory), name, length, DesiredAccess(access),
                             ShareFlags(sharing), CreateOf(disposition), &look_, &file, &facts);
  // The open for writing that the holder refused, for the writes through
  // the reduced access that a retry of the same name is then given.
  const bool retried = refusedWrite_ == directory && refusedName_.Same(name, length);
  refusedWrite_ = -1;
  if (status == kRefusedWriteShared) {
    refusedWrite_ = directory;
    refusedName_.Set(name, length);
  }
  if (status != kOk) return status;
  Slot& slot = slots_[free];
  slot.handle = file;
  slot.knownLength = -1;
  slot.writeRefusal = retried && access == Access::kReadOnly ? kRefusedWriteShared : kOk;
  slot.directory = directory;
  slot.leaf.Set(name, length);
  // The BBS's files (shared deny-none) that read, on a local volume: there
  // a view sees the BBS's own transfers as they are made. A file server's
  // clients see each other's writes only through its calls.
  slot.mappable = access != Access::kWriteOnly && sharing == Sharing::kDenyNone &&
                  !directories_->Remote(directory, &look_);
  slot.writable = access == Access::kReadWrite;
  slot.transfers = 0;
  directories_->Use(directory);
  DisplayName(path_, codePage_, slot.name, sizeof(slot.name));
  *handle = static_cast<FileHandle>(kFirstHandle + static_cast<int>(free));
  return kOk;
}

Status WindowsFiles::ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer,
                            uint32_t count, uint32_t* got) {
  *got = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  if (Status status = CheckRange(position, count); status != kOk) return status;
  if (count == 0) return kOk;
  if (slot->view.Covers(position, count)) {
    if (slot->view.Read(position, buffer, count)) {
      *got = count;
      return kOk;
    }
    Forget(*slot);  // cut down under the view: the system says what is left
  }
  uint32_t done = 0;
  Status status = ReadFullyAt(slot->handle, position, buffer, count, &done);
  *got = done;
  if (status != kOk) return status;
  MapIfDue(*slot, done > 0 ? position + done : -1);
  return kOk;
}

Status WindowsFiles::WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                             uint32_t count) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  if (count == 0) return kOk;
  if (Status status = CheckRange(position, count); status != kOk) return status;
  if (count <= MappedView::kMaxStore && slot->view.writable() &&
      slot->view.Covers(position, count)) {
    MappedView::Store stored = slot->view.Write(position, buffer, count);
    if (stored == MappedView::Store::kStored) return kOk;
    if (stored == MappedView::Store::kFaulted) Forget(*slot);
  }
  HANDLE file = slot->handle;
  auto transfer = [&] {
    Status failure = WriteAllAt(file, position, buffer, count);
    return failure == ERROR_ACCESS_DENIED && slot->writeRefusal != kOk ? slot->writeRefusal
                                                                       : failure;
  };
  const Status status = WriteCuttingBack(
      &slot->knownLength, position + count,
      [&](FilePosition* length) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file, &size)) return LastError();
        *length = size.QuadPart;
        return kOk;
      },
      transfer,
      [&](FilePosition length) {
        FILE_END_OF_FILE_INFO cut{};
        cut.EndOfFile.QuadPart = length;
        SetFileInformationByHandle(file, FileEndOfFileInfo, &cut, sizeof(cut));
      });
  if (status == kOk) {
    MapIfDue(*slot, position + count);
  } else {
    Forget(*slot);
  }
  return status;
}

Status WindowsFiles::WriteIfUnchanged(FileHandle handle, FilePosition position,
                                      const uint8_t* expected, const uint8_t* bytes, uint32_t count,
                                      uint8_t* current, bool* stored) {
  *stored = false;
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  if (Status status = CheckRange(position, count); status != kOk) return status;
  if (count <= MappedView::kMaxStore && slot->view.writable() &&
      slot->view.Covers(position, count)) {
    switch (slot->view.WriteIfUnchanged(position, expected, bytes, count, current)) {
      case MappedView::Store::kStored:
        *stored = true;
        return kOk;
      case MappedView::Store::kDiffers:
        return kOk;
      case MappedView::Store::kFaulted:
        Forget(*slot);
        break;
      case MappedView::Store::kNotPossible:
        break;
    }
  }
  // Read, compare and write by system calls, as closely together as they go.
  return FileService::WriteIfUnchanged(handle, position, expected, bytes, count, current, stored);
}

bool WindowsFiles::CutTo(FileHandle handle, FilePosition length) {
  Slot* slot = Find(handle);
  if (slot == nullptr || length < 0) return false;
  slot->view.Unmap();  // Windows refuses to cut a file under a view
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  const bool cut = SetFileInformationByHandle(slot->handle, FileEndOfFileInfo, &end, sizeof end);
  Forget(*slot);  // measured afresh when next needed
  return cut;
}

bool WindowsFiles::ReadFromAnyThread(FileHandle handle, FilePosition position, uint8_t* buffer,
                                     uint32_t count, uint32_t* got) {
  *got = 0;
  // The slot's handle only: what else the slot holds is the run's thread's.
  const Slot* slot = Find(handle);
  if (slot == nullptr || CheckRange(position, count) != kOk) return false;
  return ReadFullyAt(slot->handle, position, buffer, count, got) == kOk;
}

void WindowsFiles::Forget(Slot& slot) {
  slot.view.Unmap();
  slot.knownLength = -1;
  slot.transfers = 0;
}

void WindowsFiles::MapIfDue(Slot& slot, int64_t end) {
  if (end > slot.knownLength) slot.knownLength = end;
  if (!slot.mappable) return;
  // A file opened for a read or two is not worth a view; one that has grown
  // well past its view is mapped again.
  constexpr uint32_t kTransfersBeforeMapping = 4;
  constexpr int64_t kRemapGrowth = 64 * 1024;
  if (slot.view.mapped()) {
    const int64_t mapped = slot.view.length();
    if (mapped >= MappedView::kMaxLength) return;
    if (slot.knownLength < mapped + (mapped / 8 > kRemapGrowth ? mapped / 8 : kRemapGrowth)) return;
  } else if (++slot.transfers < kTransfersBeforeMapping || slot.knownLength <= 0) {
    return;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(slot.handle, &size)) return;
  slot.knownLength = size.QuadPart;
  if (size.QuadPart > 0 && !slot.view.Map(slot.handle, size.QuadPart, slot.writable)) {
    slot.mappable = false;
  }
}

Status WindowsFiles::Length(FileHandle handle, FilePosition* length) {
  *length = 0;
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(slot->handle, &size)) return LastError();
  *length = size.QuadPart;
  slot->knownLength = size.QuadPart;
  if (slot->view.length() > size.QuadPart) slot->view.Unmap();  // cut down by another program
  return kOk;
}

Status WindowsFiles::Close(FileHandle handle) {
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  HANDLE file = slot->handle;
  slot->view.Unmap();
  slot->handle = nullptr;  // gone from the table even when the close fails: it cannot be retried
  directories_->Release(slot->directory);
  if (!CloseHandle(file)) return LastError();
  return kOk;
}

void WindowsFiles::CloseAll() {
  for (Slot& slot : slots_) {
    if (slot.handle == nullptr) continue;
    slot.view.Unmap();
    CloseHandle(slot.handle);
    slot.handle = nullptr;
    directories_->Release(slot.directory);
  }
  own_.CloseAll();  // a shared table's directories stay held for the others
}

Status WindowsFiles::Delete(const char* path) {
  if (Status status = DosPathToWide(path, codePage_, &path_); status != kOk) return status;
  int directory = -1;
  const wchar_t* name = nullptr;
  size_t length = 0;
  if (Status status = HoldDirectoryOf(&directory, &name, &length); status != kOk) return status;
  DirectoryFacts facts;
  if (Status status = directories_->Facts(directory, &facts, &look_); status != kOk) return status;
  void* file = nullptr;
  if (Status status =
          OpenToDelete(directories_->Handle(directory), name, length, &look_, &file, &facts);
      status != kOk) {
    return status;
  }
  // Windows 10 and later on NTFS: the name goes now, whoever holds the file.
  struct {
    DWORD Flags;
  } posix{};
  posix.Flags = kDispositionDelete | kDispositionPosixSemantics;
  Status status = kOk;
  if (!SetFileInformationByHandle(file, kDispositionInfoEx, &posix, sizeof(posix))) {
    status = DeleteByRenaming(file);
  }
  if (!CloseHandle(file) && status == kOk) status = LastError();
  return status;
}

Status WindowsFiles::DeleteByRenaming(void* file) {
  // Moved aside first, to a name of its own in the same directory: the old
  // name is then free at once, and the file itself goes when the last
  // handle on it closes.
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename_);
  constexpr size_t kNameRoom =
      (sizeof(rename_) - offsetof(FILE_RENAME_INFO, FileName)) / sizeof(wchar_t);
  static_assert(kNameRoom >= kWidePathCapacity, "room for the longest path");
  wchar_t suffix[48];
  size_t suffixLength = DeletedSuffix(GetCurrentProcessId(), renames_++, suffix);
  bool renamed = false;
  if (path_.length + suffixLength < kWidePathCapacity) {
    std::memset(info, 0, offsetof(FILE_RENAME_INFO, FileName));
    std::memcpy(info->FileName, path_.text, path_.length * sizeof(wchar_t));
    std::memcpy(info->FileName + path_.length, suffix, (suffixLength + 1) * sizeof(wchar_t));
    size_t nameLength = path_.length + suffixLength;
    info->FileNameLength = static_cast<DWORD>(nameLength * sizeof(wchar_t));
    auto size = static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) +
                                   (nameLength + 1) * sizeof(wchar_t));
    renamed = SetFileInformationByHandle(file, FileRenameInfo, info, size) != 0;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition))) {
    return kOk;
  }
  Status status = LastError();
  if (renamed) {
    // Not deleted after all: it gets its own name back.
    std::memset(info, 0, offsetof(FILE_RENAME_INFO, FileName));
    std::memcpy(info->FileName, path_.text, (path_.length + 1) * sizeof(wchar_t));
    info->FileNameLength = static_cast<DWORD>(path_.length * sizeof(wchar_t));
    auto size = static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) +
                                   (path_.length + 1) * sizeof(wchar_t));
    SetFileInformationByHandle(file, FileRenameInfo, info, size);
  }
  return status;
}

bool WindowsFiles::IsLinkToNothing() {
  // A name, not a pattern: wine's listing leaves out a link whose target is
  // missing, and the name must not pass for missing (a header file would be
  // taken for none, HDR.TMP left in place): the open then says what it is.
  const wchar_t* last = path_.text + path_.length;
  while (last > path_.text && last[-1] != L'\\') --last;
  if (std::wcspbrk(last, L"*?") != nullptr) return false;
  int directory = -1;
  const wchar_t* name = nullptr;
  size_t length = 0;
  if (HoldDirectoryOf(&directory, &name, &length) != kOk) return false;
  Examined examined;
  return Look(directory, name, length, &examined) == kOk && examined.kind == Found::kDanglingLink;
}

Status WindowsFiles::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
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
      *found = (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) && IsLinkToNothing();
      return kOk;
    }
    return static_cast<Status>(error);
  }
  Status status = kOk;
  for (;;) {
    if (FitsDosMask(entry.dwFileAttributes, attributes)) {
      *found = true;
      break;
    }
    if (!FindNextFileW(search, &entry)) {
      DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) status = static_cast<Status>(error);
      break;
    }
  }
  FindClose(search);
  return status;
}

Status WindowsFiles::StillAtName(FileHandle handle, bool* same) {
  *same = false;
  Slot* slot = Find(handle);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  DirectoryFacts facts;
  if (Status status = directories_->Facts(slot->directory, &facts, &look_); status != kOk) {
    return status;
  }
  uint32_t volume = 0;
  uint64_t index = 0;
  if (Status status = IdentityOn(slot->handle, &facts.volume, &volume, &index); status != kOk) {
    return status;
  }
  Examined examined;
  if (Status status = Look(slot->directory, slot->leaf.text, slot->leaf.length, &examined);
      status != kOk) {
    return status;
  }
  *same = examined.kind == Found::kFile && examined.volume == volume && examined.index == index;
  return kOk;
}

const char* WindowsFiles::FileName(FileHandle handle) {
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kSlots) return "(no file)";
  const Slot& slot = slots_[static_cast<size_t>(index)];
  return slot.name[0] == '\0' ? "(no file)" : slot.name;
}

const char* WindowsFiles::DisplayPath(const char* path) {
  // A scratch path of its own would cost another 128 KB; path_ only ever
  // holds the path of the call in progress, and this is a call of its own.
  if (DosPathToWide(path, codePage_, &path_) != kOk) {
    size_t length = path == nullptr ? 0 : std::strlen(path);
    if (length > kMaxPath) length = kMaxPath;
    if (length > 0) std::memcpy(display_, path, length);
    display_[length] = '\0';
    return display_;
  }
  DisplayName(path_, codePage_, display_, sizeof(display_));
  return display_;
}

const char* WindowsFiles::DescribeError(Status status) {
  const char* ours = RefusalText(status);
  if (ours == nullptr) {
    FormatErrorText(status, codePage_, error_, sizeof(error_));
    return error_;
  }
  size_t used = 0;
  auto append = [&](const char* text) {
    while (*text != '\0' && used + 1 < sizeof(error_)) error_[used++] = *text++;
    error_[used] = '\0';
  };
  append(ours);
  // A link says where it points, and what the run needs instead.
  if (status == kRefusedLink) {
    append(" to ");
    int bytes = look_.target[0] == L'\0'
                    ? 0
                    : WideCharToMultiByte(codePage_, 0, look_.target, -1, error_ + used,
                                          static_cast<int>(sizeof(error_) - used),
                                          codePage_ == CP_UTF8 ? nullptr : "?", nullptr);
    if (bytes > 0) {
      used += static_cast<size_t>(bytes) - 1;
    } else {
      append("another file");
    }
  }
  if (status == kRefusedLink || status == kRefusedDanglingLink) {
    append(": the BBS's files are opened only as ordinary files, never through a link");
  }
  return error_;
}

}  // namespace pellum::windows
