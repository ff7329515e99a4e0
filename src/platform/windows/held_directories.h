// The directories the file service opens its files in (MWORK, the current
// directory), each opened once, on first use, and held for the rest of the
// run: a file is then opened by its own name inside the held handle
// (NtCreateFile with the handle as its root), so that a link or a junction
// in the directory's path is resolved once, when the handle is taken, and
// renaming or replacing a directory on the way can no longer send a later
// open somewhere else. What was opened is then looked at on its handle: its
// kind, whether its name is a link, and which file it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/paths.h"

namespace pellum::windows {

// Statuses of our own, beside the Win32 error codes (bit 29 marks the
// codes an application defines): what an open inside a held directory
// refuses. Their texts come from the file service, which knows the name.
inline constexpr Status kRefusedLink = 0x20000101;          // the name is a link
inline constexpr Status kRefusedDanglingLink = 0x20000102;  // a link to nothing
inline constexpr Status kRefusedNotAFile = 0x20000103;      // a device, a pipe
inline constexpr Status kRefusedReplaced = 0x20000104;      // changed while being opened
// A sharing violation of an open for writing whose file opens for reading:
// the other program holding it does not share writing.
inline constexpr Status kRefusedWriteShared = 0x20000105;

// What our own statuses say, in plain ASCII (a link's target apart, which
// the caller knows); nullptr for any other status.
const char* RefusalText(Status status);

// The length of the directory part of a full wide path (the root's
// separator kept: C:\ and \\server\share\ stay whole) and in *nameStart
// where its last component begins; 0 when there is no last component to
// split off (a path ending in a separator, a device such as \\.\NUL).
size_t DirectoryLength(const wchar_t* path, size_t length, size_t* nameStart);

struct LookScratch;

// What is known of a held directory, asked of the system once: its volume's
// serial (which every file found in it shares: a name leading to another
// volume is a link or a mount point), and its final path when it was
// asked (a look that finds a file outside it asks again, in case the
// directory itself has moved). Under wine each ask is a round trip to the
// mount manager or a walk of the host's directories.
struct DirectoryFacts {
  uint32_t volume = 0;
  const wchar_t* finalPath = nullptr;  // nullptr: not known
  size_t finalLength = 0;
};

class HeldDirectories {
 public:
  static constexpr int kSlots = 32;

  HeldDirectories() = default;
  ~HeldDirectories();
  HeldDirectories(const HeldDirectories&) = delete;
  HeldDirectories& operator=(const HeldDirectories&) = delete;

  // The held directory of the full wide path (length characters, without a
  // trailing separator but for a root), opened on its first use; the same
  // directory however long its path (with the \\?\ prefix or without).
  // One that is missing is ERROR_PATH_NOT_FOUND, as Win32 says of a file in
  // it. The index stays valid while in use: Use and Release count the open
  // files in it, and only a directory without any gives its slot to another.
  Status Hold(const wchar_t* path, size_t length, int* index);
  void* Handle(int index) const { return slots_[static_cast<size_t>(index)].handle; }
  // Whether the directory is on a remote volume (a file server's share, a
  // drive the system says is remote), asked of the system once per
  // directory held; scratch is room for its final path.
  bool Remote(int index, LookScratch* scratch);
  // The directory's facts, asked of the system at the first call (scratch
  // is room for the final path); valid while the directory is held.
  Status Facts(int index, DirectoryFacts* facts, LookScratch* scratch);
  // The same for a directory known by its handle (the host interface's):
  // false when no directory held here has that handle.
  bool FactsOfHandle(void* handle, DirectoryFacts* facts, LookScratch* scratch);
  void Use(int index) { ++slots_[static_cast<size_t>(index)].users; }
  void Release(int index);
  void CloseAll();

