// What the operator's options add to a run without changing what it does:
// the change report, the backup of USERS.SPM, the checks and the lock before
// the first write, and the endings in front of the real ones, which say on
// standard error why the usage screen came or what the run did.
#pragma once

#include <string>

#include "hosted/options.h"
#include "hosted/report.h"
#include "hosted/safety.h"
#include "platform/platform.h"
#include "run/run.h"

namespace pellum {

// The lines an ending leaves for after the final screen (why the usage
// screen came, what the run did), on standard error, said once. A platform
// whose endings leave through std::exit has them said at exit
// (WriteClosingLinesAtExit, before the run); one that ends the process
// otherwise calls WriteClosingLines after its final screen.
void WriteClosingLines() noexcept;
void WriteClosingLinesAtExit();

class OperatorRun final : public RunExtensions, public RepairObserver, public EndingService {
 public:
  // inner: the endings this one stands in front of; outputs: the outputs
  // as the checks opened them (the report is emptied only when the repairs
  // begin; one the checks created is removed by an ending before that).
  OperatorRun(const ProgramOptions& options, EndingService& inner, Outputs* outputs = nullptr);
  ~OperatorRun();
  OperatorRun(const OperatorRun&) = delete;
  OperatorRun& operator=(const OperatorRun&) = delete;

  // RunExtensions. BeforeRepairs takes the tree's lock, checks what can be
  // known before the first write, opens the report and makes the backup;
  // any failure ends the run there, before the first entry is written.
  void CommandLineRejected(UsageReason reason) override;
  void BeforeRepairs(const RunPlan& plan) override;
  RepairObserver* Observer() override { return report_ != nullptr ? this : nullptr; }

  // RepairObserver: passed on to the report.
  void PollForAbort() override {}
  void ShowUserCounter(uint32_t) override {}
  void EntryRepaired(const RepairedEntry& entry) override;
  void ConferenceRepaired(int16_t k, uint32_t users) override;
  void PassLost(int16_t k, uint32_t users) override;

  // EndingService.
  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

  // The line the usage screen ends with for reason (without "pellum: ").
  std::string UsageLine(UsageReason reason) const;
  // What an ending with status says after the final screen; empty for nothing.
  std::string ClosingLines(int status) const;
  // How far the run has come, in one line for a terminal that shows no panel
  // (the panel's counters); empty before the repairs begin.
  std::string ProgressLine() const;

 private:
  [[noreturn]] void FatalText(const std::string& message);
  void TakeLocks();
  void CheckBeforeFirstWrite();
  void OpenReport();
  void MakeBackupCopy();
  // Before the report begins, an ending leaves no report the checks created.
  void DiscardUnbegunReport() noexcept;

  const ProgramOptions& options_;
  EndingService& inner_;
  Outputs* outputs_;
  ReportWriter* report_ = nullptr;
  host::File reportFile_;
  bool reportBegun_ = false;
  bool ending_ = false;
  bool rejected_ = false;
  UsageReason reason_ = UsageReason::kNoRoot;
  bool planned_ = false;
  std::string bbsRoot_;
  std::string switchText_;
  RunPlan plan_;
  std::string backupPath_;
};

}  // namespace pellum
