// What a new user meets first: --help, --version, the usage screen for what
// the program cannot use, the manuals, and the picture tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/bbs_fixture.h"
#include "hosted/options.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

bool EmptyDir(const std::string& dir) {
  return std::filesystem::is_empty(dir);
}

// The long options the help names, such as "--dry-run" and "--report".
std::set<std::string> HelpOptions() {
  std::set<std::string> options;
  std::string help = HelpText();
  std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  return options;
}

TEST(OperatorCli, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"--help"}, HelpText()},
      {{"--version"}, VersionText()},
      {{"--dry-run", "--help", "bbs", "/1"}, HelpText()},
      {{"--version", "--no-such-option"}, VersionText()},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ProcessResult r = RunPellum(c.args, dir.path());
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(EmptyDir(dir.path())) << "files appeared";
  }
  EXPECT_NE(HelpText().find("Usage: pellum [OPTION]... ROOT /N"), std::string::npos);
  EXPECT_GE(HelpOptions().size(), 7u);
}

TEST(OperatorCli, WhatTheProgramCannotUseGetsTheUsageScreen) {
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  t.Put("MCONF.DAT", ConferenceRecord(10));
  t.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  t.Put("USERS.SPM", Entry(99, 0, 0));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--dryrun", t.root, "/1"},
           {"--report-format=xml", t.root, "/1"},
           {"--report=", t.root, "/1"},
           {"--report=r.csv", t.root},  // no switch
       }) {
    ProcessResult r = RunPellum(args, dir.path());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.out.find("INVALID COMMAND LINE"), std::string::npos) << r.out;
    EXPECT_FALSE(PathExists(dir / "r.csv")) << "a report for a run that never began";
  }
  EXPECT_EQ(t.Get("USERS.SPM"), Entry(99, 0, 0));
}

TEST(OperatorCli, AReportThatCannotBeCreatedStopsTheRunBeforeAnyWrite) {
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  t.Put("MCONF.DAT", ConferenceRecord(10));
  t.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  t.Put("USERS.SPM", Entry(99, 0, 0));
  ProcessResult r =
      RunPellum({"--report=" + (dir / "no/such/dir/r.csv"), t.root, "/1"}, dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("cannot create report"), std::string::npos) << r.err;
  EXPECT_EQ(t.Get("USERS.SPM"), Entry(99, 0, 0));
  EXPECT_FALSE(PathExists(dir / "HDR.TMP"));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(OperatorManual, PellumDocFitsAnEightyColumnScreenAndCoversEveryOption) {
  std::string doc = ReadFile(std::string(PELLUM_SOURCE_DIR) + "/PELLUM.DOC");
  ASSERT_FALSE(doc.empty());
  for (const std::string& line : Lines(doc)) {
    EXPECT_LE(line.size(), 79u) << line;
    for (char c : line) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not plain text: " << line;
    }
  }
  for (const std::string& option : HelpOptions()) {
    EXPECT_NE(doc.find(option), std::string::npos) << option;
  }
  for (const char* fact : {"Status 0", "Status 1", "Status 2", "Status 3", "Process Successful!",
                           "Process Terminated!", "INVALID COMMAND LINE", "USERS.SPM.BAK",
                           "/dev/null", "live BBS", "PELLUM.EXE C:\\VOSTRA /2"}) {
    EXPECT_NE(doc.find(fact), std::string::npos) << fact;
  }
}

TEST(OperatorManual, ManPageRendersAndCoversEveryOption) {
  std::string page = std::string(PELLUM_SOURCE_DIR) + "/pellum.1";
  ASSERT_TRUE(PathExists(page));
  if (!PathExists("/usr/bin/groff")) GTEST_SKIP() << "groff is not installed";
  TempDir dir;
  ProcessResult r =
      RunProcess("/usr/bin/groff", {"-man", "-Tascii", "-P-cbou", "-ww", page}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "") << "groff warnings";
  for (const std::string& option : HelpOptions()) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  for (const char* fact : {"EXIT STATUS", "Process Successful!", "Process Terminated!",
                           "USERS.SPM.BAK", "/dev/null"}) {
    EXPECT_NE(r.out.find(fact), std::string::npos) << fact;
  }
}

TEST(ScreenPicture, ShowsTheScreenWithItsColoursAndEscapesText) {
  TempDir dir;
  // The usage screen has '<' and '>' in it, and blinking red.
  ProcessResult usage = RunPellum({"--dump-screen=" + (dir / "usage.bin")}, dir.path());
  ASSERT_EQ(usage.status, 1);
  std::string tool = std::string(PELLUM_BINARY);
  tool = tool.substr(0, tool.rfind('/')) + "/pellum_screen_picture";
  ProcessResult picture = RunProcess(tool, {"--title=a <usage> screen", dir / "usage.bin"}, "");
  ASSERT_EQ(picture.status, 0) << picture.err;
  const std::string& svg = picture.out;
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"400\"", 0),
            0u);
  EXPECT_NE(svg.find("<title>a &lt;usage&gt; screen</title>"), std::string::npos);
  EXPECT_NE(svg.find("&lt;</text>"), std::string::npos) << "'<' of the usage line";
  EXPECT_EQ(svg.find("<<"), std::string::npos);
  // Red (blinking, drawn steady) after the CP437 small square; then light red.
  EXPECT_NE(svg.find("fill=\"#AA0000\">\xe2\x96\xa0INVALID<"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#FF5555\">Correct<"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

  ProcessResult cropped = RunProcess(tool, {"--rows=8-18", dir / "usage.bin"}, "");
  EXPECT_NE(cropped.out.find("height=\"176\""), std::string::npos);
  WriteFile(dir / "short.bin", "not a screen");
  EXPECT_EQ(RunProcess(tool, {dir / "short.bin"}, "").status, 1);
}

}  // namespace
}  // namespace pellum::testing

namespace pellum::testing {
namespace {

TEST(Generator, HelpsAndNeverWritesOverATreeUnlessForced) {
  TempDir dir;
  ProcessResult help = RunProcess(PELLUM_GENERATOR, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--force"), std::string::npos) << help.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  Tree t = MakeTree(dir / "bbs");
  t.Put("USERS.SPM", "the sysop's own entries");
  ProcessResult refused = RunProcess(PELLUM_GENERATOR, {"--users=5", t.root}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("give --force"), std::string::npos) << refused.err;
  EXPECT_EQ(t.Get("USERS.SPM"), "the sysop's own entries");
  EXPECT_FALSE(PathExists(t.mwork() + "/USERS.DAT"));

  ProcessResult forced = RunProcess(PELLUM_GENERATOR, {"--force", "--users=5", t.root}, dir.path());
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(t.Get("USERS.DAT").size(), 5u * 1024);

  MakeDir(dir / "empty");
  EXPECT_EQ(RunProcess(PELLUM_GENERATOR, {"--users=2", dir / "empty"}, dir.path()).status, 0);
  EXPECT_TRUE(PathExists(dir / "empty/MWORK/USERS.SPM"));
}

}  // namespace
}  // namespace pellum::testing
