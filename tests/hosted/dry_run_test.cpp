// The dry run over the host's own platform: what the run writes is seen by
// the run and by nobody else, and what the real platform refuses the dry run
// refuses alike. Letter cases and permissions, which are POSIX's, are in
// dry_run_posix_test.cpp.
#include "hosted/dry_run.h"

#include <gtest/gtest.h>

#include <string>

#include "hosted/dry_run_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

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
  EXPECT_NE(dry.Open((dir / "NOWHERE/USERS.DAT").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                     Disposition::kCreateIfMissing, &none),
            kOk);
  EXPECT_FALSE(PathExists(dir / "NOWHERE"));
}

TEST_F(DryRunTest, AccessIsEnforcedAsOnTheRealFile) {
  WriteFile(dir / "USERS.SPM", "abc");
  struct Case {
    const char* what;
    Access access;
    bool write;
    int64_t position;
  } cases[] = {
      {"a write through a read-only handle", Access::kReadOnly, true, 0},
      {"a read through a write-only handle", Access::kWriteOnly, false, 0},
      {"a write at a negative position", Access::kWriteOnly, true, -1},
      {"a read at a negative position", Access::kReadOnly, false, -1},
  };
  for (const Case& c : cases) {
    // Each on the real platform first: the dry run must answer the same.
    Status answers[2] = {kOk, kOk};
    FileService* services[2] = {&real.Files(), &dry};
    for (int i = 0; i < 2; ++i) {
      FileHandle h = kNoFile;
      ASSERT_EQ(services[i]->Open((dir / "USERS.SPM").c_str(), c.access, Sharing::kDenyNone,
                                  Disposition::kOpenExisting, &h),
                kOk)
          << c.what;
      uint8_t byte = 'x';
      uint32_t got = 0;
      answers[i] = c.write ? services[i]->WriteAt(h, c.position, &byte, 1)
                           : services[i]->ReadAt(h, c.position, &byte, 1, &got);
      EXPECT_EQ(services[i]->Close(h), kOk);
    }
    EXPECT_NE(answers[0], kOk) << c.what;
    EXPECT_EQ(answers[1], answers[0]) << c.what;
  }
  EXPECT_EQ(ReadFile(dir / "USERS.SPM"), "abc");
}

TEST_F(DryRunTest, TheIndexLivesInAPrivateFileAndTheOldOneStays) {
  std::string index = dir / "HDR.TMP";
  WriteFile(index, "old index");
  EXPECT_TRUE(Found(index));
  FileHandle clash = kNoFile;
  // Refused as the real platform refuses it.
  Status realStatus = real.Files().Open(index.c_str(), Access::kReadWrite, Sharing::kCompatibility,
                                        Disposition::kCreateExclusive, &clash);
  EXPECT_NE(realStatus, kOk);
  EXPECT_EQ(dry.Open(index.c_str(), Access::kReadWrite, Sharing::kCompatibility,
                     Disposition::kCreateExclusive, &clash),
            realStatus);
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
  Status realStatus = real.Files().Open((dir / "HDR.TMP").c_str(), Access::kReadWrite,
                                        Sharing::kCompatibility, Disposition::kCreateExclusive, &h);
  EXPECT_NE(realStatus, kOk);
  EXPECT_EQ(dry.Open((dir / "HDR.TMP").c_str(), Access::kReadWrite, Sharing::kCompatibility,
                     Disposition::kCreateExclusive, &h),
            realStatus);

  // A file in a directory that does not exist is not created, by either.
  realStatus = real.Files().Open((dir / "NOWHERE/USERS.DAT").c_str(), Access::kReadWrite,
                                 Sharing::kDenyNone, Disposition::kCreateIfMissing, &h);
  EXPECT_NE(realStatus, kOk);
  EXPECT_EQ(dry.Open((dir / "NOWHERE/USERS.DAT").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                     Disposition::kCreateIfMissing, &h),
            realStatus);
}

}  // namespace
}  // namespace pellum::testing
