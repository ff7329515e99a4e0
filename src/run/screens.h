// The four prebuilt screen texts and the STATUS panel's counters.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace pellum {

// Builds the four texts; called once at start-up.
void BuildScreenTexts();
std::string_view BannerScreen();
std::string_view UsageScreen();
std::string_view AllStatusScreen();
std::string_view SingleStatusScreen();

// Console colours of the PC text palette used by the panels.
inline constexpr uint8_t kLightGreen = 10;
inline constexpr uint8_t kLightMagenta = 13;
inline constexpr uint8_t kYellow = 14;
inline constexpr uint8_t kWhite = 15;

// Screen positions of the number fields and the closing message.
inline constexpr uint8_t kLeftFieldColumn = 33;
inline constexpr uint8_t kRightFieldColumn = 70;
inline constexpr uint8_t kSingleConferenceRow = 11;  // also "Total User Records"
inline constexpr uint8_t kSingleUsersFixedRow = 12;
inline constexpr uint8_t kAllTotalsRow = 14;
inline constexpr uint8_t kAllFixedRow = 15;
inline constexpr uint8_t kClosingRow = 18;
inline constexpr uint8_t kClosingColumn = 31;

using CounterText = FixedText<16>;

// value as decimal text right-aligned in width blanks. A value whose text is
// longer than width is returned whole rather than cut, so no digit is lost.
CounterText FormatCounter(int32_t value, uint8_t width);
// value right-aligned in width blanks as FormatCounter gives it when that
// fits; otherwise in thousands, millions or milliards ("123k", "2147M",
// "-32k"), cut toward zero, so that a count never reaches past its field
// (a field under 3 columns gets the number whole).
CounterText FitCounter(int32_t value, uint8_t width);
// FitCounter(value, 5) at (row, column), then CR LF: the panel's brackets
// stay whole whatever the count.
void ShowCounter(uint8_t row, uint8_t column, int32_t value);

// Which STATUS panel is on the screen decides the row of "User Records Fixed".
enum class Panel : uint8_t { kNone, kSingle, kAll };
void SetPanel(Panel panel);
void ShowUserCounter(uint32_t u);

}  // namespace pellum
