// --undo=REPORT end to end: a run and its undo give back the tree as it was
// before the run, byte for byte; entries changed since the run stay as they
// are; a stopped, killed or repeated undo ends the same; a report that is not
// as pellum wrote it, or of another tree, is refused with nothing written.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "e2e/bbs_fixture.h"
#include "e2e/operator_fixture.h"
#include "e2e/operator_records.h"
#include "hosted/report.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

using Record = std::map<std::string, std::string>;

// A generated tree, a directory to run in beside it, and USERS.SPM as made.
struct Undoable {
  TempDir dir;
  std::string cwd = dir / "work";
  Tree tree{dir / "bbs"};
  std::string before;  // USERS.SPM before any run
  int users = 0;
  explicit Undoable(const bbsgen::Options& options) : users(options.users) {
    MakeDir(cwd);
    bbsgen::Generate(tree.root, options);
    before = tree.Get("USERS.SPM");
  }
  size_t Block() const { return before.size() / static_cast<size_t>(users); }
  size_t At(int u, int k) const {
    return static_cast<size_t>(u - 1) * Block() + static_cast<size_t>(k - 1) * 13;
  }
  std::string Report(const std::string& name) const { return cwd + kSeparator + name; }
  ProcessResult Pellum(const std::vector<std::string>& args, const std::string& keys = "") const {
    return RunPellum(args, cwd, keys);
  }
};

bbsgen::Options Sizes(uint32_t seed, int conferences, int messages, int users) {
  return bbsgen::Options{.seed = seed,
                         .conferences = conferences,
                         .messagesPerConference = messages,
                         .users = users,
                         .drift = 0.5};
}

std::vector<Record> Records(const std::string& report) {
  return report.rfind("{", 0) == 0 ? ParseJsonLines(report) : CsvRecords(report);
}

// The undo records of a report, by outcome.
std::map<std::string, size_t> Outcomes(const std::string& report) {
  std::map<std::string, size_t> counts;
  for (const Record& r : Records(report)) {
    if (r.at("record") == "undo") ++counts[r.at("outcome")];
  }
  return counts;
}

TEST(OperatorUndo, PutsBackTheTreeAsItWasBeforeTheRun) {
  struct Case {
    const char* what;
    bbsgen::Options sizes;
    std::vector<std::string> run;  // after the report options; ROOT stands for the tree
    const char* format;
  } cases[] = {
      {"all conferences, CSV", Sizes(61, 5, 80, 40), {"ROOT", "/ALL"}, "csv"},
      {"all conferences, JSON Lines", Sizes(62, 4, 60, 35), {"ROOT", "/ALL"}, "jsonl"},
      {"one conference", Sizes(63, 6, 120, 50), {"ROOT", "/4"}, "csv"},
      {"a conference without messages", Sizes(64, 3, 0, 20), {"ROOT", "/ALL"}, "jsonl"},
      {"many users, few messages", Sizes(65, 2, 10, 400), {"ROOT", "/ALL"}, "csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Undoable u(c.sizes);
    std::vector<std::string> run = {"--report=" + u.Report("run.rep"),
                                    "--report-format=" + std::string(c.format)};
    for (const std::string& a : c.run) run.push_back(a == "ROOT" ? u.tree.root : a);
    ASSERT_EQ(u.Pellum(run).status, 0);
    const auto repaired = Snapshot(u.tree.root);
    if (c.sizes.messagesPerConference > 0) {
      ASSERT_NE(u.tree.Get("USERS.SPM"), u.before) << "the run should change something";
    }

    // A dry undo first: it writes nothing, and says what the undo does.
    ProcessResult dry =
        u.Pellum({"--dry-run", "--undo=" + u.Report("run.rep"), "--report=-", u.tree.root});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Snapshot(u.tree.root), repaired);
    ProcessResult real = u.Pellum({"--undo=" + u.Report("run.rep"), "--report=-", u.tree.root});
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(u.tree.Get("USERS.SPM"), u.before) << "USERS.SPM as before the run";
    auto after = Snapshot(u.tree.root);
    auto expected = repaired;
    expected["MWORK" + std::string(1, kSeparator) + "USERS.SPM"] = u.before;
    EXPECT_EQ(after, expected) << "no other file changed";
    EXPECT_EQ(WithoutRunRecords(dry.out), WithoutRunRecords(real.out));
    const size_t listed = ListedEntries(ReadFile(u.Report("run.rep")));
    EXPECT_EQ(Outcomes(real.out),
              (listed == 0 ? std::map<std::string, size_t>{}
                           : std::map<std::string, size_t>{{"restored", listed}}));
    EXPECT_NE(
        PellumLines(real.err).find(std::to_string(listed) + (listed == 1 ? " entry" : " entries") +
                                   " restored, 0 left as changed since the run, 0 already"),
        std::string::npos)
        << real.err;

    // Again: every entry is at its old values already, and nothing is written.
    ProcessResult again = u.Pellum({"--undo=" + u.Report("run.rep"), "--report=-", u.tree.root});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Snapshot(u.tree.root), after);
    if (listed > 0) {
      EXPECT_EQ(Outcomes(again.out), (std::map<std::string, size_t>{{"already_restored", listed}}));
    }
  }
}

