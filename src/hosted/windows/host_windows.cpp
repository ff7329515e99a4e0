// The host interface over Win32. Paths arrive as the core's file services
// take them, bytes in the code page of paths, and become wide paths through
// the same translation (the \\?\ form beyond MAX_PATH); the paths given back
// are full paths in that code page, without the prefix. Files are compared by
// volume serial number and file index, which every link to a file shares.
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "hosted/host.h"
#include "platform/windows/dos_path.h"
#include "platform/windows/error_text.h"

namespace pellum::host {
namespace {

using windows::DosPathToWide;
using windows::PathCodePage;
using windows::WidePath;

HANDLE Handle(File file) {
  return reinterpret_cast<HANDLE>(file.value);
}

File FromHandle(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE
             ? File{}
             : File{reinterpret_cast<intptr_t>(handle)};
}

Error LastError() {
  return static_cast<Error>(GetLastError());
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// A host path as a wide Win32 path. The translation needs 128 KB of room:
// one buffer, taken by one call at a time (the program has one thread here).
Error Wide(const std::string& path, std::wstring* wide) {
  static WidePath scratch;
  Error error = DosPathToWide(path.c_str(), PathCodePage(), &scratch);
  if (error != kOk) return error;
  wide->assign(scratch.text, scratch.length);
  return kOk;
}

// Wide text in the code page of paths; *exact false when a character had
// to become '?'.
std::string Narrow(const wchar_t* text, size_t length, bool* exact = nullptr) {
  if (exact != nullptr) *exact = true;
  if (length == 0) return "";
  UINT codePage = PathCodePage();
  BOOL lacking = FALSE;
  BOOL* lackingFlag = codePage == CP_UTF8 ? nullptr : &lacking;
  const char* replacement = codePage == CP_UTF8 ? nullptr : "?";
  DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int bytes = WideCharToMultiByte(codePage, flags, text, static_cast<int>(length), nullptr, 0,
                                  replacement, lackingFlag);
  if (bytes <= 0) {
    if (exact != nullptr) *exact = false;
    return "";
  }
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(codePage, flags, text, static_cast<int>(length), out.data(), bytes,
                      replacement, lackingFlag);
  if (exact != nullptr && lacking) *exact = false;
  return out;
}

// A full wide path as the operator reads it: \\?\C:\x as C:\x, \\?\UNC\s\x as \\s\x.
std::wstring WithoutPrefix(const std::wstring& wide) {
  if (wide.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + wide.substr(8);
  if (wide.compare(0, 4, L"\\\\?\\") == 0) return wide.substr(4);
  return wide;
}

std::string NarrowPath(const std::wstring& wide) {
  std::wstring plain = WithoutPrefix(wide);
  return Narrow(plain.data(), plain.size());
}

// A path the system gave, in the code page of paths; where a character of
// it is not in the code page, its short (8.3) name, which always is.
Error SystemPath(const std::wstring& wide, std::string* path) {
  bool exact = true;
  *path = Narrow(wide.data(), wide.size(), &exact);
  if (exact) return kOk;
  std::vector<wchar_t> shortName(wide.size() + 1);
  DWORD length =
      GetShortPathNameW(wide.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
  if (length == 0 || length >= shortName.size()) return ERROR_NO_UNICODE_TRANSLATION;
  *path = Narrow(shortName.data(), length, &exact);
  return exact ? kOk : ERROR_NO_UNICODE_TRANSLATION;
}

Info FromInformation(const BY_HANDLE_FILE_INFORMATION& data) {
  Info info;
  info.kind =
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory : Kind::kRegular;
  info.identity = {data.dwVolumeSerialNumber,
                   (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  info.size =
      static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  return info;
}

// What an open handle is: a file or directory on a disk, or something else
// (a console, a pipe, a device).
Error DescribeHandle(HANDLE handle, Info* info) {
  *info = Info{};
  SetLastError(NO_ERROR);
  DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return LastError();
    info->kind = Kind::kOther;
    return kOk;
  }
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle, &data)) return LastError();
  *info = FromInformation(data);
  return kOk;
}

bool IsMissing(Error error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A handle for asking about a path (attributes only: no share mode of
// another program's can refuse it), links followed unless told otherwise.
HANDLE OpenToAsk(const std::wstring& wide, bool followLinks) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     flags, nullptr);
}

// A full path with its existing components as the disk spells them (their
// letter case, long names for short ones); the rest as given.
std::wstring OnDiskSpelling(const std::wstring& full) {
  std::wstring head = full;
  std::wstring tail;
  for (;;) {
    DWORD length = GetLongPathNameW(head.c_str(), nullptr, 0);
    if (length > 0) {
      std::vector<wchar_t> spelled(length);
      length = GetLongPathNameW(head.c_str(), spelled.data(), length);
      if (length > 0 && length < spelled.size()) return std::wstring(spelled.data(), length) + tail;
    }
    size_t slash = head.find_last_of(L'\\');
    // Nothing of it exists down to its root (a drive or a share needs no spelling).
    if (slash == std::wstring::npos || slash < 3) return full;
    tail = head.substr(slash) + tail;
    head.resize(slash);
  }
}

bool IsLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// The reparse data of a symbolic link or a junction, as the file system
// keeps it (REPARSE_DATA_BUFFER, which only the driver kit's headers have).
struct LinkData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
};
constexpr ULONG kRelativeLink = 1;  // SYMLINK_FLAG_RELATIVE

// Where the link at wide points, as a path (relative to the link's
// directory when *relative); false when it is no link.
bool LinkTarget(const std::wstring& wide, std::wstring* target, bool* relative) {
  HANDLE handle = OpenToAsk(wide, false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  BOOL ok = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &got, nullptr);
  CloseHandle(handle);
  if (!ok || got < sizeof(LinkData)) return false;
  LinkData data;
  std::memcpy(&data, buffer.data(), sizeof data);
  if (!IsLinkTag(data.tag)) return false;
  size_t pathStart = sizeof(LinkData);
  *relative = false;
  if (data.tag == IO_REPARSE_TAG_SYMLINK) {
    ULONG flags = 0;
    std::memcpy(&flags, buffer.data() + pathStart, sizeof flags);
    *relative = (flags & kRelativeLink) != 0;
    pathStart += sizeof flags;
  }
  size_t from = pathStart + data.printOffset;
  if (data.printLength == 0 || from + data.printLength > got) {
    from = pathStart + data.substituteOffset;  // no name to print: the one the system uses
    if (from + data.substituteLength > got) return false;
    target->assign(reinterpret_cast<const wchar_t*>(buffer.data() + from),
                   data.substituteLength / sizeof(wchar_t));
    if (target->compare(0, 4, L"\\??\\") == 0) target->replace(0, 4, L"\\\\?\\");
    return true;
  }
  target->assign(reinterpret_cast<const wchar_t*>(buffer.data() + from),
                 data.printLength / sizeof(wchar_t));
  return true;
}

// The length of the root of a path: "C:\" 3, "C:" 2, "\\server\share\" up
// to and with its separator, "\" 1, a relative path 0.
size_t RootLength(const std::string& path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t at = 2;
    for (int part = 0; part < 2; ++part) {  // the server, then the share
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  if (path.size() >= 2 && path[1] == ':') {
    return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

size_t LastSeparator(const std::string& path, size_t root) {
  for (size_t at = path.size(); at > root; --at) {
    if (IsSeparator(path[at - 1])) return at - 1;
  }
  return std::string::npos;
}

// Whether the process may add a file to the directory, by the directory's
// access control list against the process's own token. Nothing is opened for
// writing: a handle with write access would meet this process's own lock on
// the directory. Where the list cannot be read (a file system without one),
// the create itself will tell.
Error MayAddFileTo(const std::wstring& directory) {
  const SECURITY_INFORMATION what =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityW(directory.c_str(), what, nullptr, 0, &needed);
  if (needed == 0) return kOk;
  std::vector<unsigned char> descriptor(needed);
  if (!GetFileSecurityW(directory.c_str(), what, descriptor.data(), needed, &needed)) return kOk;
  HANDLE process = nullptr;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) return kOk;
  BOOL duplicated = DuplicateToken(process, SecurityImpersonation, &token);
  CloseHandle(process);
  if (!duplicated) return kOk;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  DWORD desired = FILE_ADD_FILE;
  MapGenericMask(&desired, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesLength = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  BOOL checked = AccessCheck(descriptor.data(), token, desired, &mapping, &privileges,
                             &privilegesLength, &granted, &allowed);
  CloseHandle(token);
  if (!checked) return kOk;
  return allowed ? kOk : ERROR_ACCESS_DENIED;
}

Error CheckDirectory(const std::wstring& wide) {
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Error error = LastError();
    return IsMissing(error) ? ERROR_PATH_NOT_FOUND : error;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
  return MayAddFileTo(wide);
}

// Whether handle is a console: only the standard ones can be, and a look at
// those costs no call into the system.
bool IsConsole(HANDLE handle) {
  if (handle != GetStdHandle(STD_OUTPUT_HANDLE) && handle != GetStdHandle(STD_ERROR_HANDLE)) {
    return false;
  }
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

Error WriteBytes(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) return LastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return kOk;
}

Error WriteConsoleText(HANDLE handle, const std::wstring& text) {
  const wchar_t* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteConsoleW(handle, at, chunk, &written, nullptr)) return LastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    at += written;
    left -= written;
  }
  return kOk;
}

std::wstring Decode(UINT codePage, const char* data, size_t size) {
  if (size == 0) return L"";
  int length = MultiByteToWideChar(codePage, 0, data, static_cast<int>(size), nullptr, 0);
  if (length <= 0) return L"";
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, data, static_cast<int>(size), out.data(), length);
  return out;
}

std::string Hex(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

}  // namespace

void MakeStandardDescriptorsValid() {
  const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD which : streams) {
    HANDLE handle = GetStdHandle(which);
    SetLastError(NO_ERROR);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR)) {
      continue;
    }
    // Started without it (a service, a job without handles): the null device.
    DWORD access = which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    HANDLE null = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(which, null);
  }
}

