/*
 * Checks how a conference's header file is opened, counted and read in records of 1024 bytes, and
 * how the name and received flag are taken from a record. A header file must be opened before it
 * is counted or read, and a missing one makes the open return 0 instead of ending the run. Reads
 * fill a record held in the HeaderFile object, and GetToName cleans the name field inside that
 * record, so tests look at the raw bytes as well as the results. The file itself must stay
 * unchanged throughout.
 */
#include "records/header_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/core/bbs_test.h"

namespace pellum::testing {
namespace {

using HeaderFileTest = BbsTest;

// Returns the 61 raw bytes at offset 61, padding included, which shows how GetToName rewrote the
// field and not just what it returned.
std::string ToNameField(const HeaderFile& file) {
  return std::string(reinterpret_cast<const char*>(file.Record()) + 61, 61);
}

TEST_F(HeaderFileTest, OpenReturnsZeroWithoutANameEvenWhenSuchAFileExists) {
  // Names that a careless formatter would produce for the numbers outside the range.
  WriteFile(Mwork("M10000.HDR"), Pattern(1024));
  // These names match the numbers 0 and -3 in the loop below, so a missing range check would find
  // a file and return 1.
  WriteFile(Mwork("M0000.HDR"), Pattern(1024));
  WriteFile(Mwork("M-003.HDR"), Pattern(1024));
  HeaderFile file(Root());
  for (int16_t n : std::initializer_list<int16_t>{0, -3, 10000, 32767}) {
    EXPECT_EQ(file.OpenHeaderFile(n), 0) << n;
    EXPECT_FALSE(file.IsOpen());
  }
}

// A read that created missing files would leave an empty header file for a conference that has
// none.
TEST_F(HeaderFileTest, OpenOfAMissingFileReturnsZeroAndCreatesNothing) {
  HeaderFile file(Root());
  EXPECT_EQ(file.OpenHeaderFile(2), 0);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(PathExists(Mwork("M0002.HDR")));
  EXPECT_TRUE(machine_.created.empty());

  Remove(Mwork());  // no MWORK at all: still no error
  EXPECT_EQ(file.OpenHeaderFile(2), 0);
}

TEST_F(HeaderFileTest, OpenOfAnExistingFileReturnsOne) {
  WriteFile(Mwork("M0042.HDR"), HeaderRecordWith(5, BbsField("SYSOP"), 0));
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(42), 1);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.CountHeaders(), 1);
  file.CloseHeaderFile();
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(HeaderFileTest, CountDropsTrailingPartialRecord) {
  struct Case {
    // The last case is 3082 bytes: three whole records take 3072, and the 10 bytes left over do
    // not count.
    size_t length;
    int32_t count;
  } cases[] = {{0, 0}, {1000, 0}, {1024, 1}, {3 * 1024 + 10, 3}};
  for (const Case& c : cases) {
    WriteFile(Mwork("M0001.HDR"), Pattern(c.length));
    HeaderFile file(Root());
    ASSERT_EQ(file.OpenHeaderFile(1), 1);
    EXPECT_EQ(file.CountHeaders(), c.count) << c.length << " bytes";
    file.CloseHeaderFile();
  }
}

TEST_F(HeaderFileTest, ReadHeaderReadsRecordAtItsOffsetAndZeroFillsPastTheEnd) {
  std::string bytes = HeaderRecordWith(101, BbsField("A"), 0) +
                      HeaderRecordWith(102, BbsField("B"), 0x10) + Pattern(10);
  WriteFile(Mwork("M0001.HDR"), bytes);
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(1), 1);
  file.ReadHeader(2);
  EXPECT_EQ(file.GetMessageNumber(), 102);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Record()), 1024),
            bytes.substr(1024, 1024));
  // Record 3 starts at byte 2048, where 10 bytes remain, so 1024 - 10 = 1014 bytes must be filled
  // with zeros.
  file.ReadHeader(3);  // the 10 trailing bytes, then zeros
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Record()), 1024),
            Pattern(10) + Zeros(1014));
}

