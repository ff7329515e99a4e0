// The run's report (--report): its file opened and emptied when the repairs
// begin (one the checks created removed again by an ending before that),
// the run records around the records of the entries and conferences, an
// undo's records, each written as soon as its entry's write has returned.
#pragma once

#include <cstdint>
#include <string>

#include "hosted/host.h"
#include "hosted/report.h"
#include "hosted/run_state.h"
#include "hosted/safety.h"
#include "repair/user_repair.h"

namespace pellum {

class RunReport final : public RepairObserver {
 public:
  // outputs: as the checks opened them; nullptr when they opened none.
  RunReport(const RunState& state, Outputs* outputs);
  ~RunReport();
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // Whether the options ask for a report.
  bool Wanted() const { return writer_ != nullptr; }
  // The file opened (emptied only now) and the header written; the line
  // that ends the run, or nothing.
  std::string Open();
  // The run records: the first once the backup is made (or at an ending
  // before that), the last at the ending, each once. False, with
  // Failure(), when one cannot be written.
  bool WriteStartRecord();
  bool WriteEndRecord(int status, const char* message);
  // One record of an undo's report, after its entry's write; false, with
  // Failure(), when it cannot be written.
  bool WriteUndoRecord(const std::string& record);
  // The first failure of the report; empty when none.
  const std::string& Failure() const;
  // Before the report began, an ending leaves no report the checks created.
  void DiscardUnbegun() noexcept;

  // RepairObserver: passed on to the report's writer.
  void PollForAbort() override {}
  void ShowUserCounter(uint32_t) override {}
  void EntryRepaired(const RepairedEntry& entry) override;
  void ConferenceRepaired(int16_t k, uint32_t users) override;
  void PassLost(int16_t k, uint32_t users) override;

 private:
  const RunState& state_;
  Outputs* outputs_;
  ReportWriter* writer_ = nullptr;
  host::File file_;
  bool begun_ = false;
  bool startWritten_ = false;
  bool endWritten_ = false;
};

}  // namespace pellum
