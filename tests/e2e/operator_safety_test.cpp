// The operator's slips, end to end on real trees with the built program:
// each is refused before the first write (the tree's bytes as they were, one
// line on standard error), or is made harmless; and the lines that say why
// the usage screen came and what a run did. What is about POSIX itself
// (links, special files, descriptors, limits, permissions) is in
// operator_safety_posix_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/bbs_fixture.h"
#include "e2e/operator_fixture.h"
#include "e2e/operator_records.h"
#include "hosted/host.h"
#include "hosted/report.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Refused before the first write: nothing in the tree or the current
// directory changes, and one line says why.

std::vector<Refusal> Refusals() {
  // The builders outlive this function inside the returned list, so they capture by copy: a
  // reference to root would dangle once Refusals returns. Entries are filled by position: name,
  // preparation, arguments, exit status, texts expected in the error line, then the environment
  // and the flag for standard output.
  auto root = [](const Base& b) { return b.tree.root; };
  const std::string tmp = host::TemporaryVariable();
  return {
      {"a report named USERS.SPM",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--report=" + b.M("USERS.SPM"), root(b), "/1"};
       },
       3,
       {"would write over"}},
      {"a report named USERS.DAT, in a dry run",
       nullptr,
       [=](const Base& b) {
         // A dry run leaves the BBS files alone, but its report is still a real file, so a path in
         // MWORK has to be refused here as well.
         return std::vector<std::string>{"--dry-run", "--report=" + b.M("USERS.DAT"), root(b),
                                         "/1"};
       },
       3,
       {"inside the BBS's MWORK directory"}},
      {"a screen dump named MCONF.DAT",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--dump-screen=" + b.M("MCONF.DAT"), root(b), "/1"};
       },
       3,
       {"would write over"}},
      {"a report named a header file, with --backup",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--backup", "--report=" + b.M("M0001.HDR"), root(b),
                                         "/ALL"};
       },
       3,
       {"would write over"}},
      {"a report named an older backup",
       [](Base& b) { b.tree.Put("USERS.SPM.BAK", "an older copy"); },
       [=](const Base& b) {
         // The backup exists beforehand and this run has no --backup, so the file is protected for
         // what it already holds, not because the run is about to make one of that name.
         return std::vector<std::string>{"--report=" + b.M("USERS.SPM.BAK"), root(b), "/1"};
       },
       3,
       {"would write over"}},
      {"a new file inside MWORK",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--report=" + b.M("changes.csv"), root(b), "/1"};
       },
       3,
       {"inside the BBS's MWORK directory"}},
      {"a report that is a hard link to USERS.SPM",
       [](Base& b) { fs::create_hard_link(b.M("USERS.SPM"), b.cwd + kSeparator + "r.csv"); },
       [=](const Base& b) {
         // The path lies in the current directory, outside MWORK, and its name gives nothing away.
         // Only the identity of the file behind it ties it to USERS.SPM, so a comparison of paths
         // would let this one through.
         return std::vector<std::string>{"--report=r.csv", root(b), "/1"};
       },
       3,
       {"USERS.SPM"}},
      {"a report named HDR.TMP, in a dry run",
       [](Base& b) { WriteFile(b.cwd + kSeparator + "HDR.TMP", "an index of an earlier run"); },
       [=](const Base& b) {
         // The option spells the name in small letters while the file on disk is HDR.TMP. The
         // refusal must therefore ignore letter case even where the file system would treat them
         // as two files.
         return std::vector<std::string>{"--dry-run", "--report=hdr.tmp", root(b), "/1"};
       },
       3,
       {"HDR.TMP"}},
      {"the report and the dump the same file",
       nullptr,
       [=](const Base& b) {
         // The two spellings differ and neither file exists yet, so comparing the texts, or the
         // identity of existing files, would not show that both lead to one place.
         return std::vector<std::string>{"--report=out", "--dump-screen=./out", root(b), "/1"};
       },
       3,
       {"name the same file"}},
      {"a dump over USERS.SPM with a usage ending (no switch)",
       nullptr,
       [=](const Base& b) {
         // Without a switch this command line would end on the usage screen with status 1.
         // Expecting 3 fixes the order: the dump's target is checked before the usage ending gets
         // to write its screen there.
         return std::vector<std::string>{"--dump-screen=" + b.M("USERS.SPM"), root(b)};
       },
       3,
       {"would write over"}},
      {"standard output appended to USERS.SPM",
       nullptr,
       [=](const Base& b) {
         // No option names a file here. The trailing true puts standard output on USERS.SPM, and
         // the empty braces before it fill the environment field so that true lands in the right
         // place.
         return std::vector<std::string>{root(b), "/1"};
       },
       3,
       {"standard output is"},
       {},
       true},
      {"USERS.SPM a hard link to MCONF.DAT",
       [](Base& b) {
         // A hard link cannot be created over an existing name, so USERS.SPM has to go first.
         // Afterwards a write to the one file would change the other.
         fs::remove(b.M("USERS.SPM"));
         fs::create_hard_link(b.M("MCONF.DAT"), b.M("USERS.SPM"));
       },
       [=](const Base& b) {
         return std::vector<std::string>{"--dry-run", root(b), "/1"};
       },
       3,
       {"are the same file"}},
      {"a header file that is a directory",
       [](Base& b) {
         // The file must be removed before a directory can take its name. The run below uses /ALL
         // so that conference 2, whose header this is, belongs to it.
         fs::remove(b.M("M0002.HDR"));
         MakeDir(b.M("M0002.HDR"));
       },
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/ALL"};
       },
       3,
       {"is a directory"}},
      {"a USERS.SPM of 2 GiB whose block does not fit 32 bits",
       [](Base& b) {
         b.tree.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
         // The size is 2147483648 + 4096 = 2147487744 bytes, past 2147483647, the largest signed
         // 32-bit value. The shift is done in int64_t because 1 << 31 does not fit a 32-bit int.
         fs::resize_file(b.M("USERS.SPM"), (int64_t{1} << 31) + 4096);
       },
       [=](const Base& b) {
         return std::vector<std::string>{"--report=r.csv", root(b), "/ALL"};
       },
       3,
       {"does not fit 32 bits"}},
      {"a screen dump into a directory that does not exist",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--dump-screen=" + b.cwd + "/no/such/screen.bin", root(b),
                                         "/1"};
       },
       3,
       {"cannot write screen dump"}},
      {"the temporary directory missing, in a dry run",
       nullptr,
       [=](const Base& b) {
         // The variable is set to a relative name that no preparation creates. A dry run needs the
         // directory for its index, so it has to fail here although it would write nothing to the
         // tree.
         return std::vector<std::string>{"--dry-run", root(b), "/1"};
       },
       3,
       {tmp + " names ", "nowhere", "where the dry run keeps its index"},
       {{tmp, "nowhere"}}},
      {"the temporary directory a file, in a dry run",
       [](Base& b) { WriteFile(b.cwd + kSeparator + "tmpfile", "x"); },
       [=](const Base& b) {
         return std::vector<std::string>{"--dry-run", root(b), "/ALL"};
       },
       3,
       {tmp + " names ", "tmpfile", "where the dry run keeps its index"},
       {{tmp, "tmpfile"}}},
      {"an unknown option after the switch",
       nullptr,
       [=](const Base& b) {
         // Mistakes in the command line itself end with status 1, unlike the refusals above with
         // 3. The misspelt option stands last, so a run that began at the switch would have
         // repaired the tree for real.
         return std::vector<std::string>{root(b), "/1", "--dry-rn"};
       },
       1,
       {"unknown option --dry-rn (did you mean --dry-run?); see pellum --help"}},
      {"an option that needs a value given none",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/1", "--report"};
       },
       1,
       {"option --report needs a value"}},
  };
}

