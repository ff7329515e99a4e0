/*
 * Turns the wide command line into byte strings in one code page and decides whether that loses
 * anything that matters. ReadCommandLine splits the line and passes all but the program's name to
 * ReadArguments, which spells each argument through Spell, has ArgumentRoles sort them, then cuts
 * and respells the root. A character that cannot be spelled becomes a refusal only in an option or
 * the root.
 */
#include "hosted/windows/arguments.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>

#include "hosted/options.h"

namespace pellum::windows {
namespace {

// Wide text in codePage; *exact false when a character the code page lacks
// (or could only give as a look-alike) became '?'.
std::string Spell(const wchar_t* text, size_t length, uint32_t codePage, bool* exact) {
  *exact = true;
  // WideCharToMultiByte fails on a count of zero, which would mark an empty argument as inexact.
  if (length == 0) return "";
  const int count = static_cast<int>(length);
  BOOL lacking = FALSE;
  int bytes = 0;
  std::string out;
  // UTF-8 needs calls of its own: with it the system rejects WC_NO_BEST_FIT_CHARS, a replacement
  // character and the lacking flag.
  if (codePage == CP_UTF8) {
    bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, count, nullptr, 0, nullptr,
                                nullptr);
    if (bytes <= 0) {  // a lone surrogate: spelled as U+FFFD
      *exact = false;
      bytes = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
      if (bytes <= 0) return "";
      out.resize(static_cast<size_t>(bytes));
      WideCharToMultiByte(CP_UTF8, 0, text, count, out.data(), bytes, nullptr, nullptr);
      return out;
    }
    out.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, text, count, out.data(), bytes, nullptr, nullptr);
    return out;
  }
  bytes =
      WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, count, nullptr, 0, "?", &lacking);
  if (bytes <= 0) {
    *exact = false;
    return "";
  }
  out.resize(static_cast<size_t>(bytes));
  WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, count, out.data(), bytes, "?",
                      &lacking);
  if (lacking) *exact = false;
  return out;
}

std::string Lacks(uint32_t codePage) {
  return " holds a character that code page " + std::to_string(codePage) +
         ", the one pellum names files in, does not have";
}

}  // namespace

std::vector<std::string> ReadArguments(const wchar_t* const* args, int count, uint32_t codePage,
                                       std::string* refusal) {
  refusal->clear();
  std::vector<std::string> spelled;
  std::vector<bool> exact;
  for (int i = 0; i < count; ++i) {
    bool isExact = true;
    spelled.push_back(Spell(args[i], std::wcslen(args[i]), codePage, &isExact));
    exact.push_back(isExact);
  }
  // Which one is the root depends on dashes and emptiness alone, which any
  // spelling keeps.
  const std::vector<ArgumentRole> roles = ArgumentRoles(spelled);
  std::vector<std::string> out;
  for (size_t i = 0; i < spelled.size(); ++i) {
    // The first refusal stands; later ones do not overwrite it.
    if (roles[i] == ArgumentRole::kOption && !exact[i] && refusal->empty()) {
      *refusal = "the option " + spelled[i] + Lacks(codePage);
    }
    if (roles[i] != ArgumentRole::kRoot) {
      out.push_back(spelled[i]);
      continue;
    }
    const wchar_t* arg = args[i];
    const wchar_t* quote = std::wcschr(arg, L'"');
    // Typed as "C:\My BBS\" /ALL, the argument arrives as C:\My BBS" /ALL: the quote is at index
    // 9, so the root is the nine characters before it.
    size_t rootLength = quote == nullptr ? std::wcslen(arg) : static_cast<size_t>(quote - arg);
    bool rootExact = true;
    // Spelled afresh rather than taken from spelled[i], so that a lacking character after the
    // quote does not refuse the root.
    out.push_back(Spell(arg, rootLength, codePage, &rootExact));
    if (!rootExact && refusal->empty()) {
      *refusal = "the root " + out.back() + Lacks(codePage) +
                 ": give it by its short name (dir /x shows it)";
    }
    // The rest keeps its leading blank, and is an empty argument when the quote came last.
    if (quote != nullptr) {
      bool restExact = true;  // only text for the switch
      out.push_back(Spell(quote + 1, std::wcslen(quote + 1), codePage, &restExact));
    }
  }
  return out;
}

std::vector<std::string> ReadCommandLine(const wchar_t* commandLine, uint32_t codePage,
                                         std::string* refusal) {
  refusal->clear();
  int count = 0;
  wchar_t** args = CommandLineToArgvW(commandLine, &count);
  if (args == nullptr) {
    *refusal = "the command line cannot be read";
    return {};
  }
  std::vector<std::string> out;
  // The strings may throw while args, a single block from the system, still has to be freed.
  try {
    if (count > 1) out = ReadArguments(args + 1, count - 1, codePage, refusal);
  } catch (...) {
    LocalFree(args);
    throw;
  }
  LocalFree(args);
  return out;
}

}  // namespace pellum::windows
