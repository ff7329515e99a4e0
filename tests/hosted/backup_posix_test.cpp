// The backup of USERS.SPM with POSIX's permission bits: the copy keeps the
// original's mode, and a directory without write permission gets no copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hosted/backup.h"
#include "support/fs_helpers.h"
#include "support/without_root.h"

namespace pellum::testing {
namespace {

TEST(Backup, KeepsTheModeOfTheOriginal) {
  TempDir dir;
  WriteFile(dir / "users.spm", "");
  chmod((dir / "users.spm").c_str(), 0640);
  BackupOutcome outcome = MakeBackup(dir / "users.spm");
  ASSERT_TRUE(outcome.error.empty()) << outcome.error;
  EXPECT_EQ(outcome.path, dir / "users.spm.BAK");
  struct stat st {};
  ASSERT_EQ(stat(outcome.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_size, 0);
}

TEST(Backup, FailsInADirectoryWithoutWritePermission) {
  TempDir dir;
  MakeDir(dir / "locked");
  WriteFile(dir / "locked/USERS.SPM", "data");
  const std::string locked = dir / "locked";
  Unprivileged ran = WithoutRoot(dir.path(), [&] {
    chmod(locked.c_str(), 0555);
    BackupOutcome outcome = MakeBackup(locked + "/USERS.SPM");
    EXPECT_NE(outcome.error.find("cannot create backup"), std::string::npos) << outcome.error;
    EXPECT_EQ(NamesIn(locked), std::vector<std::string>{"USERS.SPM"});
  });
  if (ran == Unprivileged::kCannotRun) GTEST_SKIP() << "root could not give its rights up";
}

}  // namespace
}  // namespace pellum::testing
