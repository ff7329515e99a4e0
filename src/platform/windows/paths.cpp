#include "platform/windows/paths.h"

#include <windows.h>

#include <cstring>

namespace pellum::windows {
namespace {

constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
constexpr wchar_t kLongUncPrefix[] = L"\\\\?\\UNC\\";
constexpr size_t kLongUncLength = sizeof(kLongUncPrefix) / sizeof(wchar_t) - 1;

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// In place: every separator a backslash, a run of them one, the pair that
// begins a UNC name kept.
size_t NormalizeSeparators(wchar_t* text, size_t length) {
  size_t out = 0;
  size_t in = 0;
  if (length >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
    text[out++] = L'\\';
    text[out++] = L'\\';
    for (in = 2; in < length && IsSeparator(text[in]); ++in) {
    }
  }
  for (; in < length; ++in) {
    if (!IsSeparator(text[in])) {
      text[out++] = text[in];
    } else if (out == 0 || text[out - 1] != L'\\') {
      text[out++] = L'\\';
    }
  }
  text[out] = L'\0';
  return out;
}

}  // namespace

uint32_t PathCodePage() {
  UINT console = GetConsoleCP();  // 0 when the process has no console
  return console != 0 ? console : GetOEMCP();
}

Status DosPathToWide(const char* path, uint32_t codePage, WidePath* out) {
  out->length = 0;
  out->text[0] = L'\0';
  size_t bytes = path == nullptr ? 0 : std::strlen(path);
  if (bytes == 0) return ERROR_PATH_NOT_FOUND;
  if (bytes >= kWidePathCapacity) return ERROR_FILENAME_EXCED_RANGE;

  static_assert(sizeof(wchar_t) == 2, "Win32 wide characters");
  wchar_t* decoded = out->decoded;
  int got = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path, static_cast<int>(bytes),
                                decoded, static_cast<int>(kWidePathCapacity - 1));
  if (got <= 0) {
    DWORD error = GetLastError();
    return error == ERROR_INSUFFICIENT_BUFFER ? Status{ERROR_FILENAME_EXCED_RANGE}
                                              : Status{ERROR_INVALID_NAME};
  }
  NormalizeSeparators(decoded, static_cast<size_t>(got));

  // Room for the longest prefix in front of what GetFullPathNameW writes.
  constexpr DWORD kRoom = static_cast<DWORD>(kWidePathCapacity - kLongUncLength - 1);
  wchar_t* full = out->text + kLongUncLength;
  DWORD fullLength = GetFullPathNameW(decoded, kRoom, full, nullptr);
  if (fullLength == 0) return static_cast<Status>(GetLastError());
  if (fullLength >= kRoom) return ERROR_FILENAME_EXCED_RANGE;

  size_t start = kLongUncLength;
  if (fullLength >= MAX_PATH) {
    // Beyond MAX_PATH only the \\?\ form is taken. Win32 no longer drops a
    // trailing dot or space there, but GetFullPathNameW already has, so the
    // long form names what the short one would.
    if (full[0] == L'\\' && full[1] == L'\\') {
      if (full[2] != L'?' && full[2] != L'.') {
        // \\server\share\x becomes \\?\UNC\server\share\x: the prefix takes the place of "\\".
        start = 2;
        std::memcpy(out->text + start, kLongUncPrefix, kLongUncLength * sizeof(wchar_t));
      }
    } else {
      constexpr size_t kPrefixLength = sizeof(kLongPrefix) / sizeof(wchar_t) - 1;
      start = kLongUncLength - kPrefixLength;
      std::memcpy(out->text + start, kLongPrefix, kPrefixLength * sizeof(wchar_t));
    }
  }
  out->length = kLongUncLength + fullLength - start;
  std::memmove(out->text, out->text + start, (out->length + 1) * sizeof(wchar_t));
  return kOk;
}

}  // namespace pellum::windows