File StandardInput() {
  return FromHandle(GetStdHandle(STD_INPUT_HANDLE));
}
File StandardOutput() {
  return FromHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}
File StandardError() {
  return FromHandle(GetStdHandle(STD_ERROR_HANDLE));
}

Error Describe(const std::string& path, Info* info) {
  *info = Info{};
  std::wstring wide;
  if (Error error = Wide(path, &wide); error != kOk) return error;
  HANDLE handle = OpenToAsk(wide, true);
  if (handle == INVALID_HANDLE_VALUE) {
    Error error = LastError();
    return IsMissing(error) ? kOk : error;  // missing, or a link to nothing
  }
  Error error = DescribeHandle(handle, info);
  CloseHandle(handle);
  return error;
}

Error DescribeLink(const std::string& path, Info* info, bool* isLink) {
  *info = Info{};
  *isLink = false;
  std::wstring wide;
  if (Error error = Wide(path, &wide); error != kOk) return error;
  HANDLE handle = OpenToAsk(wide, false);
  if (handle == INVALID_HANDLE_VALUE) {
    Error error = LastError();
    return IsMissing(error) ? kOk : error;
  }
  Error error = DescribeHandle(handle, info);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (error == kOk &&
      GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkTag(tag.ReparseTag)) {
    *isLink = true;
    info->kind = Kind::kOther;
  }
  CloseHandle(handle);
  return error;
}