 private:
  struct Slot {
    void* handle = nullptr;
    wchar_t* path = nullptr;  // as it was asked for, on the heap
    size_t length = 0;
    int users = 0;
    uint64_t lastUse = 0;
    int8_t remote = -1;  // not asked yet
    bool known = false;  // the facts below
    uint32_t volume = 0;
    wchar_t* finalPath = nullptr;  // on the heap; nullptr when the system could not say
    size_t finalLength = 0;
  };
  std::array<Slot, kSlots> slots_{};
  uint64_t uses_ = 0;
};

// The table of the process: the core's file service and the hosted
// program's host interface take their directories from it, so that the
// checks, the backup and the run see one MWORK.
HeldDirectories& ProcessDirectories();

// What a name inside a held directory is, looked at on a handle opened only
// to read its attributes (which reads no byte of it, and opens no device for
// reading or writing its data).
enum class Found : uint8_t {
  kMissing,
  kFile,
  kDirectory,
  kLink,          // a reparse point standing for another name: the name itself opens
  kFollowedLink,  // a link the file system follows without showing it: only its target opens
  kDanglingLink,  // such a link to nothing
  kOther,         // a device, a pipe
};

struct Examined {
  Found kind = Found::kMissing;
  // A reparse point that is no link (a deduplicated or cloud file): opened
  // as the file system presents it, not as its reparse data.
  bool otherReparsePoint = false;
  // Of a file, a directory or a followed link's target.
  uint32_t volume = 0;
  uint64_t index = 0;
  int64_t size = 0;
};

// Room for a look: the two final paths it compares and the target of a
// link (for its message). 128 KB: kept by the caller, not on the stack.
struct LookScratch {
  wchar_t directory[kWidePathCapacity];
  wchar_t file[kWidePathCapacity];
  wchar_t target[kMaxPath + 1];
};

// Opens name (length characters) inside directory with the access, share
// flags and NT disposition (FILE_OPEN, FILE_CREATE) and options given, as
// NtCreateFile takes them, the handle synchronous (transfers at the file
// pointer); a Win32 error code.
Status OpenInside(void* directory, const wchar_t* name, size_t length, uint32_t access,
                  uint32_t share, uint32_t disposition, uint32_t options, void** file);

// Looks at what name is inside directory. A link is a reparse point that
// stands for another name (a symbolic link, a junction); a file system that
// follows its links without showing them (wine's, over POSIX links) is
// caught by the file's final path, which is then not the directory's own
// with the name. For a link, scratch->target says where it points, as far
// as can be known (empty when not).
// known: what the caller knows of the directory (HeldDirectories::Facts);
// without it everything is asked of the system.
Status Examine(void* directory, const wchar_t* name, size_t length, Examined* examined,
               LookScratch* scratch, const DirectoryFacts* known = nullptr);

enum class Create : uint8_t {
  kOpenExisting,     // fail when missing
  kCreateIfMissing,  // a missing file is created, never through a link
  kCreateNew,        // fail when anything at all has the name
};

// An ordinary file of that name inside directory, opened with the access
// and share flags given (a synchronous handle), after a look that refuses a
// link (kRefusedLink, kRefusedDanglingLink), a device or a pipe
// (kRefusedNotAFile) and a directory (ERROR_ACCESS_DENIED) before any of it
// is opened for reading or writing; the file opened must be the one looked
// at (else kRefusedReplaced). A holder that lets others only read is
// kRefusedWriteShared for an open that asks to write.
Status OpenFileIn(void* directory, const wchar_t* name, size_t length, uint32_t access,
                  uint32_t share, Create create, LookScratch* scratch, void** file,
                  const DirectoryFacts* known = nullptr);

// The file of that name inside directory opened to be deleted (DELETE
// access), after a look: a link goes itself, but one the file system
// follows (wine's) is refused, as its target is what would go; a directory
// is ERROR_ACCESS_DENIED, as DeleteFileW answers; a read-only file too; a
// device or a pipe kRefusedNotAFile; the file opened must be the one
// looked at.
Status OpenToDelete(void* directory, const wchar_t* name, size_t length, LookScratch* scratch,
                    void** file, const DirectoryFacts* known = nullptr);

// Where the link open as handle points (a symbolic link's or a junction's
// name to print), NUL-terminated within capacity; false when it is no such
// link. *relative: a symbolic link relative to its own directory.
bool ReparseTarget(void* handle, wchar_t* target, size_t capacity, bool* relative);

// Whether the directory or file open as handle is on a remote volume: the
// system marks the device remote, or its final path is a UNC name or on a
// drive GetDriveTypeW calls remote (wine's drives marked "network").
// path is room for kWidePathCapacity characters.
bool OnRemoteVolume(void* handle, wchar_t* path);

// The final path of an open handle (in the \\?\ form) in out, which has
// room for kWidePathCapacity characters; its length, 0 when the system
// cannot say.
size_t FinalPathOf(void* handle, wchar_t* out);

// Which file an open handle is: volume serial number and file index.
Status IdentityOf(void* file, uint32_t* volume, uint64_t* index);
// The same for a file known to be on the volume whose serial is volume
// (*volume null: asked of the system, as IdentityOf does).
Status IdentityOn(void* file, const uint32_t* volume, uint32_t* fileVolume, uint64_t* index);

}  // namespace pellum::windows
