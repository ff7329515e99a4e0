/*
 * Compares file names without regard to ASCII case, either whole or against a DOS wildcard
 * pattern. The matcher keeps two indexes and goes back only to the latest '*', so it needs neither
 * recursion nor memory of its own.
 */
#include "platform/dos_names.h"

#include "platform/text.h"

namespace pellum {
namespace {

// Glob over a whole name: '*' any run, '?' one character, letters without case.
bool Glob(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && AsciiLower(pattern[p]) == AsciiLower(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The latest star takes one more character and the pattern starts again behind it: for "*ab"
      // against "aab", b fails on the second a, resume becomes 1, and "ab" matches from there.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  if (Glob(pattern, name)) return true;
  const size_t length = pattern.size();
  if (length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
      FindChar(name, '.') == std::string_view::npos) {
    // "README.*" is tried again as "README", its first 8 - 2 characters.
    return Glob(Prefix(pattern, length - 2), name);
  }
  return false;
}

}  // namespace pellum
