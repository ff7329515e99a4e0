/*
 * Checks the index file HDR.TMP, which holds one entry of 66 bytes for each whole header record,
 * in the same order. The tests follow the order that the index needs: remove the old file, create
 * a new one, build from an open header file, then close it or read entries back. Building can also
 * pass each entry to a sink, which must see the same names as the file holds. Entries are written
 * in batches whose size depends on the memory available, and the bytes must not depend on it.
 */
#include "records/header_index.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/core/bbs_test.h"

namespace pellum::testing {
namespace {

using namespace std::string_literals;

// The 66 bytes an index entry must hold, built independently of the code under test.
std::string ExpectedEntry(int32_t number, std::string_view name, int16_t received) {
  // The layout is the message number in bytes 0 to 3, the name in 4 to 63 padded with spaces, and
  // the received flag in 64 and 65, low byte first.
  std::string entry = Zeros(66);
  PutLe32(entry, 0, static_cast<uint32_t>(number));
  std::string field(name.substr(0, 60));
  field.resize(60, ' ');
  PutBytes(entry, 4, field);
  PutLe16(entry, 64, static_cast<uint16_t>(received));
  return entry;
}

class HeaderIndexTest : public BbsTest {
 protected:
  // Building may leave a batch buffer allocated for reuse, so it is released here, before the base
  // fixture and its machine are torn down.
  ~HeaderIndexTest() override { index_.ReleaseMemory(); }

  // Writes conference 1's header file and opens it.
  void Headers(const std::string& bytes) {
    WriteFile(Mwork("M0001.HDR"), bytes);
    // A failed ASSERT leaves this helper but not the test that called it, so the test goes on and
    // later checks may fail as well.
    ASSERT_EQ(headers_.OpenHeaderFile(1), 1);
  }
  std::string IndexBytes() const { return ReadFile(Work("HDR.TMP")); }