TEST(OperatorUndo, UndoesTheRunsOfTheEndToEndFixtures) {
  // Names a report must quote, escape and show as glyphs, matched again for
  // the undo in the report's own form.
  const std::vector<std::string> names = {"O\"BRIEN, JR.", "=HYPERLINK(\"x\")",
                                          "M\x81LLER",     std::string("AB\0XY", 5),
                                          "C:\\DOS\tTAB",  "-X"};
  struct Fixture {
    const char* what;
    std::function<Tree(const std::string&)> make;
  } fixtures[] = {
      {"the small base", [](const std::string& root) { return SmallBase(root); }},
      {"names of every kind",
       [&](const std::string& root) {
         Tree t = MakeTree(root);
         t.Put("MCONF.DAT", ConferenceRecord(60) + ConferenceRecord(60));
         std::string users, headers, spm;
         for (size_t i = 0; i < names.size(); ++i) {
           users += UserRecord(names[i], "");
           headers += HeaderRecord(static_cast<int32_t>(10 + i), names[i], i % 2 == 0);
           spm += Entry(900, 7, 9, 1, 3) + Entry(59, 0, 0, 0, 2);
         }
         t.Put("USERS.DAT", users);
         t.Put("M0001.HDR", headers);
         t.Put("M0002.HDR", headers);
         t.Put("USERS.SPM", spm);
         return t;
       }},
  };
  for (const Fixture& f : fixtures) {
    for (const char* format : {"csv", "jsonl"}) {
      SCOPED_TRACE(std::string(f.what) + ", " + format);
      TempDir dir;
      Tree t = f.make(dir / "bbs");
      MakeDir(dir / "work");
      const std::string before =
          Snapshot(t.root).at("MWORK" + std::string(1, kSeparator) + "USERS.SPM");
      const std::string report = dir / "run.rep";
      ASSERT_EQ(RunPellum({"--report=" + report, "--report-format=" + std::string(format), t.root,
                           "/ALL"},
                          dir / "work")
                    .status,
                0);
      ASSERT_NE(t.Get("USERS.SPM"), before);
      ProcessResult undo = RunPellum({"--undo=" + report, "--report=-", t.root}, dir / "work");
      ASSERT_EQ(undo.status, 0) << undo.err;
      EXPECT_EQ(t.Get("USERS.SPM"), before);
      EXPECT_EQ(Outcomes(undo.out),
                (std::map<std::string, size_t>{{"restored", ListedEntries(ReadFile(report))}}));
    }
  }
}

