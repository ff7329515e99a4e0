// The host interface's held directories, outputs by handle, whole records,
// stop requests and standard streams closed at start, over Win32. A held
// directory is the very handle the core's file service opens the BBS's files
// in (windows::ProcessDirectories), so that the checks, the backup and the
// run see one MWORK; names in it are looked at and opened as the file
// service does (held_directories.h): never through a link, a device or a pipe.
#include <windows.h>
// After windows.h, which it needs: the NT dispositions and options.
#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "hosted/host.h"
#include "hosted/windows/win32_host.h"
#include "platform/windows/held_directories.h"
#include "platform/windows/paths.h"
#include "platform/windows/stop_requests.h"
#include "records/bbs_tree.h"

namespace pellum::host {
namespace {

using namespace win32;

constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The room of the looks (two final paths and a link's target): 128 KB, one
// call at a time, as the program has one thread here.
windows::LookScratch& Scratch() {
  static windows::LookScratch scratch;
  return scratch;
}

// What the process's table knows of a directory the host holds there (its
// volume and final path, asked of the system once); nullptr for another.
const windows::DirectoryFacts* KnownFacts(HANDLE directory, windows::DirectoryFacts* facts) {
  return windows::ProcessDirectories().FactsOfHandle(directory, facts, &Scratch()) ? facts
                                                                                   : nullptr;
}

HANDLE HandleOf(const Directory& directory) {
  return reinterpret_cast<HANDLE>(directory.value);
}

// A name of one component, in the code page of paths, as wide text.
Error WideName(const std::string& name, std::wstring* wide) {
  *wide = Decode(windows::PathCodePage(), name.data(), name.size());
  if (name.empty() || wide->empty() || wide->find_first_of(L"\\/") != std::wstring::npos) {
    return ERROR_INVALID_NAME;
  }
  return kOk;
}

// The directory of a core-formed path, held in the process's table for
// the rest of the run (never given up for another).
Error Hold(const std::string& dosPath, Directory* directory) {
  *directory = Directory{};
  static windows::WidePath wide;
  if (Error error = windows::DosPathToWide(dosPath.c_str(), windows::PathCodePage(), &wide);
      error != kOk) {
    return error;
  }
  const size_t length = wide.length;
  int index = -1;
  windows::HeldDirectories& held = windows::ProcessDirectories();
  if (Error error = held.Hold(wide.text, length, &index); error != kOk) return error;
  held.Use(index);  // the host's: held as long as the process lives
  directory->value = reinterpret_cast<intptr_t>(held.Handle(index));
  directory->path = NarrowPath(std::wstring(wide.text, length));
  return kOk;
}

// The final path of an open handle (\\?\ form), or empty.
std::wstring FinalPathOf(HANDLE handle) {
  std::vector<wchar_t> text(windows::kWidePathCapacity);
  size_t length = windows::FinalPathOf(handle, text.data());
  return std::wstring(text.data(), length);
}

// What name leads to, through a link: attributes only, links followed.
Error DescribeThrough(HANDLE directory, const std::wstring& name, Info* info) {
  *info = Info{};
  void* file = nullptr;
  Error error = windows::OpenInside(directory, name.data(), name.size(), FILE_READ_ATTRIBUTES,
                                    kAllSharing, FILE_OPEN, 0, &file);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return kOk;
  if (error != kOk) return error;
  error = DescribeHandle(static_cast<HANDLE>(file), info);
  CloseHandle(static_cast<HANDLE>(file));
  return error;
}

// An open of a file the host makes or reads inside a held directory.
Error OpenIn(const Directory& directory, const std::string& name, uint32_t access, uint32_t share,
             windows::Create create, File* file) {
  *file = File{};
  std::wstring wide;
  if (Error error = WideName(name, &wide); error != kOk) return error;
  void* handle = nullptr;
  windows::DirectoryFacts facts;
  const windows::DirectoryFacts* known = KnownFacts(HandleOf(directory), &facts);
  if (Error error = windows::OpenFileIn(HandleOf(directory), wide.data(), wide.size(), access,
                                        share, create, &Scratch(), &handle, known);
      error != kOk) {
    return error;
  }
  *file = FromHandle(static_cast<HANDLE>(handle));
  return kOk;
}

// The length of the root of a final path: \\?\C: or \\?\UNC\server\share.
size_t FinalRootLength(const std::wstring& path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    size_t server = path.find(L'\\', 8);
    size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path.size() : share;
  }
  return path.size() < 6 ? path.size() : 6;
}

// A final path as CreateFileW takes it: a drive's root with its separator.
std::wstring Openable(const std::wstring& path) {
  return path.size() == 6 && path[5] == L':' ? path + L"\\" : path;
}

bool closedAtStart[2] = {};  // standard output, standard error
HANDLE nullInstead[2] = {};

}  // namespace

namespace win32 {

void NoteClosedAtStart(DWORD which, HANDLE null) {
  int index = which == STD_OUTPUT_HANDLE ? 0 : which == STD_ERROR_HANDLE ? 1 : -1;
  if (index < 0) return;
  closedAtStart[index] = true;
  nullInstead[index] = null;
}

}  // namespace win32

bool ClosedAtStart(File standardStream) {
  for (int i = 0; i < 2; ++i) {
    if (closedAtStart[i] && Handle(standardStream) == nullInstead[i]) return true;
  }
  return false;
}

void CatchStopRequests() {
  windows::CatchStopRequests();
}

bool StopRequested() {
  return windows::StopRequested();
}

Error HoldBbsDirectory(const std::string& bbsRoot, Directory* mwork) {
  return Hold(bbsRoot + std::string(kDataDirectoryPath), mwork);
}

Error HoldCurrentDirectory(Directory* cwd) {
  return Hold(".", cwd);
}

Error OpenDirectory(const std::string& path, Directory* directory) {
  *directory = Directory{};
  std::wstring wide;
  if (Error error = Wide(path, &wide); error != kOk) return error;
  HANDLE handle =
      CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, kAllSharing,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Error error = LastError();
    return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
  }
  Info info;
  Error error = DescribeHandle(handle, &info);
  if (error == kOk && info.kind != Kind::kDirectory) error = ERROR_DIRECTORY;
  if (error != kOk) {
    CloseHandle(handle);
    return error;
  }
  directory->value = reinterpret_cast<intptr_t>(handle);
  directory->path = NarrowPath(wide);
  return kOk;
}

