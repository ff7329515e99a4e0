// The change report's records: escaping of names that are bytes, the shape
// of every record, and the rule that an entry is listed once it is written.
#include "hosted/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "e2e/operator_records.h"
#include "platform/text.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// The eight numbers are all different, so two swapped columns would show. Several sit at the edge
// of their range: 65535 for 16 bits unsigned, 2147483647 for 32 bits signed and -32768 for 16 bits
// signed. A narrowed or unsigned conversion would therefore change the text.
EntryChange Change(const std::string& name) {
  EntryChange c;
  c.conference = 7;
  c.user = 65535;
  c.name = name;
  c.oldLastRead = -5;
  c.newLastRead = 0;
  c.oldPersonalRead = 2147483647;
  c.newPersonalRead = -1;
  c.oldPersonalWaiting = -32768;
  c.newPersonalWaiting = 3;
  return c;
}

// Writes one entry per name in each format and parses it again, so the expected texts are what a
// reader ends up with and not the escaped bytes in the file. The numeric fields are checked along
// with each name, because a badly quoted name would shift them.
TEST(ReportNames, EveryNameReadsBackInBothFormats) {
  struct Case {
    const char* what;
    std::string name;
    // CSV replaces control bytes by a visible glyph: a line feed turns into U+25D9 and NUL into
    // U+2400, while JSON hands back the original bytes. Some literals are split after an escape
    // because a following "B" or "C" is a hex digit and would be read as part of it.
    std::string csv;   // what a CSV reader gets: CP437 glyphs in UTF-8
    std::string json;  // what a JSON reader gets
  } cases[] = {
      {"plain", "JOHN DOE", "JOHN DOE", "JOHN DOE"},
      {"quote and comma", "O\"BRIEN, JR.", "O\"BRIEN, JR.", "O\"BRIEN, JR."},
      {"backslash", "C:\\DOS", "C:\\DOS", "C:\\DOS"},
      {"line break and tab", "A\nB\tC",
       "A\xe2\x97\x99"
       "B\xe2\x97\x8b"
       "C",
       "A\nB\tC"},
      {"inner NUL", std::string("AB\0XY", 5), "AB\xe2\x90\x80XY", std::string("AB\0XY", 5)},
      {"CP437 letters", "M\x81LLER \x9a", "M\xc3\xbcLLER \xc3\x9c", "M\xc3\xbcLLER \xc3\x9c"},
      {"box and block", "\xc4\xdb", "\xe2\x94\x80\xe2\x96\x88", "\xe2\x94\x80\xe2\x96\x88"},
      {"delete", "\x7f", "\xe2\x8c\x82", "\x7f"},
      {"empty", "", "", ""},
      // A name a spreadsheet would run as a formula is kept as text in CSV only.
      {"formula", "=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")", "=HYPERLINK(\"x\")"},
      {"plus", "+1", "'+1", "+1"},
      {"minus", "-X", "'-X", "-X"},
      {"at", "@SUM", "'@SUM", "@SUM"},
      {"inner equals", "A=B", "A=B", "A=B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The header and the record each end their own line, so they can be joined as they are: row 0
    // is the header and row 1 the entry.
    std::string csv =
        ReportHeader(ReportFormat::kCsv) + EntryRecord(ReportFormat::kCsv, Change(c.name));
    std::vector<Row> rows = ParseCsv(csv);
    // An ASSERT, since the lines below index into the rows and must not run when one is absent.
    ASSERT_EQ(rows.size(), 2u);
    // The entry records' fields are the header's first 12.
    ASSERT_EQ(rows[1].size(), kEntryColumns);
    // Ties kEntryColumns to the header: the last column an entry record covers has to be
    // entries_changed. Columns after it are not part of an entry record.
    EXPECT_EQ(rows[0][kEntryColumns - 1], "entries_changed");
    // Column 3 is the name; columns 4 to 9 hold the old and new value of last read, personal read
    // and personal waiting, in pairs.
    EXPECT_EQ(rows[1][3], c.csv);
    EXPECT_EQ(rows[1][0], "entry");
    EXPECT_EQ(rows[1][1], "7");
    EXPECT_EQ(rows[1][2], "65535");
    EXPECT_EQ(rows[1][4], "-5");
    EXPECT_EQ(rows[1][6], "2147483647");
    EXPECT_EQ(rows[1][7], "-1");
    EXPECT_EQ(rows[1][8], "-32768");

    std::string line = EntryRecord(ReportFormat::kJsonLines, Change(c.name));
    // The last byte is the record's own line feed and is left out. The cast matters where char is
    // signed, as UTF-8 bytes from 0x80 up would otherwise count as negative and fail the
    // comparison.
    for (char ch : line.substr(0, line.size() - 1)) {
      EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << "raw control byte in JSON";
    }
    std::vector<std::map<std::string, std::string>> records = ParseJsonLines(line);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("name"), c.json);
    EXPECT_EQ(records[0].at("old_personal_read"), "2147483647");
    if (!c.name.empty()) {  // CSV has no empty text apart from a missing field
      // CsvRecords leaves empty fields out of its maps, so both formats should show the same ten
      // fields for an entry with a name.
      EXPECT_EQ(CsvRecords(csv)[0].size(), records[0].size()) << "the formats hold other fields";
    }
  }
}

