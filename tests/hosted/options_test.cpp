// The options before the root, and the texts of --help and --version.
#include "hosted/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellum {
namespace {

TEST(ProgramOptions, EachOptionIsReadAndTheRestIsTheTail) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
    bool dryRun, backup, help, version, unknown;
    std::string report;
    ReportFormat format;
  } cases[] = {
      {{"C:\\BBS", "/2"}, "C:\\BBS /2", false, false, false, false, false, "", ReportFormat::kCsv},
      {{"--dry-run", "--report=-", "bbs", "/ALL"},
       "bbs /ALL",
       true,
       false,
       false,
       false,
       false,
       "-",
       ReportFormat::kCsv},
      {{"--report=r.json", "--report-format=jsonl", "--backup", "bbs", "/1"},
       "bbs /1",
       false,
       true,
       false,
       false,
       false,
       "r.json",
       ReportFormat::kJsonLines},
      {{"--help"}, "", false, false, true, false, false, "", ReportFormat::kCsv},
      {{"--version", "bbs", "/1"},
       "bbs /1",
       false,
       false,
       false,
       true,
       false,
       "",
       ReportFormat::kCsv},
      // Options stand before the root; after it they belong to the tail.
      {{"bbs", "--dry-run", "/1"},
       "bbs --dry-run /1",
       false,
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv},
      {{"--", "--odd-root", "/1"},
       "--odd-root /1",
       false,
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv},
      // What the program cannot use gets the usage screen.
      {{"--dryrun", "bbs", "/1"},
       "bbs /1",
       false,
       false,
       false,
       false,
       true,
       "",
       ReportFormat::kCsv},
      {{"--report=", "bbs", "/1"},
       "bbs /1",
       false,
       false,
       false,
       false,
       true,
       "",
       ReportFormat::kCsv},
      {{"--report-format=xml", "bbs", "/1"},
       "bbs /1",
       false,
       false,
       false,
       false,
       true,
       "",
       ReportFormat::kCsv},
      {{"--dump-screen=", "bbs", "/1"},
       "bbs /1",
       false,
       false,
       false,
       false,
       true,
       "",
       ReportFormat::kCsv},
  };
  for (const Case& c : cases) {
    ProgramOptions o = ParseProgramOptions(c.args);
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(o.commandTail, c.tail);
    EXPECT_EQ(o.dryRun, c.dryRun);
    EXPECT_EQ(o.backup, c.backup);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.unknownOption, c.unknown);
    EXPECT_EQ(o.reportPath, c.report);
    EXPECT_EQ(o.reportFormat, c.format);
  }
}

TEST(ProgramOptions, HelpNamesEveryOptionAndExitStatus) {
  std::string help = HelpText();
  for (const char* option : {"--dry-run", "--report=FILE", "--report-format", "--backup",
                             "--dump-screen=FILE", "--help", "--version", "/ALL", "/N"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  "}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_EQ(VersionText().rfind("pellum ", 0), 0u);
}

}  // namespace
}  // namespace pellum
