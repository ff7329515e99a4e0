#include "platform/windows/error_text.h"

#include <windows.h>

#include <cstdio>

namespace pellum::windows {
namespace {

bool IsTrailing(wchar_t c) {
  return c == L'\r' || c == L'\n' || c == L' ' || c == L'\t' || c == L'.';
}

size_t Fallback(Status status, char* out, size_t capacity) {
  int written = std::snprintf(out, capacity, "error %lu", static_cast<unsigned long>(status));
  if (written < 0) {
    out[0] = '\0';
    return 0;
  }
  size_t length = static_cast<size_t>(written);
  return length < capacity ? length : capacity - 1;
}

}  // namespace

size_t FormatErrorText(Status status, uint32_t codePage, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  out[0] = '\0';
  // Room for no character at all; WideCharToMultiByte would take a size of 0
  // as a question about the length and write nothing.
  if (capacity == 1) return 0;
  wchar_t message[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(status), 0, message,
                                static_cast<DWORD>(sizeof(message) / sizeof(message[0])), nullptr);
  while (length > 0 && IsTrailing(message[length - 1])) --length;
  if (length == 0) return Fallback(status, out, capacity);

  // Characters the code page lacks become '?'; a conversion cut short by the
  // buffer is retried shorter, so the text is never lost whole.
  int room = static_cast<int>(capacity - 1 > 0x7fffffff ? 0x7fffffff : capacity - 1);
  for (DWORD take = length; take > 0; take = take > 16 ? take - 16 : 0) {
    // UTF-8 takes no replacement character of ours (it has its own).
    const char* replacement = codePage == CP_UTF8 ? nullptr : "?";
    int bytes = WideCharToMultiByte(codePage, 0, message, static_cast<int>(take), out, room,
                                    replacement, nullptr);
    if (bytes > 0) {
      out[bytes] = '\0';
      return static_cast<size_t>(bytes);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return Fallback(status, out, capacity);
}

}  // namespace pellum::windows
