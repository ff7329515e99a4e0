// Win32 error codes as one line of text for the operator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows/dos_types.h"

namespace pellum::windows {

// The system's message for status (FormatMessageW) in codePage, without the
// line ending and the full stop it comes with, so that it can end a line of
// our own; "error N" when the system has none. Always NUL-terminated within
// capacity (at least 1); returns the length.
size_t FormatErrorText(Status status, uint32_t codePage, char* out, size_t capacity);

// The code page text for the console is written in: the console's output
// code page, or the OEM code page when there is no console.
uint32_t OutputCodePage();

}  // namespace pellum::windows
