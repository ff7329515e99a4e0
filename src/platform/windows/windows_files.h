// DOS file services over Win32 files: each file opened by its name inside
// its directory, held open from the first use (held_directories.h), with the
// sharing spelled out at each open, and refused unless it is an ordinary
// file under its own name (no link, device or pipe); a small table of
// handles, transfers at a 64-bit position that move all their bytes or fail
// (through a view of the file on a local volume, else each one system call
// that carries its position), the DOS directory search with its attribute mask over
// FindFirstFileExW, and a delete that frees the name at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/held_directories.h"
#include "platform/windows/mapped_view.h"
#include "platform/windows/paths.h"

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

// The name a core-formed path is shown with: the full path, without the
// \\?\ prefix of a long one, in codePage. Always NUL-terminated within capacity.
void DisplayName(const WidePath& path, uint32_t codePage, char* out, size_t capacity);

class WindowsFiles final : public FileService {
 public:
  // Room for the passes prepared ahead, whose header files stay open meanwhile.
  static constexpr int kSlots = 32;
  // Handles start above DOS's five standard ones, so that a zeroed handle is never valid.
  static constexpr FileHandle kFirstHandle = 5;

  // codePage: the one the bytes of paths arrive in (PathCodePage()); error
  // texts are given in it too, so that a message naming a file is in one code page.
  // directories: the table its directories are held in (the process's, for
  // the program); one of its own when none is given, closed with it.
  explicit WindowsFiles(uint32_t codePage, HeldDirectories* directories = nullptr);
  ~WindowsFiles();
  WindowsFiles(const WindowsFiles&) = delete;
  WindowsFiles& operator=(const WindowsFiles&) = delete;

  // An open that fails creates nothing: a full table is refused before the
  // system is asked. What is at the name is looked at first, on a handle
  // that reads only its attributes, so that a link (kRefusedLink,
  // kRefusedDanglingLink), a device or a pipe (kRefusedNotAFile) is
  // refused before anything of it is opened for reading or writing; the
  // file then opened must be the one looked at (else kRefusedReplaced).
  Status Open(const char* path, Access access, Sharing sharing, Disposition disposition,
              FileHandle* handle) override;
  Status ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                uint32_t* got) override;
  Status WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                 uint32_t count) override;
  Status Length(FileHandle handle, FilePosition* length) override;
  // Compared in the view and stored with one instruction where the file is
  // mapped; else read, compared and written by system calls.
  Status WriteIfUnchanged(FileHandle handle, FilePosition position, const uint8_t* expected,
                          const uint8_t* bytes, uint32_t count, uint8_t* current,
                          bool* stored) override;
  // HDR.TMP cut to be written again in place (never mapped: not the BBS's).
  bool CutTo(FileHandle handle, FilePosition length) override;
  // By a system call that carries its position, never through the view:
  // safe beside the calls of the run's own thread on other handles.
  bool ReadFromAnyThread(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                         uint32_t* got) override;
  Status Close(FileHandle handle) override;
  // The name is free again when this returns, even while another program
  // (a virus scanner, an indexer) still holds the file open with delete
  // sharing: Win32 would otherwise keep it "delete pending", and creating a
  // file of that name would fail until the other lets go. A read-only file
  // and a directory are refused, as DOS refuses them. A link goes itself,
  // never its target; one that only its target can be reached through (as
  // wine shows a POSIX link) is refused.
  Status Delete(const char* path) override;
  // Is there an entry matching pattern ("*.*" every name) whose attributes
  // fit the mask? A missing directory is no match, not an error.
  Status FindFirst(const char* pattern, uint8_t attributes, bool* found) override;
  // Whether the name the file was opened by, in its held directory, holds
  // that file still: false when another has taken the name (a restore, a
  // new copy renamed over it), when the name is gone or is a link now.
  Status StillAtName(FileHandle handle, bool* same) override;
  // The full path the file was opened with, also after it is closed.
  const char* FileName(FileHandle handle) override;
  const char* DisplayPath(const char* path) override;
  // The system's text for status, or ours for the refusals above (naming
  // where the last refused link points); valid until the next call.
  const char* DescribeError(Status status) override;
  // Windows takes '/' as a separator, and a root may hold it.
  bool SlashSeparatesPaths() override { return true; }

  // Closes every handle still open (the program's exit does the same on DOS).
  void CloseAll();
  uint32_t CodePage() const { return codePage_; }

 private:
  // The longest name of one component that a Win32 file system takes.
  static constexpr size_t kMaxComponent = 255;

  // One component of a name, as the file service keeps it.
  struct Name {
    wchar_t text[kMaxComponent + 1] = {};
    size_t length = 0;
    void Set(const wchar_t* name, size_t nameLength);
    bool Same(const wchar_t* name, size_t nameLength) const;
  };
  struct Slot {
    void* handle = nullptr;  // a Win32 HANDLE; nullptr when the slot is free
    // The file is at least this long (last measured, raised by our own
    // transfers); -1 when unknown. A write ending within it cannot extend the file.
    int64_t knownLength = -1;
    int directory = -1;  // in directories_
    Name leaf;           // its name there
    // What a write that its access refuses says instead (kOk: the system's own).
    Status writeRefusal = kOk;
    // A BBS file that reads, on a local volume: mapped once it has made a
    // few transfers, again once it has grown well past the view.
    bool mappable = false;
    bool writable = false;
    uint32_t transfers = 0;  // by system call, before the first view
    MappedView view;
    char name[kMaxPath + 1] = {};
  };
  Slot* Find(FileHandle handle);
  // After a transfer by system call that ended at end (-1: none).
  void MapIfDue(Slot& slot, int64_t end);
  // The file was cut down under the view or a write failed: the view goes,
  // and the length is measured afresh.
  static void Forget(Slot& slot);
  // path_ split into its held directory and its last component.
  Status HoldDirectoryOf(int* directory, const wchar_t** name, size_t* length);
  // Whether path_, a name without wildcards, is a link to nothing.
  bool IsLinkToNothing();
  // What is at name, the target of a link kept for its message.
  Status Look(int directory, const wchar_t* name, size_t length, Examined* examined);
  // Renames the file open as handle to a name of its own beside it, then
  // marks it for deletion.
  Status DeleteByRenaming(void* handle);

  uint32_t codePage_;
  uint32_t renames_ = 0;
  std::array<Slot, kSlots> slots_{};
  HeldDirectories own_;
  HeldDirectories* directories_;
  int refusedWrite_ = -1;  // the directory of the last open refused kRefusedWriteShared
  Name refusedName_;
  WidePath path_;     // scratch for the translated path of the call in progress
  LookScratch look_;  // of the call in progress; the target of the last refused link
  // FILE_RENAME_INFO with room for the longest path.
  alignas(8) unsigned char rename_[32 + sizeof(wchar_t) * kWidePathCapacity];
  char error_[512];
  char display_[kMaxPath + 1];
};

}  // namespace pellum::windows
