// The dry run over the POSIX platform where POSIX differs: names that differ
// only in letter case, and a directory without write permission.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "hosted/dry_run_fixture.h"
#include "platform/posix/posix_files.h"
#include "support/fs_helpers.h"
#include "support/without_root.h"

namespace pellum::testing {
namespace {

TEST_F(DryRunTest, RefusesWhatThePosixPlatformRefuses) {
  // Each case on the real platform first: the dry run must answer the same.
  FileHandle h = kNoFile;
  WriteFile(dir / "a.dat", "1");
  WriteFile(dir / "A.DAT", "2");
  Status realStatus = real.Files().Open((dir / "A.dat").c_str(), Access::kReadWrite,
                                        Sharing::kDenyNone, Disposition::kCreateIfMissing, &h);
  EXPECT_EQ(realStatus, posix::kStatusAmbiguousName);
  EXPECT_EQ(dry.Open((dir / "A.dat").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                     Disposition::kCreateIfMissing, &h),
            realStatus);
  EXPECT_FALSE(PathExists(dir / "A.dat"));

  MakeDir(dir / "locked");
  Unprivileged ran = WithoutRoot(dir.path(), [&] {
    chmod((dir / "locked").c_str(), 0555);
    FileHandle locked = kNoFile;
    EXPECT_EQ(real.Files().Open((dir / "locked/NEW.DAT").c_str(), Access::kReadWrite,
                                Sharing::kDenyNone, Disposition::kCreateIfMissing, &locked),
              EACCES);
    EXPECT_EQ(dry.Open((dir / "locked/NEW.DAT").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                       Disposition::kCreateIfMissing, &locked),
              EACCES);
  });
  if (ran == Unprivileged::kCannotRun) GTEST_SKIP() << "root could not give its rights up";
}

}  // namespace
}  // namespace pellum::testing
