// What a new user meets first: --help, --version, the usage screen for what
// the program cannot use, and the operator's manual. The manual page and the
// tools, which are for POSIX, are in operator_cli_posix_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/operator_fixture.h"
#include "hosted/options.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// A missing directory makes is_empty throw, so a deleted directory fails the test instead of
// passing as empty.
bool EmptyDir(const std::string& dir) {
  return std::filesystem::is_empty(dir);
}

TEST(OperatorCli, HelpAndVersionPrintAndTouchNothing) {
  // The last two cases fix precedence: --help wins although no "bbs" exists in the new directory,
  // and --version wins although an unknown option follows it.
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
    EXPECT_EQ(r.out, Printed(c.expected));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(EmptyDir(dir.path())) << "files appeared";
  }
  // The loop compares the output with HelpText() itself, so it would accept any wording; these two
  // checks pin the content.
  EXPECT_NE(HelpText().find("Usage: pellum [OPTION]... ROOT /N"), std::string::npos);
  EXPECT_GE(HelpOptions().size(), 7u);
}

TEST(OperatorCli, WhatTheProgramCannotUseGetsTheUsageScreen) {
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  t.Put("MCONF.DAT", ConferenceRecord(10));
  t.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  // The 99 lies above the conference's 10, which gives a run that went ahead something to correct;
  // an entry already right would prove nothing by staying the same.
  t.Put("USERS.SPM", Entry(99, 0, 0));
  // One tree serves all four cases because none may alter it. Only the last names r.csv, relative
  // to the current directory, so there the check for that file has force.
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
  // A real run builds HDR.TMP in its current directory, so its absence shows that the stop came
  // before the index.
  EXPECT_FALSE(PathExists(dir / "HDR.TMP"));
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // For a last line without a newline, start then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(OperatorManual, PellumDocFitsAnEightyColumnScreenAndCoversEveryOption) {
  std::string doc = ReadFile(std::string(PELLUM_SOURCE_DIR) + "/PELLUM.DOC");
  ASSERT_FALSE(doc.empty());
  for (const std::string& line : TextLines(doc)) {
    EXPECT_LE(line.size(), 79u) << line;
    for (char c : line) {
      // Tabs and carriage returns fail too. A byte such as 0xE9 fails whether char is signed
      // (negative, below 0x20) or unsigned (above 0x7E).
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not plain text: " << line;
    }
  }
  for (const std::string& option : HelpOptions()) {
    EXPECT_NE(doc.find(option), std::string::npos) << option;
  }
  // The search is literal, so rewrapping the manual in the middle of one of these phrases fails
  // the test.
  for (const char* fact : {"Status 0", "Status 1", "Status 2", "Status 3", "Process Successful!",
                           "Process Terminated!", "INVALID COMMAND LINE", "USERS.SPM.BAK",
                           "/dev/null", "live BBS", "PELLUM.EXE C:\\VOSTRA /2"}) {
    EXPECT_NE(doc.find(fact), std::string::npos) << fact;
  }
}

}  // namespace
}  // namespace pellum::testing
