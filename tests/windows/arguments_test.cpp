// Windows command lines, as the Windows entry point reads them into the root
// and the rest of the line.
#include "hosted/windows/arguments.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pellum::windows {
namespace {

struct Case {
  const wchar_t* commandLine;  // the program's name first, as Windows hands it over
  bool usable;
  const char* root;
  const char* afterRoot;
};

TEST(CommandLine, TheRootIsOneArgumentAsGivenAndTheRestFollowsIt) {
  const Case cases[] = {
      {LR"(pellum.exe C:\VOSTRA /ALL)", true, R"(C:\VOSTRA)", " /ALL"},
      {LR"("C:\Program Files\pellum.exe" C:\VOSTRA\ /2)", true, R"(C:\VOSTRA\)", " /2"},
      // Blanks and slashes in the root; the switch is in the rest.
      {LR"(pellum "C:\My BBS" /ALL)", true, R"(C:\My BBS)", " /ALL"},
      {LR"(pellum C:/BBS/VOSTRA /3)", true, "C:/BBS/VOSTRA", " /3"},
      {LR"(pellum "D:/Sysop Files/BBS" /ALL)", true, "D:/Sysop Files/BBS", " /ALL"},
      {LR"(pellum \\bbs-server\vostra /ALL)", true, R"(\\bbs-server\vostra)", " /ALL"},
      {LR"(pellum "\\bbs server\my share\bbs" /1)", true, R"(\\bbs server\my share\bbs)", " /1"},
      {LR"(pellum ..\bbs /1)", true, R"(..\bbs)", " /1"},
      // The slash inside the first word is part of the root: no switch follows.
      {LR"(pellum C:\BBS/ALL)", true, "C:\\BBS/ALL", ""},
      // What follows the root is joined with single blanks, as on POSIX.
      {LR"(pellum C:\BBS  /2   extra)", true, R"(C:\BBS)", " /2 extra"},
      {LR"(pellum C:\BBS "/ALL ")", true, R"(C:\BBS)", " /ALL "},
      {LR"(pellum C:\BBS x /2)", true, R"(C:\BBS)", " x /2"},
      // A backslash before the closing quote makes the quote a literal one,
      // which no path can hold: the root ends there.
      {LR"(pellum "C:\My BBS\" /ALL)", true, R"(C:\My BBS)", " /ALL"},
      {LR"(pellum "C:\" /2)", true, "C:", " /2"},
      // Doubled backslashes before a quote are halved; the quote closes.
      {LR"(pellum "C:\My BBS\\" /ALL)", true, R"(C:\My BBS\)", " /ALL"},
      // "--" ends the options: a root may then begin with two dashes.
      {LR"(pellum -- --BBS /1)", true, "--BBS", " /1"},
      {LR"(pellum -- C:\BBS -- /1)", true, R"(C:\BBS)", " -- /1"},
      // An empty root is an argument of its own, for the run to refuse.
      {LR"(pellum "" /1)", true, "", " /1"},
      // Nothing the program can use: no root, or an option (none is known yet).
      {LR"(pellum)", false, "", ""},
      {LR"(pellum   )", false, "", ""},
      {LR"(pellum --dry-run C:\BBS /ALL)", false, "", ""},
      {LR"(pellum C:\BBS /ALL --report=x.csv)", false, "", ""},
      {LR"(pellum --)", false, "", ""},
  };
  for (const Case& c : cases) {
    auto line = std::make_unique<CommandLine>();
    ReadCommandLine(c.commandLine, 437, line.get());
    std::wstring shown = c.commandLine;
    EXPECT_EQ(line->usable, c.usable) << std::string(shown.begin(), shown.end());
    if (!c.usable) continue;
    EXPECT_STREQ(line->root, c.root) << std::string(shown.begin(), shown.end());
    EXPECT_STREQ(line->afterRoot, c.afterRoot) << std::string(shown.begin(), shown.end());
  }
}

TEST(CommandLine, TheRootIsSpelledInTheCodePageOfPaths) {
  auto line = std::make_unique<CommandLine>();
  // e-acute is 0x82 in code page 437 and 0xE9 in 1252.
  ReadCommandLine(L"pellum C:\\CAF\u00C9\\BBS /1", 437, line.get());
  ASSERT_TRUE(line->usable);
  EXPECT_STREQ(line->root, "C:\\CAF\x90\\BBS");
  ReadCommandLine(L"pellum C:\\CAF\u00E9 /1", 1252, line.get());
  ASSERT_TRUE(line->usable);
  EXPECT_STREQ(line->root, "C:\\CAF\xE9");
  ReadCommandLine(L"pellum C:\\CAF\u00E9 /1", 65001, line.get());
  ASSERT_TRUE(line->usable);
  EXPECT_STREQ(line->root, "C:\\CAF\xC3\xA9");
}

TEST(CommandLine, ARootTheCodePageCannotSpellIsNotUsedInPlaceOfAnother) {
  auto line = std::make_unique<CommandLine>();
  // A Greek capital sigma exists in code page 437, a CJK character does not,
  // and the fullwidth solidus must not pass for '/' as a best fit would have it.
  ReadCommandLine(L"pellum C:\\\u03A3 /1", 437, line.get());
  EXPECT_TRUE(line->usable);
  EXPECT_STREQ(line->root, "C:\\\xE4");
  for (const wchar_t* commandLine : {L"pellum C:\\\u8868 /1", L"pellum C:\\BBS\uFF0FX /1"}) {
    ReadCommandLine(commandLine, 437, line.get());
    EXPECT_FALSE(line->usable) << line->root;
  }
  // In the rest such a character is only text for the switch, which then reads as no number.
  ReadCommandLine(L"pellum C:\\BBS /\u8868", 437, line.get());
  ASSERT_TRUE(line->usable);
  EXPECT_STREQ(line->afterRoot, " /?");
}

TEST(CommandLine, WhatTheProgramsLimitsCannotHoldIsNotCutShort) {
  auto line = std::make_unique<CommandLine>();
  std::wstring longRoot = L"pellum C:\\" + std::wstring(kMaxPath, L'B') + L" /1";
  ReadCommandLine(longRoot.c_str(), 437, line.get());
  EXPECT_FALSE(line->usable);
  std::wstring longRest = L"pellum C:\\BBS /1 " + std::wstring(kMaxTail, L'x');
  ReadCommandLine(longRest.c_str(), 437, line.get());
  EXPECT_FALSE(line->usable);
  std::wstring fits = L"pellum C:\\" + std::wstring(kMaxPath - 3, L'B') + L" /1";
  ReadCommandLine(fits.c_str(), 437, line.get());
  EXPECT_TRUE(line->usable);
  EXPECT_EQ(std::string(line->root).size(), kMaxPath);
}

}  // namespace
}  // namespace pellum::windows
