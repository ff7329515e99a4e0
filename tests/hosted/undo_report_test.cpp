// A report read back for an undo: what pellum wrote is taken, with its
// entries and the tree it names; anything else is refused with its line.
#include "hosted/undo_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosted/report.h"
#include "hosted/run_record.h"

namespace pellum {
namespace {

// The first record of a run whose figures agree with each other: 3 users with a block of 26 bytes
// each make the 78 bytes of the users file. Only the dry-run flag varies between tests.
RunStart Start(bool dry = false) {
  RunStart s;
  s.time = "2024-05-01T02:00:00+02:00";
  s.dryRun = dry;
  s.root = "bbs";
  s.resolvedRoot = "/srv/bbs";
  s.conferencesAsked = "ALL";
  s.usersSpmSize = 78;
  s.blockSize = 26;
  s.totalConferences = 2;
  s.totalUsers = 3;
  return s;
}

// Sets only the last-read pair and leaves the other values at their defaults. The two numbers must
// differ, because the reader refuses an entry that did not change.
EntryChange Change(int16_t k, uint32_t u, int32_t oldLastRead, int32_t newLastRead) {
  EntryChange c;
  c.conference = k;
  c.user = u;
  c.name = "JOHN DOE";
  c.oldLastRead = oldLastRead;
  c.newLastRead = newLastRead;
  return c;
}

// A whole report of a real run: header, first record, lines, last record
// with the checksum of everything before it.
std::string Whole(ReportFormat f, const std::vector<std::string>& lines,
                  const RunStart& start = Start()) {
  // The header is empty for JSON Lines, so the same steps build either format.
  std::string text = ReportHeader(f) + RunStartRecord(f, start);
  for (const std::string& line : lines) text += line;
  RunEnd end;
  end.time = "2024-05-01T02:00:09+02:00";
  size_t entries = 0;
  // Adds one for each line that names its kind as "entry" near the start: at position 0 in CSV, at
  // 11 after the opening {"record":" in JSON. Conference records do not match, as their field is
  // spelled "entries_changed".
  for (const std::string& line : lines) entries += line.find("entry") < 12;
  end.entriesChanged = entries;
  // Taken over the text before the last record is appended, since that record carries the checksum
  // and cannot be part of it.
  end.checksum = ChecksumText(ReportChecksum(0xcbf29ce484222325u, text));
  return text + RunEndRecord(f, end);
}

// Builds the same run in both formats and expects the same values back, then reads the report once
// more without its last record.
TEST(UndoReport, TakesAReportOfARealRunInEitherFormat) {
  for (ReportFormat f : {ReportFormat::kCsv, ReportFormat::kJsonLines}) {
    const std::string text =
        Whole(f, {EntryRecord(f, Change(1, 2, 900, 0)), ConferenceRecord(f, 1, 3, 1),
                  EntryRecord(f, Change(2, 3, -5, 7)), ConferenceRecord(f, 2, 3, 1)});
    ReportedRun run;
    std::string refusal;
    ASSERT_TRUE(ReadRunReport(text, "r", &run, &refusal)) << refusal;
    EXPECT_EQ(run.format, f);
    EXPECT_EQ(run.resolvedRoot, "/srv/bbs");
    EXPECT_EQ(run.blockSize, 26);
    EXPECT_EQ(run.usersSpmSize, 78);
    EXPECT_EQ(run.totalUsers, 3);
    EXPECT_EQ(run.totalConferences, 2);
    EXPECT_TRUE(run.ended);
    ASSERT_EQ(run.entries.size(), 2u);
    EXPECT_EQ(run.entries[1].conference, 2);
    EXPECT_EQ(run.entries[1].user, 3u);
    EXPECT_EQ(run.entries[1].oldLastRead, -5);
    EXPECT_EQ(run.entries[1].newLastRead, 7);
    EXPECT_EQ(run.entries[1].line, f == ReportFormat::kCsv ? 5u : 4u);
    // The name is kept in its written form, with the format's quoting, so it is compared with the
    // encoded name and not with the plain one.
    EXPECT_EQ(run.entries[0].nameField,
              f == ReportFormat::kCsv ? CsvName("JOHN DOE") : JsonName("JOHN DOE"));
    // A killed run's report: whole lines, no last record.
    const std::string killed = text.substr(0, text.rfind('\n', text.size() - 2) + 1);
    // Reuses the same run object on purpose: two entries afterwards, and not four, show that
    // reading starts afresh, and ended has to go back to false.
    ASSERT_TRUE(ReadRunReport(killed, "r", &run, &refusal)) << refusal;
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(run.entries.size(), 2u);
  }
}

TEST(UndoReport, RefusesWhatPellumDidNotWriteNamingTheLine) {
  const ReportFormat csv = ReportFormat::kCsv;
  const ReportFormat json = ReportFormat::kJsonLines;
  const std::string header = ReportHeader(csv);
  const std::string start = RunStartRecord(csv, Start());
  const std::string entry = EntryRecord(csv, Change(1, 2, 900, 0));
  struct Case {
    const char* what;
    std::string text;
    // A part of the refusal, with the line number in most rows, so that a report refused for some
    // other reason does not pass.
    std::string says;
  } cases[] = {
      {"a value not a number", header + start + "entry,1,2,\"X\",9x,0,0,0,0,0,,\n",
       "line 3 has old_last_read 9x"},
      {"a number with a leading zero", header + start + "entry,1,2,\"X\",09,0,0,0,0,0,,\n",
       "line 3 has old_last_read 09"},
      {"a waiting count past 16 bits", header + start + "entry,1,2,\"X\",0,0,0,0,40000,0,,\n",
       "old_personal_waiting 40000"},
      {"conference 0", header + start + "entry,0,2,\"X\",1,0,0,0,0,0,,\n", "conference 0"},
      {"user 0", header + start + "entry,1,0,\"X\",1,0,0,0,0,0,,\n", "user 0"},
      {"an entry that did not change", header + start + "entry,1,2,\"X\",1,1,0,0,0,0,,\n",
       "line 3 lists an entry whose values did not change"},
      {"a field too many", header + start + "entry,1,2,\"X\",1,0,0,0,0,0,,,\n",
       "line 3 is not a record"},
      {"a quote inside a field", header + start + "entry,1,2,X\"Y,1,0,0,0,0,0,,\n",
       "line 3 is not a record"},
      {"a record pellum never writes", header + start + "frobnicate,1\n", "line 3 is not a record"},
      {"an entry before the first record", header + entry, "line 2 is not the run record"},
      {"a second first record", header + start + start, "line 3 holds a second first record"},
      {"a line after the last", Whole(csv, {}) + entry, "line 4 follows the report's last record"},
      {"a checksum that does not match",
       [&] {
         std::string t = Whole(csv, {entry});
         // The last byte is the line feed, so size - 2 is the final character of the checksum. It
         // is swapped for another digit whatever it was, and the record keeps its shape, leaving
         // the checksum as the one thing wrong.
         t[t.size() - 2] = t[t.size() - 2] == '0' ? '1' : '0';
         return t;
       }(),
       "line 4 holds the checksum"},
      {"a summary that counts another number of entries",
       header + start + entry + ConferenceRecord(csv, 1, 3, 2), "line 4 counts 2 changed entries"},
      {"a last record that counts another number",
       [&] {
         // Put together by hand because Whole would fill in the right count. The checksum is
         // computed correctly, so the count of 5 against one listed entry is what gets refused.
         std::string t = header + start + entry;
         RunEnd end;
         end.time = "2024-05-01T02:00:09+02:00";
         end.entriesChanged = 5;
         end.checksum = ChecksumText(ReportChecksum(0xcbf29ce484222325u, t));
         return t + RunEndRecord(csv, end);
       }(),
       "line 4 counts 5 changed entries, but the report lists 1"},
      {"carriage returns", header + start + "entry,1,2,\"X\",1,0,0,0,0,0,,\r\n",
       "line 3 is not a record"},
      {"no line feed at the end", header + start.substr(0, start.size() - 1),
       "line 2 is cut short inside its record"},
      {"a JSON key twice",
       RunStartRecord(json, Start()) +
           "{\"record\":\"entry\",\"conference\":1,\"conference\":1,\"user\":2,\"name\":\"X\","
           "\"old_last_read\":1,\"new_last_read\":0,\"old_personal_read\":0,\"new_personal_"
           "read\":0,\"old_personal_waiting\":0,\"new_personal_waiting\":0}\n",
       "line 2 is not a record"},
      {"a JSON number in quotes",
       RunStartRecord(json, Start()) +
           "{\"record\":\"entry\",\"conference\":\"1\",\"user\":2,\"name\":\"X\","
           "\"old_last_read\":1,\"new_last_read\":0,\"old_personal_read\":0,\"new_personal_"
           "read\":0,\"old_personal_waiting\":0,\"new_personal_waiting\":0}\n",
       "line 2 has conference \"1\""},
      {"a JSON entry without its name",
       RunStartRecord(json, Start()) +
           "{\"record\":\"entry\",\"conference\":1,\"user\":2,"
           "\"old_last_read\":1,\"new_last_read\":0,\"old_personal_read\":0,\"new_personal_"
           "read\":0,\"old_personal_waiting\":0,\"new_personal_waiting\":0}\n",
       "line 2 has no name"},
      {"JSON text after the object", RunStartRecord(json, Start()) + "{\"record\":\"entry\"} x\n",
       "line 2 is not a record"},
      {"a dry run's report", Whole(csv, {entry}, Start(true)), "the report of a dry run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportedRun run;
    std::string refusal;
    EXPECT_FALSE(ReadRunReport(c.text, "r.csv", &run, &refusal));
    // Each refusal begins with the report's name as passed in, so the operator knows which file is
    // meant.
    EXPECT_EQ(refusal.rfind("cannot undo from r.csv: ", 0), 0u) << refusal;
    EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
  }
}

}  // namespace
}  // namespace pellum