// Checks the record that closes a conference, with a negative conference number and the largest
// 16-bit user count.
TEST(ReportRecords, SummaryRecordsFitTheHeader) {
  std::string csv = ReportHeader(ReportFormat::kCsv) +
                    ConferenceRecord(ReportFormat::kCsv, -3, 65535, 12) +
                    ConferenceRecord(ReportFormat::kCsv, 32767, 1, 0);
  std::vector<std::map<std::string, std::string>> records = CsvRecords(csv);
  ASSERT_EQ(records.size(), 2u);
  std::map<std::string, std::string> expected = {{"record", "conference"},
                                                 {"conference", "-3"},
                                                 {"users_processed", "65535"},
                                                 {"entries_changed", "12"}};
  // Comparing whole maps also proves that no other column is filled, which checking single fields
  // would miss.
  EXPECT_EQ(records[0], expected);
  EXPECT_EQ(ParseJsonLines(ConferenceRecord(ReportFormat::kJsonLines, -3, 65535, 12))[0], expected);
  // JSON Lines has no header, and the empty string lets callers put ReportHeader in front of the
  // records for either format.
  EXPECT_EQ(ReportHeader(ReportFormat::kJsonLines), "");
}

// Lays out one 13-byte entry: last read at offset 0, personal read at 4, the 16-bit waiting count
// at 8 and the flags at 10. The last two bytes stay zero.
std::array<uint8_t, 13> EntryBytes(int32_t lastRead, int32_t personalRead, int16_t waiting) {
  std::array<uint8_t, 13> e{};
  PutInt32(e.data(), lastRead);
  PutInt32(e.data() + 4, personalRead);
  PutInt16(e.data() + 8, waiting);
  e[10] = 1;  // flags, which the report does not show
  return e;
}

// The entry only points to the two byte arrays, so they must live until the writer has taken it.
// The tests keep them in local variables for this. accessed set to false stands for an entry that
// the run could not reach.
RepairedEntry Repaired(uint32_t user, int16_t conference, const std::array<uint8_t, 13>& before,
                       const std::array<uint8_t, 13>& after, std::string_view name,
                       bool accessed = true) {
  RepairedEntry entry;
  entry.user = user;
  entry.conference = conference;
  entry.accessed = accessed;
  entry.before = before.data();
  entry.after = after.data();
  entry.userName = name;
  return entry;
}

// Gives each test a writer whose report has already been started in a fresh directory. A test
// feeds it entries and conferences, then reads the file back through Flushed.
class Writer : public ::testing::Test {
 protected:
  // Begin must come before the first record, as it hands over the open file and writes the header.
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  Writer() {
    EXPECT_EQ(host::CreateOrTruncate(dir / "report.csv", &file), host::kOk);
    std::string error;
    EXPECT_TRUE(writer.Begin(file, &error)) << error;
  }
  ~Writer() override { host::Close(file); }
  // Every record is written out as it comes.
  std::string Flushed() {
    // Reads the file while the writer still has it open, so a record held back in a buffer would
    // be missing here. An empty Failure means that no write has failed so far.
    EXPECT_EQ(writer.Failure(), "");
    return ReadFile(dir / "report.csv");
  }

  // Declared first and so destroyed last, after the destructor's body has closed the file inside
  // it.
  TempDir dir;
  host::File file;
  ReportWriter writer{ReportFormat::kCsv, "report.csv"};
};

TEST_F(Writer, AChangedEntryIsListedWithTheNameTheRunRead) {
  auto before = EntryBytes(900, 0, 0);
  auto after = EntryBytes(0, 104, 1);
  // The length of 8 is needed: without it the view would stop at the NUL and the name would be
  // "JOHN".
  writer.EntryRepaired(Repaired(1, 1, before, after, std::string_view("JOHN\0DOE", 8)));
  std::vector<std::map<std::string, std::string>> records = CsvRecords(Flushed());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("name"), "JOHN\u2400DOE");
  EXPECT_EQ(records[0].at("old_last_read"), "900");
  EXPECT_EQ(records[0].at("new_personal_read"), "104");
}

// Three calls leave one entry record. The first entry has equal bytes, the second differs but was
// not accessed, and the third differs and was reached.
TEST_F(Writer, UnchangedAndUnreachableEntriesAreNotListedButCounted) {
  auto same = EntryBytes(5, 4, 0);
  auto other = EntryBytes(6, 4, 0);
  writer.EntryRepaired(Repaired(1, 2, same, same, "JOHN DOE"));
  writer.EntryRepaired(Repaired(2, 2, same, other, "MARY ANN", false));  // out of range
  writer.EntryRepaired(Repaired(2, 3, same, other, "MARY ANN"));
  // Passes the conference and its 2 processed users. The number of changed entries is not passed;
  // the writer has counted it itself and reports 1.
  writer.ConferenceRepaired(3, 2);
  std::vector<std::map<std::string, std::string>> records = CsvRecords(Flushed());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("user"), "2");
  EXPECT_EQ(records[0].at("name"), "MARY ANN");
  EXPECT_EQ(records[1].at("entries_changed"), "1");
  EXPECT_EQ(records[1].at("users_processed"), "2");
}

TEST_F(Writer, AnEmptyNameIsAnEmptyField) {
  auto before = EntryBytes(1, 0, 0);
  auto after = EntryBytes(0, 0, 0);
  writer.EntryRepaired(Repaired(3, 1, before, after, ""));
  EXPECT_EQ(CsvRecords(Flushed())[0].count("name"), 0u);
}

// The header goes out within Begin, so a destination that cannot be written is noticed before any
// entry is repaired. The message uses the name given to the constructor, here "the pipe", because
// the handle itself carries none.
TEST(ReportWriterFailures, AReportThatCannotBeWrittenSaysSo) {
  host::File pipe = BrokenPipe();
  ReportWriter writer(ReportFormat::kCsv, "the pipe");
  std::string error;
  EXPECT_FALSE(writer.Begin(pipe, &error)) << "the header is written at once";
  EXPECT_NE(error.find("cannot write report the pipe"), std::string::npos) << error;
  host::Close(pipe);
}

}  // namespace
}  // namespace pellum::testing
