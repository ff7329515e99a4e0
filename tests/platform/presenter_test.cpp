// The presenter: CP437 glyphs, PC attributes as terminal colours, frame
// diffs and the text form of a screen.
#include "platform/posix/presenter.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_screen.h"

namespace pellum::posix {
namespace {

// The search resumes one byte after each match, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Rows and columns count from 1, as in the cursor sequences. Each cell is two bytes, the character
// and then its attribute: with 80 columns, row 5 column 10 starts at 2 * (4 * 80 + 9) = 658.
// Writing the cells directly sets an exact byte and colour without going through the console
// calls.
void Put(TextScreen& screen, int row, int column, uint8_t ch, uint8_t attribute) {
  size_t at = 2 * ((row - 1) * TextScreen::kColumns + (column - 1));
  screen.Cells()[at] = ch;
  screen.Cells()[at + 1] = attribute;
}

// Bytes below 0x20 are pictures on a PC screen and not controls: 0x0A must come out as U+25D9, not
// as a line feed, and 0x1B as an arrow, not as the start of an escape sequence. 0x00 shows as a
// blank.
TEST(Cp437Utf8, GlyphsOfTheCodePage) {
  struct Case {
    uint8_t ch;
    const char* glyph;
  };
  const Case cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"},
      {0x10, "\u25BA"}, {0x1B, "\u2190"}, {0x20, " "},      {0x41, "A"},
      {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0xB0, "\u2591"}, {0xC9, "\u2554"},
      {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeCellUtf8(c.ch), c.glyph) << int{c.ch};
}

TEST(Cp437Utf8, NoByteComesOutAsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    std::string glyph = EncodeCellUtf8(static_cast<uint8_t>(b));
    ASSERT_FALSE(glyph.empty()) << b;
    // The first byte tells both things checked here. 0xDB becomes U+2588, in UTF-8 E2 96 88: the
    // lead E2 is no control and calls for three bytes. 0x80 becomes U+00C7, C3 87, which is two.
    auto lead = static_cast<uint8_t>(glyph[0]);
    EXPECT_TRUE(lead >= 0x20 && lead != 0x7F) << b;
    // A well-formed sequence: its length follows from the lead byte.
    size_t expected = lead < 0x80 ? 1 : (lead >= 0xE0 ? 3 : 2);
    EXPECT_EQ(glyph.size(), expected) << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(glyph, std::string(1, static_cast<char>(b)));
    }
  }
}