TEST_F(HeaderFileTest, ReadUsedFieldsReadsOnlyNameToFlagsAndZeroFillsPastTheEnd) {
  // Record 2 ends 200 bytes into its flags-to-name span: the rest reads as zero.
  std::string first = Pattern(1024, 7);
  // Record 2 stops after 261 of its bytes. The partial read covers bytes 61 to 319, which is 259
  // bytes: 200 come from the file and the last 59 must be zeros.
  std::string bytes = HeaderRecordWith(101, BbsField("A"), 0) + first.substr(0, 61 + 200);
  WriteFile(Mwork("M0001.HDR"), bytes);
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(1), 1);
  // A full read of record 1 first gives the bytes outside the span known contents, so the checks
  // below can tell that the partial read left them alone.
  file.ReadHeader(1);
  std::string before(reinterpret_cast<const char*>(file.Record()), 1024);
  file.ReadUsedFields(2);
  std::string after(reinterpret_cast<const char*>(file.Record()), 1024);
  EXPECT_EQ(after.substr(0, 61), before.substr(0, 61));
  EXPECT_EQ(after.substr(61, 200), first.substr(61, 200));
  EXPECT_EQ(after.substr(261, 59), Zeros(59));
  EXPECT_EQ(after.substr(320), before.substr(320));

  // The partial read must cover all that the index needs: the message number, the name and the
  // received flag.
  file.ReadUsedFields(1);
  EXPECT_EQ(file.GetMessageNumber(), 101);
  EXPECT_EQ(file.GetToName(), "A");
  EXPECT_EQ(file.GetReceived(), 0);
  file.ReadUsedFields(3);  // wholly past the end
  EXPECT_EQ(file.GetMessageNumber(), 0);
  EXPECT_EQ(file.GetToName(), "");
  // This is taken after GetToName has rewritten the field, so a read of record 0 that did anything
  // would change it.
  std::string cleaned = ToNameField(file);
  file.ReadUsedFields(0);  // below one: nothing
  EXPECT_EQ(ToNameField(file), cleaned);
}

TEST_F(HeaderFileTest, ReadHeaderBelowOneLeavesTheRecord) {
  WriteFile(Mwork("M0001.HDR"), HeaderRecordWith(101, BbsField("A"), 0));
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(1), 1);
  file.ReadHeader(1);
  // INT32_MIN is the hard case: subtracting 1 to get an offset would overflow, so the number has
  // to be refused before that.
  for (int32_t i : {0, -1, INT32_MIN}) {
    file.ReadHeader(i);
    EXPECT_EQ(file.GetMessageNumber(), 101) << i;
  }
}

TEST_F(HeaderFileTest, RecordsBeyondSignedSixteenBitsAreAddressable) {
  std::string path = Mwork("M0001.HDR");
  WriteFile(path, "");
  // The file grows to 32768 records and one more is written behind them, at byte 33554432. Both
  // the count, 32769, and the record number are then above 32767, the largest signed 16-bit value.
  Resize(path, 32768u * 1024);
  machine_.PatchFile(path, 32768u * 1024, HeaderRecordWith(40000, BbsField("FAR AWAY"), 0x10));
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(1), 1);
  EXPECT_EQ(file.CountHeaders(), 32769);
  file.ReadHeader(32769);
  EXPECT_EQ(file.GetMessageNumber(), 40000);
  EXPECT_EQ(file.GetToName(), "FAR AWAY");
}

