/*
 * Builds the change report's records as CSV or JSON Lines and writes them while the run goes on.
 * The text builders keep no state; the writer holds the file, the count for the conference under
 * way, the checksum and the failure text. Begin must come first, since it hands over the file.
 * Entries then arrive through EntryRepaired, and ConferenceRepaired or PassLost closes a pass with
 * its count. Every record goes through Write, and an entry or conference record that fails there
 * ends the run through Endings().
 */
#include "hosted/report.h"

#include <cstdio>

#include "platform/cp437.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "records/user_file.h"

namespace pellum {
// JSON Lines gets an empty text, which Write accepts without touching the file, so Begin needs no
// case for the format.
std::string ReportHeader(ReportFormat format) {
  if (format != ReportFormat::kCsv) return "";
  std::string header;
  for (std::string_view column : kReportColumns) {
    if (!header.empty()) header += ',';
    header += column;
  }
  return header + "\n";
}

// The hash goes in and comes out, so hashing two records in turn gives the same value as hashing
// them joined. The product wraps modulo 2^64, as FNV expects.
uint64_t ReportChecksum(uint64_t hash, std::string_view bytes) {
  for (char c : bytes) {
    // Without the cast a negative char would be sign-extended and flip the upper 56 bits too,
    // giving another hash.
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3u;  // FNV's 64-bit prime
  }
  return hash;
}

std::string ChecksumText(uint64_t hash) {
  // Sixteen digits and the closing NUL; the zero padding keeps a small hash at full width.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string ReportWriter::Checksum() const {
  return ChecksumText(checksum_);
}

namespace {

// A byte of a quoted text that needs no escape: a name's as its glyph; a
// UTF-8 text's as it is, but a control byte as its glyph, so that none
// reaches the reader.
void AppendPlain(std::string* out, char c, TextBytes bytes) {
  // Where char is signed, a byte from 0x80 would compare below 0x20 without this cast.
  const auto b = static_cast<uint8_t>(c);
  if (bytes == TextBytes::kCp437 || b < 0x20 || b == 0x7F) {
    *out += Cp437ToUtf8(b);
  } else {
    *out += c;
  }
}

}  // namespace

// A comma needs no escape because the field is always quoted: the name a"b,c becomes "a""b,c".
std::string CsvQuoted(std::string_view text, TextBytes bytes) {
  std::string out = "\"";
  // Callers choose their own names: one that a spreadsheet would take for a
  // formula gets a leading apostrophe, which spreadsheets show as text.
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) {
    out += '\'';
  }
  for (char c : text) {
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\0' && bytes == TextBytes::kCp437) {
      out += "\xe2\x90\x80";  // U+2400: a NUL inside a name stays visible
    } else {
      AppendPlain(&out, c, bytes);
    }
  }
  return out + '"';
}

std::string JsonQuoted(std::string_view text, TextBytes bytes) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else {
      AppendPlain(&out, c, bytes);
    }
  }
  return out + '"';
}

std::string EntryRecord(ReportFormat format, const EntryChange& c) {
  std::string n = std::to_string(c.conference);
  std::string u = std::to_string(c.user);
  // This order serves both formats: CSV places the values by position, as columns 5 to 10 of
  // kReportColumns, and JSON pairs them with kKeys by index. All three must change together.
  std::string values[6] = {
      std::to_string(c.oldLastRead),        std::to_string(c.newLastRead),
      std::to_string(c.oldPersonalRead),    std::to_string(c.newPersonalRead),
      std::to_string(c.oldPersonalWaiting), std::to_string(c.newPersonalWaiting)};
  if (format == ReportFormat::kCsv) {
    std::string line = "entry," + n + "," + u + "," + CsvName(c.name);
    for (const std::string& v : values) line += "," + v;
    // Ten fields are filled; the two left empty are users_processed and entries_changed.
    return line + ",,\n";
  }
  static constexpr const char* kKeys[6] = {"old_last_read",        "new_last_read",
                                           "old_personal_read",    "new_personal_read",
                                           "old_personal_waiting", "new_personal_waiting"};
  std::string line = "{\"record\":\"entry\",\"conference\":" + n + ",\"user\":" + u +
                     ",\"name\":" + JsonName(c.name);
  for (size_t i = 0; i < 6; ++i) line += ",\"" + std::string(kKeys[i]) + "\":" + values[i];
  return line + "}\n";
}

