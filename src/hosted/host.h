// The operating system as the hosted program needs it beyond the core's file
// services, in one small interface: files it writes itself (the report, the
// backup, the dry run's private index), the identity and kind of a file,
// directory listings, an advisory lock, the standard descriptors, the
// temporary directory and a rename that never replaces. The hosted logic
// calls only these; hosted/posix/ implements them for POSIX, and a Windows
// build brings its own. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellum::host {

// 0 for success, else the system's error code (errno on POSIX).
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
// they are closed, so that no file the program opens takes their numbers.
void MakeStandardDescriptorsValid();
File StandardOutput();
File StandardError();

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

// Resolves a core-formed (DOS) path as the core's file services would,
// letter case and all; *ambiguity says which names clash.
Error ResolveBbsPath(const std::string& dosPath, std::string* hostPath, std::string* ambiguity);

// Created or truncated for writing.
Error CreateOrTruncate(const std::string& path, File* file);
// Created new (never through a link), with the permission bits of mode.
Error CreateNew(const std::string& path, uint32_t mode, File* file);
Error OpenForReading(const std::string& path, File* file);
// Permission bits of an open file, for a copy that keeps them.
Error PermissionsOf(File file, uint32_t* mode);
Error WriteAll(File file, const void* data, size_t size);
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

// The directory for temporary files: TMPDIR when set and not empty, else
// the system's; an error when it is not a directory one can write into.
Error TemporaryDirectory(std::string* directory);
// A new private file in directory, its name starting with prefix.
Error CreateTemporary(const std::string& directory, const std::string& prefix, std::string* path);

std::string ErrorText(Error error);
// What the core's file services answer for a write through a read-only
// handle and a read through a write-only one (the dry run answers the same).
Error ReadOnlyHandle();
Error WriteOnlyHandle();

}  // namespace pellum::host