// The cut comes right after the first NUL found from the first space onward, or from the start if
// there is no space. Without such a NUL it comes after the first space, and with neither the name
// is empty. Everything behind the cut becomes spaces, and the result is the kept part less its
// trailing spaces and NULs.
TEST_F(HeaderFileTest, GetToNameCutsAtTheFirstNulAfterTheFirstSpace) {
  using namespace std::string_literals;
  std::string sixtyLetters(60, 'Q');
  std::string noNul = "JOHN SMITH" + std::string(51, 'X');  // 61 bytes, a space, no NUL
  // The first space is at index 9, behind the NUL at index 5, so the search passes that NUL and
  // stops at the one at index 13. The kept part is 14 bytes and the name 13. The s suffix keeps
  // the inner NULs, where a plain literal would end at the first.
  std::string runOn = "SYSOP\0xyz abc\0"s;
  runOn.resize(61, ' ');
  struct Case {
    const char* what;
    std::string field;  // the 61 stored bytes
    std::string name;   // the result
    std::string kept;   // t: the bytes the rewritten field keeps before its spaces
  } cases[] = {
      {"name, NUL, spaces", BbsField("JOHN SMITH"), "JOHN SMITH", "JOHN SMITH\0"s},
      {"one word: cut after the first space", BbsField("SYSOP"), "SYSOP", "SYSOP\0 "s},
      {"one word, NUL, NULs", "SYSOP" + Zeros(56), "SYSOP", "SYSOP\0"s},
      {"60 letters and the NUL", sixtyLetters + '\0', sixtyLetters, sixtyLetters + '\0'},
      {"a space but no NUL", noNul, "JOHN", "JOHN "},
      {"neither space nor NUL", std::string(61, 'Z'), "", ""},
      {"all spaces", std::string(61, ' '), "", " "},
      {"a space after the NUL runs on", runOn, "SYSOP\0xyz abc"s, "SYSOP\0xyz abc\0"s},
      {"leading space", BbsField(" AB"), " AB", " AB\0"s},
      {"inner NUL before the first space", BbsField("AB\0CD EF"s), "AB\0CD EF"s, "AB\0CD EF\0"s},
  };
  WriteFile(Mwork("M0001.HDR"), "");
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(1), 1);
  std::string stored;
  for (const Case& c : cases) {
    ASSERT_EQ(c.field.size(), 61u) << c.what;
    stored = HeaderRecordWith(1, c.field, 0);
    WriteFile(Mwork("M0001.HDR"), stored);
    // The record has to be read again for each case, because GetToName rewrote the copy in memory.
    file.ReadHeader(1);
    EXPECT_EQ(file.GetToName(), c.name) << c.what;
    std::string rewritten = c.kept;
    rewritten.resize(61, ' ');
    EXPECT_EQ(ToNameField(file), rewritten) << c.what;
    // The second call works on the field as already rewritten, so the rule must give the same cut
    // again: callers may ask for the name more than once.
    EXPECT_EQ(file.GetToName(), c.name) << c.what << ": cleaning twice changes nothing";
  }
  // Only the record in memory is cleaned; the file must still hold the bytes of the last case as
  // they were stored.
  EXPECT_EQ(ReadFile(Mwork("M0001.HDR")), stored) << "the header file is never written";
  EXPECT_TRUE(machine_.written.empty());
}

// The index stores the cleaned name as its field and hands it to the name
// table as the field less its trailing spaces: it must fit and end in a letter.
TEST_F(HeaderFileTest, CleanedNamesFitTheIndexFieldAndEndInNeitherSpaceNorNul) {
  std::string headers;
  // A fixed start value makes the same 400 fields on each run, so a failure can be repeated from
  // its record number.
  uint32_t state = 1;
  for (int i = 0; i < 400; ++i) {
    std::string field(61, 'A');
    for (char& c : field) {
      state = state * 1103515245u + 12345u;
      // The higher bits are used because the low bits of such a generator repeat after short
      // periods. One value in eight gives a space and one a NUL, so runs, mixes and fields with
      // neither near the end can occur.
      uint32_t pick = (state >> 16) % 8;
      c = pick == 0 ? ' ' : pick == 1 ? '\0' : 'A';
    }
    headers += HeaderRecordWith(i, field, 0);
  }
  WriteFile(Mwork("M0001.HDR"), headers);
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(1), 1);
  for (int32_t i = 1; i <= 400; ++i) {
    file.ReadUsedFields(i);
    std::string_view name = file.GetToName();
    // The field has 61 bytes, but a kept part ends in a space or a NUL, which is dropped from the
    // result, so at most 60 bytes remain.
    ASSERT_LE(name.size(), 60u) << i;
    if (!name.empty()) {
      EXPECT_NE(name.back(), ' ') << i;
      EXPECT_NE(name.back(), '\0') << i;
    }
  }
}

