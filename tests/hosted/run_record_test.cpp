// The texts of the run records: the time with its offset, paths as UTF-8,
// and records that every CSV reader and JSON parser takes as they are.
#include "hosted/run_record.h"

#include <gtest/gtest.h>

#include <string>

#include "e2e/operator_records.h"
#include "hosted/report.h"

namespace pellum {
namespace {

// The last number of each time is the offset from UTC in minutes: 345 is 5 hours and 45 minutes,
// so "+05:45". For -210 the sign is written once and the rest is taken from 210, giving "-03:30".
// Zero is written as "+00:00" and not as "Z".
TEST(RunRecord, TimesAreIso8601WithTheirOffset) {
  struct Case {
    host::LocalTime time;
    const char* text;
  } cases[] = {
      {{2024, 5, 1, 2, 0, 0, 120}, "2024-05-01T02:00:00+02:00"},
      {{1999, 12, 31, 23, 59, 59, 0}, "1999-12-31T23:59:59+00:00"},
      {{2031, 1, 9, 7, 5, 3, -210}, "2031-01-09T07:05:03-03:30"},
      {{2024, 6, 30, 12, 0, 0, 345}, "2024-06-30T12:00:00+05:45"},
  };
  for (const Case& c : cases) EXPECT_EQ(IsoTime(c.time), c.text);
}

// Valid UTF-8 passes unchanged; bytes that do not form it are read as CP437, one glyph per byte.
// The three bytes of the surrogate thus become three characters.
TEST(RunRecord, TextIsAlwaysUtf8) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"/srv/vostra", "/srv/vostra"},
      {"/srv/m\xc3\xbcller", "/srv/m\xc3\xbcller"},                  // UTF-8 stays
      {"/srv/m\x81ller", "/srv/m\xc3\xbcller"},                      // a CP437 byte: its glyph
      {"\xc3", "\xe2\x94\x9c"},                                      // a sequence cut short
      {"\xed\xa0\x80", "\xcf\x86\xc3\xa1\xc3\x87"},                  // a surrogate is no UTF-8
      {"\xf4\x90\x80\x80", "\xe2\x8c\xa0\xc3\x89\xc3\x87\xc3\x87"},  // past U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Text(c.bytes), c.text) << c.bytes;
}

TEST(RunRecord, CsvRecordsHaveEveryColumnAndTextsAreQuoted) {
  // The number is past 2147483647, so a size squeezed into a signed 32-bit integer would show.
  const std::vector<RecordField> fields = {
      Word("time", "2024-05-01T02:00:00+02:00"), Text("root", "/srv/a \"b\", c"),
      Text("message", "=not a formula"), Number("users_spm_size", 3900000000), Text("backup", "")};
  const std::string csv = FormatRecord(ReportFormat::kCsv, "run_start", fields);
  const std::vector<testing::Row> rows = testing::ParseCsv(ReportHeader(ReportFormat::kCsv) + csv);
  ASSERT_EQ(rows.size(), 2u);
  // Only five fields are given, yet the row is as wide as the header: the columns without a value
  // are filled with empty fields.
  ASSERT_EQ(rows[1].size(), rows[0].size());
  // Finds a field by its header name, so the test does not depend on the column order. The special
  // text tells a missing column from an empty field, which matters for "backup".
  auto at = [&](const std::string& column) {
    for (size_t i = 0; i < rows[0].size(); ++i) {
      if (rows[0][i] == column) return rows[1][i];
    }
    return std::string("(no column)");
  };
  EXPECT_EQ(at("record"), "run_start");
  EXPECT_EQ(at("time"), "2024-05-01T02:00:00+02:00");
  EXPECT_EQ(at("root"), "/srv/a \"b\", c");
  EXPECT_EQ(at("message"), "'=not a formula");
  EXPECT_EQ(at("users_spm_size"), "3900000000");
  EXPECT_EQ(at("backup"), "");
  EXPECT_EQ(csv.find(",\"\","), std::string::npos) << "an empty text is an empty field";

  const std::string json = FormatRecord(ReportFormat::kJsonLines, "run_start", fields);
  // The record's line feed is cut off, leaving the bare object for the parser.
  const auto object = testing::ParseJsonObject(json.substr(0, json.size() - 1));
  EXPECT_EQ(object.at("root"), "/srv/a \"b\", c");
  EXPECT_EQ(object.at("message"), "=not a formula");
  EXPECT_EQ(object.at("users_spm_size"), "3900000000");
  EXPECT_EQ(object.count("backup"), 0u) << "an empty text is left out";
  // The record's kind comes first and the fields follow in the order given.
  EXPECT_EQ(json.rfind("{\"record\":\"run_start\",\"time\":", 0), 0u);
}

}  // namespace
}  // namespace pellum
