// The run records of a report: the first after the header says what run it
// is (when, over which tree as given and as found, in which mode, by which
// version, the layout of USERS.SPM and the counts the run took), the last
// how the run ended and what it did, with a checksum of every byte before
// it. Only they differ between a dry run and a real run of the same base;
// an undo reads them to know the tree its report was made on. Also the
// records of an undo, and the field texts all of them share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hosted/host.h"
#include "hosted/options.h"

namespace pellum {

// "2024-05-01T02:00:00+02:00".
std::string IsoTime(const host::LocalTime& time);

// Bytes as UTF-8 text: valid UTF-8 as it is, any other byte as its CP437
// glyph, so that a report never holds a byte that is not UTF-8.
std::string Utf8Text(std::string_view bytes);

// One field of a record other than an entry or conference record: its
// column (one of kReportColumns) and its value. Text is quoted in CSV
// (with a leading apostrophe where a spreadsheet would see a formula) and
// escaped in JSON, where an empty text is left out; a word (a time, a mode)
// and a number stand as they are.
struct RecordField {
  enum class Kind : uint8_t { kNumber, kWord, kText };
  std::string_view column;
  std::string value;
  Kind kind = Kind::kNumber;
};
RecordField Number(std::string_view column, int64_t value);
RecordField Word(std::string_view column, std::string value);
RecordField Text(std::string_view column, std::string value);

// A field as FormatRecord writes it in format (an empty text: nothing).
std::string FieldText(ReportFormat format, const RecordField& field);

// The record's line: in CSV its type and then every column of the header,
// the fields given in theirs; in JSON Lines the type and the fields in the
// order given.
std::string FormatRecord(ReportFormat format, std::string_view record,
                         const std::vector<RecordField>& fields);

struct RunStart {
  std::string time;
  bool undo = false;
  bool dryRun = false;
  std::string root;              // as given, in the bytes of paths
  std::string resolvedRoot;      // every link followed
  std::string conferencesAsked;  // "ALL" or the number; empty for an undo
  int64_t usersSpmSize = 0;
  int64_t blockSize = 0;
  int32_t totalConferences = 0;
  int32_t totalUsers = 0;
  std::string backup;  // the backup made; empty for none
  std::string undoOf;  // an undo's report, as given
};
std::string RunStartRecord(ReportFormat format, const RunStart& start);

enum class RunEnding : uint8_t { kSuccessful, kTerminated, kFatal };

struct RunEnd {
  std::string time;
  RunEnding ending = RunEnding::kSuccessful;
  std::string message;  // the fatal line, without "pellum: "
  bool undo = false;
  int32_t conferencesCompleted = 0;  // a run's
  uint64_t usersProcessed = 0;       // a run's user steps; an undo's entries looked at
  uint64_t entriesChanged = 0;       // a run's; an undo's restored
  uint64_t entriesLeft = 0;          // an undo's, changed since the run
  uint64_t entriesAlready = 0;       // an undo's, already at the old values
  std::string checksum;              // of every byte of the report before this record
};
std::string RunEndRecord(ReportFormat format, const RunEnd& end);

// The words of the records.
inline constexpr std::string_view kRunStartRecord = "run_start";
inline constexpr std::string_view kRunEndRecord = "run_end";
inline constexpr std::string_view kUndoRecord = "undo";
std::string_view EndingWord(RunEnding ending);

}  // namespace pellum
