// Reading of the command tail on any bytes: the root keeps exactly one
// trailing separator and comes from the first word, the switch is the text
// after its slash in upper case, and the conference number agrees with an
// exact decimal reading rounded half to even.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// The plain decimal at the front of text (blanks, a sign, digits, a fraction;
// nothing at all reads as 0), rounded half to even, read digit by digit so
// that no fraction is ever rounded on the way; nullopt for the notations
// beyond the plain form, which are the implementation's own choice.
std::optional<int64_t> Reference(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t magnitude = 0;
  for (; i < text.size() && Digit(text[i]); ++i) {
    // Far beyond the range already: more digits cannot bring it back.
    if (magnitude < 100000000) magnitude = magnitude * 10 + (text[i] - '0');
  }
  std::string fraction;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && Digit(text[i]); ++i) fraction += text[i];
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'x' || text[i] == 'X'))
    return std::nullopt;
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // Without its trailing zeros the fraction is one half exactly when it is
  // "5", and above a half exactly when it sorts after "5".
  if (fraction > "5" || (fraction == "5" && magnitude % 2 == 1)) ++magnitude;
  return negative ? -magnitude : magnitude;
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
  if (std::optional<int64_t> expected = Reference(given)) {
    bool fits = *expected >= -32768 && *expected <= 32767;
    Check(number.has_value() == fits);
    if (fits) Check(*number == *expected);
  }
  return 0;
}
