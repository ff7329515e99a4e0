/*
 * Checks how conference records of 1024 bytes are counted and loaded from MCONF.DAT, using the
 * in-memory machine that the fixture supplies. Counting needs an explicit open and close around
 * it, while a load opens the file and lets it go by itself. The loaded record stays in the
 * ConferenceFile object, where the getters read it. Failures that cannot be recovered end the run
 * with exit code 3 and a message, so they are tested as exits.
 */
#include "records/conference_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/core/bbs_test.h"

namespace pellum::testing {
namespace {

using ConferenceFileTest = BbsTest;

// Copies the record out, so that a later load into the same object cannot change what a test
// compares with.
std::string RecordBytes(const ConferenceFile& file) {
  return std::string(reinterpret_cast<const char*>(file.Record()), ConferenceFile::kRecordLength);
}

// The count is the length divided by 1024, rounded down: 2500 bytes hold two whole records and 452
// bytes that are not counted.
TEST_F(ConferenceFileTest, CountDropsTrailingPartialRecord) {
  struct Case {
    size_t length;
    int32_t count;
  } cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {1536, 1}, {2500, 2}, {3072, 3}, {3073, 3}};
  for (const Case& c : cases) {
    WriteFile(Mwork("MCONF.DAT"), Pattern(c.length));
    ConferenceFile file(Root());
    file.OpenConferenceFile();
    EXPECT_EQ(file.CountConferences(), c.count) << c.length << " bytes";
    file.CloseConferenceFile();
  }
}

// Opening creates the file here, unlike a header file, whose absence is an ordinary result.
TEST_F(ConferenceFileTest, MissingFileInExistingMworkIsCreatedEmpty) {
  ConferenceFile file(Root());
  file.OpenConferenceFile();
  EXPECT_EQ(file.CountConferences(), 0);
  file.CloseConferenceFile();
  ASSERT_TRUE(PathExists(Mwork("MCONF.DAT")));
  EXPECT_EQ(ReadFile(Mwork("MCONF.DAT")).size(), 0u);
  EXPECT_EQ(machine_.created, std::vector<std::string>{"C:\\BBS\\MWORK\\MCONF.DAT"});
}

TEST_F(ConferenceFileTest, LoadReadsRecordAtItsOffset) {
  std::string bytes =
      ConferenceRecordWith(10) + ConferenceRecordWith(20) + ConferenceRecordWith(30);
  WriteFile(Mwork("MCONF.DAT"), bytes);
  ConferenceFile file(Root());
  // Loading out of order shows that the offset comes from the number and not from where the last
  // read ended: record 2 starts at byte 1024, record 1 at 0.
  for (int16_t n : std::initializer_list<int16_t>{2, 1, 3}) {
    file.LoadConference(n);
    EXPECT_EQ(file.GetHighMessage(), 10 * n);
    EXPECT_EQ(RecordBytes(file), bytes.substr((n - 1) * 1024u, 1024));
  }
  EXPECT_EQ(machine_.OpenFiles(), 0) << "each load lets its handle go";
}

TEST_F(ConferenceFileTest, LoadPastEndZeroFillsTheMissingBytes) {
  std::string bytes = Pattern(2500);
  WriteFile(Mwork("MCONF.DAT"), bytes);
  ConferenceFile file(Root());
  file.LoadConference(3);
  // Record 3 starts at byte 2048, so 2500 - 2048 = 452 bytes come from the file and the other 572
  // must be zeros, not remains of an earlier record.
  EXPECT_EQ(RecordBytes(file), bytes.substr(2048) + Zeros(572));
  EXPECT_EQ(ReadFile(Mwork("MCONF.DAT")), bytes) << "loading must not change the file";
  EXPECT_TRUE(machine_.written.empty()) << "nor write to it";

  file.LoadConference(5);  // wholly past the end
  EXPECT_EQ(RecordBytes(file), Zeros(1024));
  EXPECT_EQ(file.GetHighMessage(), 0);
}

TEST_F(ConferenceFileTest, LoadBelowOneTouchesNeitherRecordNorFile) {
  WriteFile(Mwork("MCONF.DAT"), ConferenceRecordWith(77));
  ConferenceFile file(Root());
  file.LoadConference(1);
  // Record 1 is loaded first so that the object holds something other than zeros, and a wrongly
  // cleared record would show.
  std::string before = RecordBytes(file);
  // With the file gone, an open would create it again.
  Remove(Mwork("MCONF.DAT"));
  for (int16_t n : std::initializer_list<int16_t>{0, -1, -32768}) {
    file.LoadConference(n);
    EXPECT_EQ(RecordBytes(file), before) << n;
  }
  EXPECT_FALSE(PathExists(Mwork("MCONF.DAT")));
}

TEST_F(ConferenceFileTest, AnOpenFailingOnceIsRetriedAndOneFailingEveryTimeIsNamed) {
  WriteFile(Mwork("MCONF.DAT"), ConferenceRecordWith(10));
  // Without the persistent flag the failure hits one open, so the next attempt succeeds and the
  // open calls add up to two.
  machine_.Inject({.call = MemoryPlatform::Call::kOpen,
                   .name = Mwork("MCONF.DAT"),
                   .error = kDosSharingViolation});
  ConferenceFile file(Root());
  file.OpenConferenceFile();  // write-only, the second attempt
  EXPECT_EQ(file.CountConferences(), 1);
  file.CloseConferenceFile();
  EXPECT_EQ(machine_.Calls(MemoryPlatform::Call::kOpen), 2u);

  machine_.ClearFailures();
  machine_.Inject({.call = MemoryPlatform::Call::kOpen,
                   .name = Mwork("MCONF.DAT"),
                   .error = kDosSharingViolation,
                   .persistent = true});
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test itself.
  EXPECT_EXIT(file.OpenConferenceFile(), ::testing::ExitedWithCode(3),
              "pellum: cannot open C:\\\\BBS\\\\MWORK\\\\MCONF\\.DAT: sharing violation");
}

TEST_F(ConferenceFileTest, HighMessageIsSignedLittleEndianAtOffset47) {
  struct Case {
    uint32_t stored;
    int32_t read;
  } cases[] = {{0xFFFFFFFFu, -1},
               {0x80000000u, INT32_MIN},
               {0x7FFFFFFFu, INT32_MAX},
               {0x04030201u, 0x04030201},
               {0, 0}};
  for (const Case& c : cases) {
    // The pattern fills the bytes around the number, so a read at a wrong offset or of a wrong
    // width would not give the stored value.
    std::string record = Pattern(1024);
    PutLe32(record, 47, c.stored);
    WriteFile(Mwork("MCONF.DAT"), record);
    ConferenceFile file(Root());
    file.LoadConference(1);
    EXPECT_EQ(file.GetHighMessage(), c.read) << std::hex << c.stored;
  }
}

TEST_F(ConferenceFileTest, PathIsFormedUnderTheRoot) {
  ConferenceFile file(Root());
  EXPECT_EQ(std::string(file.Path()), Root() + "\\MWORK\\MCONF.DAT");
}

TEST_F(ConferenceFileTest, MissingMworkEndsTheRunNamingTheFile) {
  Remove(Mwork());
  ConferenceFile file(Root());
  // Each exit happens in its own child process, so the second check also starts with an object
  // that was never opened.
  EXPECT_EXIT(file.OpenConferenceFile(), ::testing::ExitedWithCode(3), "MCONF\\.DAT");
  EXPECT_EXIT(file.LoadConference(1), ::testing::ExitedWithCode(3), "MCONF\\.DAT");
}

TEST_F(ConferenceFileTest, CountWithoutOpenEndsTheRun) {
  ConferenceFile file(Root());
  EXPECT_EXIT(file.CountConferences(), ::testing::ExitedWithCode(3), "MCONF\\.DAT.*not open");
}

TEST_F(ConferenceFileTest, RootTooLongForTheNameEndsTheRun) {
  // This root has kMaxPath - 6 characters; MWORK, a backslash and MCONF.DAT add at least 15 more,
  // which is past the limit.
  std::string root = "/" + std::string(kMaxPath - 8, 'a') + "/";
  EXPECT_EXIT(ConferenceFile file(root), ::testing::ExitedWithCode(3),
              "path too long: .*MCONF\\.DAT");
}

}  // namespace
}  // namespace pellum::testing
