// The operator's lines broken at blanks to fit a terminal.
#include "hosted/terminal_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace pellum {
namespace {

// Compares the exact text and then measures each line on its own. Lines after a break are indented
// by the 8 columns of "pellum: ", so a width of 20 leaves 12 for text and "/a/very/long" just
// fills it. At 12 columns the indent is given up.
TEST(FitToWidth, BreaksLongLinesAtBlanksAndLeavesTheRestAlone) {
  struct Case {
    const char* what;
    std::string text;
    size_t columns;
    std::string fitted;
  } cases[] = {
      {"no terminal: as it is", "pellum: " + std::string(100, 'x') + "\n", 0,
       "pellum: " + std::string(100, 'x') + "\n"},
      {"fits exactly", "pellum: 1234567890\n", 18, "pellum: 1234567890\n"},
      {"continued under the text after the prefix",
       "pellum: 12 conferences of 12 completed, 4800 user entries processed, 371 entries "
       "changed; backup /srv/vostra/MWORK/USERS.SPM.BAK.3\n",
       79,
       "pellum: 12 conferences of 12 completed, 4800 user entries processed, 371\n"
       "        entries changed; backup /srv/vostra/MWORK/USERS.SPM.BAK.3\n"},
      {"each line on its own, blanks at a break dropped", "pellum: aaa bbb   ccc\nshort\n", 20,
       "pellum: aaa bbb\n        ccc\nshort\n"},
      {"a word wider than the room is cut", "pellum: /a/very/long/path/name\n", 20,
       "pellum: /a/very/long\n        /path/name\n"},
      {"a line without the prefix continues under its first word", "  one two three four\n", 12,
       "  one two\n  three four\n"},
      {"UTF-8 counts by characters", "pellum: M\xc3\xbcller M\xc3\xbcller\n", 21,
       "pellum: M\xc3\xbcller M\xc3\xbcller\n"},
      {"too narrow for an indent", "pellum: abcdef ghijkl\n", 12, "pellum:\nabcdef\nghijkl\n"},
      {"a last line without its line feed", "pellum: aaaaa bbbbb", 18,
       "pellum: aaaaa\n        bbbbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fitted = FitToWidth(c.text, c.columns);
    EXPECT_EQ(fitted, c.fitted);
    // Zero columns stands for no terminal, so there is no width to hold the text to.
    if (c.columns == 0) continue;
    for (size_t at = 0; at < fitted.size();) {
      size_t end = fitted.find('\n', at);
      if (end == std::string::npos) end = fitted.size();
      size_t width = 0;
      // Counts each byte except UTF-8 continuation bytes, whose top bits are 10. The two bytes of
      // "ü" are therefore one column, and "pellum: Müller Müller" measures 21.
      for (size_t i = at; i < end; ++i) width += (fitted[i] & 0xC0) != 0x80;
      EXPECT_LE(width, c.columns) << fitted.substr(at, end - at);
      // Steps over the line feed; after a last line without one, this goes past the end and stops
      // the loop.
      at = end + 1;
    }
  }
}

}  // namespace
}  // namespace pellum