Error DescribeOpen(File file, Info* info) {
  return DescribeHandle(Handle(file), info);
}

namespace {

// The final path of what exists at wide, links resolved, as the system spells it.
Error FinalPath(const std::wstring& wide, std::string* path) {
  HANDLE handle = OpenToAsk(wide, true);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  std::vector<wchar_t> resolved(wide.size() + MAX_PATH);
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, resolved.data(), static_cast<DWORD>(resolved.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < resolved.size()) break;
    resolved.resize(length + 1);
  }
  Error error = length == 0 ? LastError() : kOk;
  CloseHandle(handle);
  if (error != kOk) return error;
  return SystemPath(WithoutPrefix(std::wstring(resolved.data(), length)), path);
}

}  // namespace

Error Canonical(const std::string& path, std::string* canonical) {
  std::wstring current;
  if (Error error = Wide(path, &current); error != kOk) return error;
  // Follow a link in the last component by hand: a link to a file not yet
  // made opens nothing.
  for (int hops = 0; hops < 40; ++hops) {
    HANDLE probe = OpenToAsk(current, true);
    if (probe != INVALID_HANDLE_VALUE) {
      CloseHandle(probe);
      break;
    }
    std::wstring target;
    bool relative = false;
    if (!LinkTarget(current, &target, &relative)) break;
    if (relative) target = current.substr(0, current.find_last_of(L'\\') + 1) + target;
    std::string narrow;
    if (Error error = SystemPath(target, &narrow); error != kOk) return error;
    if (Error error = Wide(narrow, &current); error != kOk) return error;
  }
  Error error = FinalPath(current, canonical);
  if (error == kOk || !IsMissing(error)) return error;
  // Not there (yet): its directory must be.
  const std::string full = NarrowPath(current);
  const std::string parent = ParentOf(full);
  if (parent == full) return error;
  std::wstring wideParent;
  if (Error parentError = Wide(parent, &wideParent); parentError != kOk) return parentError;
  std::string resolved;
  if (Error parentError = FinalPath(wideParent, &resolved); parentError != kOk) return parentError;
  *canonical = Join(resolved, NameOf(full));
  return kOk;
}