TEST(OperatorUndo, LeavesWhatTheBbsChangedSinceAndPutsBackEveryOtherEntry) {
  Undoable u(Sizes(66, 4, 80, 30));
  ASSERT_EQ(u.Pellum({"--report=" + u.Report("run.csv"), u.tree.root, "/ALL"}).status, 0);
  const std::vector<Record> run = CsvRecords(ReadFile(u.Report("run.csv")));
  std::vector<std::pair<int, int>> changedByRun;  // user, conference
  for (const Record& r : run) {
    if (r.at("record") == "entry") {
      changedByRun.emplace_back(std::stoi(r.at("user")), std::stoi(r.at("conference")));
    }
  }
  ASSERT_GE(changedByRun.size(), 6u);

  // The BBS at work: a user reads mail in two entries the run changed and in
  // one it did not, and a new user signs on at the end of the files.
  std::string spm = u.tree.Get("USERS.SPM");
  std::string expected = u.before;
  auto bbsWrites = [&](int user, int k, const std::string& entry) {
    spm.replace(u.At(user, k), 13, entry);
    expected.replace(u.At(user, k), 13, entry);
  };
  bbsWrites(changedByRun[1].first, changedByRun[1].second, Entry(4242, 4240, 0, 1, 3));
  bbsWrites(changedByRun[4].first, changedByRun[4].second, Entry(77, 0, 0));
  int untouchedUser = 1, untouchedK = 1;
  while (std::find(changedByRun.begin(), changedByRun.end(),
                   std::pair{untouchedUser, untouchedK}) != changedByRun.end()) {
    ++untouchedUser;
  }
  bbsWrites(untouchedUser, untouchedK, Entry(5, 5, 0));
  const std::string newBlock = Entry(9, 0, 0) + std::string(u.Block() - 13, '\0');
  spm += newBlock;
  expected += newBlock;
  u.tree.Put("USERS.SPM", spm);
  u.tree.Put("USERS.DAT", u.tree.Get("USERS.DAT") + UserRecord("NEW USER", ""));
  // And a user record reused: the user whose entry the run changed first is
  // someone else now, whose entry happens to hold the run's values.
  std::string usersDat = u.tree.Get("USERS.DAT");
  const int replaced = changedByRun[0].first;
  usersDat.replace(static_cast<size_t>(replaced - 1) * 1024, 1024, UserRecord("SOMEONE ELSE", ""));
  u.tree.Put("USERS.DAT", usersDat);
  for (const auto& [user, k] : changedByRun) {
    if (user == replaced) expected.replace(u.At(user, k), 13, spm.substr(u.At(user, k), 13));
  }

  ProcessResult r = u.Pellum({"--undo=" + u.Report("run.csv"), "--report=-", u.tree.root});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(u.tree.Get("USERS.SPM"), expected);
  std::map<std::string, size_t> outcomes = Outcomes(r.out);
  size_t replacedEntries = 0;
  for (const auto& [user, k] : changedByRun) replacedEntries += user == replaced;
  EXPECT_EQ(outcomes["changed_since"], replaced == changedByRun[1].first ? 1u : 2u);
  EXPECT_EQ(outcomes["user_changed"], replacedEntries);
  EXPECT_EQ(outcomes["restored"] + outcomes["changed_since"] + outcomes["user_changed"],
            changedByRun.size());
  // A changed-since record shows what the entry holds now, and keeps it.
  for (const Record& rec : Records(r.out)) {
    if (rec.at("record") != "undo" || rec.at("outcome") != "changed_since") continue;
    EXPECT_EQ(rec.at("old_last_read"), rec.at("new_last_read"));
  }
  EXPECT_NE(PellumLines(r.err).find("left as changed since the run"), std::string::npos);
}

TEST(OperatorUndo, UndoesARunThatWasStoppedOrKilled) {
  for (const char* how : {"ESC", "killed"}) {
    SCOPED_TRACE(how);
    // Big enough that ESC on standard input is read mid-run.
    Undoable u(Sizes(67, 6, 200, 600));
    std::string report;
    if (std::string(how) == "ESC") {
      ProcessResult r = u.Pellum({"--report=" + u.Report("run.csv"), u.tree.root, "/ALL"},
                                 std::string(2000, 'x') + "\x1b");
      ASSERT_EQ(r.status, 2) << r.err;
      report = ReadFile(u.Report("run.csv"));
      EXPECT_EQ(CsvRecords(report).back().at("ending"), "terminated");
    } else {
      // Held in its report (on standard output) after some entries, then killed.
      HeldRun held({"--report=-", u.tree.root, "/ALL"}, u.cwd, 3000);
      report = held.Kill().out;
      report = report.substr(
          0, report.rfind('\n') + 1);  // whole records: the last one was cut by the kill
      EXPECT_EQ(report.find("run_end"), std::string::npos);
    }
    WriteFile(u.Report("stopped.csv"), report);
    ASSERT_GT(ListedEntries(report), 0u);
    ASSERT_NE(u.tree.Get("USERS.SPM"), u.before);
    ProcessResult undo = u.Pellum({"--undo=" + u.Report("stopped.csv"), u.tree.root});
    ASSERT_EQ(undo.status, 0) << undo.err;
    if (std::string(how) == "ESC") {
      EXPECT_EQ(u.tree.Get("USERS.SPM"), u.before);
    } else {
      // A kill between an entry's write and its record's leaves that one
      // entry out of the report (where the system loses a write cut short),
      // and so in the tree as the run wrote it; every other is back.
      const std::string now = u.tree.Get("USERS.SPM");
      ASSERT_EQ(now.size(), u.before.size());
      size_t differ = 0;
      for (size_t at = 0; at < now.size(); at += 13)
        differ += now.compare(at, 13, u.before, at, 13) != 0;
      EXPECT_LE(differ, 1u);
    }
    EXPECT_EQ(PellumLines(undo.err).find("no last record") != std::string::npos,
              std::string(how) == "killed")
        << undo.err;
  }
}

