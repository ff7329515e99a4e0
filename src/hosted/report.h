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

// A name as a CSV field: always quoted, quotes doubled, every byte as its
// CP437 glyph (NUL as U+2400), so that no control byte reaches the spreadsheet.
std::string CsvName(std::string_view name);
// A name as a JSON string: control bytes as \u00XX, bytes from 0x80 as their
// CP437 characters.
std::string JsonName(std::string_view name);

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

 private:
  // Writes one record; false (with failure_ set) when it cannot.
  bool Write(const std::string& record);

  ReportFormat format_;
  host::File file_;
  std::string name_;
  uint64_t changedInConference_ = 0;
  int16_t conference_ = 0;
  std::string failure_;
};

}  // namespace pellum