TEST(OperatorSafety, EachSlipIsRefusedBeforeTheFirstWrite) {
  ExpectEachRefusedBeforeTheFirstWrite(Refusals());
}

// ---------------------------------------------------------------------------
// Options wherever they stand, the root exactly as given.

TEST(OperatorSafety, OptionsAfterTheRootAndRootsWithBlanksDoWhatTheySay) {
  // The builders receive the root because the tree gets its place only when the loop creates a new
  // Base for the case.
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const std::string& root)> args;
    std::vector<int> repaired;  // conferences a real run repairs; empty: nothing written
    std::string made;           // a file the run makes beside the tree ("" for none)
  } cases[] = {
      {"--dry-run after the switch",
       [](const std::string& r) {
         return std::vector<std::string>{r, "/2", "--dry-run"};
       },
       {},
       ""},
      {"--dry-run between root and switch",
       [](const std::string& r) {
         return std::vector<std::string>{r, "--dry-run", "/2"};
       },
       {},
       ""},
      {"--backup after the switch",
       [](const std::string& r) {
         return std::vector<std::string>{r, "/1", "--backup"};
       },
       {1},
       "bbs/MWORK/USERS.SPM.BAK"},
      {"--report after the switch",
       [](const std::string& r) {
         return std::vector<std::string>{r, "/ALL", "--report=r.csv"};
       },
       {1, 2},
       "work/r.csv"},
      {"a switch spread over arguments",
       [](const std::string& r) {
         // The slash and the number arrive as two arguments and must be joined to /2, so
         // conference 2 alone is repaired.
         return std::vector<std::string>{r, "/", "2"};
       },
       {2},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    // The model is worked out before the launch, since a real run changes the very USERS.SPM it
    // starts from.
    ExpectedRun expected = ModelRun(b.tree, c.repaired);
    ProcessResult r = RunPellum(Launch{c.args(b.tree.root), b.cwd});
    EXPECT_EQ(r.status, 0) << r.err;
    // An empty repaired list marks a dry run, whose file must equal the original bytes. Otherwise
    // the whole file is compared with the model, which also catches a write to a conference that
    // was not asked for.
    EXPECT_EQ(b.tree.Get("USERS.SPM"), c.repaired.empty() ? b.original : expected.usersSpm);
    if (!c.made.empty()) {
      EXPECT_TRUE(PathExists(b.dir / c.made)) << c.made;
    }
    if (c.repaired.empty()) {
      EXPECT_NE(r.err.find("dry run, nothing was written"), std::string::npos) << r.err;
    }
    // A backup must hold the bytes from before the repair. A copy taken after the first write
    // would exist under the right name and still fail here.
    if (c.made.find("BAK") != std::string::npos) {
      EXPECT_EQ(ReadFile(b.dir / c.made), b.original);
    }
  }

  // A root with a blank is that root, not the tree named by its first word.
  Base b;
  // The good tree moves to a name with a blank, and a second tree then takes the old name bbs. If
  // the root were cut at the blank, the run would find that second tree and repair it without any
  // error.
  fs::rename(b.tree.root, b.dir / "bbs copy");
  Tree copy{b.dir / "bbs copy"};
  Tree other = MakeTree(b.dir / "bbs");
  other.Put("MCONF.DAT", ConferenceRecord(110));
  other.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  // The last read message 900 lies past the high message 110 set above, so a repair would change
  // this entry. Finding it unchanged therefore proves that the run never touched this tree.
  other.Put("USERS.SPM", Entry(900, 7, 9));
  ExpectedRun expected = ModelRun(copy, {1});
  ProcessResult r = RunPellum(Launch{{b.dir / "bbs copy", "/1"}, b.cwd});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(copy.Get("USERS.SPM"), expected.usersSpm);
  EXPECT_EQ(other.Get("USERS.SPM"), Entry(900, 7, 9)) << "the tree of the root's first word";

  // A root that begins with dashes, after "--".
  MakeDir(b.cwd + "/--x");
  fs::rename(b.dir / "bbs copy", b.cwd + "/--x/bbs");
  Tree dashed{b.cwd + "/--x/bbs"};
  // Conference 1 of this tree was repaired by the run above, so the comparison is with these bytes
  // and not with b.original.
  std::string before = dashed.Get("USERS.SPM");
  ProcessResult refused = RunPellum(Launch{{"--x/bbs", "/1"}, b.cwd});
  EXPECT_EQ(refused.status, 1) << "--x/bbs is an option";
  EXPECT_NE(refused.err.find("unknown option --x/bbs"), std::string::npos) << refused.err;
  EXPECT_EQ(dashed.Get("USERS.SPM"), before);
  // The lone -- ends the options, so the same text that was just refused is now taken as the root.
  // Status 0 is the proof, as a dry run leaves the file as it was either way.
  ProcessResult taken = RunPellum(Launch{{"--dry-run", "--", "--x/bbs", "/1"}, b.cwd});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(dashed.Get("USERS.SPM"), before);
}

