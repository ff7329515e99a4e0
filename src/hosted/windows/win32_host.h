// What the files of the host interface over Win32 share (host_windows.cpp,
// host_windows_held.cpp): handles as host::File, paths between the code page
// of paths and wide text, what a handle is, and plain writes.
#pragma once

#include <windows.h>

#include <string>

#include "hosted/host.h"

namespace pellum::host::win32 {

HANDLE Handle(File file);
File FromHandle(HANDLE handle);
Error LastError();

// A host path as a wide Win32 path, through the core's translation (the
// \\?\ form beyond MAX_PATH). It needs 128 KB of room: one buffer, taken by
// one call at a time (the program has one thread here).
Error Wide(const std::string& path, std::wstring* wide);
// Wide text in the code page of paths; *exact false when a character had
// to become '?'.
std::string Narrow(const wchar_t* text, size_t length, bool* exact = nullptr);
// A full wide path as the operator reads it: without the \\?\ prefix.
std::string NarrowPath(const std::wstring& wide);
std::wstring Decode(UINT codePage, const char* data, size_t size);

// What an open handle is: a file or directory on a disk, or something else
// (a console, a pipe, a device).
Error DescribeHandle(HANDLE handle, Info* info);
// Whether handle is a console (only the standard ones can be).
bool IsConsole(HANDLE handle);
Error WriteBytes(HANDLE handle, const char* data, size_t size);

// Standard output or error (which) had no handle at start; null is the
// null device put in its place.
void NoteClosedAtStart(DWORD which, HANDLE null);

}  // namespace pellum::host::win32
