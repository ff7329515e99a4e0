// DOS paths as the core forms them (backslashes, a doubled separator after
// the root, drive letters, \\server\share) made into wide Win32 paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace pellum::windows {

// The longest path Win32 takes (32767 characters) and its NUL.
inline constexpr size_t kWidePathCapacity = 32768;

// 128 KB: kept where it is used (a member of the file service), not on the stack.
struct WidePath {
  wchar_t text[kWidePathCapacity];  // the Win32 path, NUL-terminated
  size_t length;
  wchar_t decoded[kWidePathCapacity];  // the bytes decoded: GetFullPathNameW may not write over its
                                       // input
};

// The code page the bytes of a path arrive in: the console's, or the OEM code
// page when there is no console.
uint32_t PathCodePage();

// The bytes are decoded in codePage first and only then split at separators,
// since a double-byte code page can have '\' as a trail byte. '/' separates as
// well as '\'; runs of separators count as one, except the two that begin a
// UNC name. The result is the full path; one that does not fit MAX_PATH with
// its NUL gets the \\?\ (or \\?\UNC\) prefix, which lifts the limit.
// Fails with ERROR_PATH_NOT_FOUND for an empty path, ERROR_INVALID_NAME for
// bytes the code page cannot decode, ERROR_FILENAME_EXCED_RANGE past the
// Win32 limit.
Status DosPathToWide(const char* path, uint32_t codePage, WidePath* out);

}  // namespace pellum::windows
