/*
 * Cuts the command tail into root, switch and number. The trimming and root helpers return views
 * into the caller's text, so that text must outlive them; TakeSwitch alone copies, because it
 * changes case. ReadConferenceNumber works in integers throughout, without floating point.
 */
#include "run/command_line.h"

namespace pellum {
namespace {

char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string_view TrimLeadingBlanks(std::string_view tail) {
  size_t start = 0;
  while (start < tail.size() && tail[start] == ' ') ++start;
  return From(tail, start);
}

std::string_view RootWord(std::string_view tail) {
  return Prefix(tail, FindChar(tail, ' '));
}

size_t FindSwitchSlash(std::string_view tail, bool slashSeparates) {
  size_t from = 0;
  if (slashSeparates) {
    from = FindChar(tail, ' ');
    // With no blank the root word fills the whole tail, so in "/bbs/ALL" both slashes belong to
    // the path and there is no switch.
    if (from == std::string_view::npos) return std::string_view::npos;
  }
  return FindChar(tail, '/', from);
}

void TakeSwitch(std::string_view tail, size_t slash, TailText* conferenceSwitch) {
  conferenceSwitch->Clear();
  // The slash must have been found: npos + 1 wraps to 0 and would take the whole tail as the
  // switch.
  for (char c : From(tail, slash + 1)) conferenceSwitch->Append(ToUpper(c));
}

std::optional<int16_t> ReadConferenceNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The magnitude saturates well above the range, so long digit strings cannot wrap.
  constexpr int32_t kSaturated = 1000000;
  int32_t magnitude = 0;
  while (i < text.size() && IsDigit(text[i])) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Clamping at every digit keeps the next step at 10000009 or less, well inside 32 bits.
    if (magnitude > kSaturated) magnitude = kSaturated;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    // Compare the fraction with one half: its first digit decides unless it is a 5.
    size_t first = i;
    bool aboveHalf = false, exactHalf = false;
    if (first < text.size() && IsDigit(text[first])) {
      char d = text[first];
      if (d > '5') {
        aboveHalf = true;
      } else if (d == '5') {
        exactHalf = true;
        // A 5 is an exact half only if zeros alone follow: 2.50 gives 2, 2.501 gives 3.
        for (size_t j = first + 1; j < text.size() && IsDigit(text[j]); ++j) {
          if (text[j] != '0') {
            aboveHalf = true;
            exactHalf = false;
            break;
          }
        }
      }
    }
    // Rounding acts on the magnitude before the sign, so -3.5 gives -4 and -2.5 gives -2.
    if (aboveHalf || (exactHalf && (magnitude & 1) != 0)) ++magnitude;
  }
  int32_t value = negative ? -magnitude : magnitude;
  // Checked after rounding: 32767.5 becomes 32768 and is refused, while -32768.5 becomes -32768
  // and passes.
  if (value < -32768 || value > 32767) return std::nullopt;
  return static_cast<int16_t>(value);
}

}  // namespace pellum
