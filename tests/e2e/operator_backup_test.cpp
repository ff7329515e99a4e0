// --backup end to end, and runs that stop part-way: nothing is written
// before the backup is made, and the report lists exactly what was written.
// What needs a file size limit or permissions is in
// operator_backup_posix_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/bbs_fixture.h"
#include "e2e/operator_fixture.h"
#include "e2e/operator_records.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

TEST(OperatorBackup, EachRealRunKeepsACopyOfUsersSpmAsItWas) {
  TempDir dir;
  Tree t = BackupBase(dir);
  std::string original = t.Get("USERS.SPM");
  ProcessResult dry = RunPellum({"--dry-run", "--backup", t.root, "/ALL"}, dir.path());
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(PathExists(t.mwork() + "/USERS.SPM.BAK")) << "a dry run writes no backup";

  ProcessResult first = RunPellum({"--backup", t.root, "/1"}, dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(t.Get("USERS.SPM.BAK"), original);
  std::string afterFirst = t.Get("USERS.SPM");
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
    for (int k = 1; k <= kConferences; ++k) spm += Entry(u % 7 == 0 ? 900 : 1, 0, 0);
  }
  t.Put("MCONF.DAT", mconf);
  t.Put("USERS.DAT", users);
  t.Put("USERS.SPM", spm);

  // Each poll takes one waiting key: the ESC comes after thousands of others.
  ProcessResult r = RunPellum({"--report=-", "--report-format=jsonl", t.root, "/ALL"}, dir.path(),
                              std::string(5000, 'x') + "\x1b");
  ASSERT_EQ(r.status, 2) << "the run ended before the ESC was read";
  std::string after = t.Get("USERS.SPM");
  std::set<std::pair<int, int>> listed, changed;
  for (const auto& record : ParseJsonLines(r.out)) {
    if (record.at("record") != "entry") continue;
    int k = std::stoi(record.at("conference")), u = std::stoi(record.at("user"));
    listed.insert({k, u});
    size_t at = static_cast<size_t>((u - 1) * kConferences + (k - 1)) * 13;
    EXPECT_EQ(Get32(after, at), std::stoi(record.at("new_last_read")));
    EXPECT_EQ(Get32(after, at + 4), std::stoi(record.at("new_personal_read")));
  }
  for (size_t at = 0; at < spm.size(); at += 13) {
    if (spm.compare(at, 13, after, at, 13) == 0) continue;
    int index = static_cast<int>(at / 13);
    changed.insert({index % kConferences + 1, index / kConferences + 1});
  }
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(listed, changed);
}

}  // namespace
}  // namespace pellum::testing