std::string CurrentDirectory() {
  DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return ".";
  std::wstring wide(length, L'\0');
  length = GetCurrentDirectoryW(length, wide.data());
  wide.resize(length);
  std::string path;
  return SystemPath(wide, &path) == kOk ? path : std::string(".");
}

Error ListDirectory(const std::string& directory, std::vector<std::string>* names) {
  names->clear();
  std::wstring wide;
  if (Error error = Wide(Join(directory, "*"), &wide); error != kOk) return error;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    Error error = LastError();
    return error == ERROR_FILE_NOT_FOUND ? kOk : error;
  }
  Error error = kOk;
  do {
    if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) {
      continue;
    }
    names->push_back(Narrow(entry.cFileName, std::wcslen(entry.cFileName)));
  } while (FindNextFileW(search, &entry));
  if (GetLastError() != ERROR_NO_MORE_FILES) error = LastError();
  FindClose(search);
  return error;
}

std::string ParentOf(const std::string& path) {
  size_t root = RootLength(path);
  size_t slash = LastSeparator(path, root);
  if (slash == std::string::npos) return root > 0 ? path.substr(0, root) : ".";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t root = RootLength(path);
  size_t slash = LastSeparator(path, root);
  return path.substr(slash == std::string::npos ? root : slash + 1);
}

std::string Join(const std::string& directory, const std::string& name) {
  bool separated = directory.empty() || IsSeparator(directory.back());
  return directory + (separated ? "" : "\\") + name;
}

bool SamePath(const std::string& a, const std::string& b) {
  std::wstring wideA = Decode(PathCodePage(), a.data(), a.size());
  std::wstring wideB = Decode(PathCodePage(), b.data(), b.size());
  return CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                              static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

Error ResolveBbsPath(const std::string& dosPath, std::string* hostPath, std::string* ambiguity) {
  // Windows finds names in any letter case itself, so no two names clash; the
  // names that exist are spelled as on the disk, so that one file has one
  // host path however the core spells it.
  std::wstring wide;
  if (Error error = Wide(dosPath, &wide); error != kOk) {
    *hostPath = dosPath;
    *ambiguity = ErrorText(error);
    return error;
  }
  *hostPath = NarrowPath(OnDiskSpelling(wide));
  return kOk;
}

Error CreateOrTruncate(const std::string& path, File* file) {
  std::wstring wide;
  if (Error error = Wide(path, &wide); error != kOk) return error;
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = FromHandle(handle);
  return kOk;
}

Error CreateNew(const std::string& path, uint32_t, File* file) {
  std::wstring wide;
  if (Error error = Wide(path, &wide); error != kOk) return error;
  // CREATE_NEW fails where anything has the name, a link included. Others may
  // read the copy while it is made, not change it.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = FromHandle(handle);
  return kOk;
}

Error OpenForReading(const std::string& path, File* file) {
  std::wstring wide;
  if (Error error = Wide(path, &wide); error != kOk) return error;
  // Shared as the BBS shares its files: it may go on writing beside us. A
  // directory opens too, as on POSIX, for DescribeOpen to say what it is.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  *file = FromHandle(handle);
  return kOk;
}

Error PermissionsOf(File file, uint32_t* mode) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(Handle(file), &data)) return LastError();
  *mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  return kOk;
}

