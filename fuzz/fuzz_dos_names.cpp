// DOS names without case and the directory search's wildcards, which every
// machine without DOS uses to find the BBS's files: against a reading of
// the rules by dynamic programming, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/dos_names.h"

namespace {

using pellum::fuzz::Check;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether name[n..] matches pattern[p..]: '*' any run, '?' any one byte,
// the rest compared with ASCII letters folded.
bool Glob(const std::string& pattern, const std::string& name) {
  std::vector<std::vector<char>> matches(pattern.size() + 1, std::vector<char>(name.size() + 1));
  matches[pattern.size()][name.size()] = 1;
  for (size_t p = pattern.size(); p-- > 0;) {
    for (size_t n = name.size() + 1; n-- > 0;) {
      bool at = false;
      if (pattern[p] == '*') {
        at = matches[p + 1][n] || (n < name.size() && matches[p][n + 1]);
      } else if (n < name.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
        at = matches[p + 1][n + 1];
      }
      matches[p][n] = at;
    }
  }
  return matches[0][0];
}

bool Reference(const std::string& pattern, const std::string& name) {
  if (Glob(pattern, name)) return true;
  // A final ".*" also finds a name without any dot.
  bool dotStar = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0;
  return dotStar && name.find('.') == std::string::npos &&
         Glob(pattern.substr(0, pattern.size() - 2), name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellum::fuzz::Input in(data, size);
  const std::string pattern = in.Bytes(in.Byte() % 64);
  const std::string name = in.Bytes(64);
  Check(pellum::DosWildcardMatch(pattern, name) == Reference(pattern, name));
  // Without wildcards a pattern finds exactly the names equal to it in any case.
  bool folded = pattern.size() == name.size();
  for (size_t i = 0; folded && i < name.size(); ++i) folded = Lower(pattern[i]) == Lower(name[i]);
  Check(pellum::EqualsIgnoreCase(pattern, name) == folded);
  if (pattern.find_first_of("*?") == std::string::npos) {
    Check(pellum::DosWildcardMatch(pattern, name) == folded);
  }
  return 0;
}
