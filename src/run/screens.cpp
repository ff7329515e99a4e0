#include "run/screens.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"

namespace pellum {
namespace {

using ScreenText = FixedText<2048>;

ScreenText banner, usage, allStatus, singleStatus;
Panel currentPanel = Panel::kNone;

constexpr char kEsc = '\x1b';
constexpr char kRightTriangle = '\x10';
constexpr char kLeftTriangle = '\x11';
constexpr char kLightShade = '\xb0';
constexpr char kMediumShade = '\xb1';
constexpr char kDarkShade = '\xb2';
constexpr char kHorizontalLine = '\xc4';
constexpr char kFullBlock = '\xdb';
constexpr char kMiddleDot = '\xfa';
constexpr char kSmallSquare = '\xfe';

// Appends ESC [ and the sequence's characters.
void Csi(ScreenText& t, std::string_view sequence) {
  t.Append(kEsc).Append('[').Append(sequence);
}
void Repeat(ScreenText& t, int count, char c) {
  for (int i = 0; i < count; ++i) t.Append(c);
}
void EndRow(ScreenText& t) {
  t.Append("\r\n");
}

// Runs of horizontal line, blue and dark grey in turn, blue first.
void LineRuns(ScreenText& t, std::initializer_list<int> lengths, std::string_view firstBlue) {
  bool blue = true;
  bool first = true;
  for (int length : lengths) {
    Csi(t, blue ? (first ? firstBlue : "0;34m") : "1;30m");
    Repeat(t, length, kHorizontalLine);
    blue = !blue;
    first = false;
  }
}

// The ESC prompt row: triangles written over a blank each, three at each end.
void PromptRow(ScreenText& t) {
  for (int i = 0; i < 3; ++i) {
    t.Append(' ');
    Csi(t, "D");
    t.Append(kRightTriangle);
  }
  t.Append(" Press ");
  Csi(t, "0m");
  t.Append('<');
  Csi(t, "1m");
  t.Append("ESC");
  Csi(t, "0m");
  t.Append("> ");
  Csi(t, "1;30m");
  t.Append("to terminate process  ");
  for (int i = 0; i < 3; ++i) {
    Csi(t, "D");
    t.Append(kLeftTriangle);
    if (i < 2) t.Append(' ');
  }
}

void StatusTitleRow(ScreenText& t) {
  Repeat(t, 3, kHorizontalLine);
  t.Append("=[");
  Csi(t, "44m");
  t.Append(' ');
  Csi(t, "37m");
  t.Append("STATUS ");
  Csi(t, "30;40m");
  t.Append("]=");
  Repeat(t, 64, kHorizontalLine);
}

// A labelled number field: square, "[", five columns skipped, "]", square.
void Field(ScreenText& t) {
  t.Append(kSmallSquare).Append('[');
  Csi(t, "5C");
  t.Append(']').Append(kSmallSquare);
}

struct Label {
  std::string_view colour;
  std::string_view text;
  std::string_view fieldColour;
};

// A label in its colour, its field in another, then dark grey for the dots after it.
void LabelledField(ScreenText& t, const Label& label) {
  Csi(t, label.colour);
  t.Append(label.text);
  Csi(t, label.fieldColour);
  Field(t);
  Csi(t, "1;30m");
}

// A panel row: dots, then a field at column 33 and one at column 70, or only the latter.
void FieldRow(ScreenText& t, int leadingDots, const Label* left, const Label& right) {
  Repeat(t, leadingDots, kMiddleDot);
  t.Append(' ');
  if (left != nullptr) {
    LabelledField(t, *left);
    Repeat(t, 8, kMiddleDot);
    t.Append(' ');
  }
  LabelledField(t, right);
  Repeat(t, 3, kMiddleDot);
  EndRow(t);
}

constexpr Label kTotalUsers{"0;32m", "Total User Records ", "37m"};
constexpr Label kUsersFixed{"36m", "User Records Fixed ", "0m"};

void BuildBanner(ScreenText& t) {
  Csi(t, "?7h");
  Csi(t, "40m");
  Csi(t, "2J");
  Csi(t, "1C");
  bool firstWord = true;
  for (std::string_view word : {"Vostra ", "Message ", "Base ", "Pellum "}) {
    Csi(t, firstWord ? "0;1;32m" : "1m");
    t.Append(word[0]);
    Csi(t, "0;32m");
    t.Append(From(word, 1));
    firstWord = false;
  }
  Csi(t, "33m");
  t.Append("v.9b beta  ");
  t.Append("repairs last-read pointers");
  EndRow(t);
  EndRow(t);
  Csi(t, "0;36m");
  t.Append(" Brings every user's last-read and personal-mail pointers back in line");
  EndRow(t);
  t.Append(" with the message base, one conference or all of them.");
  EndRow(t);
  EndRow(t);
  Csi(t, "0;37m");
  t.Append(" A sysop's maintenance utility; it never changes a message.");
  EndRow(t);
  Csi(t, "0m");
  Repeat(t, 7, kLightShade);
  Repeat(t, 3, kMediumShade);
  Repeat(t, 4, kDarkShade);
  Repeat(t, 51, kFullBlock);
  Repeat(t, 4, kDarkShade);
  Repeat(t, 3, kMediumShade);
  Repeat(t, 7, kLightShade);
  EndRow(t);
}

void BuildUsage(ScreenText& t) {
  Csi(t, "?7h");
  Csi(t, "40m");
  EndRow(t);
  Csi(t, "28C");
  Csi(t, "0;5;31m");
  t.Append(kSmallSquare).Append("INVALID COMMAND LINE").Append(kSmallSquare);
  EndRow(t);
  EndRow(t);
  Csi(t, "30C");
  Csi(t, "0;1;31m");
  t.Append("Correct syntax is:");
  EndRow(t);
  EndRow(t);
  Csi(t, "13C");
  Csi(t, "0m");
  t.Append("PELLUM.EXE ");
  Csi(t, "1m");
  t.Append('<');
  Csi(t, "34m");
  t.Append("path to Vostra");
  Csi(t, "37m");
  t.Append("> ");
  Csi(t, "0m");
  t.Append('/');
  Csi(t, "1m");
  t.Append('<');
  Csi(t, "34m");
  t.Append("conference to repair");
  Csi(t, "37m");
  t.Append('>');
  EndRow(t);
  EndRow(t);
  Csi(t, "25C");
  t.Append("ex:  ");
  Csi(t, "0m");
  t.Append("PELLUM.EXE C:\\VOSTRA /2");
  EndRow(t);
  EndRow(t);
  EndRow(t);
  Csi(t, "26C");
  Csi(t, "1;36m");
  t.Append("See PELLUM.DOC for details.");
  EndRow(t);
}

void BuildAllStatus(ScreenText& t) {
  Csi(t, "?7h");
  Csi(t, "40m");
  LineRuns(t, {4, 4, 5, 3, 12, 5, 1, 2, 12, 2, 1, 2, 5, 7, 3, 1, 6, 3, 1}, "0;34m");
  EndRow(t);
  t.Append(' ');
  Csi(t, "37m");
  t.Append("This process can take quite a while. See pellum.doc for instructions on how");
  EndRow(t);
  t.Append(" to repair only a single message conference (which wouldn't take long at all).");
  EndRow(t);
  LineRuns(t, {1, 3, 10, 3, 6, 2, 2, 1, 6, 3, 2, 7, 3, 1, 1, 2, 3, 1, 1, 1, 10, 3, 3, 4}, "34m");
  EndRow(t);
  Csi(t, "19C");
  PromptRow(t);
  EndRow(t);
  StatusTitleRow(t);
  EndRow(t);
  constexpr Label kTotalConferences{"0;32m", "Total Message Conferences ", "37m"};
  constexpr Label kConferencesFixed{"36m", "Message Conferences Fixed ", "0m"};
  FieldRow(t, 3, &kTotalConferences, kTotalUsers);
  FieldRow(t, 3, &kConferencesFixed, kUsersFixed);
  Repeat(t, 79, kHorizontalLine);
  EndRow(t);
}

void BuildSingleStatus(ScreenText& t) {
  Csi(t, "?7h");
  Csi(t, "40m");
  EndRow(t);
  Csi(t, "0m");
  Csi(t, "19C");
  Csi(t, "1;30m");
  PromptRow(t);
  EndRow(t);
  StatusTitleRow(t);
  EndRow(t);
  constexpr Label kRepairing{"0;35m", "Repairing Message Conference ", "37m"};
  FieldRow(t, 0, &kRepairing, kTotalUsers);
  FieldRow(t, 47, nullptr, kUsersFixed);
  Repeat(t, 79, kHorizontalLine);
  EndRow(t);
}

}  // namespace

void BuildScreenTexts() {
  for (ScreenText* t : {&banner, &usage, &allStatus, &singleStatus}) t->Clear();
  BuildBanner(banner);
  BuildUsage(usage);
  BuildAllStatus(allStatus);
  BuildSingleStatus(singleStatus);
}

std::string_view BannerScreen() {
  return banner.view();
}
std::string_view UsageScreen() {
  return usage.view();
}
std::string_view AllStatusScreen() {
  return allStatus.view();
}
std::string_view SingleStatusScreen() {
  return singleStatus.view();
}

namespace {

// Room for the longest 32-bit value, "-2147483648".
constexpr size_t kDigitsRoom = 11;

// Writes the decimal text of value so that it ends just before end; returns
// where it starts.
char* PutDigits(char* end, int32_t value) {
  // The magnitude in unsigned arithmetic, so that the smallest value needs no special case.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--end = '-';
  return end;
}

}  // namespace

CounterText FormatCounter(int32_t value, uint8_t width) {
  char digits[kDigitsRoom];
  const char* start = PutDigits(digits + kDigitsRoom, value);
  auto length = static_cast<size_t>(digits + kDigitsRoom - start);
  CounterText result;
  for (size_t i = length; i < width; ++i) result.Append(' ');
  result.Append({start, length});
  return result;
}

CounterText FitCounter(int32_t value, uint8_t width) {
  CounterText text = FormatCounter(value, width);
  // Under three columns not even "-2G" fits: the number is left whole.
  if (text.size() <= width || width < 3) return text;
  // The magnitude in unsigned arithmetic, as PutDigits takes it: 32-bit
  // divisions only, which every machine has.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  const size_t sign = value < 0 ? 1u : 0u;
  const char* suffix = "kMG";
  for (;;) {
    magnitude /= 1000;
    char digits[kDigitsRoom];
    const char* start = PutDigits(digits + kDigitsRoom, static_cast<int32_t>(magnitude));
    auto length = static_cast<size_t>(digits + kDigitsRoom - start);
    // A milliard is the largest step: a 32-bit value has at most 2 of them left.
    if (sign + length + 1 <= width || *suffix == 'G') {
      text.Clear();
      for (size_t i = sign + length + 1; i < width; ++i) text.Append(' ');
      if (sign != 0) text.Append('-');
      text.Append({start, length}).Append(*suffix);
      return text;
    }
    ++suffix;
  }
}

void ShowCounter(uint8_t row, uint8_t column, int32_t value) {
  // The text and the CR LF after it go out in one print: the screen ends the
  // same, for one console call per entry, not two.
  constexpr size_t kWidth = 5;
  char line[kDigitsRoom + 2];
  char* end = line + sizeof line;
  end[-2] = '\r';
  end[-1] = '\n';
  char* start = PutDigits(end - 2, value);
  if (end - 2 - start > static_cast<ptrdiff_t>(kWidth)) {
    // Too long for the field: the form that fits, in the same place.
    CounterText fitted = FitCounter(value, kWidth);
    start = end - 2 - fitted.size();
    std::memcpy(start, fitted.c_str(), fitted.size());
  }
  while (end - 2 - start < static_cast<ptrdiff_t>(kWidth)) *--start = ' ';
  Screen().ConsoleGoto(row, column);
  Screen().ConsolePrint(start, static_cast<size_t>(end - start));
}

void SetPanel(Panel panel) {
  currentPanel = panel;
}

void ShowUserCounter(uint32_t u) {
  uint8_t row = currentPanel == Panel::kSingle ? kSingleUsersFixedRow : kAllFixedRow;
  // Record numbers above the signed range cannot occur: counts are signed 32-bit.
  Screen().ShowCounterLater(row, kRightFieldColumn, static_cast<int32_t>(u), ShowCounter);
}

}  // namespace pellum