TEST(OperatorUndo, AKilledUndoAndASecondOneRestoreWhatOneWould) {
  Undoable u(Sizes(68, 4, 150, 300));
  ASSERT_EQ(
      u.Pellum({"--report=" + u.Report("run.jsonl"), "--report-format=jsonl", u.tree.root, "/ALL"})
          .status,
      0);
  const std::string repaired = u.tree.Get("USERS.SPM");
  {
    // Held in its own report's records part-way, then killed.
    HeldRun held({"--undo=" + u.Report("run.jsonl"), "--report=-", u.tree.root}, u.cwd, 3000);
    ProcessResult killed = held.Kill();
    EXPECT_GT(Outcomes(killed.out.substr(0, killed.out.rfind('\n') + 1))["restored"], 0u);
  }
  const std::string halfway = u.tree.Get("USERS.SPM");
  EXPECT_NE(halfway, repaired);
  EXPECT_NE(halfway, u.before);
  ProcessResult second = u.Pellum({"--undo=" + u.Report("run.jsonl"), "--report=-", u.tree.root});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(u.tree.Get("USERS.SPM"), u.before);
  std::map<std::string, size_t> outcomes = Outcomes(second.out);
  EXPECT_GT(outcomes["already_restored"], 0u);
  EXPECT_GT(outcomes["restored"], 0u);
  EXPECT_EQ(outcomes["changed_since"], 0u);
}

