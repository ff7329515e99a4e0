// Win32 error codes as one line of text for the operator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace pellum::windows {

// The system's message for status (FormatMessageW) in codePage, without the
// line ending and the full stop it comes with, so that it can end a line of
// our own; "error N" when the system has none. Always NUL-terminated within
// capacity (at least 1); returns the length.
size_t FormatErrorText(Status status, uint32_t codePage, char* out, size_t capacity);

}  // namespace pellum::windows
