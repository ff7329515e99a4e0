// File access for the core, over the platform's DOS file services: every
// failure that no rule of the program tests for ends the run on the fatal-error path
// with one line that names the operation and the file.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#if defined(PELLUM_TARGET_DOS)
#include "platform/dos/dos_files.h"
#endif

namespace pellum {

// A data file of the BBS: read/write with sharing deny-none, created empty when it
// is missing from an existing directory; a refused open is retried write-only,
// then read-only.
// *writeRefusal (when asked for): kOk, or why the read/write open was
// refused when a retry with less access opened it.
FileHandle OpenBbsFile(const char* path, Status* writeRefusal = nullptr);
// The same for a file that must already exist (tested with FileExists first).
FileHandle OpenExistingBbsFile(const char* path);
// The program's own temporary file: created new, read/write, compatibility mode.
FileHandle CreateOwnFile(const char* path);

[[noreturn]] void FatalFileError(std::string_view operation, std::string_view name, Status status);
// Ends the run: the read of handle failed with status.
[[noreturn]] void ReadFailed(FileHandle handle, Status status);

// Reads count bytes at position; bytes past the end of the file read as
// zero. The bytes the file held there: count unless the read met its end.
// Inline: every record and entry the program reads comes this way.
inline uint32_t ReadAtCounted(FileHandle handle, FilePosition position, uint8_t* buffer,
                              uint32_t count) {
#if defined(PELLUM_TARGET_DOS)
  // What the DOS file services read ahead is copied here, without their call
  // (0.6% of the DOS /ALL benchmark).
  if (dos::DosFiles::ReadHeld(handle, position, buffer, count)) return count;
#endif
  uint32_t got = 0;
  Status status = Files().ReadAt(handle, position, buffer, count, &got);
  if (status != kOk) ReadFailed(handle, status);
  for (uint32_t i = got; i < count; ++i) buffer[i] = 0;
  return got;
}
inline void ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count) {
  ReadAtCounted(handle, position, buffer, count);
}
// Writes count bytes at position, extending the file.
void WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer, uint32_t count);
// The same for a record rewritten in place, whose bytes before the write are
// oldBytes: a write that fails part-way leaves unknown bytes behind, so the
// old ones are put back over the part inside the file (what it added past
// the end, the file service has cut back: FileService::WriteAt) before the
// fatal path. The record is then old or new, never torn.
void WriteAtRestoring(FileHandle handle, FilePosition position, const uint8_t* newBytes,
                      const uint8_t* oldBytes, uint32_t count);
// Stores newBytes over the count bytes at position, inside the file, only
// while the file still holds oldBytes there, compared immediately before the
// store; false (nothing written, current holding what is there now) when
// another program has changed them. A failed store is handled as by
// WriteAtRestoring: oldBytes put back over it, then the fatal path.
bool WriteIfUnchanged(FileHandle handle, FilePosition position, const uint8_t* newBytes,
                      const uint8_t* oldBytes, uint32_t count, uint8_t* current);
FilePosition FileLength(FileHandle handle);
void CloseFile(FileHandle handle);
void DeletePath(const char* path);
bool FindFirstFile(const char* pattern, uint8_t attributes);

[[noreturn]] void FatalError(std::string_view message);

// A stop request (a signal; never ESC) that comes during a long step ends
// the run at once, through the ending run control sets here ("Process
// Terminated!"); without one, through Endings().Exit(kExitTerminated).
// Polled by the long loops every few hundred records: the index build, a
// scan of a large index.
void SetStopEnding(void (*ending)());
[[noreturn]] void EndStopped();
inline void PollForStop() {
  if (Keyboard().StopRequested()) EndStopped();
}

}  // namespace pellum
