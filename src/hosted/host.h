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
};

// Standard input, output and error made valid (on the null device) where
// they are missing, so that no file the program opens takes their place and
// every write to them goes somewhere.
void MakeStandardDescriptorsValid();
File StandardInput();
File StandardOutput();
File StandardError();
// Reads what comes next from file (a pipe, a terminal, a file), up to size
// bytes; *got 0 at its end.
Error ReadNext(File file, void* buffer, size_t size, size_t* got);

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
// The width of the terminal (a console on Windows) that file leads to, in
// columns; 0 when it leads to no terminal.
unsigned TerminalColumns(File file);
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

// The local time now, to the second, and how far it is ahead of UTC.
struct LocalTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int offsetMinutes = 0;  // local time minus UTC
};
LocalTime Now();

// Text in the bytes of paths (a path, an error text) as UTF-8, for the
// report: as it is on POSIX, from the code page of paths on Windows.
std::string PathTextAsUtf8(const std::string& text);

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
