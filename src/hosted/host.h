// The operating system as the hosted program needs it beyond the core's file
// services, in one small interface: files it writes itself (the report, the
// backup, the dry run's private index), the identity and kind of a file,
// directory listings, an advisory lock, the standard streams, the temporary
// directory and a rename that never replaces. The hosted logic calls only
// these; hosted/posix/ implements them over POSIX and hosted/windows/ over
// Win32. Paths are the host's own, in the bytes the core's file services
// take (on Windows: full paths in the code page of paths). Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellum::host {

// 0 for success, else the system's error code (errno on POSIX, a Win32
// error code on Windows).
using Error = int;
inline constexpr Error kOk = 0;

// A file the hosted program opened itself; -1 for none.
struct File {
  intptr_t value = -1;
  bool open() const { return value >= 0; }
};

enum class Kind : uint8_t {
  kMissing,
  kRegular,
  kDirectory,
  kOther
};  // other: fifo, socket, device

// Which file a path names, whatever the path: device and inode on POSIX,
// volume serial number and file index on Windows.
struct Identity {
  uint64_t device = 0;
  uint64_t node = 0;
  bool operator==(const Identity&) const = default;
};

struct Info {
  Kind kind = Kind::kMissing;
  Identity identity;
  int64_t size = 0;
  uint32_t mode = 0;  // the permission bits on POSIX; 0 where the host has none
};

// Standard input, output and error made valid (on the null device) where
// they are missing, so that no file the program opens takes their place and
// every write to them goes somewhere.
void MakeStandardDescriptorsValid();
File StandardOutput();
File StandardError();
// Whether standard output or standard error (as StandardOutput() and
// StandardError() give them) had no file when the program started: what
// MakeStandardDescriptorsValid put there is the null device, not what the
// operator asked for.
bool ClosedAtStart(File standardStream);

// From the program's start on, a request to stop (SIGINT, SIGTERM, SIGHUP;
// on Windows Ctrl+C, Ctrl+Break, the console closed) is noted instead of
// ending the process, so that the checks before the platform starts can end
// the run cleanly; a request ignored when the program started stays
// ignored. The platform's endings take over once it starts, and see the
// same requests (KeyboardService::StopRequested).
void CatchStopRequests();
bool StopRequested();

// What is at path, links followed (a dangling link is kMissing, kOk).
Error Describe(const std::string& path, Info* info);
// What is at path itself, a link not followed; true when it is a link.
Error DescribeLink(const std::string& path, Info* info, bool* isLink);
Error DescribeOpen(File file, Info* info);
// The absolute path with every link resolved, for a path whose directory
// exists (its last component, after links, need not).
Error Canonical(const std::string& path, std::string* canonical);
std::string CurrentDirectory();
Error ListDirectory(const std::string& directory, std::vector<std::string>* names);

// Paths as the host spells them. ParentOf: the directory that holds the
// last component ("." for a bare name; a root is its own parent). NameOf:
// the last component. Join: name inside directory. SamePath: whether two
// canonical paths are spelled alike as the host compares names (on Windows,
// without letter case).
std::string ParentOf(const std::string& path);
std::string NameOf(const std::string& path);
std::string Join(const std::string& directory, const std::string& name);
bool SamePath(const std::string& a, const std::string& b);

// Resolves a core-formed (DOS) path as the core's file services would,
// letter case and all; *ambiguity says which names clash.
Error ResolveBbsPath(const std::string& dosPath, std::string* hostPath, std::string* ambiguity);

// Created or truncated for writing.
Error CreateOrTruncate(const std::string& path, File* file);
// Created new (never through a link), with the permission bits of mode
// (on Windows a new file takes its access from its directory, as any other).
Error CreateNew(const std::string& path, uint32_t mode, File* file);
Error OpenForReading(const std::string& path, File* file);
// Permission bits of an open file, for a copy that keeps them.
Error PermissionsOf(File file, uint32_t* mode);
// The bytes as they are (a report's UTF-8; a console shows them as text).
Error WriteAll(File file, const void* data, size_t size);
// Text for the operator, in the bytes of paths, lines ending in '\n': as
// they are on POSIX; on Windows as Unicode to a console and as UTF-8 with
// CR LF line ends elsewhere, as the platform writes its own lines.
Error WriteText(File file, const std::string& text);
// Reads up to size bytes at position; *got < size only at the end.
Error ReadAt(File file, int64_t position, void* buffer, size_t size, size_t* got);
Error Truncate(File file, int64_t length);
Error Sync(File file);
Error Close(File file);
// Flushes a directory's entries (a new name survives a crash).
Error SyncDirectory(const std::string& directory);
// from becomes to; fails with the error for "exists" when to is taken.
Error RenameNoReplace(const std::string& from, const std::string& to);
Error Remove(const std::string& path);
bool IsExistsError(Error error);

// ---------------------------------------------------------------------------
// Directories held open. The BBS's files are opened where they are: through
// a handle of their directory taken once, never through their names again.

// A directory as a handle. path: as the operator knows it, for messages.
struct Directory {
  intptr_t value = -1;  // a descriptor on POSIX, a HANDLE on Windows
  std::string path;
  bool open() const { return value >= 0; }
};

