/*
 * Checks how a command tail is split into the BBS root and the switch text, and how text is read
 * as a conference number. The first word becomes the root, closed by a separator; the position of
 * the switch slash is found separately and handed on to extract what follows it. One flag, whether
 * a slash separates directories, steers both halves.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/bbs_tree.h"

namespace pellum {
namespace {

TEST(CommandLine, LeadingBlanksGoTrailingBlanksStay) {
  EXPECT_EQ(TrimLeadingBlanks("   /bbs /2  "), "/bbs /2  ");
  EXPECT_EQ(TrimLeadingBlanks("\t/bbs"), "\t/bbs");  // only character 32 is a blank here
  EXPECT_EQ(TrimLeadingBlanks("    "), "");
}

TEST(CommandLine, RootEndsInExactlyOneSeparator) {
  struct Case {
    const char* tail;
    bool slashSeparates;
    const char* root;
  } cases[] = {
      {"C:\\BBS /2", false, "C:\\BBS\\"},
      {"C:\\BBS\\ /2", false, "C:\\BBS\\"},
      {"C:\\BBS", false, "C:\\BBS\\"},
      {"/srv/bbs /2", true, "/srv/bbs\\"},
      {"/srv/bbs/ /2", true, "/srv/bbs/"},
      {"/srv/bbs\\ /ALL", true, "/srv/bbs\\"},
      // On DOS a slash does not end a directory name, so the root gets its backslash.
      {"C:/BBS/ /2", false, "C:/BBS/\\"},
  };
  for (const Case& c : cases) {
    PathText root;
    // ASSERT ends the whole test at the first failure, so a root that was not formed is never
    // compared.
    ASSERT_TRUE(FormBbsRoot(RootWord(c.tail), c.slashSeparates, &root)) << c.tail;
    EXPECT_EQ(root.view(), c.root) << c.tail;
  }
}

TEST(CommandLine, SwitchSlashIsTheFirstAfterTheRootWhereSlashesArePaths) {
  struct Case {
    const char* tail;
    bool slashSeparates;
    const char* switchText;  // nullptr: no slash
  } cases[] = {
      {"/srv/bbs /2", true, "2"},    {"/srv/bbs", true, nullptr},
      {"/srv/bbs/2", true, nullptr}, {"/srv/bbs  /all", true, "ALL"},
      {"/srv/bbs x/3", true, "3"},   {"/srv/bbs /ALL ", true, "ALL "},
      {"/srv/bbs / 2", true, " 2"},  {"C:\\BBS /2", false, "2"},
      {"C:\\BBS/2", false, "2"},  // the first slash anywhere, even inside the first word
      {"C:\\BBS", false, nullptr},   {"C:\\BBS /", false, ""},
  };
  for (const Case& c : cases) {
    size_t slash = FindSwitchSlash(c.tail, c.slashSeparates);
    // A null expectation means no switch at all, unlike "C:\BBS /", whose switch is present but
    // empty. It must leave the loop here, as a null pointer cannot be compared as text.
    if (c.switchText == nullptr) {
      EXPECT_EQ(slash, std::string_view::npos) << c.tail;
      continue;
    }
    ASSERT_NE(slash, std::string_view::npos) << c.tail;
    TailText text;
    TakeSwitch(c.tail, slash, &text);
    EXPECT_EQ(text.view(), c.switchText) << c.tail;
  }
}

TEST(CommandLine, NumberReadingRoundsHalvesToEven) {
  struct Case {
    const char* text;
    // nullopt marks a value outside int16_t; text without a leading number gives 0 instead.
    std::optional<int16_t> number;
  } cases[] = {
      {"2", 2},
      {"02", 2},
      {" 2", 2},
      {"\t\n 7", 7},
      {"2X", 2},
      {"2.5", 2},
      {"3.5", 4},
      {"2.50001", 3},
      {"2.49", 2},
      {"2.6", 3},
      {"-3", -3},
      {"+4", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"ALL", 0},
      {"ALL ", 0},
      {"X", 0},
      {"", 0},
      {"-", 0},
      {".5", 0},
      {".51", 1},
      {"1.5", 2},
      {"0.5", 0},
      {"32767", 32767},
      {"-32768", -32768},
      {"32768", std::nullopt},
      {"-32769", std::nullopt},
      {"32767.5", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"2E3", 2},
      {"1 2", 1},
      {"7.", 7},
  };
  for (const Case& c : cases) {
    // The range applies after rounding: 32767.5 goes to the even 32768, which no longer fits, so
    // nothing is returned.
    EXPECT_EQ(ReadConferenceNumber(c.text), c.number) << '"' << c.text << '"';
  }
}

TEST(CommandLine, SwitchIsUpperCased) {
  TailText text;
  // Index 3 is the second slash, so the text taken starts at "all".
  TakeSwitch("/x /all", 3, &text);
  EXPECT_EQ(text.view(), "ALL");
}

}  // namespace
}  // namespace pellum