  // The base fixture is constructed before the members, so Root() can already be used here.
  HeaderFile headers_{Root()};
  HeaderIndex index_;
};

struct Recorded {
  int32_t number;
  std::string name;
  int16_t received;
  bool operator==(const Recorded&) const = default;
};

class RecordingSink final : public IndexSink {
 public:
  void Add(int32_t messageNumber, std::string_view name, int16_t received) override {
    // The name is copied because a view is good only as long as the bytes behind it, which the
    // next header may overwrite.
    seen.push_back({messageNumber, std::string(name), received});
  }
  std::vector<Recorded> seen;
};

TEST_F(HeaderIndexTest, OneEntryPerWholeHeaderRecordInOrder) {
  // The flag bytes 0x10 and 0xFF give received 1 and 0xEF gives 0. The third name is 14 bytes plus
  // 47 spaces, which makes 61, and keeps its inner NUL in the index. The 10 bytes at the end are
  // no whole record and add no entry.
  Headers(HeaderRecordWith(7, BbsField("JOHN SMITH"), 0x10) +
          HeaderRecordWith(-2, BbsField("SYSOP"), 0xEF) +
          HeaderRecordWith(9, "SYSOP\0xyz abc\0"s + std::string(47, ' '), 0xFF) + Pattern(10));
  index_.RemoveOld();
  index_.Create();
  index_.BuildHeaderIndex(headers_, headers_.CountHeaders(), 1);
  index_.Close();
  EXPECT_EQ(IndexBytes(), ExpectedEntry(7, "JOHN SMITH", 1) + ExpectedEntry(-2, "SYSOP", 0) +
                              ExpectedEntry(9, "SYSOP\0xyz abc"s, 1));
}

TEST_F(HeaderIndexTest, NoHeadersLeaveTheIndexEmpty) {
  // A file of no bytes and one of 1000 both hold no whole record; the index must still exist
  // afterwards, with length 0.
  for (size_t length : {0u, 1000u}) {
    Headers(Pattern(length));
    index_.RemoveOld();
    index_.Create();
    int32_t count = headers_.CountHeaders();
    EXPECT_EQ(count, 0);
    index_.BuildHeaderIndex(headers_, count, 1);
    index_.Close();
    // The header file is closed so that the next pass can write and open it anew.
    headers_.CloseHeaderFile();
    ASSERT_TRUE(PathExists(Work("HDR.TMP")));
    EXPECT_EQ(IndexBytes(), "") << length;
  }
}

TEST_F(HeaderIndexTest, EntriesAcrossWriteBatchesAreTheSameBytes) {
  // Around the small batch size: one short of it, exactly it, and over two of
  // them; with memory for one large batch and without any.
  for (bool memory : {true, false}) {
    for (int32_t count : {63, 64, 65, 130}) {
      std::string headers;
      std::string expected;
      for (int32_t i = 1; i <= count; ++i) {
        std::string name = "USER " + std::to_string(i);
        headers += HeaderRecordWith(1000 + i, BbsField(name), i % 3 == 0 ? 0x10 : 0);
        expected += ExpectedEntry(1000 + i, name, i % 3 == 0 ? 1 : 0);
      }
      Headers(headers);
      // Far memory is cut off in both runs, so near memory alone decides between one large batch
      // and the small ones.
      machine_.LimitNearMemory(memory ? MemoryPlatform::kLargestBlock : 0);
      machine_.LimitFarMemory(0);
      const uint64_t writesBefore = machine_.Calls(MemoryPlatform::Call::kWrite);
      // A new index for each pass starts without a buffer, so memory obtained under one limit
      // cannot serve a pass under the other.
      HeaderIndex index;
      index.RemoveOld();
      index.Create();
      index.BuildHeaderIndex(headers_, headers_.CountHeaders(), 1);
      index.Close();
      index.ReleaseMemory();
      const uint64_t writes = machine_.Calls(MemoryPlatform::Call::kWrite) - writesBefore;
      headers_.CloseHeaderFile();
      EXPECT_EQ(IndexBytes(), expected) << count << " headers, memory " << memory;
      // Small batches hold 64 entries and the division rounds up: 63 and 64 headers take one
      // write, 65 take two and 130 take three. With memory, all of these counts fit in one write.
      EXPECT_EQ(writes, memory ? 1u : static_cast<uint64_t>((count + 63) / 64))
          << count << " headers, memory " << memory;
    }
  }
}

TEST_F(HeaderIndexTest, SinkSeesEveryEntryWithItsFieldLessTheTrailingSpaces) {
  std::string sixty(60, 'N');
  // The cases include a name that fills all 60 bytes, one with an inner NUL, an empty one and one
  // with a leading space, which must be kept.
  Headers(HeaderRecordWith(1, BbsField("AL"), 0) + HeaderRecordWith(2, sixty + '\0', 0x10) +
          HeaderRecordWith(3, BbsField("AB\0CD EF"s), 0) +
          HeaderRecordWith(4, std::string(61, ' '), 0x10) +
          HeaderRecordWith(5, BbsField(" AB"), 0));
  index_.RemoveOld();
  index_.Create();
  RecordingSink sink;
  index_.BuildHeaderIndex(headers_, 5, 1, &sink);
  index_.Close();
  std::vector<Recorded> expected = {
      {1, "AL", 0}, {2, sixty, 1}, {3, "AB\0CD EF"s, 0}, {4, "", 1}, {5, " AB", 0}};
  EXPECT_EQ(sink.seen, expected);
  // What the literal scan compares: each entry's field less its trailing spaces.
  const std::string index = IndexBytes();
  ASSERT_EQ(index.size(), expected.size() * 66);
  for (size_t i = 0; i < expected.size(); ++i) {
    std::string field = index.substr(i * 66 + 4, 60);
    // For a field of spaces alone, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
    // whole field is erased.
    field.erase(field.find_last_not_of(' ') + 1);
    EXPECT_EQ(field, expected[i].name) << i;
  }
}

TEST_F(HeaderIndexTest, ReadEntryGivesTheStoredFields) {
  Headers(HeaderRecordWith(11, BbsField("JOHN SMITH"), 0) +
          HeaderRecordWith(INT32_MIN, BbsField(std::string(60, 'Q')), 0x10) +
          HeaderRecordWith(13, std::string(61, ' '), 0x10) +
          HeaderRecordWith(14, "AB\0CD EF\0"s + std::string(52, ' '), 0));
  index_.RemoveOld();
  index_.Create();
  index_.BuildHeaderIndex(headers_, 4, 1);
  // The entries are read out of order, so each must be found by its number. Entry 2 fills the
  // whole name field and carries the lowest possible message number.
  struct Case {
    int32_t i;
    int32_t number;
    std::string name;
    int16_t received;
  } cases[] = {{3, 13, "", 1},
               {1, 11, "JOHN SMITH", 0},
               {2, INT32_MIN, std::string(60, 'Q'), 1},
               {4, 14, "AB\0CD EF"s, 0}};
  for (const Case& c : cases) {
    // The index has not been closed since it was built: entries are read through the file that
    // Create opened.
    index_.ReadIndexEntry(c.i);
    EXPECT_EQ(index_.IndexMessageNumber(), c.number) << c.i;
    EXPECT_EQ(index_.IndexToName(), c.name) << c.i;
    EXPECT_EQ(index_.IndexReceived(), c.received) << c.i;
  }
  // Entry 4 was the last one read, so its number 14 must still be there.
  index_.ReadIndexEntry(0);  // below one: the entry stays
  EXPECT_EQ(index_.IndexMessageNumber(), 14);
  index_.ReadIndexEntry(5);  // past the end: zeros
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(index_.IndexEntry()), 66), Zeros(66));
}

