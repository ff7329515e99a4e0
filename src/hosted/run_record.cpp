/*
 * Builds the records that open and close a run's report from lists of named fields. RunStartRecord
 * and RunEndRecord collect the fields through Number, Word and Text, and FormatRecord lays them
 * out, by column for CSV and in list order for JSON. Text makes its value valid UTF-8 when the
 * field is made, so FieldText has only quoting and escaping left to do. Nothing here writes to a
 * file or keeps state.
 */
#include "hosted/run_record.h"

#include <cstdio>
#include <iterator>

#include "hosted/report.h"
#include "platform/cp437.h"

#ifndef PELLUM_VERSION
// A build that does not define the version reports this word. The value goes into CSV unquoted, so
// it must hold no comma or quote.
#define PELLUM_VERSION "unknown"
#endif

namespace pellum {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 for none.
size_t SequenceAt(std::string_view text, size_t i) {
  const auto lead = static_cast<uint8_t>(text[i]);
  size_t length = 0;
  uint32_t lowest = 0;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
  // character.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as none.
  if (i + length > text.size()) return 0;
  // The shift leaves the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  // For C3 A9 that is 3, and 3 << 6 | 0x29 gives U+00E9.
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates, and codes past the end of
  // Unicode, which a lead of F4 can still reach.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

int ColumnOf(std::string_view column) {
  for (size_t i = 0; i < std::size(kReportColumns); ++i) {
    if (kReportColumns[i] == column) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::string IsoTime(const host::LocalTime& t) {
  // The sign is printed on its own, so the parts must be positive: -210 minutes becomes -03:30,
  // where dividing -210 would put a minus on both parts.
  const int offset = t.offsetMinutes < 0 ? -t.offsetMinutes : t.offsetMinutes;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.offsetMinutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return text;
}

// Valid UTF-8 passes unchanged. Of an invalid sequence only one byte is taken as CP437 before the
// scan resumes, so C3 A9 82 becomes two é, the first kept and the second converted.
std::string Utf8Text(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = SequenceAt(bytes, i);
    if (length == 0) {
      out += Cp437ToUtf8(static_cast<uint8_t>(bytes[i]));
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

RecordField Number(std::string_view column, int64_t value) {
  return {column, std::to_string(value), RecordField::Kind::kNumber};
}
// A word is written to CSV without quotes or escapes, so it must hold no comma, quote or line
// break; other values belong in Text.
RecordField Word(std::string_view column, std::string value) {
  return {column, std::move(value), RecordField::Kind::kWord};
}
RecordField Text(std::string_view column, std::string value) {
  return {column, Utf8Text(value), RecordField::Kind::kText};
}

// Numbers stand bare in both formats, words are quoted only in JSON, and texts in both. An empty
// text gives nothing at all, which would be invalid after a JSON key; FormatRecord leaves such a
// field out first.
std::string FieldText(ReportFormat format, const RecordField& field) {
  if (field.kind != RecordField::Kind::kText) {
    return format == ReportFormat::kJsonLines && field.kind == RecordField::Kind::kWord
               ? JsonQuoted(field.value, TextBytes::kUtf8)
               : field.value;
  }
  if (field.value.empty()) return "";
  return format == ReportFormat::kCsv ? CsvQuoted(field.value, TextBytes::kUtf8)
                                      : JsonQuoted(field.value, TextBytes::kUtf8);
}

// A column should come only once in fields: CSV would keep the last value, while JSON would repeat
// the key.
std::string FormatRecord(ReportFormat format, std::string_view record,
                         const std::vector<RecordField>& fields) {
  if (format == ReportFormat::kCsv) {
    std::vector<std::string> row(std::size(kReportColumns));
    row[0] = std::string(record);
    for (const RecordField& field : fields) {
      const int column = ColumnOf(field.column);
      // Skips a name that is not a column (-1), and column 0, which already holds the record's
      // kind.
      if (column <= 0) continue;
      // An empty text is an empty field, as the other records leave theirs.
      row[static_cast<size_t>(column)] = FieldText(format, field);
    }
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i == 0 ? "" : ",") + row[i];
    return line + "\n";
  }
  std::string line = "{\"record\":" + JsonQuoted(record, TextBytes::kUtf8);
  for (const RecordField& field : fields) {
    if (field.kind == RecordField::Kind::kText && field.value.empty()) continue;
    line += ",\"" + std::string(field.column) + "\":" + FieldText(format, field);
  }
  return line + "}\n";
}

std::string_view EndingWord(RunEnding ending) {
  switch (ending) {
    case RunEnding::kSuccessful:
      return "successful";
    case RunEnding::kTerminated:
      return "terminated";
    case RunEnding::kFatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators. With no default above, a compiler can warn
  // when a new ending has no case.
  return "fatal";
}

// Repair and undo share the columns but not all the fields: a repair leaves undo_of empty in CSV
// and out of JSON, and an undo does the same with conferences_asked.
std::string RunStartRecord(ReportFormat format, const RunStart& s) {
  std::vector<RecordField> fields = {
      Word("time", s.time),
      Word("action", s.undo ? "undo" : "repair"),
      Word("mode", s.dryRun ? "dry-run" : "real"),
      Word("version", PELLUM_VERSION),
      Text("root", host::PathTextAsUtf8(s.root)),
      Text("resolved_root", host::PathTextAsUtf8(s.resolvedRoot)),
  };
  if (!s.undo) fields.push_back(Word("conferences_asked", s.conferencesAsked));
  fields.push_back(Number("users_spm_size", s.usersSpmSize));
  fields.push_back(Number("block_size", s.blockSize));
  fields.push_back(Number("total_conferences", s.totalConferences));
  fields.push_back(Number("total_users", s.totalUsers));
  fields.push_back(Text("backup", host::PathTextAsUtf8(s.backup)));
  if (s.undo) fields.push_back(Text("undo_of", host::PathTextAsUtf8(s.undoOf)));
  return FormatRecord(format, kRunStartRecord, fields);
}

std::string RunEndRecord(ReportFormat format, const RunEnd& e) {
  std::vector<RecordField> fields = {
      Word("time", e.time),
      Word("ending", std::string(EndingWord(e.ending))),
      Text("message", host::PathTextAsUtf8(e.message)),
  };
  // An undo does not count conferences; it says instead how many entries it left and how many were
  // so already.
  if (!e.undo) {
    fields.push_back(Number("conferences_completed", e.conferencesCompleted));
  }
  fields.push_back(Number("users_processed", static_cast<int64_t>(e.usersProcessed)));
  fields.push_back(Number("entries_changed", static_cast<int64_t>(e.entriesChanged)));
  if (e.undo) {
    fields.push_back(Number("entries_left", static_cast<int64_t>(e.entriesLeft)));
    fields.push_back(Number("entries_already", static_cast<int64_t>(e.entriesAlready)));
  }
  // A word rather than a number, because JSON has no hexadecimal numbers and leading zeros must
  // stay.
  fields.push_back(Word("checksum", e.checksum));
  return FormatRecord(format, kRunEndRecord, fields);
}

}  // namespace pellum
