// The change report: one record per entry that a run changes (or, in a dry
// run, would change) and one summary record per conference, as CSV with a
// header line or as JSON Lines. The records depend only on the data, never
// on timing, so a dry run and a real run on the same base report the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// A name as a CSV field: always quoted, quotes doubled, every byte as its
// CP437 glyph (NUL as U+2400), so that no control byte reaches the spreadsheet.
std::string CsvName(std::string_view name);
// A name as a JSON string: control bytes as \u00XX, bytes from 0x80 as their
// CP437 characters.
std::string JsonName(std::string_view name);

// Watches a run and writes its report. An entry is listed once its write
// has returned; an entry whose write failed is not listed.
class ReportWriter final : public RepairObserver {
 public:
  // name: where the records go, for messages.
  ReportWriter(ReportFormat format, std::string name);
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Records go to fd from now on (kept open by the caller), the header first.
  void Begin(int fd);

  void PollForAbort() override {}
  void ShowUserCounter(uint32_t) override {}
  void EntryRepaired(const RepairedEntry& entry) override;
  void ConferenceRepaired(int16_t k, uint32_t users) override;

  // Writes out every listed record. False, with the reason, on a failure.
  bool Flush(std::string* error);
  const std::string& Name() const { return name_; }

 private:
  void Append(const std::string& record);

  ReportFormat format_;
  int fd_ = -1;
  std::string name_;
  std::string buffer_;
  uint64_t changedInConference_ = 0;
  int16_t conference_ = 0;
  std::string failure_;  // the first failure of a flush, kept for the ending
};

}  // namespace pellum
