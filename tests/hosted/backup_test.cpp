// The backup of USERS.SPM: beside the original, never over an older copy,
// and never left behind half made. Modes and permissions, which are POSIX's,
// are in backup_posix_test.cpp.
#include "hosted/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

TEST(Backup, TakesTheNumberAfterTheHighestAndKeepsOlderCopies) {
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {{}, "USERS.SPM.BAK"},
      {{"USERS.SPM.BAK"}, "USERS.SPM.BAK.1"},
      {{"USERS.SPM.BAK", "USERS.SPM.BAK.1"}, "USERS.SPM.BAK.2"},
      // A gap is never filled: the highest number is always the newest copy.
      {{"USERS.SPM.BAK", "USERS.SPM.BAK.2"}, "USERS.SPM.BAK.3"},
      {{"USERS.SPM.BAK.9"}, "USERS.SPM.BAK.10"},
      {{"users.spm.bak"}, "USERS.SPM.BAK.1"},  // taken in another letter case
      {{"Users.Spm.Bak.4", "USERS.SPM.BAK.OLD", "USERS.SPM.BAK.1x"}, "USERS.SPM.BAK.5"},
      // A name with more digits than ours hold is not one of ours unless all are digits.
      {{"USERS.SPM.BAK.3", "USERS.SPM.BAK.20261231235959.old"}, "USERS.SPM.BAK.4"},
      // A copy a killed run left half made under its temporary name goes.
      {{"USERS.SPM.BAK", "USERS.SPM.BAK.1.partial"}, "USERS.SPM.BAK.1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string original(3000, '\0');
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 7);
    WriteFile(dir / "USERS.SPM", original);
    for (const std::string& name : c.existing) WriteFile(dir / name, "older copy " + name);

    BackupOutcome outcome = MakeBackup(dir / "USERS.SPM");
    ASSERT_TRUE(outcome.error.empty()) << outcome.error;
    EXPECT_EQ(outcome.path, dir / c.expected);
    EXPECT_EQ(ReadFile(outcome.path), original);
    std::vector<std::string> expected{"USERS.SPM", c.expected};
    for (const std::string& name : c.existing) {
      if (name.find(".partial") != std::string::npos) {
        EXPECT_FALSE(PathExists(dir / name)) << name;
        continue;
      }
      EXPECT_EQ(ReadFile(dir / name), "older copy " + name);
      expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(dir.path()), expected);
  }
}

TEST(Backup, CopiesAnEmptyFile) {
  TempDir dir;
  WriteFile(dir / "users.spm", "");
  BackupOutcome outcome = MakeBackup(dir / "users.spm");
  ASSERT_TRUE(outcome.error.empty()) << outcome.error;
  EXPECT_EQ(outcome.path, dir / "users.spm.BAK");
  EXPECT_TRUE(PathExists(outcome.path));
  EXPECT_EQ(ReadFile(outcome.path), "");
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"users.spm", "users.spm.BAK"}));
}

TEST(Backup, FailsWithoutLeavingAFile) {
  TempDir dir;
  BackupOutcome missing = MakeBackup(dir / "USERS.SPM");
  EXPECT_NE(missing.error.find("cannot back up"), std::string::npos) << missing.error;
  EXPECT_TRUE(missing.path.empty());

  MakeDir(dir / "USERS.SPM");
  BackupOutcome directory = MakeBackup(dir / "USERS.SPM");
  EXPECT_NE(directory.error.find("not an ordinary file"), std::string::npos) << directory.error;
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"USERS.SPM"});

  // Where the copy would be made, a directory that is no stale copy to remove.
  TempDir taken;
  WriteFile(taken / "USERS.SPM", "data");
  MakeDir(taken / "USERS.SPM.BAK.partial");
  BackupOutcome blocked = MakeBackup(taken / "USERS.SPM");
  EXPECT_NE(blocked.error.find("cannot create backup"), std::string::npos) << blocked.error;
  EXPECT_TRUE(blocked.path.empty());
  EXPECT_EQ(NamesIn(taken.path()),
            (std::vector<std::string>{"USERS.SPM", "USERS.SPM.BAK.partial"}));
}

}  // namespace
}  // namespace pellum::testing
