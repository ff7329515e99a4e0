/*
 * Tests the reading of 1024-byte user records from USERS.DAT, the count of them, and the two names
 * each one holds. ReadUserRecord opens the file itself and fills the object's record buffer, from
 * which GetUserName and GetAltName then take their trimmed values, so the names are those of the
 * record read last. The count is taken between OpenUserFile and CloseUserFile.
 */
#include "records/user_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/core/bbs_test.h"

namespace pellum::testing {
namespace {

using namespace std::string_literals;
using UserFileTest = BbsTest;

std::string RecordBytes(const UserFile& file) {
  return std::string(reinterpret_cast<const char*>(file.Record()), UserFile::kRecordLength);
}

// Here 1536 bytes count as 1 record, while the entry layout of USERS.SPM rounds the same length to
// 2 users, so the two counts are not interchangeable.
TEST_F(UserFileTest, CountDropsTrailingPartialRecord) {
  struct Case {
    size_t length;
    int32_t count;
  } cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {1536, 1}, {2560, 2}, {3072, 3}};
  for (const Case& c : cases) {
    WriteFile(Mwork("USERS.DAT"), Pattern(c.length));
    UserFile file(Root());
    file.OpenUserFile();
    EXPECT_EQ(file.CountUserRecords(), c.count) << c.length << " bytes";
    file.CloseUserFile();
  }
}

TEST_F(UserFileTest, MissingFileInExistingMworkIsCreatedEmpty) {
  UserFile file(Root());
  file.OpenUserFile();
  EXPECT_EQ(file.CountUserRecords(), 0);
  file.CloseUserFile();
  ASSERT_TRUE(PathExists(Mwork("USERS.DAT")));
  EXPECT_EQ(ReadFile(Mwork("USERS.DAT")).size(), 0u);
}

TEST_F(UserFileTest, MissingMworkEndsTheRunNamingTheFile) {
  Remove(Mwork());
  UserFile file(Root());
  EXPECT_EXIT(file.OpenUserFile(), ::testing::ExitedWithCode(3), "USERS\\.DAT");
  EXPECT_EXIT(file.ReadUserRecord(1), ::testing::ExitedWithCode(3), "USERS\\.DAT");
}

// Record 3 starts at 2048, where 100 bytes are left; the other 924 must be cleared, or the end of
// the record read before would show through.
TEST_F(UserFileTest, ReadUserRecordReadsItsRecordWithoutTheFileOpen) {
  std::string bytes = UserRecordWith(BbsField("ANN"), BbsField("A1")) +
                      UserRecordWith(BbsField("BOB"), BbsField("B1")) + Pattern(100, 3);
  WriteFile(Mwork("USERS.DAT"), bytes);
  UserFile file(Root());
  file.ReadUserRecord(2);
  EXPECT_EQ(RecordBytes(file), bytes.substr(1024, 1024));
  EXPECT_EQ(file.GetUserName(), "BOB");
  EXPECT_EQ(file.GetAltName(), "B1");
  file.ReadUserRecord(3);  // partly past the end
  EXPECT_EQ(RecordBytes(file), Pattern(100, 3) + Zeros(924));
  file.ReadUserRecord(70000);  // wholly past the end
  EXPECT_EQ(RecordBytes(file), Zeros(1024));
  EXPECT_EQ(ReadFile(Mwork("USERS.DAT")), bytes) << "reading must not change the file";
  EXPECT_TRUE(machine_.written.empty()) << "nor write to it";
}

// Records count from 1. Number 0 must return before any open and keep the record already loaded.
TEST_F(UserFileTest, ReadUserRecordZeroTouchesNeitherRecordNorFile) {
  WriteFile(Mwork("USERS.DAT"), UserRecordWith(BbsField("ANN"), BbsField("")));
  UserFile file(Root());
  file.ReadUserRecord(1);
  std::string before = RecordBytes(file);
  Remove(Mwork("USERS.DAT"));  // an open would create it again
  file.ReadUserRecord(0);
  EXPECT_EQ(RecordBytes(file), before);
  EXPECT_FALSE(PathExists(Mwork("USERS.DAT")));
}

// The end is trimmed of spaces and NULs in any order, the start of spaces only. A NUL in front
// therefore stops the trimming and stays, together with the space behind it.
TEST_F(UserFileTest, NamesLoseTrailingSpacesAndNulsThenLeadingSpaces) {
  struct Case {
    const char* what;
    std::string field;
    std::string name;
  } cases[] = {
      {"the BBS's form", BbsField("JOHN DOE"), "JOHN DOE"},
      {"all spaces", std::string(61, ' '), ""},
      {"all NULs", Zeros(61), ""},
      {"spaces and NULs mixed", " \0 \0\0  "s + std::string(54, '\0'), ""},
      {"leading spaces", "  JOHN" + std::string(55, ' '), "JOHN"},
      {"inner NUL kept", "AB\0XY"s + std::string(56, ' '), "AB\0XY"s},
      {"trailing NULs and spaces in any mix", "JO\0 \0 "s + std::string(55, '\0'), "JO"},
      {"a full field", std::string(61, 'W'), std::string(61, 'W')},
      {"inner spaces kept", BbsField("  MARY  ANN"), "MARY  ANN"},
      {"leading NUL is not a space", "\0 JOE"s + std::string(56, ' '), "\0 JOE"s},
  };
  for (const Case& c : cases) {
    // Guards the table: the hand-padded fields must fill all 61 bytes. A full field has no
    // terminator, so the neighbouring OTHER also shows that neither name runs into the other.
    ASSERT_EQ(c.field.size(), 61u) << c.what;
    // The same field as the user name and, shifted, as the alternate name.
    WriteFile(Mwork("USERS.DAT"), UserRecordWith(c.field, BbsField("OTHER")) +
                                      UserRecordWith(BbsField("OTHER"), c.field));
    UserFile file(Root());
    file.ReadUserRecord(1);
    EXPECT_EQ(file.GetUserName(), c.name) << c.what;
    EXPECT_EQ(file.GetAltName(), "OTHER") << c.what;
    file.ReadUserRecord(2);
    EXPECT_EQ(file.GetUserName(), "OTHER") << c.what;
    EXPECT_EQ(file.GetAltName(), c.name) << c.what;
  }
}

}  // namespace
}  // namespace pellum::testing
