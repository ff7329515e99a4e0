// DOS file names as every machine without DOS compares them: letters without
// case (ASCII only), and the directory search's wildcards.
#pragma once

#include <string_view>

namespace pellum {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// A name matches pattern as DOS find-first has it, without case: '*' any run
// of characters, '?' exactly one; "*.*" matches every name, and a final ".*"
// also matches a name without any dot ("README.*" finds README).
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace pellum
