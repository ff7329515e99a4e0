/*
 * Takes a run through the steps before its first write, or ends it there. BeforeRepairs fills the
 * RunState that the report and the endings also hold, then goes through checks, locks, report,
 * backup and removal of old backups; BeforeUndo takes the same path once the undo's progress is
 * set. A failed check, lock, report or backup goes to Fatal, which does not return, so each step
 * can count on the ones before it.
 */
#include "hosted/operator.h"

#include <exception>

#include "hosted/backup.h"
#include "hosted/host.h"
#include "hosted/retention.h"
#include "hosted/run_lock.h"
#include "hosted/run_record.h"
#include "platform/files.h"

namespace pellum {

OperatorRun::OperatorRun(RunState& state, EndingService& inner, Outputs* outputs)
    : state_(state), report_(state, outputs), endings_(state, report_, inner) {}

void OperatorRun::FailIf(const std::string& line) {
  if (!line.empty()) endings_.Fatal(line.c_str());
}

void OperatorRun::CommandLineRejected(UsageReason reason, const CommandLine& line) {
  state_.rejected = true;
  state_.reason = reason;
  state_.rejectedRoot = std::string(line.root);
  state_.rejectedSwitch = std::string(line.switchGiven);
  state_.rejectedSwitchText = std::string(line.switchText);
}

void OperatorRun::BeforeRepairs(const RunPlan& plan) {
  try {
    const ProgramOptions& options = state_.options;
    state_.startTime = IsoTime(host::Now());
    // The stored plan's root and switch are set again from the state's own strings, so that they
    // do not hang on the caller's plan.
    state_.plan = plan;
    state_.bbsRoot = std::string(plan.bbsRoot);
    state_.switchText = std::string(plan.switchText);
    state_.plan.bbsRoot = state_.bbsRoot;
    state_.plan.switchText = state_.switchText;
    state_.planned = true;
    // Every check that can refuse the run first, so that a refused run
    // leaves nothing: then the locks, the report and the backup.
    FailIf(CheckBeforeFirstWrite(state_));
    FailIf(TakeRunLocks(state_.bbsRoot, options.dryRun, state_.undo != nullptr));
    // Only after the locks are taken, and not in a dry run, which must leave the tree as it is.
    if (!options.dryRun) RemoveUnfinishedEntryBackups(state_.bbsRoot);
    FailIf(report_.Open());
    // A dry run writes nothing, so there is nothing to back up against.
    if (options.backup && !options.dryRun) {
      std::string name;
      BackupOutcome outcome = BackUpEntryFile(
          state_.bbsRoot, [] { return Keyboard().StopRequested(); }, &name);
      // Asked before the error, so that ESC during the copy gets the stopped ending, not the fatal
      // one.
      if (outcome.stopped) EndStopped();
      FailIf(outcome.error);
      state_.backupPath = outcome.path;
      state_.backupName = name;
    }
    if (!report_.WriteStartRecord()) endings_.Fatal(report_.Failure().c_str());
    // --backup-keep: the report names the new backup before any old one goes.
    if (options.backupKeep > 0 && !state_.backupPath.empty()) {
      RetentionOutcome outcome =
          RemoveOldBackupsOf(state_.bbsRoot, state_.backupName, options.backupKeep);
      state_.backupsRemoved = outcome.removed.size();
      // Kept for later instead of passed to FailIf: old backups that would not go do not end the
      // run.
      state_.retentionError = outcome.error;
    }
  } catch (const std::exception& e) {
    endings_.Fatal((std::string("internal error before the repairs: ") + e.what()).c_str());
  }
}

// The pointer is set first because BeforeRepairs tells the locks by it that this is an undo. The
// state keeps the address, so progress must outlive the run's endings.
void OperatorRun::BeforeUndo(const RunPlan& plan, const UndoProgress& progress) {
  state_.undo = &progress;
  BeforeRepairs(plan);
}

void OperatorRun::UndoRecord(const std::string& record, uint32_t user, int16_t conference) {
  if (report_.WriteUndoRecord(record)) return;
  FailIf(report_.Failure() + "; the entry of user " + std::to_string(user) + " for conference " +
         std::to_string(conference) + " was " +
         (state_.options.dryRun ? "looked at" : "written to USERS.SPM") +
         " but is missing from the report");
}

}  // namespace pellum
