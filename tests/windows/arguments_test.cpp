// Windows command lines, as the Windows entry point reads them into the
// arguments of the hosted program, and what its options make of them: the
// root and the rest of the line.
#include "hosted/windows/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosted/options.h"

namespace pellum::windows {
namespace {

std::string Shown(const wchar_t* text) {
  std::wstring wide = text;
  return std::string(wide.begin(), wide.end());
}

struct Case {
  const wchar_t* commandLine;  // the program's name first, as Windows hands it over
  const char* root;
  const char* afterRoot;
  const char* optionError;  // a part of it; "" for none
};

TEST(CommandLine, TheRootIsOneArgumentAsGivenAndTheRestFollowsIt) {
  const Case cases[] = {
      {LR"(pellum.exe C:\VOSTRA /ALL)", R"(C:\VOSTRA)", "/ALL", ""},
      {LR"("C:\Program Files\pellum.exe" C:\VOSTRA\ /2)", R"(C:\VOSTRA\)", "/2", ""},
      // Blanks and slashes in the root; the switch is in the rest.
      {LR"(pellum "C:\My BBS" /ALL)", R"(C:\My BBS)", "/ALL", ""},
      {LR"(pellum C:/BBS/VOSTRA /3)", "C:/BBS/VOSTRA", "/3", ""},
      {LR"(pellum "D:/Sysop Files/BBS" /ALL)", "D:/Sysop Files/BBS", "/ALL", ""},
      {LR"(pellum \\bbs-server\vostra /ALL)", R"(\\bbs-server\vostra)", "/ALL", ""},
      {LR"(pellum "\\bbs server\my share\bbs" /1)", R"(\\bbs server\my share\bbs)", "/1", ""},
      {LR"(pellum ..\bbs /1)", R"(..\bbs)", "/1", ""},
      // The slash inside the first word is part of the root: no switch follows.
      {LR"(pellum C:\BBS/ALL)", "C:\\BBS/ALL", "", ""},
      // What follows the root is joined with single blanks, as on POSIX.
      {LR"(pellum C:\BBS  /2   extra)", R"(C:\BBS)", "/2 extra", ""},
      {LR"(pellum C:\BBS "/ALL ")", R"(C:\BBS)", "/ALL ", ""},
      {LR"(pellum C:\BBS x /2)", R"(C:\BBS)", "x /2", ""},
      // A backslash before the closing quote makes the quote a literal one,
      // which no path can hold: the root ends there.
      {LR"(pellum "C:\My BBS\" /ALL)", R"(C:\My BBS)", " /ALL", ""},
      {LR"(pellum "C:\" /2)", "C:", " /2", ""},
      {LR"(pellum "C:\My BBS\")", R"(C:\My BBS)", "", ""},
      // Doubled backslashes before a quote are halved; the quote closes.
      {LR"(pellum "C:\My BBS\\" /ALL)", R"(C:\My BBS\)", "/ALL", ""},
      // "--" ends the options: a root may then begin with two dashes.
      {LR"(pellum -- --BBS /1)", "--BBS", "/1", ""},
      {LR"(pellum -- C:\BBS -- /1)", R"(C:\BBS)", "-- /1", ""},
      // Options anywhere, as on POSIX.
      {LR"(pellum --dry-run C:\BBS /ALL)", R"(C:\BBS)", "/ALL", ""},
      {LR"(pellum C:\BBS /ALL --report=x.csv)", R"(C:\BBS)", "/ALL", ""},
      {LR"(pellum --report="C:\My Reports\r.csv" "C:\My BBS" /2)", R"(C:\My BBS)", "/2", ""},
      {LR"(pellum C:\BBS /1 --dry-rn)", R"(C:\BBS)", "/1", "unknown option --dry-rn"},
      // An empty argument before the root is passed over, as a blank would be.
      {LR"(pellum "" /1)", "/1", "", ""},
      // Nothing the program can use: no root at all.
      {LR"(pellum)", "", "", ""},
      {LR"(pellum   )", "", "", ""},
      {LR"(pellum --)", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string refusal;
    std::vector<std::string> args = ReadCommandLine(c.commandLine, 437, &refusal);
    EXPECT_EQ(refusal, "") << Shown(c.commandLine);
    ProgramOptions options = ParseProgramOptions(args);
    EXPECT_EQ(options.root, c.root) << Shown(c.commandLine);
    EXPECT_EQ(options.afterRoot, c.afterRoot) << Shown(c.commandLine);
    if (c.optionError[0] == '\0') {
      EXPECT_EQ(options.optionError, "") << Shown(c.commandLine);
    } else {
      EXPECT_NE(options.optionError.find(c.optionError), std::string::npos)
          << Shown(c.commandLine) << ": " << options.optionError;
    }
  }
}

TEST(CommandLine, TheRootAndTheOptionsAreSpelledInTheCodePageOfPaths) {
  struct Spelled {
    const wchar_t* commandLine;
    uint32_t codePage;
    std::vector<std::string> args;
  } cases[] = {
      // e-acute is 0x82 in code page 437 and 0xE9 in 1252.
      {L"pellum C:\\CAF\u00C9\\BBS /1", 437, {"C:\\CAF\x90\\BBS", "/1"}},
      {L"pellum C:\\CAF\u00E9 /1", 1252, {"C:\\CAF\xE9", "/1"}},
      {L"pellum C:\\CAF\u00E9 /1", 65001, {"C:\\CAF\xC3\xA9", "/1"}},
      {L"pellum --report=CAF\u00E9.csv C:\\BBS /1", 437, {"--report=CAF\x82.csv", "C:\\BBS", "/1"}},
      // A Greek capital sigma is in code page 437.
      {L"pellum C:\\\u03A3 /1", 437, {"C:\\\xE4", "/1"}},
  };
  for (const Spelled& c : cases) {
    std::string refusal;
    EXPECT_EQ(ReadCommandLine(c.commandLine, c.codePage, &refusal), c.args) << Shown(c.commandLine);
    EXPECT_EQ(refusal, "");
  }
}

TEST(CommandLine, ARootOrAnOptionTheCodePageCannotSpellIsRefusedNotGuessed) {
  struct Refused {
    const wchar_t* commandLine;
    const char* says;
  } cases[] = {
      // A CJK character is not in code page 437, and the fullwidth solidus
      // must not pass for '/' as a best fit would have it.
      {L"pellum C:\\\u8868 /1", "the root C:\\? holds a character that code page 437"},
      {L"pellum C:\\BBS\uFF0FX /1", "the root C:\\BBS?X holds a character"},
      {L"pellum \"C:\\\u8868 BBS\\\" /1", "the root C:\\? BBS holds a character"},
      {L"pellum --report=\u8868.csv C:\\BBS /1", "the option --report=?.csv holds a character"},
  };
  for (const Refused& c : cases) {
    std::string refusal;
    ReadCommandLine(c.commandLine, 437, &refusal);
    EXPECT_EQ(refusal.rfind(c.says, 0), 0u) << refusal;
  }
  // In the rest such a character is only text for the switch, which then reads as no number.
  std::string refusal;
  std::vector<std::string> args = ReadCommandLine(L"pellum C:\\BBS /\u8868", 437, &refusal);
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(args, (std::vector<std::string>{"C:\\BBS", "/?"}));
  // A lone surrogate in UTF-8.
  ReadCommandLine(L"pellum C:\\\xD800 /1", 65001, &refusal);
  EXPECT_EQ(refusal.rfind("the root", 0), 0u) << refusal;
}

}  // namespace
}  // namespace pellum::windows
