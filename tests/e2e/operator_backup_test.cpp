// --backup end to end, and runs that stop part-way: nothing is written
// before the backup is made, and the report lists exactly what was written.
// What needs a file size limit or permissions is in
// operator_backup_posix_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/bbs_fixture.h"
#include "e2e/operator_fixture.h"
#include "e2e/operator_records.h"
#include "hosted/report.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

TEST(OperatorBackup, EachRealRunKeepsACopyOfUsersSpmAsItWas) {
  TempDir dir;
  Tree t = BackupBase(dir);
  std::string original = t.Get("USERS.SPM");
  // The dry run comes first, while no backup exists, so the bare absence of the file is enough to
  // judge it.
  ProcessResult dry = RunPellum({"--dry-run", "--backup", t.root, "/ALL"}, dir.path());
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(PathExists(t.mwork() + "/USERS.SPM.BAK")) << "a dry run writes no backup";

  ProcessResult first = RunPellum({"--backup", t.root, "/1"}, dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(t.Get("USERS.SPM.BAK"), original);
  std::string afterFirst = t.Get("USERS.SPM");
  // The two states must differ, or the check of USERS.SPM.BAK.1 below could not tell a copy of the
  // repaired file from a copy of the original.
  EXPECT_NE(afterFirst, original);

  ProcessResult second = RunPellum({"--backup", t.root, "/ALL"}, dir.path());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(t.Get("USERS.SPM.BAK"), original) << "the older backup was replaced";
  EXPECT_EQ(t.Get("USERS.SPM.BAK.1"), afterFirst);
  EXPECT_EQ(MworkNames(t),
            (std::vector<std::string>{"M0001.HDR", "M0002.HDR", "MCONF.DAT", "USERS.DAT",
                                      "USERS.SPM", "USERS.SPM.BAK", "USERS.SPM.BAK.1"}));
}

TEST(OperatorBackup, ABackupThatCannotBeCreatedStopsTheRunBeforeAnyWrite) {
  TempDir dir;
  Tree t = BackupBase(dir);
  std::string original = t.Get("USERS.SPM");
  // A directory where the copy would be made: it can be neither removed as
  // a stale partial copy nor created.
  MakeDir(t.M("USERS.SPM.BAK.partial"));
  // Listed after the blocking directory is made, so that directory counts as present before the
  // run and must still be there afterwards.
  auto before = MworkNames(t);
  ProcessResult r = RunPellum({"--backup", t.root, "/ALL"}, dir.path());
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("cannot create backup " + t.M("USERS.SPM.BAK.partial")), std::string::npos)
      << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(t.Get("USERS.SPM"), original);
  EXPECT_EQ(MworkNames(t), before);
  EXPECT_FALSE(PathExists(dir / "HDR.TMP")) << "the first pass began";
}

TEST(OperatorReport, ATerminatedRunListsExactlyTheEntriesItWrote) {
  // Big enough that the ESC waiting on standard input is read mid-run.
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  std::string mconf, users, spm, headers;
  const int kUsers = 3000, kConferences = 4;
  for (int k = 1; k <= kConferences; ++k) mconf += ConferenceRecord(500);
  // The names repeat every 50 messages: USER 1 to USER 49 come up eight times each, later users
  // not at all, and USER 0 matches nobody. All four conferences get these same headers.
  for (int m = 1; m <= 400; ++m) {
    headers += HeaderRecord(m, "USER " + std::to_string(m % 50), m % 3 == 0);
  }
  for (int k = 1; k <= kConferences; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "M%04d.HDR", k);
    t.Put(name, headers);
  }
  for (int u = 1; u <= kUsers; ++u) {
    users += UserRecord("USER " + std::to_string(u), "");
    // Every seventh user starts at 900, above the highest message number of 400, and the others
    // start at 1, so both kinds are spread over the whole file.
    for (int k = 1; k <= kConferences; ++k) spm += Entry(u % 7 == 0 ? 900 : 1, 0, 0);
  }
  t.Put("MCONF.DAT", mconf);
  t.Put("USERS.DAT", users);
  t.Put("USERS.SPM", spm);

  // Each poll takes one waiting key: the ESC comes after thousands of others.
  ProcessResult r = RunPellum({"--report=-", "--report-format=jsonl", t.root, "/ALL"}, dir.path(),
                              std::string(5000, 'x') + "\x1b");
  // A run that reached its end would have written everything and shown nothing about a partial
  // report, so the test stops here.
  ASSERT_EQ(r.status, 2) << "the run ended before the ESC was read";
  std::string after = t.Get("USERS.SPM");
  std::set<std::pair<int, int>> listed, changed;
  for (const auto& record : ParseJsonLines(r.out)) {
    if (record.at("record") != "entry") continue;
    int k = std::stoi(record.at("conference")), u = std::stoi(record.at("user"));
    listed.insert({k, u});
    // Entries of 13 bytes lie user by user, and by conference within a user: user 3, conference 2
    // is at (2 * 4 + 1) * 13 = 117. The two numbers compared are the first and second four bytes
    // of the entry.
    size_t at = static_cast<size_t>((u - 1) * kConferences + (k - 1)) * 13;
    EXPECT_EQ(Get32(after, at), std::stoi(record.at("new_last_read")));
    EXPECT_EQ(Get32(after, at + 4), std::stoi(record.at("new_personal_read")));
  }
  for (size_t at = 0; at < spm.size(); at += 13) {
    if (spm.compare(at, 13, after, at, 13) == 0) continue;
    // The reverse of the offset above: 117 / 13 = 9, which gives conference 9 % 4 + 1 = 2 and user
    // 9 / 4 + 1 = 3.
    int index = static_cast<int>(at / 13);
    changed.insert({index % kConferences + 1, index / kConferences + 1});
  }
  // Two empty sets would be equal, so at least one entry must have been written before the stop.
  EXPECT_FALSE(listed.empty());
  // Equality works both ways: an entry changed but not listed fails, and so does one listed whose
  // bytes stayed the same.
  EXPECT_EQ(listed, changed);
}