// MWORK under a core-formed root (which ends in its separator), held exactly
// as the core's file services hold it: one handle for the whole process,
// taken by whichever asks first (links in the root and in MWORK resolved
// then, once), so that the checks, the backup and the run's own opens all
// see the same directory. The caller never closes it.
Error HoldBbsDirectory(const std::string& bbsRoot, Directory* mwork);
// The current directory, where the run makes HDR.TMP, held the same way.
Error HoldCurrentDirectory(Directory* cwd);
Error DescribeDirectory(const Directory& directory, Info* info);
// Any other directory, by its path, for the caller to close again.
Error OpenDirectory(const std::string& path, Directory* directory);
void CloseDirectory(Directory* directory);

// One name in a held directory, as the directory has it.
struct Entry {
  std::string name;
  bool link = false;   // the name itself is a symbolic link (a reparse point on Windows)
  std::string target;  // a link's target as it reads
  Info info;           // what the name leads to, through a link (kMissing: nowhere)
};
// The entry of exactly that name; info.kind kMissing (and kOk) when there is none.
Error DescribeIn(const Directory& directory, const std::string& name, Entry* entry);
// Every entry but "." and "..", in the directory's order.
Error ListIn(const Directory& directory, std::vector<Entry>* entries);
// Opened for reading, never through a link (a link is an error).
Error OpenForReadingIn(const Directory& directory, const std::string& name, File* file);
// Created new, never through a link, with the permission bits of mode.
Error CreateNewIn(const Directory& directory, const std::string& name, uint32_t mode, File* file);
// from becomes to, both in directory; the error for "exists" when to is taken.
Error RenameNoReplaceIn(const Directory& directory, const std::string& from, const std::string& to);
// The name itself goes (a link, not its target).
Error RemoveIn(const Directory& directory, const std::string& name);
// Flushes the directory's entries (a new name survives a crash).
Error SyncDirectory(const Directory& directory);
// LockDirectory (below) on the held directory itself.
Error LockDirectory(const Directory& directory, bool exclusive);
// name inside directory, for messages.
std::string PathIn(const Directory& directory, const std::string& name);

// An output the program writes (a report, a screen dump), opened for
// writing without truncation, and created (with the permission bits of
// mode) when missing, so that which file it is comes from the handle that
// will be written, before a byte is. A link in its name is followed:
// directory is then the one that holds the file the link leads to.
struct Output {
  File file;
  Info info;  // of the open file
  bool created = false;
  Directory directory;  // held while the output is open
  std::string name;     // in directory
};
Error OpenOutput(const std::string& path, uint32_t mode, Output* output);
// Whether the output's directory is directory itself or lies anywhere
// below it, walked up by handle (no path resolved again); an error when the
// walk cannot be made, so that a caller never takes it for "outside".
Error OutputInside(const Output& output, const Directory& directory, bool* inside);
// An output the run will not write after all: removed again when it was
// created by OpenOutput and its name still holds it, then closed. An
// existing file is left as it was found.
void DiscardOutput(Output* output);

// Writes size bytes as one record, whole or not at all: when a write into a
// regular file fails part-way, the part written (the file's last bytes) is
// cut off again before the error is returned.
Error WriteRecord(File file, const void* data, size_t size);

// A core-formed path with its separators as the host has them (no lookup).
std::string TranslateBbsPath(const std::string& dosPath);

// Whether a new file could be made in directory (nothing is changed).
Error CheckCanCreateIn(const std::string& directory);
// Whether a file could be written there: an existing one opened for
// writing, or a new one created in its directory (nothing is changed).
Error CheckWritable(const std::string& path);

// An advisory lock on a directory, held until the process ends; other
// programs that take no such lock never see it, and no file is made.
// kBusy when another process holds it (an exclusive one, or any one when
// exclusive is asked for).
inline constexpr Error kBusy = -1;
Error LockDirectory(const std::string& directory, bool exclusive);

// The variable that names the directory for temporary files (TMPDIR, TMP).
const char* TemporaryVariable();
// The directory for temporary files: the one that variable names when it is
// set and not empty, else the system's; an error when it is not a directory
// one can write into.
Error TemporaryDirectory(std::string* directory);
// A new private file in directory, its name starting with prefix.
Error CreateTemporary(const std::string& directory, const std::string& prefix, std::string* path);

std::string ErrorText(Error error);

// What the core's file services answer in these cases, so that the dry run,
// which stands in front of them, answers the same.
enum class Refusal : uint8_t {
  kNotFound,         // no such file, in a directory that exists
  kCreatedOverFile,  // a create-new where a file has the name
  kCreatedOverDir,   // a create-new where a directory has the name
  kDeleteDirectory,  // a delete of a directory
  kDeleteRefused,    // a delete the dry run will not pretend to make
  kInUse,            // a delete of a file still open
  kBadHandle,        // a handle that is not open
  kBadPosition,      // a negative position, or one past the largest
  kNoMemory,         // what the dry run cannot hold
  kReadOnlyHandle,   // a write through a read-only handle
  kWriteOnlyHandle,  // a read through a write-only one
};
Error Answer(Refusal refusal);
// Whether error is the one of a missing file in a directory that exists,
// which an open that creates a missing file would create.
bool IsNotFound(Error error);

}  // namespace pellum::host