Error WriteAll(File file, const void* data, size_t size) {
  HANDLE handle = Handle(file);
  const auto* bytes = static_cast<const char*>(data);
  if (size > 0 && IsConsole(handle)) {
    return WriteConsoleText(handle, Decode(CP_UTF8, bytes, size));
  }
  return WriteBytes(handle, bytes, size);
}

unsigned TerminalColumns(File file) {
  HANDLE handle = Handle(file);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!IsConsole(handle) || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 80;
}

Error WriteText(File file, const std::string& text) {
  HANDLE handle = Handle(file);
  std::wstring wide;
  for (const wchar_t c : Decode(PathCodePage(), text.data(), text.size())) {
    if (c == L'\n') wide += L'\r';
    wide += c;
  }
  if (IsConsole(handle)) return WriteConsoleText(handle, wide);
  if (wide.empty()) return kOk;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                  0, nullptr, nullptr);
  if (bytes <= 0) return LastError();
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  return WriteBytes(handle, utf8.data(), utf8.size());
}

Error ReadNext(File file, void* buffer, size_t size, size_t* got) {
  *got = 0;
  DWORD moved = 0;
  const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
  if (!ReadFile(Handle(file), buffer, chunk, &moved, nullptr)) {
    // The writer of a pipe closed it: its end.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return kOk;
    return LastError();
  }
  *got = moved;
  return kOk;
}

Error ReadAt(File file, int64_t position, void* buffer, size_t size, size_t* got) {
  *got = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (*got < size) {
    auto at = static_cast<uint64_t>(position) + *got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    size_t left = size - *got;
    DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    DWORD moved = 0;
    if (!ReadFile(Handle(file), bytes + *got, chunk, &moved, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError();
    }
    if (moved == 0) break;
    *got += moved;
  }
  return kOk;
}

Error Truncate(File file, int64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  return SetFileInformationByHandle(Handle(file), FileEndOfFileInfo, &end, sizeof end)
             ? kOk
             : LastError();
}

Error Sync(File file) {
  return FlushFileBuffers(Handle(file)) ? kOk : LastError();
}

Error Close(File file) {
  return CloseHandle(Handle(file)) ? kOk : LastError();
}

Error SyncDirectory(const std::string&) {
  // The rename below is written through: the new name is on disk once it
  // returns, and there is no handle of a directory to flush on Windows.
  return kOk;
}

Error RenameNoReplace(const std::string& from, const std::string& to) {
  std::wstring wideFrom;
  std::wstring wideTo;
  if (Error error = Wide(from, &wideFrom); error != kOk) return error;
  if (Error error = Wide(to, &wideTo); error != kOk) return error;
  // Without MOVEFILE_REPLACE_EXISTING the system refuses a name that is taken.
  return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH) ? kOk : LastError();
}

Error Remove(const std::string& path) {
  std::wstring wide;
  if (Error error = Wide(path, &wide); error != kOk) return error;
  return DeleteFileW(wide.c_str()) ? kOk : LastError();
}

