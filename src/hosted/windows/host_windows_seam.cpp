// The host interface's calls of held directories, outputs by handle,
// records whole or not at all and stop requests, over Win32 as the Windows
// build had them before those calls: by path, through host_windows.cpp's
// own calls. A held directory here is its path (value 0); the Windows side
// replaces these with handles of its own (see the notes of issue 18).
#include <windows.h>

#include <string>
#include <vector>

#include "hosted/host.h"
#include "platform/windows/dos_path.h"

namespace pellum::host {
namespace {

// Succeeds only when the path exists and is a directory. Describe reports a missing path as
// success with kind kMissing, so absence needs its own test here to become an error. On failure
// *directory is left as the caller passed it.
Error MissingDirectory(const std::string& path, Directory* directory) {
  Info info;
  if (Error error = Describe(path, &info); error != kOk) return error;
  if (info.kind == Kind::kMissing) return ERROR_PATH_NOT_FOUND;
  if (info.kind != Kind::kDirectory) return ERROR_DIRECTORY;
  // No handle is opened: the path is all that is kept, and each later call looks it up afresh.
  directory->value = 0;
  directory->path = path;
  return kOk;
}

}  // namespace

bool ClosedAtStart(File) {
  return false;
}

void CatchStopRequests() {}

bool StopRequested() {
  return false;
}

Error HoldBbsDirectory(const std::string& bbsRoot, Directory* mwork) {
  std::string host;
  std::string ambiguity;
  // The ambiguity text is dropped; the caller gets only the error code.
  if (Error error = ResolveBbsPath(bbsRoot + "\\MWORK", &host, &ambiguity); error != kOk) {
    return error;
  }
  return MissingDirectory(host, mwork);
}

Error HoldCurrentDirectory(Directory* cwd) {
  return MissingDirectory(CurrentDirectory(), cwd);
}

Error DescribeDirectory(const Directory& directory, Info* info) {
  return Describe(directory.path, info);
}

// Looks twice: DescribeLink at the name itself, which sets entry->link, then Describe for what the
// entry reports. A missing name is kOk with default info, so callers must test the kind;
// entry->target stays empty.
Error DescribeIn(const Directory& directory, const std::string& name, Entry* entry) {
  *entry = Entry{};
  entry->name = name;
  const std::string path = Join(directory.path, name);
  Info itself;
  if (Error error = DescribeLink(path, &itself, &entry->link); error != kOk) return error;
  if (itself.kind == Kind::kMissing) return kOk;
  return Describe(path, &entry->info);
}

// A name that cannot be described is left out without an error, so kOk does not promise a complete
// list. One that vanishes after the listing still appears, with default info.
Error ListIn(const Directory& directory, std::vector<Entry>* entries) {
  entries->clear();
  std::vector<std::string> names;
  if (Error error = ListDirectory(directory.path, &names); error != kOk) return error;
  for (const std::string& name : names) {
    Entry entry;
    if (DescribeIn(directory, name, &entry) == kOk) entries->push_back(entry);
  }
  return kOk;
}

Error OpenForReadingIn(const Directory& directory, const std::string& name, File* file) {
  return OpenForReading(Join(directory.path, name), file);
}

Error CreateNewIn(const Directory& directory, const std::string& name, uint32_t mode, File* file) {
  return CreateNew(Join(directory.path, name), mode, file);
}

Error RenameNoReplaceIn(const Directory& directory, const std::string& from,
                        const std::string& to) {
  return RenameNoReplace(Join(directory.path, from), Join(directory.path, to));
}

Error RemoveIn(const Directory& directory, const std::string& name) {
  return Remove(Join(directory.path, name));
}

Error SyncDirectory(const Directory& directory) {
  // Picks the overload that takes a path, so this does not call itself.
  return SyncDirectory(directory.path);
}

Error LockDirectory(const Directory& directory, bool exclusive) {
  return LockDirectory(directory.path, exclusive);
}

std::string PathIn(const Directory& directory, const std::string& name) {
  return Join(directory.path, name);
}

Error OpenOutput(const std::string& path, uint32_t, Output* output) {
  *output = Output{};
  // Static to keep a large buffer off the stack, which allows one call at a time.
  static windows::WidePath wide;
  if (Error error = windows::DosPathToWide(path.c_str(), windows::PathCodePage(), &wide);
      error != kOk) {
    return error;
  }
  HANDLE handle =
      CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<Error>(GetLastError());
  // OPEN_ALWAYS succeeds for old and new files alike, without cutting an old one; only the last
  // error tells them apart, so it must be read before any other system call.
  output->created = GetLastError() != ERROR_ALREADY_EXISTS;
  output->file = File{reinterpret_cast<intptr_t>(handle)};
  if (Error error = DescribeOpen(output->file, &output->info); error != kOk) {
    DiscardOutput(output);
    return error;
  }
  std::string canonical;
  // A failure here is not returned: the output stays open with its directory and name empty.
  if (Canonical(path, &canonical) == kOk) {
    output->directory.value = 0;
    output->directory.path = ParentOf(canonical);
    output->name = NameOf(canonical);
  }
  return kOk;
}

// Climbs from the output's directory, comparing identities rather than spellings. For an output in
// C:\A\B it tries C:\A\B, C:\A, then C:\, so the directory itself counts as inside. A step that
// cannot be described is passed over.
Error OutputInside(const Output& output, const Directory& directory, bool* inside) {
  *inside = false;
  Info target;
  if (Error error = Describe(directory.path, &target); error != kOk) return error;
  if (!output.directory.open()) return ERROR_PATH_NOT_FOUND;
  std::string at = output.directory.path;
  for (;;) {
    Info info;
    if (Describe(at, &info) == kOk && info.kind == Kind::kDirectory &&
        info.identity == target.identity) {
      *inside = true;
      return kOk;
    }
    std::string up = ParentOf(at);
    // At the top ParentOf gives nothing or the same path; without this test the loop would not
    // end.
    if (up.empty() || up == at) return kOk;
    at = up;
  }
}

void DiscardOutput(Output* output) {
  // Closed before the removal, as Windows can keep a deleted file's name until its last handle
  // closes.
  if (output->file.open()) Close(output->file);
  output->file = File{};
  if (output->created && output->directory.open()) {
    Info now;
    const std::string path = Join(output->directory.path, output->name);
    // The identity check spares a different file that has since taken the name.
    if (Describe(path, &now) == kOk && now.identity == output->info.identity) Remove(path);
  }
  output->created = false;
}

Error WriteRecord(File file, const void* data, size_t size) {
  return WriteAll(file, data, size);
}

}  // namespace pellum::host