// ---------------------------------------------------------------------------
// What the program says after the screen: why the usage screen came, a
// conference treated as having no messages, and what the run did.

TEST(OperatorSafety, EveryEndingSaysWhyOrWhatWasDone) {
  // The last two fields have defaults, so a case can stop after says. It then expects USERS.SPM
  // unchanged and sends no keys.
  struct Case {
    const char* what;
    std::function<void(Base&)> prepare;
    std::function<std::vector<std::string>(const Base&)> args;
    int status;
    std::vector<std::string> says;   // one line each, in order
    std::vector<int> repaired = {};  // the model of what USERS.SPM must hold; {} unchanged
    std::string keys = "";
  } cases[] = {
      {"no command line",
       nullptr,
       [](const Base&) { return std::vector<std::string>{}; },
       1,
       {"no BBS root directory given"}},
      {"a root that does not exist",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.dir / "nowhere", "/1"};
       },
       1,
       {"does not exist; see pellum --help"}},
      {"a root that is a file",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.M("USERS.DAT"), "/1"};
       },
       1,
       {"is not a directory; see pellum --help"}},
      {"a root without an ordinary file",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.cwd, "/1"};
       },
       1,
       {"holds no ordinary file"}},
      {"no switch",
       nullptr,
       [](const Base& b) { return std::vector<std::string>{b.tree.root}; },
       1,
       {"no switch after the root"}},
      {"nothing after the slash",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/"};
       },
       1,
       {"nothing after the slash"}},
      {"a switch that reads as 0",
       nullptr,
       [](const Base& b) {
         // Text without a number reads as 0, which is no conference to repair, so the run must end
         // on the usage screen rather than go on with 0.
         return std::vector<std::string>{b.tree.root, "/X"};
       },
       1,
       {"the switch /X reads as conference 0"}},
      {"ALL with a blank after it",
       nullptr,
       [](const Base& b) {
         // The blank is part of the argument, so the switch is not the word ALL. The message has
         // to point at it, because the blank cannot be seen on the screen.
         return std::vector<std::string>{b.tree.root, "/ALL "};
       },
       1,
       {"is there a blank after ALL?"}},
      {"a number beyond 16 bits",
       nullptr,
       [](const Base& b) {
         // 40000 exceeds 32767, the top of a signed 16-bit number. Cut to 16 bits it would become
         // 40000 - 65536 = -25536, a different conference number, so it is refused instead.
         return std::vector<std::string>{b.tree.root, "/40000"};
       },
       1,
       {"outside -32768 to 32767"}},
      {"no user record",
       [](Base& b) { b.tree.Put("USERS.DAT", std::string(1000, 'x')); },
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/1"};
       },
       1,
       {"holds no user record"}},
      {"a conference beyond MCONF.DAT",
       nullptr,
       [](const Base& b) {
         // A number past the end of MCONF.DAT is not an error: the run ends with 0, warns on one
         // line and sums up on a second. The 3 users are still counted, with no entry changed.
         return std::vector<std::string>{b.tree.root, "/7"};
       },
       0,
       {"conference 7 lies beyond the 2 records of MCONF.DAT",
        "conference 7 completed, 3 user entries processed, 0 entries changed"}},
      {"a conference without its header file",
       [](Base& b) { fs::remove(b.M("M0002.HDR")); },
       [](const Base& b) {
         // The run succeeds with a warning. The model is still asked for conference 2, but the
         // expected 0 entries changed means that the tree's entries already hold what an empty
         // conference gives.
         return std::vector<std::string>{b.tree.root, "/2"};
       },
       0,
       {std::string("conference 2 has no header file (MWORK") + kSeparator +
            "M0002.HDR): it was treated as having no "
            "messages; so every user's waiting personal mail was set to 0",
        "conference 2 completed, 3 user entries processed, 0 entries changed"},
       {2}},
      {"a run over all conferences with a backup",
       nullptr,
       [](const Base& b) {
         // The figures are totals over the conferences: 2 conferences times 3 users make 6 entries
         // processed, of which 4 needed a change.
         return std::vector<std::string>{"--backup", b.tree.root, "/ALL"};
       },
       0,
       {"2 conferences of 2 completed, 6 user entries processed, 4 entries changed; backup "},
       {1, 2}},
      {"a dry run",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{"--dry-run", b.tree.root, "/ALL"};
       },
       0,
       {"dry run, nothing was written: 2 conferences of 2 completed, 6 user entries processed, 4 "
        "entries would change"}},
      {"a run stopped with ESC",
       nullptr,
       [](const Base& b) {
         // The keys are an ordinary one and then ESC. The ordinary key must not stop the run, and
         // the ESC must end it after one user with status 2, so the usual comparison of the whole
         // file is replaced below.
         return std::vector<std::string>{b.tree.root, "/ALL"};
       },
       2,
       {"terminated in conference 1: 0 conferences of 2 completed, 1 user entry processed, 1 "
        "entry changed"},
       {},
       "x\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    if (c.prepare) c.prepare(b);
    // This has to come after prepare, which may take away a header file the model depends on, and
    // before the run, which rewrites USERS.SPM.
    std::string expectedSpm =
        c.repaired.empty() ? b.tree.Get("USERS.SPM") : ModelRun(b.tree, c.repaired).usersSpm;
    ProcessResult r = RunPellum(c.args(b), b.cwd, c.keys);
    EXPECT_EQ(r.status, c.status) << r.err;
    // This is an assertion because the walk below needs a line break for every expected text. With
    // a line missing, find would return npos, and end + 1 would wrap round to 0 and start again at
    // the first line.
    ASSERT_EQ(Lines(r.err), c.says.size()) << r.err;
    size_t at = 0;
    for (const std::string& line : c.says) {
      size_t end = r.err.find('\n', at);
      std::string got = r.err.substr(at, end - at);
      // Searching backwards from position 0 can match only at the very start, so this checks that
      // the line begins with the program's name.
      EXPECT_EQ(got.rfind("pellum: ", 0), 0u) << got;
      EXPECT_NE(got.find(line), std::string::npos) << got;
      at = end + 1;
    }
    if (c.status == 2) {
      // The first user's entry of conference 1 was written, the others not.
      std::string now = b.tree.Get("USERS.SPM");
      // An entry is 13 bytes, so the first 13 belong to user 1 in conference 1. The model starts
      // from the file as the stopped run left it, which works because repairing a repaired entry
      // changes nothing.
      EXPECT_EQ(now.substr(0, 13), ModelRun(b.tree, {1}).usersSpm.substr(0, 13));
      EXPECT_EQ(now.substr(13), b.original.substr(13));
    } else {
      EXPECT_EQ(b.tree.Get("USERS.SPM"), expectedSpm);
    }
  }
}

