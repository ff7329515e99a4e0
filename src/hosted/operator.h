// What the operator's options add to a run without changing what it does:
// the change report, the backup of USERS.SPM, the checks and the lock before
// the first write, and the endings in front of the real ones, which say on
// standard error why the usage screen came or what the run did.
#pragma once

#include <string>

#include "hosted/options.h"
#include "hosted/report.h"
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

// How far an undo has come: kept up to date by the undo, read by its
// endings and its progress line.
struct UndoProgress {
  uint64_t entries = 0;    // the entry records of its report
  uint64_t examined = 0;   // of them, those looked at
  uint64_t restored = 0;   // given their old values back
  uint64_t left = 0;       // changed since the run (its values, or its user record)
  uint64_t already = 0;    // already at the old values
  bool unchecked = false;  // the report has no last record, so no checksum
};

class OperatorRun final : public RunExtensions, public RepairObserver, public EndingService {
 public:
  // inner: the endings this one stands in front of.
  OperatorRun(const ProgramOptions& options, EndingService& inner);
  ~OperatorRun();
  OperatorRun(const OperatorRun&) = delete;
  OperatorRun& operator=(const OperatorRun&) = delete;

  // RunExtensions. BeforeRepairs takes the tree's lock, checks what can be
  // known before the first write, opens the report and makes the backup;
  // any failure ends the run there, before the first entry is written.
  void CommandLineRejected(UsageReason reason) override;
  void BeforeRepairs(const RunPlan& plan) override;
  RepairObserver* Observer() override { return report_ != nullptr ? this : nullptr; }

  // An undo in place of the repairs: the lock, the tree's files checked, the
  // report opened with its first record, the backup made, as BeforeRepairs
  // does for a run. plan: the tree as the undo found it; progress: the
  // undo's, read from now on by the endings.
  void BeforeUndo(const RunPlan& plan, const UndoProgress& progress);
  // Writes one record of an undo's report, after its entry's write; a record
  // that cannot be written ends the run on the fatal path, naming the entry.
  void UndoRecord(const std::string& record, uint32_t user, int16_t conference);

  // RepairObserver: passed on to the report.
  void PollForAbort() override {}
  void ShowUserCounter(uint32_t) override {}
  void EntryRepaired(const RepairedEntry& entry) override;
  void ConferenceRepaired(int16_t k, uint32_t users) override;

  // EndingService.
  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

  // The line the usage screen ends with for reason (without "pellum: ").
  std::string UsageLine(UsageReason reason) const;
  // What an ending with status says after the final screen; empty for nothing.
  std::string ClosingLines(int status) const;
  // How far the run has come, in one line for a terminal that shows no panel
  // (the panel's counters, every digit of them), in the longest wording that
  // fits columns; empty before the repairs begin.
  std::string ProgressLine(size_t columns) const;

 private:
  [[noreturn]] void FatalText(const std::string& message);
  // For a fatal error before the counting is done: what a root without an
  // MWORK directory is missing, and what to give instead; empty otherwise.
  std::string MworkHint() const;
  std::string UndoClosingLines(int status) const;
  void TakeLocks();
  void CheckBeforeFirstWrite();
  void OpenReport();
  void MakeBackupCopy();
  // --backup-keep: the old backups beyond the newest N, once the new one is
  // made and the report has named it.
  void RemoveOldBackupCopies();
  // The run records: the first once the backup is made (or at an ending
  // before that), the last at the ending. False, with the report's failure,
  // when one cannot be written.
  bool WriteStartRecord();
  bool WriteEndRecord(int status, const char* message);

  const ProgramOptions& options_;
  EndingService& inner_;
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
  std::string backupSource_;  // USERS.SPM as the host names it
  size_t backupsRemoved_ = 0;
  std::string retentionError_;
  const UndoProgress* undo_ = nullptr;
  std::string startTime_;
  bool startWritten_ = false;
  bool endWritten_ = false;
};

}  // namespace pellum
