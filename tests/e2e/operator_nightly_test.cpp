// What a nightly job sees of a run: --quiet keeps standard output and error
// empty unless something needs the sysop, --exit-changed tells a run that
// corrected entries from one that found nothing to correct, and the notes
// that say what was skipped or what a root is missing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/operator_fixture.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

struct Job {
  const char* what;
  // "ROOT" stands for the tree's root ("ROOT/x" for below it), "CWD" for the
  // current directory beside it.
  std::vector<std::string> args;
  std::string keys;  // on standard input
  int status;
  bool outEmpty;                 // standard output holds nothing at all
  std::vector<std::string> err;  // the lines of standard error, each by a part of it
  bool repaired;                 // USERS.SPM changed
  std::function<void(Base&)> before = {};
};

TEST(OperatorNightly, QuietAndTheChangedStatusSayOnlyWhatNeedsTheSysop) {
  const std::vector<Job> jobs = {
      {"quiet, all well: silence", {"-q", "ROOT", "/ALL"}, "", 0, true, {}, true},
      {"quiet, long form", {"--quiet", "ROOT", "/1"}, "", 0, true, {}, true},
      {"quiet, the report asked for on standard output",
       {"-q", "--report=-", "ROOT", "/ALL"},
       "",
       0,
       false,
       {},
       true},
      {"quiet, a conference without messages keeps its note",
       {"-q", "ROOT", "/99"},
       "",
       0,
       true,
       {"pellum: note: conference 99 lies beyond the 2 records of MCONF.DAT"},
       false},
      {"quiet, a dry run asked for a backup: one note",
       {"-q", "--dry-run", "--backup", "ROOT", "/ALL"},
       "",
       0,
       true,
       {"pellum: note: no backup was made: a dry run writes nothing"},
       false},
      {"not quiet: the same note, then the summary",
       {"--dry-run", "--backup", "ROOT", "/ALL"},
       "",
       0,
       false,
       {"pellum: note: no backup was made", "pellum: dry run, nothing was written"},
       false},
      {"quiet, a stopped run says so",
       {"-q", "ROOT", "/ALL"},
       "\x1b",
       2,
       true,
       {"pellum: terminated in conference 1"},
       false},
      {"quiet, the usage line",
       {"-q", "ROOT", "/0"},
       "",
       1,
       true,
       {"reads as conference 0"},
       false},
      {"quiet, a fatal line: MWORK given as the root",
       {"-q", "ROOT/MWORK", "/ALL"},
       "",
       3,
       true,
       {"has no MWORK directory: it is a BBS's MWORK itself, so give its parent, "},
       false},
      {"a root without MWORK says so",
       {"CWD", "/ALL"},
       "",
       3,
       false,
       {"work has no MWORK directory: give the BBS's root directory, the one that holds MWORK"},
       false,
       [](Base& b) { WriteFile(b.cwd + kSeparator + "notes.txt", "not a BBS"); }},
      {"--exit-changed: entries changed",
       {"--exit-changed", "ROOT", "/ALL"},
       "",
       4,
       false,
       {"entries changed"},
       true},
      {"--exit-changed, quiet", {"-q", "--exit-changed", "ROOT", "/2"}, "", 4, true, {}, true},
      {"--exit-changed, a dry run that would change entries",
       {"--exit-changed", "--dry-run", "ROOT", "/ALL"},
       "",
       4,
       false,
       {"entries would change"},
       false},
      {"--exit-changed, nothing left to change",
       {"--exit-changed", "-q", "ROOT", "/ALL"},
       "",
       0,
       true,
       {},
       false,
       [](Base& b) {
         ASSERT_EQ(RunPellum({b.tree.root, "/ALL"}, b.cwd).status, 0);
         b.original = b.tree.Get("USERS.SPM");
       }},
      {"--exit-changed leaves a stop as it is",
       {"--exit-changed", "ROOT", "/ALL"},
       "\x1b",
       2,
       false,
       {"terminated"},
       false},
      {"without --exit-changed, 0 as every run without it has",
       {"ROOT", "/ALL"},
       "",
       0,
       false,
       {"entries changed"},
       true},
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.what);
    Base b;
    if (job.before) job.before(b);
    std::vector<std::string> args;
    for (const std::string& a : job.args) {
      if (a == "CWD") {
        args.push_back(b.cwd);
      } else if (a.rfind("ROOT", 0) == 0) {
        args.push_back(b.tree.root + (a.size() > 4 ? kSeparator + a.substr(5) : ""));
      } else {
        args.push_back(a);
      }
    }
    ProcessResult r = RunPellum(args, b.cwd, job.keys);
    EXPECT_EQ(r.status, job.status) << r.err;
    if (job.outEmpty) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out, "");
    }
    EXPECT_EQ(Lines(r.err), job.err.size()) << r.err;
    for (size_t i = 0; i < job.err.size(); ++i) {
      EXPECT_NE(r.err.find(job.err[i]), std::string::npos) << job.err[i] << " in " << r.err;
    }
    EXPECT_EQ(b.tree.Get("USERS.SPM") != b.original, job.repaired);
  }
}

}  // namespace
}  // namespace pellum::testing
