// Reading the command tail: the root directory, the switch and its number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/text.h"

namespace pellum {

using TailText = FixedText<kMaxTail>;

// The tail with its leading blanks (character 32 only) removed; nothing else changes.
std::string_view TrimLeadingBlanks(std::string_view tail);

// The root as the tail gives it: up to its first blank (FormBbsRoot, in
// records/bbs_tree.h, gives it its one trailing separator).
std::string_view RootWord(std::string_view tail);

// Where the switch's slash is: the first '/' anywhere, or, where slashes
// separate paths, the first '/' after the root word. npos when there is none.
size_t FindSwitchSlash(std::string_view tail, bool slashSeparates);

// The text after the slash, upper-cased, trailing blanks kept.
void TakeSwitch(std::string_view tail, size_t slash, TailText* conferenceSwitch);

// The number at the front of the switch: blanks, tabs and line feeds skipped,
// an optional sign, digits with an optional fraction, rounded to the nearest
// whole number with a half to the even neighbour; no number reads as 0.
// Empty when the value lies outside the signed 16-bit range.
std::optional<int16_t> ReadConferenceNumber(std::string_view conferenceSwitch);

}  // namespace pellum
