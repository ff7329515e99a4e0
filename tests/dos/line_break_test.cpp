// The DOS fatal line, broken at blanks into lines narrower than the screen,
// as the host builds the same header.
#include "platform/dos/line_break.h"

#include <gtest/gtest.h>

#include <string>

namespace pellum::dos {
namespace {

// Joins the pieces WriteBroken hands to its callback, so the tests compare the whole text however
// it was split. The 8 columns of "pellum: " count towards the first line's width.
std::string Broken(const char* message, size_t width) {
  std::string out;
  WriteBroken("pellum: ", message, width,
              [&](const char* text, size_t length) { out.append(text, length); });
  return out;
}

TEST(FatalLine, BrokenAtBlanksWithinTheScreen) {
  // 63 characters: after "pellum: cannot open " the line would reach column 83, so the path goes
  // down. Indented by 2, it has room for ": path not" (75 columns), but " found" would make 81.
  const std::string path = "C:\\BBSDIR01\\BBSDIR02\\BBSDIR03\\BBSDIR04\\BBSDIR05\\MWORK\\MCONF.DAT";
  const std::string opening = "cannot open " + path + ": path not found";
  // Has no blank to break at: 71 characters fill the first line to column 79, and the other 29
  // follow the indent.
  const std::string word(100, 'W');
  struct Case {
    const char* name;
    std::string message;
    // The screen's columns; a line may fill one less, so at 40 the first line stops at 30, as "
    // 80-column" would make it 40.
    size_t width;
    std::string expected;
  } cases[] = {
      {"short: one line", "cannot open C:\\BBS\\MWORK\\MCONF.DAT: path not found", 80,
       "pellum: cannot open C:\\BBS\\MWORK\\MCONF.DAT: path not found\r\n"},
      {"79 columns exactly: one line", std::string(71, 'x'), 80,
       "pellum: " + std::string(71, 'x') + "\r\n"},
      {"80 columns: the last word goes down", std::string(67, 'x') + " abcd", 80,
       "pellum: " + std::string(67, 'x') + "\r\n  abcd\r\n"},
      {"a long path: at the blanks around it", opening, 80,
       "pellum: cannot open\r\n  " + path + ": path not\r\n  found\r\n"},
      {"forty columns",
       "video mode 1 is not an 80-column text mode: type MODE CO80 and run it again", 40,
       "pellum: video mode 1 is not an\r\n  80-column text mode: type MODE CO80\r\n"
       "  and run it again\r\n"},
      {"a word longer than a line is cut", word, 80,
       "pellum: " + word.substr(0, 71) + "\r\n  " + word.substr(71) + "\r\n"},
      {"blanks at a break are dropped", std::string(70, 'x') + "     y", 80,
       "pellum: " + std::string(70, 'x') + "\r\n  y\r\n"},
      {"empty", "", 80, "pellum: \r\n"},
  };
  for (const Case& c : cases) {
    const std::string out = Broken(c.message.c_str(), c.width);
    EXPECT_EQ(out, c.expected) << c.name;
    // Every line within the screen, less its last column.
    for (size_t begin = 0, end; (end = out.find("\r\n", begin)) != std::string::npos;
         begin = end + 2) {
      // The length leaves out the CR LF but counts the prefix or indent.
      EXPECT_LE(end - begin, c.width - 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace pellum::dos