void CloseDirectory(Directory* directory) {
  if (directory->open()) CloseHandle(HandleOf(*directory));
  *directory = Directory{};
}

Error DescribeDirectory(const Directory& directory, Info* info) {
  return DescribeHandle(HandleOf(directory), info);
}

Error DescribeIn(const Directory& directory, const std::string& name, Entry* entry) {
  *entry = Entry{};
  entry->name = name;
  std::wstring wide;
  if (Error error = WideName(name, &wide); error != kOk) return error;
  windows::Examined examined;
  windows::LookScratch& scratch = Scratch();
  windows::DirectoryFacts facts;
  const windows::DirectoryFacts* known = KnownFacts(HandleOf(directory), &facts);
  if (Error error = windows::Examine(HandleOf(directory), wide.data(), wide.size(), &examined,
                                     &scratch, known);
      error != kOk) {
    return error;
  }
  Info& info = entry->info;
  info.identity = {examined.volume, examined.index};
  switch (examined.kind) {
    case windows::Found::kMissing:
      info = Info{};
      return kOk;
    case windows::Found::kFile:
      info.kind = Kind::kRegular;
      info.size = examined.size;
      return kOk;
    case windows::Found::kDirectory:
      info.kind = Kind::kDirectory;
      return kOk;
    case windows::Found::kOther:
      info = Info{};
      info.kind = Kind::kOther;
      return kOk;
    case windows::Found::kLink:
    case windows::Found::kFollowedLink:
    case windows::Found::kDanglingLink:
      break;
  }
  entry->link = true;
  entry->target = Narrow(scratch.target, wcslen(scratch.target));
  return DescribeThrough(HandleOf(directory), wide, &entry->info);
}

