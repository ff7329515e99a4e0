// The four screen texts rendered after the banner, as the sysop sees them.
#include "run/screens.h"

#include <gtest/gtest.h>

#include <string>

#include "ansi/ansi_writer.h"
#include "support/core/memory_machine.h"

namespace pellum {
namespace {

using testing::MemoryMachine;

// Renders the real screen texts into an in-memory console and reads back characters and
// attributes. Each test starts with the banner already shown, so the panels land on the rows that
// they have in a run. The members are public because the Expect helpers are free functions that
// take the fixture by pointer.
class Screens : public ::testing::Test {
 public:
  void SetUp() override {
    // The texts are built before anything displays them, and the writer is reset along with the
    // console so that its cursor and the blank screen agree. The banner then leaves the cursor on
    // row 8, where the next screen begins.
    BuildScreenTexts();
    AnsiInit();
    machine.ConsoleClear();
    AnsiDisplay(BannerScreen());
  }
  // Columns count from 1 and both ends are included: Row(1, 2, 27) gives 26 characters.
  std::string Row(int row, int first = 1, int last = 80) {
    std::string s;
    for (int c = first; c <= last; ++c) s += static_cast<char>(screen.CharAt(row, c));
    return s;
  }
  uint8_t Attr(int row, int column) { return screen.AttributeAt(row, column); }
  int Width(int row) {
    // The result is the last column holding something other than a space, or 0 for a blank row.
    // Attributes play no part, so coloured spaces count as blank.
    int last = 0;
    for (int c = 1; c <= 80; ++c) {
      if (screen.CharAt(row, c) != ' ') last = c;
    }
    return last;
  }
  MemoryMachine machine;
  // Bound to the machine's console, so it must stay declared after machine, because members are
  // initialised in order of declaration.
  TextScreen& screen = machine.Console();
};

std::string Times(int n, char c) {
  return std::string(static_cast<size_t>(n), c);
}

TEST_F(Screens, BannerHasSevenRowsAndLeavesTheCursorOnRowEight) {
  EXPECT_EQ(GetAnsiState().row, 8);
  EXPECT_EQ(GetAnsiState().column, 1);
  EXPECT_EQ(Row(1, 2, 27), "Vostra Message Base Pellum");
  for (int c : {2, 9, 17, 22}) EXPECT_EQ(Attr(1, c), 0x0A) << c;  // first letters bright
  for (int c : {3, 10, 18, 23, 27}) EXPECT_EQ(Attr(1, c), 0x02) << c;
  EXPECT_EQ(Row(1, 29, 37), "v.9b beta");
  EXPECT_EQ(Attr(1, 29), 0x06);
  EXPECT_EQ(Width(2), 0);
  EXPECT_EQ(Width(5), 0);
  for (int r : {1, 3, 4, 6}) EXPECT_LE(Width(r), 79) << r;
  // The runs add up to 7 + 3 + 4 + 51 + 4 + 3 + 7 = 79, which leaves column 80 blank.
  EXPECT_EQ(Row(7, 1, 79), Times(7, '\xb0') + Times(3, '\xb1') + Times(4, '\xb2') +
                               Times(51, '\xdb') + Times(4, '\xb2') + Times(3, '\xb1') +
                               Times(7, '\xb0'));
  EXPECT_EQ(Attr(7, 1), 0x07);
  EXPECT_EQ(Width(7), 79);
}

TEST_F(Screens, UsageScreenEndsOnRowEighteen) {
  AnsiDisplay(UsageScreen());
  EXPECT_EQ(GetAnsiState().row, 19);
  EXPECT_EQ(Row(9, 29, 50), "\xfeINVALID COMMAND LINE\xfe");
  EXPECT_EQ(Attr(9, 29), 0x84);  // blinking red
  EXPECT_EQ(Row(11, 31, 48), "Correct syntax is:");
  EXPECT_EQ(Attr(11, 31), 0x0C);
  EXPECT_EQ(Row(13, 14, 64), "PELLUM.EXE <path to Vostra> /<conference to repair>");
  EXPECT_EQ(Attr(13, 14), 0x07);
  EXPECT_EQ(Attr(13, 25), 0x0F);  // "<"
  EXPECT_EQ(Attr(13, 26), 0x09);  // "path to Vostra" in light blue
  EXPECT_EQ(Attr(13, 40), 0x0F);  // ">"
  EXPECT_EQ(Attr(13, 42), 0x07);  // "/"
  EXPECT_EQ(Row(15, 26, 53), "ex:  PELLUM.EXE C:\\VOSTRA /2");
  EXPECT_EQ(Attr(15, 26), 0x0F);
  EXPECT_EQ(Attr(15, 31), 0x07);
  EXPECT_EQ(Row(18, 27, 53), "See PELLUM.DOC for details.");
  EXPECT_EQ(Attr(18, 27), 0x0B);
  for (int r : {8, 10, 12, 14, 16, 17}) EXPECT_EQ(Width(r), 0) << r;
}

// The line rows alternate blue and dark grey runs.
void ExpectRuns(Screens* s, int row, std::initializer_list<int> lengths) {
  // The column carries on from one run to the next while the colour flips after each, starting
  // with blue. Lengths {4, 4, 5} therefore mean columns 1 to 4 blue, 5 to 8 grey and 9 to 13 blue.
  int column = 1;
  bool blue = true;
  for (int length : lengths) {
    for (int i = 0; i < length; ++i, ++column) {
      EXPECT_EQ(static_cast<uint8_t>(s->screen.CharAt(row, column)), 0xC4) << column;
      EXPECT_EQ(s->screen.AttributeAt(row, column), blue ? 0x01 : 0x08) << column;
    }
    blue = !blue;
  }
  // Holds when the lengths add up to 79, so a mistyped list fails here even if its colours happen
  // to match.
  EXPECT_EQ(column, 80);
}

void ExpectPromptRow(Screens* s, int row) {
  std::string text;
  for (int c = 1; c <= 80; ++c) text += static_cast<char>(s->screen.CharAt(row, c));
  // Offsets into text count from 0 and screen columns from 1, so offset 19 is column 20.
  EXPECT_EQ(text.substr(19, 3), "\x10\x10\x10");
  // The 33 characters fill columns 24 to 56, which puts "<" on column 30 and "ESC" on 31 to 33.
  EXPECT_EQ(text.substr(23, 33), "Press <ESC> to terminate process ");
  EXPECT_EQ(text.substr(56, 3), "\x11\x11\x11");  // columns 57 to 59
  EXPECT_EQ(s->screen.AttributeAt(row, 20), 0x08);
  EXPECT_EQ(s->screen.AttributeAt(row, 30), 0x07);  // "<"
  EXPECT_EQ(s->screen.AttributeAt(row, 31), 0x0F);  // "ESC"
  EXPECT_EQ(s->screen.AttributeAt(row, 37), 0x08);  // "to terminate"
  EXPECT_EQ(s->screen.AttributeAt(row, 58), 0x08);
}

void ExpectTitleRow(Screens* s, int row) {
  std::string text;
  for (int c = 1; c <= 79; ++c) text += static_cast<char>(s->screen.CharAt(row, c));
  // 3 + 12 + 64 makes 79. The blank before STATUS is column 6 and its first letter column 7, which
  // the attribute checks below rely on.
  EXPECT_EQ(text, Times(3, '\xc4') + "=[ STATUS ]=" + Times(64, '\xc4'));
  EXPECT_EQ(s->screen.AttributeAt(row, 6), 0x18);  // blue background
  EXPECT_EQ(s->screen.AttributeAt(row, 7), 0x1F);  // "STATUS" white on blue
  EXPECT_EQ(s->screen.AttributeAt(row, 14), 0x08);
}

TEST_F(Screens, AllStatusPanelMatchesItsLayout) {
  AnsiDisplay(AllStatusScreen());
  EXPECT_EQ(GetAnsiState().row, 17);
  ExpectRuns(this, 8, {4, 4, 5, 3, 12, 5, 1, 2, 12, 2, 1, 2, 5, 7, 3, 1, 6, 3, 1});
  EXPECT_EQ(Row(9, 2, 76),
            "This process can take quite a while. See pellum.doc for instructions on how");
  EXPECT_EQ(Attr(9, 2), 0x07);
  EXPECT_EQ(Width(10), 78);
  ExpectRuns(this, 11, {1, 3, 10, 3, 6, 2, 2, 1, 6, 3, 2, 7, 3, 1, 1, 2, 3, 1, 1, 1, 10, 3, 3, 4});
  ExpectPromptRow(this, 12);
  ExpectTitleRow(this, 13);
  EXPECT_EQ(Row(14, 1, 32), "\xfa\xfa\xfa Total Message Conferences \xfe[");
  // These five blanks are the left counter's field; the right one is columns 70 to 74.
  EXPECT_EQ(Row(14, 33, 37), "     ");
  EXPECT_EQ(Row(14, 38, 69), "]\xfe\xfa\xfa\xfa\xfa\xfa\xfa\xfa\xfa Total User Records \xfe[");
  EXPECT_EQ(Row(14, 75, 80), "]\xfe\xfa\xfa\xfa ");
  EXPECT_EQ(Attr(14, 5), 0x02);
  EXPECT_EQ(Attr(14, 31), 0x07);
  EXPECT_EQ(Attr(14, 40), 0x08);
  EXPECT_EQ(Row(15, 1, 32), "\xfa\xfa\xfa Message Conferences Fixed \xfe[");
  EXPECT_EQ(Row(15, 38, 69), "]\xfe\xfa\xfa\xfa\xfa\xfa\xfa\xfa\xfa User Records Fixed \xfe[");
  EXPECT_EQ(Attr(15, 5), 0x0B);
  EXPECT_EQ(Attr(15, 31), 0x07);
  EXPECT_EQ(Row(16, 1, 80), Times(79, '\xc4') + " ");
}

TEST_F(Screens, SingleStatusPanelMatchesItsLayout) {
  AnsiDisplay(SingleStatusScreen());
  EXPECT_EQ(GetAnsiState().row, 14);
  // This panel has no line rows or hint text, so its prompt comes on row 9 where the other panel
  // has it on row 12.
  EXPECT_EQ(Width(8), 0);
  ExpectPromptRow(this, 9);
  ExpectTitleRow(this, 10);
  EXPECT_EQ(Row(11, 1, 32), " Repairing Message Conference \xfe[");
  EXPECT_EQ(Row(11, 38, 69), "]\xfe\xfa\xfa\xfa\xfa\xfa\xfa\xfa\xfa Total User Records \xfe[");
  EXPECT_EQ(Attr(11, 2), 0x05);
  // Dots run through the place of the left counter, since this row has just the one for user
  // records.
  EXPECT_EQ(Row(12, 1, 69), Times(47, '\xfa') + " User Records Fixed \xfe[");
  EXPECT_EQ(Row(12, 75, 79), "]\xfe\xfa\xfa\xfa");
  EXPECT_EQ(Row(13, 1, 80), Times(79, '\xc4') + " ");
}

TEST_F(Screens, CountersLandInTheirFieldsInTheirColours) {
  AnsiDisplay(AllStatusScreen());
  // ShowUserCounter is given no position; the panel chosen here decides where it writes. For this
  // one that is row 15, columns 70 to 74.
  SetPanel(Panel::kAll);
  machine.ConsoleColor(kLightGreen);
  ShowCounter(kAllTotalsRow, kLeftFieldColumn, 42);
  machine.ConsoleColor(kWhite);
  ShowUserCounter(12345);
  // The number is set to the right of a five-column field, so 42 is written with three spaces
  // before it.
  EXPECT_EQ(Row(14, 32, 38), "[   42]");
  EXPECT_EQ(Attr(14, 36), 10);
  EXPECT_EQ(Row(15, 69, 75), "[12345]");
  EXPECT_EQ(Attr(15, 70), 15);
  // The writer's cursor is not moved by the console output.
  EXPECT_EQ(GetAnsiState().row, 17);
}

TEST_F(Screens, CountsPastTheFieldLeaveTheBracketsAndNoStaleDigit) {
  AnsiDisplay(AllStatusScreen());
  SetPanel(Panel::kAll);
  // Taken before any count is shown, as the reference for what the counters must leave alone.
  const std::string frame = Row(15, 1, 80);
  // A pass that ends past 99,999 users, then the next pass's first user.
  for (uint32_t u : {99999u, 100000u, 123456u, 1u}) {
    ShowUserCounter(u);
    // The first 69 characters and those from offset 74 are compared, which leaves just columns 70
    // to 74 free to change.
    EXPECT_EQ(Row(15, 1, 69), frame.substr(0, 69)) << u;
    EXPECT_EQ(Row(15, 75, 80), frame.substr(74)) << u;
  }
  // The leading blanks matter: the 1 has to wipe the wider value shown before it.
  EXPECT_EQ(Row(15, 70, 74), "    1");
  ShowCounter(kAllTotalsRow, kLeftFieldColumn, -32768);
  // Written out, -32768 needs six characters for a field of five, so it is shown in thousands as
  // -32k.
  EXPECT_EQ(Row(14, 31, 39), "\xfe[ -32k]\xfe");
}

}  // namespace
}  // namespace pellum
