// The change report: one record per entry that a run changes (or, in a dry
// run, would change) and one summary record per conference, as CSV with a
// header line or as JSON Lines. The records depend only on the data, never
// on timing, so a dry run and a real run on the same base report the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hosted/host.h"
#include "hosted/options.h"
#include "repair/user_repair.h"

namespace pellum {

struct EntryChange {
  int16_t conference = 0;
  uint32_t user = 0;
  std::string name;  // the user's name as stored: bytes, not yet escaped
  int32_t oldLastRead = 0, newLastRead = 0;
  int32_t oldPersonalRead = 0, newPersonalRead = 0;
  int16_t oldPersonalWaiting = 0, newPersonalWaiting = 0;
};

// The columns of the CSV header: the 12 of the entry and conference
// records (which have exactly these fields), then those of the run records
// and of an undo's records, which have all of them.
inline constexpr std::string_view kReportColumns[] = {
    "record",
    "conference",
    "user",
    "name",
    "old_last_read",
    "new_last_read",
    "old_personal_read",
    "new_personal_read",
    "old_personal_waiting",
    "new_personal_waiting",
    "users_processed",
    "entries_changed",
    "outcome",
    "time",
    "action",
    "mode",
    "version",
    "root",
    "resolved_root",
    "conferences_asked",
    "users_spm_size",
    "block_size",
    "total_conferences",
    "total_users",
    "backup",
    "undo_of",
    "ending",
    "message",
    "conferences_completed",
    "entries_left",
    "entries_already",
    "checksum",
};
inline constexpr size_t kEntryColumns = 12;

// The record texts, each ending in a line feed. The CSV header is the first
// line of a CSV report; JSON Lines has none.
std::string ReportHeader(ReportFormat format);
std::string EntryRecord(ReportFormat format, const EntryChange& change);
std::string ConferenceRecord(ReportFormat format, int16_t conference, uint32_t users,
                             uint64_t changed);
// In place of the conference record when USERS.SPM was replaced during the
// pass: the `changed` entry records listed for the conference went into the
// old file, not into USERS.SPM.
std::string ReplacedRecord(ReportFormat format, int16_t conference, uint32_t users,
                           uint64_t changed);

// What the bytes of a quoted text are: a name's, CP437 (each byte shown as
// its glyph), or a text already in UTF-8 (kept, but for its control bytes).
enum class TextBytes : uint8_t { kCp437, kUtf8 };
// A text as a CSV field: always quoted, quotes doubled, a leading = + - or @
// behind an apostrophe (a spreadsheet would take it for a formula), no
// control byte left (a name's NUL as U+2400, any other as its CP437 glyph).
std::string CsvQuoted(std::string_view text, TextBytes bytes);
// A text as a JSON string: quotes and backslashes escaped, control bytes as
// \u00XX, a name's bytes from 0x80 as their CP437 characters.
std::string JsonQuoted(std::string_view text, TextBytes bytes);
inline std::string CsvName(std::string_view name) {
  return CsvQuoted(name, TextBytes::kCp437);
}
inline std::string JsonName(std::string_view name) {
  return JsonQuoted(name, TextBytes::kCp437);
}

// Watches a run and writes its report. Each record is written out as soon
// as its entry's write has returned, before the next entry is written: a
// report that cannot be written stops the run with at most the entry in
// flight missing from it, and a record that could be written only in part
// is cut off again, so that the report ends with a whole record. Entries
// that do not change cost no write.
class ReportWriter final : public RepairObserver {
 public:
  // name: where the records go, for messages.
  ReportWriter(ReportFormat format, std::string name);
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Records go to file from now on (kept open by the caller); the header is
  // written at once. False, with the reason, when it cannot be.
  bool Begin(host::File file, std::string* error);

  void PollForAbort() override {}
  void ShowUserCounter(uint32_t) override {}
  // A record that cannot be written ends the run on the fatal path, naming
  // the entry that was written but not listed.
  void EntryRepaired(const RepairedEntry& entry) override;
  void ConferenceRepaired(int16_t k, uint32_t users) override;
  // The pass's records, closed with a record that says they did not reach
  // USERS.SPM (the run ends on the fatal path right after).
  void PassLost(int16_t k, uint32_t users) override;

  const std::string& Name() const { return name_; }
  // The first failure, kept for the ending; empty when none.
  const std::string& Failure() const { return failure_; }

  // Writes one record of another kind (the run records, an undo's); false
  // (with Failure() set) when it cannot.
  bool WriteRecord(const std::string& record) { return Write(record); }
  // FNV-1a (64 bits) of every byte written so far, as 16 hexadecimal digits:
  // what the last run record says of the lines before it.
  std::string Checksum() const;

 private:
  // Writes one record; false (with failure_ set) when it cannot.
  bool Write(const std::string& record);

  ReportFormat format_;
  host::File file_;
  std::string name_;
  uint64_t changedInConference_ = 0;
  int16_t conference_ = 0;
  std::string failure_;
  uint64_t checksum_ = 0xcbf29ce484222325u;  // FNV-1a's offset basis
};

// FNV-1a (64 bits) of bytes, carried on from hash.
uint64_t ReportChecksum(uint64_t hash, std::string_view bytes);
std::string ChecksumText(uint64_t hash);

}  // namespace pellum