Error ListIn(const Directory& directory, std::vector<Entry>* entries) {
  entries->clear();
  // The directory the handle is on now, wherever its name has gone.
  const std::wstring final = FinalPathOf(HandleOf(directory));
  if (final.empty()) return LastError();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((final + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    Error error = LastError();
    return error == ERROR_FILE_NOT_FOUND ? kOk : error;
  }
  Error error = kOk;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    Entry entry;
    if (DescribeIn(directory, Narrow(found.cFileName, wcslen(found.cFileName)), &entry) == kOk) {
      entries->push_back(entry);
    }
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) error = LastError();
  FindClose(search);
  return error;
}

Error OpenForReadingIn(const Directory& directory, const std::string& name, File* file) {
  // Shared as the BBS shares its files: it may go on writing beside us.
  Error error =
      OpenIn(directory, name, GENERIC_READ, kAllSharing, windows::Create::kOpenExisting, file);
  if (error != ERROR_ACCESS_DENIED) return error;
  // A directory opens too, as on POSIX, for DescribeOpen to say what it is.
  std::wstring wide;
  if (WideName(name, &wide) != kOk) return error;
  void* opened = nullptr;
  if (windows::OpenInside(HandleOf(directory), wide.data(), wide.size(), FILE_LIST_DIRECTORY,
                          kAllSharing, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT,
                          &opened) != kOk) {
    return error;
  }
  *file = FromHandle(static_cast<HANDLE>(opened));
  return kOk;
}

Error CreateNewIn(const Directory& directory, const std::string& name, uint32_t, File* file) {
  // Others may read the copy while it is made, not change it; a new file
  // takes its access from its directory, as any other.
  return OpenIn(directory, name, GENERIC_WRITE, FILE_SHARE_READ, windows::Create::kCreateNew, file);
}

Error RenameNoReplaceIn(const Directory& directory, const std::string& from,
                        const std::string& to) {
  std::wstring wideTo;
  if (Error error = WideName(to, &wideTo); error != kOk) return error;
  File file;
  if (Error error =
          OpenIn(directory, from, DELETE, kAllSharing, windows::Create::kOpenExisting, &file);
      error != kOk) {
    return error;
  }
  // Named inside the held directory; where the system takes no directory
  // handle for a rename (wine), by the path that directory has now.
  auto rename = [&](HANDLE root, const std::wstring& name) {
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = root;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    info->FileName[name.size()] = L'\0';
    return SetFileInformationByHandle(Handle(file), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size()))
               ? kOk
               : LastError();
  };
  Error error = rename(HandleOf(directory), wideTo);
  if (error == ERROR_INVALID_PARAMETER) {
    const std::wstring final = FinalPathOf(HandleOf(directory));
    error = final.empty() ? LastError() : rename(nullptr, final + L"\\" + wideTo);
  }
  CloseHandle(Handle(file));
  return error;
}

Error RemoveIn(const Directory& directory, const std::string& name) {
  std::wstring wide;
  if (Error error = WideName(name, &wide); error != kOk) return error;
  void* file = nullptr;
  if (Error error =
          windows::OpenToDelete(HandleOf(directory), wide.data(), wide.size(), &Scratch(), &file);
      error != kOk) {
    return error;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  Error error = SetFileInformationByHandle(static_cast<HANDLE>(file), FileDispositionInfo,
                                           &disposition, sizeof disposition)
                    ? kOk
                    : LastError();
  if (!CloseHandle(static_cast<HANDLE>(file)) && error == kOk) error = LastError();
  return error;
}

Error SyncDirectory(const Directory&) {
  // As SyncDirectory(path): the renames are written through, and Windows
  // has no flush of a directory's entries.
  return kOk;
}

Error LockDirectory(const Directory& directory, bool exclusive) {
  // The lock of LockDirectory(path) (host_windows.cpp), taken on the held
  // directory itself: the directory opened again through its own handle.
  void* lock = nullptr;
  Error error = windows::OpenInside(
      HandleOf(directory), L"", 0, exclusive ? FILE_ADD_FILE : FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN, FILE_DIRECTORY_FILE, &lock);
  if (error == kOk) return kOk;  // held until the process ends
  return error == ERROR_SHARING_VIOLATION ? kBusy : error;
}

std::string PathIn(const Directory& directory, const std::string& name) {
  return Join(directory.path, name);
}

Error OpenOutput(const std::string& path, uint32_t, Output* output) {
  *output = Output{};
  std::wstring wide;
  if (Error error = Wide(path, &wide); error != kOk) return error;
  // Never cut: until the checks have passed, nothing of it changes.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kAllSharing,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  output->created = GetLastError() != ERROR_ALREADY_EXISTS;
  output->file = FromHandle(handle);
  if (Error error = DescribeHandle(handle, &output->info); error != kOk) {
    DiscardOutput(output);
    return error;
  }
  if (output->info.kind != Kind::kRegular) return kOk;  // a device, a pipe: in no directory
  // The directory that holds the file now, links in its name followed.
  const std::wstring final = FinalPathOf(handle);
  const size_t slash = final.find_last_of(L'\\');
  Error error = final.empty() ? LastError() : kOk;
  HANDLE directory = INVALID_HANDLE_VALUE;
  if (error == kOk && slash != std::wstring::npos) {
    const std::wstring parent = Openable(final.substr(0, slash));
    directory =
        CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, kAllSharing,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == INVALID_HANDLE_VALUE) error = LastError();
    output->directory.path = NarrowPath(parent);
    output->name = Narrow(final.data() + slash + 1, final.size() - slash - 1);
  }
  if (error == kOk && directory == INVALID_HANDLE_VALUE) error = ERROR_PATH_NOT_FOUND;
  if (error != kOk) {
    DiscardOutput(output);
    return error;
  }
  output->directory.value = reinterpret_cast<intptr_t>(directory);
  return kOk;
}