// Each line of a report, so that a test can edit one.
std::vector<std::string> ReportLines(const std::string& report) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < report.size();) {
    const size_t end = report.find('\n', at);
    lines.push_back(report.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

TEST(OperatorUndo, RefusesAReportThatIsNotAsPellumWroteItOrOfAnotherTree) {
  struct Case {
    const char* what;
    // Makes the report to undo from the run's (CSV), and may change the tree.
    std::function<std::string(const std::string& report, Undoable& u)> make;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"a value changed by hand",
       [](const std::string& report, Undoable&) {
         // The old last-read pointer of the second entry, one more.
         std::vector<std::string> lines = ReportLines(report);
         std::string& entry = lines[3];
         const size_t value = entry.find("\",") + 2;
         const size_t end = entry.find(',', value);
         const long old = std::stol(entry.substr(value, end - value));
         entry.replace(value, end - value, std::to_string(old + 1));
         return Joined(lines);
       },
       {"line ", "the report was changed after the run"}},
      {"a line cut short",
       [](const std::string& report, Undoable&) { return report.substr(0, report.size() - 5); },
       {"is cut short inside its record"}},
      {"a line repeated",
       [](const std::string& report, Undoable&) {
         std::vector<std::string> lines = ReportLines(report);
         lines.insert(lines.begin() + 3, lines[2]);
         return Joined(lines);
       },
       {"line 4 lists user ", "a second time (first on line 3)"}},
      {"an entry's line removed",
       [](const std::string& report, Undoable&) {
         std::vector<std::string> lines = ReportLines(report);
         lines.erase(lines.begin() + 2);
         return Joined(lines);
       },
       {"are listed before it: a line was removed or added"}},
      {"the report of a dry run",
       [](const std::string&, Undoable& u) {
         return u.Pellum({"--dry-run", "--report=-", u.tree.root, "/ALL"}).out;
       },
       {"the report of a dry run, which changed nothing"}},
      {"an undo's own report",
       [](const std::string& report, Undoable& u) {
         WriteFile(u.Report("first.csv"), report);
         ProcessResult undo =
             u.Pellum({"--dry-run", "--undo=" + u.Report("first.csv"), "--report=-", u.tree.root});
         return undo.out;
       },
       {"the report of an undo, not of a run"}},
      {"a report of an earlier pellum, without run records",
       [](const std::string& report, Undoable&) {
         std::string old =
             "record,conference,user,name,old_last_read,new_last_read,"
             "old_personal_read,new_personal_read,old_personal_waiting,"
             "new_personal_waiting,users_processed,entries_changed\n";
         return old + WithoutRunRecords(report).substr(report.find('\n') + 1);
       },
       {"written by an earlier pellum"}},
      {"not a report at all",
       [](const std::string&, Undoable&) { return std::string("hello\n"); },
       {"line 1 is not the header of a report of pellum"}},
      {"an empty file",
       [](const std::string&, Undoable&) { return std::string(); },
       {"it is empty"}},
      {"another tree of the same layout",
       [](const std::string& report, Undoable& u) {
         // A copy of the repaired tree: the same files, but not the tree the run worked on.
         Tree copy = MakeTree(u.dir / "copy");
         for (const char* name : {"MCONF.DAT", "USERS.DAT", "USERS.SPM"})
           copy.Put(name, u.tree.Get(name));
         u.tree.root = copy.root;
         return report;
       },
       {"it was made on ", "copy", "nothing was written"}},
      {"another block size",
       [](const std::string& report, Undoable& u) {
         u.tree.Put("USERS.SPM",
                    u.tree.Get("USERS.SPM") + std::string(static_cast<size_t>(u.users), '\0'));
         return report;
       },
       {"USERS.SPM's blocks are now ", "nothing was written"}},
      {"fewer users",
       [](const std::string& report, Undoable& u) {
         const std::string spm = u.tree.Get("USERS.SPM");
         u.tree.Put("USERS.SPM", spm.substr(0, spm.size() - u.Block()));
         const std::string users = u.tree.Get("USERS.DAT");
         u.tree.Put("USERS.DAT", users.substr(0, users.size() - 1024));
         return report;
       },
       {"USERS.DAT holds ", "user records, the run's "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Undoable u(Sizes(69, 3, 80, 25));
    ASSERT_EQ(u.Pellum({"--report=" + u.Report("run.csv"), u.tree.root, "/ALL"}).status, 0);
    WriteFile(u.Report("edited.csv"), c.make(ReadFile(u.Report("run.csv")), u));
    const auto tree = Snapshot(u.dir.path());
    ProcessResult r = u.Pellum(
        {"--undo=" + u.Report("edited.csv"), "--report=" + u.Report("undo.csv"), u.tree.root});
    EXPECT_EQ(r.status, 3) << r.err;
    for (const std::string& part : c.says) {
      EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
    }
    EXPECT_EQ(Lines(PellumLines(r.err)), 1u) << r.err;
    EXPECT_EQ(Snapshot(u.dir.path()), tree) << "something was written";
  }
}

TEST(OperatorUndo, TakesTheOptionsThatMakeSense) {
  Undoable u(Sizes(70, 3, 80, 25));
  ASSERT_EQ(u.Pellum({"--report=" + u.Report("run.csv"), u.tree.root, "/ALL"}).status, 0);
  const std::string undo = "--undo=" + u.Report("run.csv");
  // Refused as command lines the program cannot use.
  for (const auto& [args, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{undo, u.tree.root, "/ALL"}, "--undo takes the root alone"},
           {{undo}, "option --undo needs the root of the tree"},
           {{undo, "--dump-screen=" + u.Report("s.bin"), u.tree.root}, "--dump-screen has nothing"},
           {{"--undo=", u.tree.root}, "option --undo= needs a file name"},
       }) {
    ProcessResult r = u.Pellum(args);
    EXPECT_EQ(r.status, 1) << says;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
  ProcessResult same = u.Pellum({undo, "--report=" + u.Report("run.csv"), u.tree.root});
  EXPECT_EQ(same.status, 3);
  EXPECT_NE(same.err.find("name the same file"), std::string::npos) << same.err;
  EXPECT_NE(ReadFile(u.Report("run.csv")), "");

  // The checks of a run's outputs, and its lock against a second pellum.
  ProcessResult intoTree = u.Pellum({undo, "--report=" + u.tree.M("undo.csv"), u.tree.root});
  EXPECT_EQ(intoTree.status, 3);
  EXPECT_NE(intoTree.err.find("inside the BBS's MWORK directory"), std::string::npos)
      << intoTree.err;
  {
    // A second run, held with the lock taken; it finds nothing left to change.
    HeldRun run({"--report=-", u.tree.root, "/ALL"}, u.cwd, 0);
    ProcessResult second = u.Pellum({undo, u.tree.root});
    EXPECT_EQ(second.status, 3);
    EXPECT_NE(second.err.find("another pellum is repairing this BBS"), std::string::npos)
        << second.err;
  }

  const std::string repaired = u.tree.Get("USERS.SPM");
  // Quiet, the changed status and a backup: silent, 4, and the copy of USERS.SPM as repaired.
  ProcessResult r = u.Pellum({"-q", "--exit-changed", "--backup-keep=1", undo, u.tree.root});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(u.tree.Get("USERS.SPM.BAK"), repaired);
  EXPECT_EQ(u.tree.Get("USERS.SPM"), u.before);
  // Nothing left to put back: 0.
  EXPECT_EQ(u.Pellum({"-q", "--exit-changed", undo, u.tree.root}).status, 0);
}

}  // namespace
}  // namespace pellum::testing
