// Reading of the command tail on any bytes: the root keeps exactly one
// trailing separator and comes from the first word, the switch is the text
// after its slash in upper case, and the conference number agrees with a
// plain decimal reading rounded half to even.
#include <cfenv>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/bbs_tree.h"
#include "run/command_line.h"
#include "support/core/memory_platform.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// The value when text is a plain decimal of modest length at its front.
bool Reference(std::string_view text, long double* value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0, fraction = 0;
  while (i < text.size() && Digit(text[i])) ++i, ++digits;
  if (digits == 0 || digits > 7) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && Digit(text[i])) ++i, ++fraction;
    if (fraction > 15) return false;
  }
  // Notations beyond the plain form are the implementation's own choice.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'x' || text[i] == 'X'))
    return false;
  std::string plain(text.substr(start, i - start));
  *value = std::strtold(plain.c_str(), nullptr);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellum;
  testing::MemoryPlatform platform;
  std::jmp_buf ending;
  platform.ending = &ending;
  if (setjmp(ending) != 0) std::abort();  // nothing here may end the run
  std::string_view given(reinterpret_cast<const char*>(data), size);
  std::string_view tail = TrimLeadingBlanks(given);
  Check(tail.empty() || tail.front() != ' ');
  Check(given.substr(given.size() - tail.size()) == tail);

  for (bool slashSeparates : {false, true}) {
    PathText root;
    if (FormBbsRoot(RootWord(tail), slashSeparates, &root)) {
      std::string_view r = root.view();
      Check(!r.empty());
      Check(r.back() == '\\' || (slashSeparates && r.back() == '/'));
      std::string_view word = tail.substr(0, tail.find(' '));
      std::string_view bare = r.substr(0, r.size() - 1);
      Check(word == bare || word == r);
    }
    size_t slash = FindSwitchSlash(tail, slashSeparates);
    if (slash == std::string_view::npos) continue;
    Check(slash < tail.size() && tail[slash] == '/');
    TailText conferenceSwitch;
    TakeSwitch(tail, slash, &conferenceSwitch);
    std::string_view after = tail.substr(slash + 1);
    std::string_view got = conferenceSwitch.view();
    Check(got.size() <= after.size());
    for (size_t i = 0; i < got.size(); ++i) {
      char c = after[i];
      char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      Check(got[i] == upper);
    }
  }

  std::optional<int16_t> number = ReadConferenceNumber(given);
  long double value = 0;
  if (Reference(given, &value)) {
    std::fesetround(FE_TONEAREST);
    long double rounded = std::nearbyintl(value);
    bool fits = rounded >= -32768 && rounded <= 32767;
    Check(number.has_value() == fits);
    if (fits) Check(*number == static_cast<int16_t>(rounded));
  }
  return 0;
}
