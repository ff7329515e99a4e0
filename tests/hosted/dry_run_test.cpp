// The dry-run platform over the real POSIX one: what the run writes is seen
// by the run and by nobody else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/dos_files.h"
#include "hosted/dry_run.h"
#include "platform/posix/posix_platform.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

PosixOptions Headless() {
  PosixOptions options;
  options.keyboardFd = -1;
  options.screenFd = -1;
  return options;
}

class DryRunTest : public ::testing::Test {
 protected:
  DryRunTest() : real(Headless()), dry(real.AsMachine(), dir / "HDR.TMP") {}

  FileHandle Open(const std::string& path, Disposition disposition = Disposition::kOpenExisting,
                  Access access = Access::kReadWrite) {
    FileHandle handle = kNoFile;
    EXPECT_EQ(dry.Open(path.c_str(), access, Sharing::kDenyNone, disposition, &handle), kOk)
        << path;
    return handle;
  }
  std::string Read(FileHandle handle, int64_t position, uint32_t count) {
    std::string bytes(count, '?');
    uint32_t got = 0;
    EXPECT_EQ(dry.ReadAt(handle, position, reinterpret_cast<uint8_t*>(bytes.data()), count, &got),
              kOk);
    bytes.resize(got);
    return bytes;
  }
  void Write(FileHandle handle, int64_t position, const std::string& bytes) {
    EXPECT_EQ(dry.WriteAt(handle, position, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size())),
              kOk);
  }
  int64_t Length(FileHandle handle) {
    int64_t length = -1;
    EXPECT_EQ(dry.Length(handle, &length), kOk);
    return length;
  }
  bool Found(const std::string& pattern) {
    bool found = false;
    EXPECT_EQ(dry.FindFirst(pattern.c_str(), 0, &found), kOk);
    return found;
  }

  TempDir dir;
  PosixPlatform real;
  DryRun dry;
};

TEST_F(DryRunTest, WritesAreReadBackButNeverReachTheFile) {
  WriteFile(dir / "USERS.SPM", "abcdef");
  FileHandle h = Open(dir / "users.spm");
  Write(h, 2, "XY");
  EXPECT_EQ(Read(h, 0, 6), "abXYef");
  EXPECT_EQ(Read(h, 3, 2), "Ye");
  EXPECT_EQ(Length(h), 6);
  EXPECT_EQ(dry.Close(h), kOk);
  // A later open of the same file sees the run's bytes too.
  FileHandle again = Open(dir / "USERS.SPM");
  EXPECT_EQ(Read(again, 0, 6), "abXYef");
  EXPECT_EQ(ReadFile(dir / "USERS.SPM"), "abcdef");
}

TEST_F(DryRunTest, AWritePastTheEndLengthensTheFileAsTheRunSeesIt) {
  WriteFile(dir / "USERS.SPM", "abc");
  FileHandle h = Open(dir / "USERS.SPM");
  Write(h, 6, "Z");
  EXPECT_EQ(Length(h), 7);
  EXPECT_EQ(Read(h, 0, 10), std::string("abc\0\0\0Z", 7));
  EXPECT_EQ(Read(h, 4, 2), std::string("\0\0", 2));
  EXPECT_EQ(Read(h, 7, 4), "");
  // Across a page boundary, and far beyond the end.
  Write(h, 4090, std::string(20, 'P'));
  EXPECT_EQ(Length(h), 4110);
  EXPECT_EQ(Read(h, 4088, 24), std::string(2, '\0') + std::string(20, 'P'));
  EXPECT_EQ(ReadFile(dir / "USERS.SPM"), "abc");
}

