// What the hosted run knows of itself, shared by the parts that answer for
// it (the report, the endings and their closing lines, the progress line):
// the options, the command line it rejected, the plan once the repairs or an
// undo begin, the undo's progress, and what the backup made and removed.
// Written by the run (operator.h) alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hosted/options.h"
#include "run/run.h"

namespace pellum {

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

struct RunState {
  explicit RunState(const ProgramOptions& given) : options(given) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  const ProgramOptions& options;

  // The command line as the run read it, when it rejected it.
  bool rejected = false;
  UsageReason reason = UsageReason::kNoRoot;
  std::string rejectedRoot;
  std::string rejectedSwitch;
  std::string rejectedSwitchText;

  // The plan, from the beginning of the repairs (or of an undo); its texts
  // point into bbsRoot and switchText.
  bool planned = false;
  RunPlan plan;
  std::string bbsRoot;
  std::string switchText;
  std::string startTime;
  const UndoProgress* undo = nullptr;  // an undo's, in place of the repairs

  // The backup made, and the old ones removed after it.
  std::string backupPath;
  std::string backupName;  // USERS.SPM as MWORK spells it
  size_t backupsRemoved = 0;
  std::string retentionError;
};

}  // namespace pellum
