// The dry run over the POSIX platform where POSIX differs: names that differ
// only in letter case, and a directory without write permission.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "hosted/dry_run_fixture.h"
#include "platform/posix/posix_files.h"
#include "support/fs_helpers.h"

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

  if (geteuid() == 0) return;  // root writes into read-only directories
  MakeDir(dir / "locked");
  chmod((dir / "locked").c_str(), 0555);
  EXPECT_EQ(dry.Open((dir / "locked/NEW.DAT").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                     Disposition::kCreateIfMissing, &h),
            EACCES);
}

}  // namespace
}  // namespace pellum::testing