bool IsExistsError(Error error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

std::string TranslateBbsPath(const std::string& dosPath) {
  std::wstring wide;
  return Wide(dosPath, &wide) == kOk ? NarrowPath(wide) : dosPath;
}

Error CheckCanCreateIn(const std::string& directory) {
  std::wstring wide;
  if (Error error = Wide(directory, &wide); error != kOk) return error;
  return CheckDirectory(wide);
}

Error CheckWritable(const std::string& path) {
  std::wstring wide;
  if (Error error = Wide(path, &wide); error != kOk) return error;
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Error error = LastError();
    if (error != ERROR_FILE_NOT_FOUND) return IsMissing(error) ? ERROR_PATH_NOT_FOUND : error;
    return CheckCanCreateIn(ParentOf(NarrowPath(wide)));
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
  // Opened for writing and closed again, unchanged: the read-only attribute,
  // the access list and another program's sharing all have their say.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  CloseHandle(handle);
  return kOk;
}

Error LockDirectory(const std::string& directory, bool exclusive) {
  // The Windows twin of flock on the directory: a handle on the directory
  // itself, whose share mode refuses what its access asks. The exclusive
  // lock asks for the right to add files (a write right) and shares reading
  // and deleting; the shared one asks only to list and shares the same. So a
  // second real run meets either, two dry runs meet neither, and the BBS
  // never does: it opens the files inside, lists the directory or stands in
  // it, and all of that asks for reading at most. No file is made, the
  // handle goes when the process ends however it ends, and a file server
  // keeps share modes for all its clients, so runs from two machines on one
  // shared tree meet as well. The handle stays open until the process ends.
  std::wstring wide;
  if (Error error = Wide(directory, &wide); error != kOk) return error;
  HANDLE handle = CreateFileW(wide.c_str(), exclusive ? FILE_ADD_FILE : FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return kOk;
  Error error = LastError();
  return error == ERROR_SHARING_VIOLATION ? kBusy : error;
}

const char* TemporaryVariable() {
  return "TMP";
}

Error TemporaryDirectory(std::string* directory) {
  // GetTempPathW: TMP when set and not empty, else TEMP, the profile's, the system's.
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1)
    return length == 0 ? LastError() : ERROR_BUFFER_OVERFLOW;
  std::wstring wide(buffer, length);
  while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  if (Error error = SystemPath(wide, directory); error != kOk) return error;
  return CheckCanCreateIn(*directory);
}

Error CreateTemporary(const std::string& directory, const std::string& prefix, std::string* path) {
  const uint64_t seed = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount64();
  for (uint64_t attempt = 0; attempt < 100; ++attempt) {
    std::string name = Join(directory, prefix + Hex(seed + attempt * 0x9E3779B9u));
    std::wstring wide;
    if (Error error = Wide(name, &wide); error != kOk) return error;
    // In the user's own temporary directory, which others may not read.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      Error error = LastError();
      if (IsExistsError(error)) continue;
      return error;
    }
    CloseHandle(handle);
    *path = name;
    return kOk;
  }
  return ERROR_FILE_EXISTS;
}

std::string ErrorText(Error error) {
  if (error == kBusy) return "held by another process";
  char text[512];
  size_t length = windows::FormatErrorText(error, PathCodePage(), text, sizeof text);
  return std::string(text, length);
}

Error Answer(Refusal refusal) {
  // As Win32Files answers, which has them from CreateFileW and DeleteFileW.
  switch (refusal) {
    case Refusal::kNotFound:
      return ERROR_FILE_NOT_FOUND;
    case Refusal::kCreatedOverFile:
    case Refusal::kCreatedOverDir:
      return ERROR_FILE_EXISTS;
    case Refusal::kDeleteDirectory:
    case Refusal::kDeleteRefused:
    case Refusal::kReadOnlyHandle:
    case Refusal::kWriteOnlyHandle:
      return ERROR_ACCESS_DENIED;
    case Refusal::kInUse:
      return ERROR_SHARING_VIOLATION;
    case Refusal::kBadHandle:
      return ERROR_INVALID_HANDLE;
    case Refusal::kBadPosition:
      return ERROR_NEGATIVE_SEEK;
    case Refusal::kNoMemory:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_INVALID_PARAMETER;
}

bool IsNotFound(Error error) {
  return error == ERROR_FILE_NOT_FOUND;
}

LocalTime Now() {
  LocalTime now;
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  now.year = local.wYear;
  now.month = local.wMonth;
  now.day = local.wDay;
  now.hour = local.wHour;
  now.minute = local.wMinute;
  now.second = local.wSecond;
  // The offset as the two times differ, whatever rule of the zone gave it.
  FILETIME utcFile{};
  FILETIME localFile{};
  if (SystemTimeToFileTime(&utc, &utcFile) && SystemTimeToFileTime(&local, &localFile)) {
    auto ticks = [](const FILETIME& f) {
      return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) |
                                  f.dwLowDateTime);
    };
    const int64_t seconds = (ticks(localFile) - ticks(utcFile)) / 10000000;
    now.offsetMinutes = static_cast<int>((seconds + (seconds < 0 ? -30 : 30)) / 60);
  }
  return now;
}

std::string PathTextAsUtf8(const std::string& text) {
  const std::wstring wide = Decode(PathCodePage(), text.data(), text.size());
  if (wide.empty()) return "";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return "";
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace pellum::host