// ---------------------------------------------------------------------------
// A run held still inside its report write, by a pipe that is full: what
// another program (or another pellum) does meanwhile meets a run that is
// known to be between two given writes.

TEST(OperatorSafety, AUsersDatShrunkBetweenTwoPassesStopsTheRunBeforeTheNextWrites) {
  Base b;
  // Conference 1 repaired once already: the next /ALL changes nothing in it,
  // so its report holds only the header and, after the pass, its summary.
  ASSERT_EQ(RunPellum(Launch{{b.tree.root, "/1"}, b.cwd}).status, 0);
  const std::string afterFirst = b.tree.Get("USERS.SPM");
  const std::string usersDat = b.tree.Get("USERS.DAT");
  {
    const std::vector<std::string> args = {"--report=-", b.tree.root, "/ALL"};
    HeldRun held(args, b.cwd,
                 ReportHeader(ReportFormat::kCsv).size() + RealRunStartLength(args, b.cwd));
    // Held in the summary of conference 1: pass 1 is over, pass 2 not begun.
    fs::resize_file(b.M("USERS.DAT"), 1024);
    ProcessResult r = held.Release();
    WriteFile(b.M("USERS.DAT"), usersDat);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("USERS.DAT changed length during the run: run again when the BBS is idle"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("conference 1 was completed"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(PellumLines(r.err)), 1u) << r.err;
    EXPECT_EQ(WithoutRunRecords(r.out),
              ReportHeader(ReportFormat::kCsv) + "conference,1,,,,,,,,,3,0\n");
  }
  EXPECT_EQ(b.tree.Get("USERS.SPM"), afterFirst) << "pass 2 wrote with another layout";
}

TEST(OperatorSafety, ASecondPellumOnTheTreeOrInTheDirectoryIsRefused) {
  // The first Base carries the held run. The second provides another directory to start from and
  // another tree, so that a clash over the tree and a clash over the directory can be tried apart.
  Base b;
  Base other;
  const std::string original = b.tree.Get("USERS.SPM");
  // Held before its first entry write, in the report's header: the lock is taken.
  HeldRun held({"--report=-", b.tree.root, "/ALL"}, b.cwd, 0);

  // The tree pointer names the tree the case must leave alone, which is the held run's own in the
  // first two cases and the other one in the last.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string cwd;
    int status;
    const char* says;
    const Tree* tree;
  } cases[] = {
      {"a real run on the same tree from elsewhere",
       {b.tree.root, "/1"},
       other.cwd,
       3,
       "another pellum is repairing this BBS",
       &b.tree},
      {"a dry run on the same tree",
       {"--dry-run", b.tree.root, "/ALL"},
       other.cwd,
       3,
       "another pellum is repairing this BBS",
       &b.tree},
      {"another tree from the same directory",
       {other.tree.root, "/ALL"},
       b.cwd,
       3,
       "another pellum is using HDR.TMP in",
       &other.tree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The held run is blocked and writes nothing meanwhile, so a difference between the snapshots
    // can come only from the second program.
    auto before = Snapshot(c.tree->root);
    auto cwdBefore = Snapshot(c.cwd);
    ProcessResult r = RunPellum(Launch{c.args, c.cwd});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(Snapshot(c.tree->root), before);
    EXPECT_EQ(Snapshot(c.cwd), cwdBefore);
  }
  // A dry run of another tree in the same directory leaves HDR.TMP alone: allowed.
  ProcessResult dry = RunPellum(Launch{{"--dry-run", other.tree.root, "/ALL"}, b.cwd});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(other.tree.Get("USERS.SPM"), other.original);

  ProcessResult first = held.Release();
  EXPECT_EQ(first.status, 0) << first.err;
  // The tree in b is already repaired, so the model needs an untouched one. The last check
  // confirms that both started with the same USERS.SPM, without which this comparison would mean
  // nothing.
  Base fresh;
  EXPECT_EQ(b.tree.Get("USERS.SPM"), ModelRun(fresh.tree, {1, 2}).usersSpm);
  EXPECT_EQ(original, fresh.original);
}

TEST(OperatorSafety, ARunFromInsideMworkIsNotItsOwnRival) {
  // The current directory is the tree's own MWORK, so HDR.TMP and the BBS files share one
  // directory. The run must not mistake its own hold on either for that of another program.
  Base b;
  ExpectedRun expected = ModelRun(b.tree, {1, 2});
  ProcessResult r = RunPellum(Launch{{"..", "/ALL"}, b.tree.mwork()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(b.tree.Get("USERS.SPM"), expected.usersSpm);
}

// ---------------------------------------------------------------------------
// A backup killed part-way leaves no partial copy under a backup's name, and
// the numbers go on after the highest.

TEST(OperatorSafety, AKilledBackupLeavesNoPartialCopyUnderABackupsName) {
  Base b;
  b.tree.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  // 96 MiB makes the copy last long enough to be interrupted. The marks at offsets 0, 4093, 8186
  // hold 0, 1, 2 and so on, wrapping after 256, so misplaced blocks would show as well as a short
  // file.
  std::string big(96 << 20, '\0');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i / 4093);
  b.tree.Put("USERS.SPM", big);
  b.tree.Put("USERS.SPM.BAK", "the oldest copy");
  b.tree.Put("USERS.SPM.BAK.2", "a newer copy");  // .BAK.1 was removed by the sysop

  RunningPellum running(Launch{{"--backup", b.tree.root, "/1"}, b.cwd});
  const std::string partial = b.M("USERS.SPM.BAK.3.partial");
  // The wait ends as soon as the partial file appears, or after 200000 sleeps of at least 50
  // microseconds, about 10 seconds. The limit keeps the test from hanging if the file is never
  // seen.
  for (int i = 0; i < 200000 && !PathExists(partial); ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  running.Kill();
  running.Finish();

  auto backups = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(b.tree.mwork())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("USERS.SPM.BAK", 0) == 0 && name.find("partial") == std::string::npos) {
        found[name] = ReadFile(entry.path().string());
      }
    }
    return found;
  };
  auto found = backups();
  EXPECT_EQ(found.at("USERS.SPM.BAK"), "the oldest copy");
  EXPECT_EQ(found.at("USERS.SPM.BAK.2"), "a newer copy");
  EXPECT_EQ(found.count("USERS.SPM.BAK.1"), 0u) << "a gap was filled";
  // The kill may come too late, after the copy was finished and given its final name. That is
  // allowed, but the file must then be complete. Comparing inside EXPECT_TRUE avoids printing 96
  // MiB on failure.
  if (found.count("USERS.SPM.BAK.3") != 0) {
    EXPECT_TRUE(found.at("USERS.SPM.BAK.3") == big) << "a partial copy under a backup's name";
  }

  // The next run backs up what is there now, under the next number.
  std::string now = b.tree.Get("USERS.SPM");
  ProcessResult again = RunPellum(Launch{{"--backup", b.tree.root, "/1"}, b.cwd});
  EXPECT_EQ(again.status, 0) << again.err;
  std::string next = found.count("USERS.SPM.BAK.3") != 0 ? "USERS.SPM.BAK.4" : "USERS.SPM.BAK.3";
  EXPECT_EQ(b.tree.Get(next), now);
  EXPECT_NE(again.err.find("backup " + b.M(next)), std::string::npos) << again.err;
  // The killed run's leftover must be gone after a successful backup. If .BAK.3 was already
  // complete, the next number is 4 and the check below looks at a different name.
  EXPECT_FALSE(PathExists(partial));
  EXPECT_FALSE(PathExists(b.M(next + ".partial")));
}

// ---------------------------------------------------------------------------
// An empty TMPDIR (TMP on Windows) is the usual default.

TEST(OperatorSafety, AnEmptyTmpdirIsTheDefault) {
  Base b;
  Launch l{{"--dry-run", b.tree.root, "/ALL"}, b.cwd, "", {{host::TemporaryVariable(), ""}}};
  // The snapshot covers the tree and the current directory together, so an index that an empty
  // value had sent into the current directory would be noticed.
  auto before = Snapshot(b.dir.path());
  ProcessResult r = RunPellum(l);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Snapshot(b.dir.path()), before);
}

}  // namespace
}  // namespace pellum::testing