TEST(OperatorBackup, KeepsTheNewestBackupsAndRemovesOlderOnesAfterTheNewOneIsMade) {
  struct Step {
    std::vector<std::string> args;     // ROOT stands for the tree
    std::vector<std::string> backups;  // the backups after the run, by name
    const char* said;                  // a part of the summary or note
  };
  struct Case {
    const char* what;
    std::vector<std::string> before;  // backups there before the first run
    // The steps of a case share one tree, so each starts from the backups the last one left. A new
    // backup is numbered one above the highest complete one and does not fill a gap: with none, 1
    // and 4 present the next is 5. A partial copy numbered 7 neither raises the number nor is
    // removed.
    std::vector<Step> steps;
  } cases[] = {
      {"nightly runs keeping two",
       {},
       {{{"--backup-keep=2", "ROOT", "/1"}, {"USERS.SPM.BAK"}, "; backup "},
        {{"--backup-keep=2", "ROOT", "/2"}, {"USERS.SPM.BAK", "USERS.SPM.BAK.1"}, "; backup "},
        {{"--backup-keep=2", "ROOT", "/ALL"},
         {"USERS.SPM.BAK.1", "USERS.SPM.BAK.2"},
         "(1 older backup removed)"},
        {{"--backup-keep=2", "ROOT", "/ALL"},
         {"USERS.SPM.BAK.2", "USERS.SPM.BAK.3"},
         "(1 older backup removed)"}}},
      {"a pile of backups in any letter case, a gap, and a partial copy",
       {"USERS.SPM.BAK", "users.spm.bak.1", "USERS.SPM.BAK.4", "USERS.SPM.BAK.7.partial"},
       {{{"--backup-keep=1", "ROOT", "/ALL"},
         {"USERS.SPM.BAK.5", "USERS.SPM.BAK.7.partial"},
         "(3 older backups removed)"}}},
      {"without --backup-keep every backup stays",
       {"USERS.SPM.BAK", "USERS.SPM.BAK.1"},
       {{{"--backup", "ROOT", "/ALL"},
         {"USERS.SPM.BAK", "USERS.SPM.BAK.1", "USERS.SPM.BAK.2"},
         "; backup "}}},
      {"a dry run makes none and removes none",
       {"USERS.SPM.BAK", "USERS.SPM.BAK.1"},
       {{{"--dry-run", "--backup-keep=1", "ROOT", "/ALL"},
         {"USERS.SPM.BAK", "USERS.SPM.BAK.1"},
         "no backup was made"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Tree t = BackupBase(dir);
    // Each old copy holds its own name, so its text differs from a real USERS.SPM.
    for (const std::string& name : c.before) t.Put(name, "an old copy of " + name);
    std::map<std::string, std::string> made;  // each backup as the run that made it found USERS.SPM
    for (const Step& step : c.steps) {
      std::vector<std::string> args;
      for (const std::string& a : step.args) args.push_back(a == "ROOT" ? t.root : a);
      const std::string spm = t.Get("USERS.SPM");
      // The listing before the run is what tells a new backup from an old one: a name absent here
      // and present afterwards was made by this run.
      std::vector<std::string> was = MworkNames(t);
      ProcessResult r = RunPellum(args, dir.path());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find(step.said), std::string::npos) << r.err;
      for (const std::string& name : MworkNames(t)) {
        if (std::find(was.begin(), was.end(), name) == was.end()) made[name] = spm;
      }
      std::vector<std::string> backups;
      for (const std::string& name : MworkNames(t)) {
        // USERS.SPM itself has nine characters and is left out. Partial copies pass the filter, so
        // the expected lists must name them too.
        if (name.size() > 9 &&
            (name.rfind("USERS.SPM.", 0) == 0 || name.rfind("users.spm.", 0) == 0)) {
          backups.push_back(name);
        }
      }
      EXPECT_EQ(backups, step.backups);
    }
    // Checked after the last step, so a later run that altered an earlier backup would show.
    // Backups removed in the meantime are passed over.
    for (const auto& [name, spm] : made) {
      if (PathExists(t.M(name))) {
        EXPECT_EQ(t.Get(name), spm) << name;
      }
    }
  }
}

TEST(OperatorBackup, ARunKilledBetweenTheNewBackupAndTheRemovalsLosesNoBackup) {
  TempDir dir;
  Tree t = BackupBase(dir);
  for (const char* name : {"USERS.SPM.BAK", "USERS.SPM.BAK.1", "USERS.SPM.BAK.2"}) {
    t.Put(name, std::string("an old copy: ") + name);
  }
  const std::string spm = t.Get("USERS.SPM");
  {
    // Held in the report's first run record, which names the new backup:
    // the backup is made, no old one is removed yet, no entry written.
    HeldRun held({"--backup-keep=1", "--report=-", t.root, "/ALL"}, dir.path(),
                 ReportHeader(ReportFormat::kCsv).size());
    // Four backups with a limit of one prove the order: the new copy is complete before the first
    // removal.
    EXPECT_EQ(MworkNames(t),
              (std::vector<std::string>{"M0001.HDR", "M0002.HDR", "MCONF.DAT", "USERS.DAT",
                                        "USERS.SPM", "USERS.SPM.BAK", "USERS.SPM.BAK.1",
                                        "USERS.SPM.BAK.2", "USERS.SPM.BAK.3"}));
    held.Kill();
  }
  EXPECT_EQ(t.Get("USERS.SPM.BAK.3"), spm) << "the new backup is whole";
  EXPECT_EQ(t.Get("USERS.SPM.BAK.1"), "an old copy: USERS.SPM.BAK.1");
  // The killed run wrote no entry, so the next run finds the same USERS.SPM, and its own backup is
  // compared with the same text below.
  EXPECT_EQ(t.Get("USERS.SPM"), spm);
  // The next run removes what the killed one did not.
  ProcessResult next = RunPellum({"--backup-keep=1", t.root, "/ALL"}, dir.path());
  ASSERT_EQ(next.status, 0) << next.err;
  // The three old copies and number 3 from the killed run make four. The new backup still takes
  // number 4, so numbers go on from the highest and are not used again.
  EXPECT_NE(next.err.find("(4 older backups removed)"), std::string::npos) << next.err;
  EXPECT_EQ(MworkNames(t), (std::vector<std::string>{"M0001.HDR", "M0002.HDR", "MCONF.DAT",
                                                     "USERS.DAT", "USERS.SPM", "USERS.SPM.BAK.4"}));
  EXPECT_EQ(t.Get("USERS.SPM.BAK.4"), spm);
}

TEST(OperatorBackup, AnOldBackupThatCannotBeRemovedIsNotedAndTheRunGoesOn) {
  TempDir dir;
  Tree t = BackupBase(dir);
  MakeDir(t.M("USERS.SPM.BAK"));  // not a file of ours
  ProcessResult r = RunPellum({"-q", "--backup-keep=1", t.root, "/ALL"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // With -q the summary is silent, so the single line left is the note checked next.
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("pellum: note: an old backup was left"), std::string::npos) << r.err;
  // The directory occupies the plain name, so the new backup takes number 1.
  EXPECT_TRUE(PathExists(t.M("USERS.SPM.BAK.1")));
  EXPECT_NE(t.Get("USERS.SPM"), t.Get("USERS.SPM.BAK.1")) << "the run went on";
}

}  // namespace
}  // namespace pellum::testing
