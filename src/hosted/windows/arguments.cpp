#include "hosted/windows/arguments.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>

namespace pellum::windows {
namespace {

bool IsOption(const wchar_t* arg) {
  return arg[0] == L'-' && arg[1] == L'-';
}

// Appends length wide characters in codePage to out[*used..capacity). exact:
// a character the code page lacks (or could only give as a look-alike) is a
// failure, as it must be in a path; otherwise it becomes '?'.
bool Append(const wchar_t* text, size_t length, uint32_t codePage, bool exact, char* out,
            size_t capacity, size_t* used) {
  if (length == 0) return true;
  int room = static_cast<int>(capacity - 1 - *used);
  if (room <= 0) return false;
  BOOL lacking = FALSE;
  int bytes = 0;
  if (codePage == CP_UTF8) {
    bytes = WideCharToMultiByte(CP_UTF8, exact ? WC_ERR_INVALID_CHARS : 0, text,
                                static_cast<int>(length), out + *used, room, nullptr, nullptr);
  } else {
    bytes = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, static_cast<int>(length),
                                out + *used, room, "?", &lacking);
  }
  if (bytes <= 0 || (exact && lacking)) return false;
  *used += static_cast<size_t>(bytes);
  out[*used] = '\0';
  return true;
}

}  // namespace

void ReadArguments(const wchar_t* const* args, int count, uint32_t codePage, CommandLine* out) {
  out->usable = false;
  out->root[0] = '\0';
  out->afterRoot[0] = '\0';
  size_t rootUsed = 0;
  size_t restUsed = 0;
  bool optionsEnded = false;
  bool haveRoot = false;
  for (int i = 0; i < count; ++i) {
    const wchar_t* arg = args[i];
    if (!optionsEnded && std::wcscmp(arg, L"--") == 0) {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && IsOption(arg)) return;  // none is known yet
    size_t length = std::wcslen(arg);
    if (!haveRoot) {
      haveRoot = true;
      const wchar_t* quote = std::wcschr(arg, L'"');
      size_t rootLength = quote == nullptr ? length : static_cast<size_t>(quote - arg);
      if (!Append(arg, rootLength, codePage, true, out->root, sizeof(out->root), &rootUsed)) {
        return;
      }
      if (quote != nullptr && !Append(quote + 1, length - rootLength - 1, codePage, false,
                                      out->afterRoot, sizeof(out->afterRoot), &restUsed)) {
        return;
      }
      continue;
    }
    if (!Append(L" ", 1, codePage, false, out->afterRoot, sizeof(out->afterRoot), &restUsed) ||
        !Append(arg, length, codePage, false, out->afterRoot, sizeof(out->afterRoot), &restUsed)) {
      return;
    }
  }
  out->usable = haveRoot;
}

void ReadCommandLine(const wchar_t* commandLine, uint32_t codePage, CommandLine* out) {
  out->usable = false;
  int count = 0;
  wchar_t** args = CommandLineToArgvW(commandLine, &count);
  if (args == nullptr) return;
  if (count > 1) ReadArguments(args + 1, count - 1, codePage, out);
  LocalFree(args);
}

}  // namespace pellum::windows