Error OutputInside(const Output& output, const Directory& directory, bool* inside) {
  *inside = false;
  if (output.info.kind != Kind::kRegular) return kOk;  // a device, a pipe
  if (!output.directory.open()) return ERROR_PATH_NOT_FOUND;
  Info target;
  if (Error error = DescribeDirectory(directory, &target); error != kOk) return error;
  // Up from where the output's directory is now, each step by its identity.
  std::wstring at = FinalPathOf(HandleOf(output.directory));
  if (at.empty()) return LastError();
  const size_t root = FinalRootLength(at);
  for (;;) {
    HANDLE step = CreateFileW(Openable(at).c_str(), FILE_READ_ATTRIBUTES, kAllSharing, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (step == INVALID_HANDLE_VALUE) return LastError();
    Info info;
    Error error = DescribeHandle(step, &info);
    CloseHandle(step);
    if (error != kOk) return error;
    if (info.kind == Kind::kDirectory && info.identity == target.identity) {
      *inside = true;
      return kOk;
    }
    const size_t slash = at.find_last_of(L'\\');
    if (at.size() <= root || slash == std::wstring::npos || slash < root) return kOk;
    at.resize(slash < root ? root : slash);
  }
}

void DiscardOutput(Output* output) {
  if (output->file.open()) CloseHandle(Handle(output->file));
  output->file = File{};
  if (output->created && output->directory.open()) {
    Entry now;
    if (DescribeIn(output->directory, output->name, &now) == kOk && !now.link &&
        now.info.kind == Kind::kRegular && now.info.identity == output->info.identity) {
      RemoveIn(output->directory, output->name);
    }
  }
  if (output->directory.open()) CloseHandle(HandleOf(output->directory));
  output->directory = Directory{};
  output->created = false;
}

Error WriteRecord(File file, const void* data, size_t size) {
  HANDLE handle = Handle(file);
  if (size == 0 || IsConsole(handle) || GetFileType(handle) != FILE_TYPE_DISK) {
    return WriteAll(file, data, size);
  }
  LARGE_INTEGER none{};
  LARGE_INTEGER before{};
  LARGE_INTEGER length{};
  const bool known = SetFilePointerEx(handle, none, &before, FILE_CURRENT) != 0 &&
                     GetFileSizeEx(handle, &length) != 0;
  Error error = WriteBytes(handle, static_cast<const char*>(data), size);
  // A record at the file's end that went in part-way is cut off again.
  if (error != kOk && known && before.QuadPart >= length.QuadPart) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = before;
    SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end);
    SetFilePointerEx(handle, before, nullptr, FILE_BEGIN);
  }
  return error;
}

}  // namespace pellum::host
