// The options wherever they stand, the root and the rest, and the texts of
// --help and --version.
#include "hosted/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellum {
namespace {

// Runs each argument list through ParseProgramOptions and compares what comes out field by field.
// The first argument that is not an option becomes the root and the ones after it are joined into
// afterRoot. Options are picked out from any place until a "--", after which even "--backup" is
// plain text, as in "/1 --backup".
TEST(ProgramOptions, OptionsAreTakenWhereverTheyStandAndTheRootExactlyAsGiven) {
  struct Case {
    std::vector<std::string> args;
    // afterRoot is the remaining arguments joined with one blank between them: "/", "2" gives "/
    // 2". An empty argument after the root keeps its blank, so "", "/1" gives " /1", while an
    // empty argument before the root is passed over and "bbs" is still the root.
    std::string root, afterRoot;
    // The rows fill the members by position, and members a row leaves out keep the defaults given
    // here. That is why a row that expects an error spells out the four flags, the report and the
    // format first. A new member put in the middle would shift the values of the rows below, so
    // add it at the end.
    bool dryRun = false, backup = false, help = false, version = false;
    std::string report = "";
    ReportFormat format = ReportFormat::kCsv;
    std::string error = "";  // a part of the reason, empty for none
  } cases[] = {
      {{"C:\\BBS", "/2"}, "C:\\BBS", "/2"},
      {{"--dry-run", "--report=-", "bbs", "/ALL"}, "bbs", "/ALL", true, false, false, false, "-"},
      {{"--report=r.json", "--report-format=jsonl", "--backup", "bbs", "/1"},
       "bbs",
       "/1",
       false,
       true,
       false,
       false,
       "r.json",
       ReportFormat::kJsonLines},
      {{"--help"}, "", "", false, false, true},
      {{"--version", "bbs", "/1"}, "bbs", "/1", false, false, false, true},
      // After the root, and after the switch: options all the same.
      {{"bbs", "--dry-run", "/1"}, "bbs", "/1", true},
      {{"bbs", "/3", "--dry-run"}, "bbs", "/3", true},
      {{"bbs", "/3", "--backup", "--report=r.csv"},
       "bbs",
       "/3",
       false,
       true,
       false,
       false,
       "r.csv"},
      // "--" ends them: a root that begins with dashes.
      {{"--", "--odd-root", "/1"}, "--odd-root", "/1"},
      {{"--dry-run", "--", "--odd-root", "/1", "--backup"}, "--odd-root", "/1 --backup", true},
      // The root whole, blanks and all; the switch spread over arguments.
      {{"/srv/vostra copy", "/ALL"}, "/srv/vostra copy", "/ALL"},
      {{"bbs", "/", "2"}, "bbs", "/ 2"},
      {{"bbs", "", "/1"}, "bbs", " /1"},
      {{"", "bbs", "/1"}, "bbs", "/1"},
      // Not options: a lone dash, a negative number, a switch.
      {{"bbs", "/", "-3"}, "bbs", "/ -3"},
      {{"-", "/1"}, "-", "/1"},
      // What the program cannot use is refused, by name, with a hint.
      {{"--dry-rn", "bbs", "/1"},
       "bbs",
       "/1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "unknown option --dry-rn (did you mean --dry-run?)"},
      {{"bbs", "/1", "--bakup"},
       "bbs",
       "/1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "unknown option --bakup (did you mean --backup?)"},
      {{"-n", "bbs", "/1"},
       "bbs",
       "/1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "unknown option -n"},
      {{"-b", "bbs", "/1"},
       "bbs",
       "/1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "unknown option -b (did you mean --backup?)"},
      {{"--frobnicate", "bbs", "/1"},
       "bbs",
       "/1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "unknown option --frobnicate"},
      {{"--report", "r.csv", "bbs", "/1"},
       "r.csv",
       "bbs /1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "option --report needs a value, as in --report=FILE"},
      {{"--report=", "bbs", "/1"},
       "bbs",
       "/1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "option --report= needs a file name"},
      {{"--report-format=xml", "bbs", "/1"},
       "bbs",
       "/1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "unknown report format xml"},
      {{"--dump-screen=", "bbs", "/1"},
       "bbs",
       "/1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "option --dump-screen= needs a file name"},
      {{"--dry-run=yes", "bbs", "/1"},
       "bbs",
       "/1",
       false,
       false,
       false,
       false,
       "",
       ReportFormat::kCsv,
       "option --dry-run takes no value"},
  };
  for (const Case& c : cases) {
    ProgramOptions o = ParseProgramOptions(c.args);
    // No row here asks for --quiet or --exit-changed, so an accepted command line must leave both
    // off. Their own rows are in the next test.
    if (c.error.empty()) {
      EXPECT_FALSE(o.quiet);
      EXPECT_FALSE(o.exitChanged);
    }
    std::string trace;
    // The brackets make empty arguments and inner blanks visible in a failure: "bbs", "", "/1"
    // prints as "[bbs] [] [/1] ".
    for (const std::string& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    // The root and the rest are compared for refused command lines too, since parsing goes on
    // after a bad option: "--dry-rn bbs /1" still yields root "bbs" and "/1". With "--report r.csv
    // bbs /1" the file name is not taken as the option's value, so it becomes the root and "bbs
    // /1" the rest.
    EXPECT_EQ(o.root, c.root);
    EXPECT_EQ(o.afterRoot, c.afterRoot);
    EXPECT_EQ(o.dryRun, c.dryRun);
    EXPECT_EQ(o.backup, c.backup);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    // A refused value leaves its option at the default: "--report=" gives an empty path,
    // "--report-format=xml" stays at CSV, and "--dry-run=yes" does not switch the dry run on.
    EXPECT_EQ(o.reportPath, c.report);
    EXPECT_EQ(o.reportFormat, c.format);
    if (c.error.empty()) {
      EXPECT_EQ(o.optionError, "");
    } else {
      // Rows hold only a part of the reason, so words around it may change without touching the
      // table; the full text is printed on a mismatch.
      EXPECT_NE(o.optionError.find(c.error), std::string::npos) << o.optionError;
    }
  }
}

// Covers --backup-keep, --quiet and --exit-changed by the same table method. The accepted count
// runs from 1 to nine digits: 999999999 passes and 1234567890 is refused, although it would still
// fit a signed 32-bit integer.
TEST(ProgramOptions, TheNightlyJobsOptions) {
  struct Case {
    std::vector<std::string> args;
    // These two have no default, so each row states them. A refused option leaves its flag off, as
    // in "-q=1", whose message names the long form --quiet.
    bool quiet, exitChanged;
    std::string error = "";
    // Stays 0 in rows without the option and in rows where its value is refused.
    long keep = 0;  // --backup-keep, which asks for the backup too
  } cases[] = {
      {{"--backup-keep=7", "bbs", "/ALL"}, false, false, "", 7},
      {{"bbs", "/ALL", "--backup-keep=1", "--backup"}, false, false, "", 1},
      {{"--backup-keep=999999999", "bbs", "/ALL"}, false, false, "", 999999999},
      {{"--backup-keep=0", "bbs", "/ALL"}, false, false, "needs a number of backups from 1"},
      {{"--backup-keep=-2", "bbs", "/ALL"}, false, false, "needs a number of backups from 1"},
      {{"--backup-keep=7x", "bbs", "/ALL"}, false, false, "needs a number of backups from 1"},
      {{"--backup-keep=1234567890", "bbs", "/ALL"}, false, false, "needs a number of backups"},
      {{"--backup-keep=", "bbs", "/ALL"}, false, false, "needs a number of backups from 1"},
      {{"--backup-keep", "bbs", "/ALL"}, false, false, "as in --backup-keep=7"},
      {{"-q", "bbs", "/1"}, true, false},
      {{"bbs", "/1", "--quiet"}, true, false},
      {{"--exit-changed", "-q", "bbs", "/ALL"}, true, true},
      {{"--exit-changed", "bbs", "/ALL"}, false, true},
      {{"-q=1", "bbs", "/1"}, false, false, "option --quiet takes no value"},
      {{"--exit-changed=4", "bbs", "/1"}, false, false, "option --exit-changed takes no value"},
      {{"--quite", "bbs", "/1"}, false, false, "unknown option --quite (did you mean --quiet?)"},
      {{"-e", "bbs", "/1"}, false, false, "(did you mean --exit-changed?)"},
      // After "--": a root, not an option.
      {{"--", "-q", "/1"}, false, false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    ProgramOptions o = ParseProgramOptions(c.args);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.exitChanged, c.exitChanged);
    EXPECT_EQ(o.backupKeep, c.keep);
    // Ties the two fields together: "--backup-keep=7" alone must switch the backup on, and a
    // refused count must leave it off. A row with a plain --backup and no count would break this
    // equation, so it belongs in the table of the first test.
    EXPECT_EQ(o.backup, c.keep > 0);
    if (c.error.empty()) {
      EXPECT_EQ(o.optionError, "");
    } else {
      EXPECT_NE(o.optionError.find(c.error), std::string::npos) << o.optionError;
    }
  }
}

TEST(ProgramOptions, HelpNamesEveryOptionAndExitStatus) {
  std::string help = HelpText();
  for (const char* option : {"--dry-run", "--report=FILE", "--report-format", "--backup",
                             "--backup-keep=N", "--dump-screen=FILE", "-q, --quiet",
                             "--exit-changed", "--help", "--version", "/ALL", "/N"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // The two blanks on each side pin the digit to the status column of the list; a bare "1" could
  // match anywhere in the text.
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
  size_t start = 0;
  // Walks the help line by line. A line may hold 79 bytes without its line feed, one less than the
  // 80 columns of a common terminal, so it does not wrap there.
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    start = end + 1;
  }
  // rfind with position 0 can match only at the very start, which makes it a test for the prefix.
  // What follows "pellum " is left open.
  EXPECT_EQ(VersionText().rfind("pellum ", 0), 0u);
}

}  // namespace
}  // namespace pellum