TEST_F(DryRunTest, AMissingFileIsCreatedOnlyInMemory) {
  MakeDir(dir / "MWORK");
  FileHandle h = Open(dir / "MWORK/USERS.SPM", Disposition::kCreateIfMissing);
  EXPECT_EQ(Length(h), 0);
  Write(h, 13, "entry");
  EXPECT_EQ(Length(h), 18);
  EXPECT_EQ(dry.Close(h), kOk);
  EXPECT_FALSE(PathExists(dir / "MWORK/USERS.SPM"));
  // The run finds it as an ordinary file and opens it again.
  EXPECT_TRUE(Found(dir / "MWORK/users.spm"));
  EXPECT_TRUE(Found(dir / "MWORK/*.*"));
  EXPECT_FALSE(Found(dir / "*.SPM"));
  FileHandle again = Open(dir / "MWORK/USERS.SPM");
  EXPECT_EQ(Read(again, 13, 5), "entry");
  EXPECT_EQ(dry.Close(again), kOk);

  FileHandle none = kNoFile;
  EXPECT_EQ(dry.Open((dir / "NOWHERE/USERS.DAT").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                     Disposition::kCreateIfMissing, &none),
            ENOENT);
  EXPECT_FALSE(PathExists(dir / "NOWHERE"));
}

TEST_F(DryRunTest, AccessIsEnforcedAsOnTheRealFile) {
  WriteFile(dir / "USERS.SPM", "abc");
  FileHandle readOnly = Open(dir / "USERS.SPM", Disposition::kOpenExisting, Access::kReadOnly);
  uint8_t byte = 'x';
  EXPECT_EQ(dry.WriteAt(readOnly, 0, &byte, 1), kStatusOpenReadOnly);
  FileHandle writeOnly = Open(dir / "USERS.SPM", Disposition::kOpenExisting, Access::kWriteOnly);
  uint32_t got = 0;
  EXPECT_EQ(dry.ReadAt(writeOnly, 0, &byte, 1, &got), kStatusOpenWriteOnly);
  EXPECT_EQ(dry.WriteAt(writeOnly, -1, &byte, 1), EINVAL);
  EXPECT_EQ(ReadFile(dir / "USERS.SPM"), "abc");
}

TEST_F(DryRunTest, TheIndexLivesInAPrivateFileAndTheOldOneStays) {
  std::string index = dir / "HDR.TMP";
  WriteFile(index, "old index");
  EXPECT_TRUE(Found(index));
  FileHandle clash = kNoFile;
  EXPECT_EQ(dry.Open(index.c_str(), Access::kReadWrite, Sharing::kCompatibility,
                     Disposition::kCreateExclusive, &clash),
            EEXIST);
  EXPECT_EQ(dry.Delete(index.c_str()), kOk);
  EXPECT_FALSE(Found(index));
  FileHandle h = Open(index, Disposition::kCreateExclusive);
  Write(h, 0, "new index");
  EXPECT_EQ(Read(h, 0, 9), "new index");
  EXPECT_TRUE(Found(index));
  EXPECT_EQ(dry.Close(h), kOk);

  std::string copy = dry.OwnCopyPath();
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(copy.find(dir.path()), std::string::npos) << "the copy is not beside the old index";
  EXPECT_EQ(ReadFile(copy), "new index");
  EXPECT_EQ(ReadFile(index), "old index");

  // The next pass deletes and creates it again: empty once more.
  EXPECT_EQ(dry.Delete(index.c_str()), kOk);
  FileHandle next = Open(index, Disposition::kCreateExclusive);
  EXPECT_EQ(Length(next), 0);
  EXPECT_EQ(dry.Close(next), kOk);
  dry.RemoveOwnCopy();
  EXPECT_FALSE(PathExists(copy));
  EXPECT_EQ(ReadFile(index), "old index");
}

TEST_F(DryRunTest, RefusesWhatTheRealPlatformRefuses) {
  // Each case on the real platform first: the dry run must answer the same.
  MakeDir(dir / "HDR.TMP");  // a directory where the index would go
  FileHandle h = kNoFile;
  Status realStatus = real.FileSystem().Open((dir / "HDR.TMP").c_str(), Access::kReadWrite,
                                Sharing::kCompatibility, Disposition::kCreateExclusive, &h);
  EXPECT_NE(realStatus, kOk);
  EXPECT_EQ(dry.Open((dir / "HDR.TMP").c_str(), Access::kReadWrite, Sharing::kCompatibility,
                     Disposition::kCreateExclusive, &h),
            realStatus);

  WriteFile(dir / "a.dat", "1");
  WriteFile(dir / "A.DAT", "2");
  realStatus = real.FileSystem().Open((dir / "A.dat").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                         Disposition::kCreateIfMissing, &h);
  EXPECT_EQ(realStatus, kStatusAmbiguousName);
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
