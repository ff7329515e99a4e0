// What the operator's options add to a run without changing what it does,
// put together from parts with one job each: the checks before the first
// write (safety.h), the locks (run_lock.h), the report with its run records
// (run_report.h), the backup of USERS.SPM and the removal of old ones
// (backup.h, retention.h), and the endings in front of the real ones
// (run_endings.h), which say on standard error why the usage screen came or
// what the run did (closing_lines.h). What the run knows of itself is its
// RunState, which the progress line reads too (progress_line.h).
#pragma once

#include <string>

#include "hosted/run_endings.h"
#include "hosted/run_report.h"
#include "hosted/run_state.h"
#include "hosted/safety.h"
#include "platform/platform.h"
#include "run/run.h"

namespace pellum {

class OperatorRun final : public RunExtensions {
 public:
  // state: what the run knows of itself, written here alone; inner: the
  // endings the run's stand in front of; outputs: the outputs as the checks
  // opened them (the report is emptied only when the repairs begin; one the
  // checks created is removed by an ending before that).
  OperatorRun(RunState& state, EndingService& inner, Outputs* outputs = nullptr);
  OperatorRun(const OperatorRun&) = delete;
  OperatorRun& operator=(const OperatorRun&) = delete;

  // The run's endings, to install in place of inner.
  EndingService& Endings() { return endings_; }

  // RunExtensions. BeforeRepairs checks what can be known before the first
  // write, takes the locks, opens the report and makes the backup; any
  // failure ends the run there, before the first entry is written.
  void CommandLineRejected(UsageReason reason, const CommandLine& line) override;
  void BeforeRepairs(const RunPlan& plan) override;
  RepairObserver* Observer() override { return report_.Wanted() ? &report_ : nullptr; }

  // An undo in place of the repairs: the lock, the tree's files checked, the
  // report opened with its first record, the backup made, as BeforeRepairs
  // does for a run. plan: the tree as the undo found it; progress: the
  // undo's, read from now on by the endings.
  void BeforeUndo(const RunPlan& plan, const UndoProgress& progress);
  // Writes one record of an undo's report, after its entry's write; a record
  // that cannot be written ends the run on the fatal path, naming the entry.
  void UndoRecord(const std::string& record, uint32_t user, int16_t conference);

 private:
  // Ends the run on the fatal path with line, unless it is empty.
  void FailIf(const std::string& line);

  RunState& state_;
  RunReport report_;
  RunEndings endings_;
};

}  // namespace pellum