namespace {

// A record that closes a conference's entry records: "conference", or
// "replaced" when they went into a file that is no longer USERS.SPM.
std::string ClosingRecord(ReportFormat format, const char* kind, int16_t conference, uint32_t users,
                          uint64_t changed) {
  std::string k = std::to_string(conference);
  std::string p = std::to_string(users);
  std::string e = std::to_string(changed);
  if (format == ReportFormat::kCsv) {
    // Nine commas after the conference leave columns 3 to 10 empty, so the users land in column 11
    // and the changed entries in column 12.
    return std::string(kind) + "," + k + ",,,,,,,,," + p + "," + e + "\n";
  }
  return "{\"record\":\"" + std::string(kind) + "\",\"conference\":" + k +
         ",\"users_processed\":" + p + ",\"entries_changed\":" + e + "}\n";
}

}  // namespace

std::string ConferenceRecord(ReportFormat format, int16_t conference, uint32_t users,
                             uint64_t changed) {
  return ClosingRecord(format, "conference", conference, users, changed);
}

std::string ReplacedRecord(ReportFormat format, int16_t conference, uint32_t users,
                           uint64_t changed) {
  return ClosingRecord(format, "replaced", conference, users, changed);
}

ReportWriter::ReportWriter(ReportFormat format, std::string name)
    : format_(format), name_(std::move(name)) {}

ReportWriter::~ReportWriter() = default;

bool ReportWriter::Begin(host::File file, std::string* error) {
  file_ = file;
  if (Write(ReportHeader(format_))) return true;
  *error = failure_;
  return false;
}

bool ReportWriter::Write(const std::string& record) {
  // After one failure nothing more is written, so the report never goes on past a gap.
  if (!failure_.empty()) return false;
  if (record.empty()) return true;
  host::Error error = host::WriteRecord(file_, record.data(), record.size());
  if (error == host::kOk) {
    // Only a record that was written counts, so the checksum follows what the file holds.
    checksum_ = ReportChecksum(checksum_, record);
    return true;
  }
  failure_ = "cannot write report " + name_ + ": " + host::ErrorText(error);
  return false;
}

void ReportWriter::EntryRepaired(const RepairedEntry& entry) {
  // The first entry of another conference starts a new count, even when that entry is out of range
  // and returns just below.
  if (entry.conference != conference_) {
    conference_ = entry.conference;
    changedInConference_ = 0;
  }
  if (!entry.accessed) return;  // out of range: nothing is read or written
  EntryChange c;
  c.conference = entry.conference;
  c.user = entry.user;
  c.oldLastRead = GetInt32(entry.before + UserEntryFile::kLastReadOffset);
  c.newLastRead = GetInt32(entry.after + UserEntryFile::kLastReadOffset);
  c.oldPersonalRead = GetInt32(entry.before + UserEntryFile::kPersonalReadOffset);
  c.newPersonalRead = GetInt32(entry.after + UserEntryFile::kPersonalReadOffset);
  c.oldPersonalWaiting = GetInt16(entry.before + UserEntryFile::kPersonalWaitingOffset);
  c.newPersonalWaiting = GetInt16(entry.after + UserEntryFile::kPersonalWaitingOffset);
  // Only these three fields decide: a last read going from 120 to 100 makes a record, while a
  // difference elsewhere in the entry makes none.
  if (c.oldLastRead == c.newLastRead && c.oldPersonalRead == c.newPersonalRead &&
      c.oldPersonalWaiting == c.newPersonalWaiting) {
    return;
  }
  c.name = std::string(entry.userName);
  ++changedInConference_;
  if (Write(EntryRecord(format_, c))) return;
  std::string message = failure_ + "; the entry of user " + std::to_string(c.user) +
                        " for conference " + std::to_string(c.conference) +
                        " was written to USERS.SPM but is missing from the report";
  // Failure() has to tell of the missing entry too, so the longer line replaces the bare one.
  failure_ = message;
  Endings().Fatal(message.c_str());
}

void ReportWriter::ConferenceRepaired(int16_t k, uint32_t users) {
  // When no entry of k was reported, the count held belongs to no entry of k, so the summary says
  // 0.
  uint64_t changed = k == conference_ ? changedInConference_ : 0;
  // Back to the starting values, so that a later pass over the same conference does not add to
  // this count.
  conference_ = 0;
  changedInConference_ = 0;
  if (Write(ConferenceRecord(format_, k, users, changed))) return;
  std::string message =
      failure_ + "; conference " + std::to_string(k) + " was completed but has no summary record";
  failure_ = message;
  Endings().Fatal(message.c_str());
}

// Takes and resets the count as ConferenceRepaired does, but closes the pass with the other kind
// of record and leaves the ending to the caller.
void ReportWriter::PassLost(int16_t k, uint32_t users) {
  uint64_t changed = k == conference_ ? changedInConference_ : 0;
  conference_ = 0;
  changedInConference_ = 0;
  // The run ends on its own fatal line right after; a failure here adds nothing to it.
  Write(ReplacedRecord(format_, k, users, changed));
}

}  // namespace pellum
