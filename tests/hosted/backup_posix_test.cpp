// The backup of USERS.SPM with POSIX's permission bits: the copy keeps the
// original's mode, and a directory without write permission gets no copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hosted/backup.h"
#include "support/fs_helpers.h"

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
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir dir;
  MakeDir(dir / "locked");
  WriteFile(dir / "locked/USERS.SPM", "data");
  chmod((dir / "locked").c_str(), 0555);
  BackupOutcome locked = MakeBackup(dir / "locked/USERS.SPM");
  EXPECT_NE(locked.error.find("cannot create backup"), std::string::npos) << locked.error;
  EXPECT_EQ(NamesIn(dir / "locked"), std::vector<std::string>{"USERS.SPM"});
}

}  // namespace
}  // namespace pellum::testing