TEST_F(HeaderIndexTest, AnOldIndexIsReplacedNotAppendedTo) {
  // The old file is 500 bytes and the new one 66, so writing over it without removing it would
  // leave a visible tail.
  WriteFile(Work("HDR.TMP"), Pattern(500));
  Headers(HeaderRecordWith(5, BbsField("SYSOP"), 0));
  index_.RemoveOld();
  EXPECT_FALSE(PathExists(Work("HDR.TMP")));
  index_.Create();
  index_.BuildHeaderIndex(headers_, 1, 1);
  index_.Close();
  EXPECT_EQ(IndexBytes(), ExpectedEntry(5, "SYSOP", 0));
  EXPECT_EQ(machine_.deleted, std::vector<std::string>{"C:\\WORK\\HDR.TMP"});
  EXPECT_EQ(machine_.created, std::vector<std::string>{"C:\\WORK\\HDR.TMP"});
}

TEST_F(HeaderIndexTest, RemoveOldWithoutAnIndexDoesNothing) {
  index_.RemoveOld();
  EXPECT_FALSE(PathExists(Work("HDR.TMP")));
  EXPECT_TRUE(machine_.deleted.empty());
}

TEST_F(HeaderIndexTest, ADirectoryInTheWayIsNotDeletedAndCreateEndsTheRun) {
  MakeDir(Work("HDR.TMP"));
  index_.RemoveOld();
  EXPECT_TRUE(machine_.HasDirectory(Work("HDR.TMP")));
  EXPECT_TRUE(machine_.deleted.empty());
  // RemoveOld passes over a directory, so the name is still taken and the run ends when the file
  // is created.
  EXPECT_EXIT(index_.Create(), ::testing::ExitedWithCode(3), "HDR\\.TMP");
}

TEST_F(HeaderIndexTest, CreateOverAnExistingFileEndsTheRun) {
  WriteFile(Work("HDR.TMP"), "old");
  EXPECT_EXIT(index_.Create(), ::testing::ExitedWithCode(3), "HDR\\.TMP");
  // The old contents must survive, so creating may not truncate a file that is already there.
  EXPECT_EQ(IndexBytes(), "old");
}

// The old index is looked for as an ordinary file: a hidden or system one is
// not found and stays in the way of the new one; a read-only one is found but
// refuses to go.
TEST_F(HeaderIndexTest, AnOldIndexTheSearchDoesNotFindOrThatCannotGoEndsTheRun) {
  struct Case {
    uint8_t attributes;
    const char* message;
  } cases[] = {
      {kAttrHidden, "cannot create C:\\\\WORK\\\\HDR\\.TMP: file exists"},
      {kAttrSystem, "cannot create C:\\\\WORK\\\\HDR\\.TMP: file exists"},
      {kAttrReadOnly, "cannot delete C:\\\\WORK\\\\HDR\\.TMP: access denied"},
  };
  for (const Case& c : cases) {
    WriteFile(Work("HDR.TMP"), "old");
    machine_.SetAttributes(Work("HDR.TMP"), c.attributes);
    // Both calls stand in one statement because the one that ends the run differs: with a hidden
    // or system file RemoveOld returns and Create fails, with a read-only file RemoveOld itself
    // fails.
    EXPECT_EXIT(
        {
          index_.RemoveOld();
          index_.Create();
        },
        ::testing::ExitedWithCode(3), c.message)
        << int{c.attributes};
  }
}

TEST_F(HeaderIndexTest, BuildingWithoutACreatedIndexEndsTheRun) {
  Headers(HeaderRecordWith(5, BbsField("SYSOP"), 0));
  // The header file is open here, so the message must name the index as the file that is not.
  EXPECT_EXIT(index_.BuildHeaderIndex(headers_, 1, 1), ::testing::ExitedWithCode(3),
              "HDR\\.TMP.*not open");
}

TEST_F(HeaderIndexTest, HeaderFilesBeyondSignedSixteenBitsAreIndexedWhole) {
  std::string path = Mwork("M0001.HDR");
  WriteFile(path, "");
  // The first 32768 records are zeros, and each must still give an entry: number 0, a name of 60
  // spaces and received 0.
  Resize(path, 32768u * 1024);
  machine_.PatchFile(path, 32768u * 1024, HeaderRecordWith(40000, BbsField("FAR AWAY"), 0x10));
  ASSERT_EQ(headers_.OpenHeaderFile(1), 1);
  index_.RemoveOld();
  index_.Create();
  index_.BuildHeaderIndex(headers_, headers_.CountHeaders(), 1);
  index_.Close();
  // Written in more than two large batches: every entry is where it belongs.
  std::string expected;
  for (int i = 0; i < 32768; ++i) expected += ExpectedEntry(0, "", 0);
  expected += ExpectedEntry(40000, "FAR AWAY", 1);
  // A plain comparison in EXPECT_TRUE keeps a failure from printing both strings, which are 32769
  // * 66 = 2162754 bytes each.
  EXPECT_TRUE(IndexBytes() == expected);
}

}  // namespace
}  // namespace pellum::testing