// Bit four is 0x10: 0x30 has it set among others, while 0xEF has every bit but that one and must
// read as 0.
TEST_F(HeaderFileTest, ReceivedIsBitFourOfByte319) {
  struct Case {
    uint8_t flags;
    int16_t received;
  } cases[] = {{0x10, 1}, {0xFF, 1}, {0x00, 0}, {0xEF, 0}, {0x30, 1}, {0x08, 0}};
  WriteFile(Mwork("M0001.HDR"), "");
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(1), 1);
  for (const Case& c : cases) {
    std::string record = HeaderRecordWith(1, BbsField("A"), 0);
    record[319] = static_cast<char>(c.flags);
    record[320] = static_cast<char>(0xFF);  // the other flag bytes do not count
    WriteFile(Mwork("M0001.HDR"), record);
    file.ReadHeader(1);
    // The braces turn the byte into an int, since a uint8_t would be printed as a character.
    EXPECT_EQ(file.GetReceived(), c.received) << std::hex << int{c.flags};
  }
}

TEST_F(HeaderFileTest, FileExistsFindsPlainAndReadOnlyFilesAndDirectoriesOnly) {
  struct Case {
    const char* name;
    bool directory;
    uint8_t attributes;
    bool found;
  } cases[] = {
      {"M0001.HDR", false, 0, true},
      {"M0003.HDR", false, kAttrReadOnly, true},
      {"M0004.HDR", false, kAttrArchive, true},
      {"M0005.HDR", false, kAttrHidden, false},
      {"M0006.HDR", false, kAttrSystem, false},
      {"M0007.HDR", false, kAttrReadOnly | kAttrHidden, false},
      {"SUB", true, 0, true},
      {"HIDDEN", true, kAttrHidden, false},
  };
  for (const Case& c : cases) {
    if (c.directory) {
      machine_.AddDirectory(Mwork(c.name), c.attributes);
    } else {
      WriteFile(Mwork(c.name), "");
      machine_.SetAttributes(Mwork(c.name), c.attributes);
    }
  }
  // A second loop runs the checks once all entries are there, so a search that matched the wrong
  // entry could show.
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists((Root() + "\\MWORK\\" + c.name).c_str()), c.found) << c.name;
  }
  EXPECT_FALSE(FileExists((Root() + "\\MWORK\\M0002.HDR").c_str()));
}

TEST_F(HeaderFileTest, AReadOnlyHeaderFileOpensForReadingAndAHiddenOneIsMissing) {
  WriteFile(Mwork("M0001.HDR"), HeaderRecordWith(5, BbsField("SYSOP"), 0x10));
  machine_.SetAttributes(Mwork("M0001.HDR"), kAttrReadOnly);
  WriteFile(Mwork("M0002.HDR"), HeaderRecordWith(6, BbsField("SYSOP"), 0x10));
  machine_.SetAttributes(Mwork("M0002.HDR"), kAttrHidden);
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(1), 1);
  // The third open is the one that succeeds, so a read-only file costs two refused attempts but is
  // not an error.
  EXPECT_EQ(machine_.Calls(MemoryPlatform::Call::kOpen), 3u)
      << "read/write and write-only are refused before read-only";
  file.ReadHeader(1);
  EXPECT_EQ(file.GetMessageNumber(), 5);
  file.CloseHeaderFile();
  EXPECT_EQ(file.OpenHeaderFile(2), 0);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(HeaderFileTest, UsingTheFileUnopenedEndsTheRun) {
  HeaderFile file(Root());
  // The message cannot name a file here, because no conference number has been given yet.
  EXPECT_EXIT(file.CountHeaders(), ::testing::ExitedWithCode(3), "header file.*not open");
  EXPECT_EXIT(file.ReadHeader(1), ::testing::ExitedWithCode(3), "header file.*not open");
}

}  // namespace
}  // namespace pellum::testing