// Bit 0 of the index is blue, bit 1 green and bit 2 red, each worth 0xAA, and bit 3 adds 0x55 to
// all three: 14 is red, green and bright, so FF FF 55. Index 6 breaks the rule: AA AA 00 would be
// dark yellow, but the PC shows brown, with green at 0x55.
TEST(VgaColour, TheSixteenColoursInPcOrder) {
  struct Case {
    uint8_t index;
    Rgb rgb;
  };
  const Case cases[] = {
      {0, {0, 0, 0}},           {1, {0, 0, 0xAA}},        {4, {0xAA, 0, 0}},
      {6, {0xAA, 0x55, 0}},     {7, {0xAA, 0xAA, 0xAA}},  {8, {0x55, 0x55, 0x55}},
      {14, {0xFF, 0xFF, 0x55}}, {15, {0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    Rgb got = VgaColour(c.index);
    EXPECT_EQ(got.red, c.rgb.red) << int{c.index};
    EXPECT_EQ(got.green, c.rgb.green) << int{c.index};
    EXPECT_EQ(got.blue, c.rgb.blue) << int{c.index};
  }
}

// The first argument turns colour off whenever it is not empty, whatever the second says. Of the
// second only "truecolor" and "24bit" raise the mode; "256" falls back to the sixteen colours.
TEST(ChooseColourMode, NoColorWinsThenColorTermDecides) {
  EXPECT_EQ(ChooseColourMode(nullptr, nullptr), ColourMode::kAnsi16);
  EXPECT_EQ(ChooseColourMode(nullptr, "truecolor"), ColourMode::kTrueColour);
  EXPECT_EQ(ChooseColourMode(nullptr, "24bit"), ColourMode::kTrueColour);
  EXPECT_EQ(ChooseColourMode(nullptr, "256"), ColourMode::kAnsi16);
  EXPECT_EQ(ChooseColourMode("1", "truecolor"), ColourMode::kNone);
  EXPECT_EQ(ChooseColourMode("", "truecolor"), ColourMode::kTrueColour);  // empty is unset
}

// The low four bits are the foreground, bits 4 to 6 the background and bit 7 the blink, so 0xF0
// has background 7 and not 15. The PC and ANSI orders swap red and blue. For 0x1E, foreground 14
// is bright 6, which gives 90 + 3 = 93, and background 1 is ANSI 4, which gives 44. Each sequence
// begins with 0, a reset, so a blink set by an earlier one does not linger.
TEST(AttributeSgr, PcAttributesBecomeTerminalColours) {
  struct Case {
    uint8_t attribute;
    ColourMode mode;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, ColourMode::kAnsi16, "\x1b[0;37;40m"},
      {0x01, ColourMode::kAnsi16, "\x1b[0;34;40m"},  // PC 1 is blue
      {0x04, ColourMode::kAnsi16, "\x1b[0;31;40m"},  // PC 4 is red
      {0x06, ColourMode::kAnsi16, "\x1b[0;33;40m"},  // brown
      {0x1E, ColourMode::kAnsi16, "\x1b[0;93;44m"},  // yellow on blue
      {0x08, ColourMode::kAnsi16, "\x1b[0;90;40m"},  // dark grey
      {0x4F, ColourMode::kAnsi16, "\x1b[0;97;41m"},
      {0x8C, ColourMode::kAnsi16, "\x1b[0;91;40;5m"},  // blink
      {0x1E, ColourMode::kTrueColour, "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
      {0x06, ColourMode::kTrueColour, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
      {0xF0, ColourMode::kTrueColour, "\x1b[0;38;2;0;0;0;48;2;170;170;170;5m"},
      {0x1E, ColourMode::kNone, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttributeSgr(c.attribute, c.mode), c.sgr) << int{c.attribute};
  }
}

TEST(RenderText, DropsTrailingBlanksAndEmptyRows) {
  TextScreen screen;
  EXPECT_EQ(RenderText(screen.Cells()), "");
  screen.ConsoleGoto(1, 3);
  screen.ConsolePrint("Hi  ", 4);
  screen.ConsoleGoto(3, 1);
  // The NUL in the middle must come out as a space, while the space and the NUL at the end are
  // dropped. Braces add no terminator, so sizeof is exactly the five cells.
  const char line[] = {'\x01', '\x00', '\xDB', ' ', '\x00'};
  screen.ConsolePrint(line, sizeof line);
  Put(screen, 2, 80, 0x00, 0x70);  // a NUL is a blank, whatever its colour
  // Row 2 holds only a coloured blank and yields an empty line, kept because row 3 has text; the
  // empty rows after row 3 yield nothing.
  EXPECT_EQ(RenderText(screen.Cells()), "  Hi\n\n\u263A \u2588\n");
  Put(screen, 25, 80, 'Z', 0x07);
  std::string text = RenderText(screen.Cells());
  EXPECT_EQ(Count(text, "\n"), 25u);
  // 79 blanks, the Z and the newline make 81 bytes, all ASCII, so here bytes and columns agree.
  EXPECT_EQ(text.substr(text.size() - 81), std::string(79, ' ') + "Z\n");
}

TEST(Presenter, FirstFrameDrawsEveryCellThenOnlyChanges) {
  TextScreen screen;
  Presenter presenter(ColourMode::kAnsi16);
  std::string out;
  presenter.Frame(screen.Cells(), &out);
  // Escape sequences contain no spaces, so each space counted is a blank cell that was drawn.
  EXPECT_EQ(Count(out, " "), TextScreen::kCells);
  EXPECT_EQ(Count(out, "\x1b[0;37;40m"), 1u);  // one pen for the whole blank screen
  EXPECT_EQ(out.substr(0, 6), "\x1b[1;1H");

  out.clear();
  presenter.Frame(screen.Cells(), &out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";

  Put(screen, 5, 10, 0xB0, 0x07);
  Put(screen, 5, 11, 0xDB, 0x1E);
  Put(screen, 20, 80, 0x01, 0x1E);
  // Emptied so that the next comparison sees the bytes of a single frame.
  out.clear();
  presenter.Frame(screen.Cells(), &out);
  // The first cell needs only a cursor move, since its colour 0x07 is still in force from the
  // first frame. The second is its right-hand neighbour, so it needs a new colour and no move. The
  // third has the colour just set and needs only the move.
  EXPECT_EQ(out, "\x1b[5;10H\u2591\x1b[0;93;44m\u2588\x1b[20;80H\u263A");
}

TEST(Presenter, AfterTheLastColumnTheCursorIsPlacedAnew) {
  TextScreen screen;
  Presenter presenter(ColourMode::kNone);
  std::string out;
  presenter.Frame(screen.Cells(), &out);
  Put(screen, 3, 80, 'a', 0x07);
  // This cell directly follows row 3 column 80 in memory, but terminals differ on where the cursor
  // stands after the last column is written, so a move is expected although the cells adjoin.
  Put(screen, 4, 1, 'b', 0x07);
  out.clear();
  presenter.Frame(screen.Cells(), &out);
  EXPECT_EQ(out, "\x1b[3;80Ha\x1b[4;1Hb");
}

TEST(Presenter, NoColorSendsGlyphsOnly) {
  TextScreen screen;
  Put(screen, 1, 1, 0xFE, 0x4F);
  Put(screen, 1, 2, 0x10, 0x8C);
  Presenter presenter(ColourMode::kNone);
  std::string out = presenter.Begin();
  presenter.Frame(screen.Cells(), &out);
  presenter.Finish(screen.Cells(), &out);
  // Colour sequences end in 'm' and neither the cursor sequences nor this screen contain that
  // letter, so one search covers them all, the reset in Finish included.
  EXPECT_EQ(out.find('m'), std::string::npos) << "no SGR at all";
  EXPECT_NE(out.find("\u25A0\u25BA"), std::string::npos);
}

TEST(Presenter, FinishResetsShowsTheCursorAndLeavesItBelowTheText) {
  TextScreen screen;
  screen.ConsoleGoto(18, 31);
  screen.ConsolePrint("Process Successful!", 19);
  Presenter presenter(ColourMode::kTrueColour, Glyphs::kUtf8, 40);
  std::string begin = presenter.Begin();
  EXPECT_NE(begin.find("\x1b[?25l"), std::string::npos);
  EXPECT_NE(begin.find("\x1b[2J"), std::string::npos);
  std::string out;
  // Drawn before Finish, which then has no changed cells to send and adds only its ending: colours
  // reset, cursor shown, and moved to row 19, under the text in row 18.
  presenter.Frame(screen.Cells(), &out);
  out.clear();
  presenter.Finish(screen.Cells(), &out);
  EXPECT_EQ(out, "\x1b[0m\x1b[?25h\x1b[19;1H");

  // With the last row used on a terminal of exactly 25 rows, the terminal scrolls once.
  Presenter exact(ColourMode::kTrueColour, Glyphs::kUtf8, 25);
  out.clear();
  // No Frame came before, so this Finish draws the whole screen itself; the next one then has only
  // the 'x' to send.
  exact.Finish(screen.Cells(), &out);
  Put(screen, 25, 1, 'x', 0x07);
  out.clear();
  exact.Finish(screen.Cells(), &out);
  // The full colour is sent again although 0x07 is the usual one, because the reset at the end of
  // the previous Finish cancelled it. There is no row 26 to move to, so the cursor goes to row 25
  // and the newline scrolls the terminal.
  EXPECT_EQ(out, "\x1b[25;1H\x1b[0;38;2;170;170;170;48;2;0;0;0mx\x1b[0m\x1b[?25h\x1b[25;1H\r\n");
}

TEST(Presenter, RowsBeyondTheTerminalAreLeftOut) {
  TextScreen screen;
  Put(screen, 18, 31, 'P', 0x0E);
  Put(screen, 19, 1, 'y', 0x07);
  Put(screen, 24, 1, 'z', 0x07);
  for (int rows : {18, 24, 25, 60}) {
    Presenter presenter(ColourMode::kNone, Glyphs::kUtf8, rows);
    std::string out = presenter.Begin();
    presenter.Frame(screen.Cells(), &out);
    EXPECT_NE(out.find("P"), std::string::npos) << rows;
    EXPECT_EQ(out.find("y") != std::string::npos, rows >= 19) << rows;
    EXPECT_EQ(out.find("z") != std::string::npos, rows >= 24) << rows;
    // No cursor move may name the first row below the terminal: with 18 rows, nothing may begin
    // with a move to row 19, not even at the end of the frame.
    EXPECT_EQ(out.find("\x1b[" + std::to_string(rows + 1) + ";"), std::string::npos) << rows;
  }
}

TEST(Presenter, LeaveIsWhatFinishEndsWithAndChangesNothing) {
  TextScreen screen;
  screen.ConsoleGoto(18, 31);
  screen.ConsolePrint("Process Terminated!", 19);
  for (ColourMode mode : {ColourMode::kNone, ColourMode::kAnsi16}) {
    Presenter presenter(mode, Glyphs::kUtf8, 24);
    std::string frame;
    presenter.Frame(screen.Cells(), &frame);
    std::string leave;
    presenter.Leave(screen.Cells(), &leave);
    // The text ends in row 18, so the cursor goes to row 19. Without colours there is nothing to
    // reset, and the sequence starts with showing the cursor.
    EXPECT_EQ(leave,
              std::string(mode == ColourMode::kNone ? "" : "\x1b[0m") + "\x1b[?25h\x1b[19;1H");
    std::string finish;
    presenter.Finish(screen.Cells(), &finish);
    // Finish after Leave gives the same bytes, so Leave must not count as an ending or alter what
    // the presenter remembers as drawn.
    EXPECT_EQ(finish, leave) << "nothing changed since the frame";
  }
}

TEST(AsciiGlyphs, EveryByteHasAPrintableStandIn) {
  for (int b = 0; b < 256; ++b) {
    const char c = Cp437Ascii(static_cast<uint8_t>(b));
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << b;
    // Exactly one character for each byte, which keeps the columns of a screen aligned in ASCII.
    EXPECT_EQ(Glyph(static_cast<uint8_t>(b), Glyphs::kAscii), std::string(1, c)) << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(c, b);
    }
  }
}

TEST(AsciiGlyphs, TheFramesOfTheScreensReadAsFrames) {
  struct Case {
    uint8_t ch;
    char ascii;
  };
  const Case cases[] = {
      {0x00, ' '}, {0x10, '>'}, {0x11, '<'}, {0xB0, '.'}, {0xB1, ':'}, {0xB2, '%'},
      {0xDB, '#'}, {0xC4, '-'}, {0xCD, '='}, {0xB3, '|'}, {0xBA, '|'}, {0xC9, '+'},
      {0xDA, '+'}, {0xC5, '+'}, {0xFA, '.'}, {0xFE, '#'}, {0x81, 'u'}, {0x8E, 'A'},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437Ascii(c.ch), c.ascii) << int{c.ch};

  TextScreen screen;
  const char line[] = {'\x10', '\xC4', '\xFE', '[', ' ', '1', ']', '\xFE', '\xFA', '\xDB'};
  // Printed without a ConsoleGoto: a new screen's cursor starts at the top left, so the text
  // begins in column 1.
  screen.ConsolePrint(line, sizeof line);
  EXPECT_EQ(RenderText(screen.Cells(), Glyphs::kAscii), ">-#[ 1]#.#\n");
  Presenter presenter(ColourMode::kAnsi16, Glyphs::kAscii);
  std::string out = presenter.Begin();
  presenter.Frame(screen.Cells(), &out);
  presenter.Finish(screen.Cells(), &out);
  // The cast matters: where char is signed, a UTF-8 byte would be negative and pass as less than
  // 0x80.
  for (char c : out) EXPECT_LT(static_cast<uint8_t>(c), 0x80) << "no byte of UTF-8";
  EXPECT_NE(out.find(">-#[ 1]#.#"), std::string::npos);
}

}  // namespace
}  // namespace pellum::posix
