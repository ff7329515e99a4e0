// --undo=REPORT: the entries a run changed put back to the values they had
// before it, each where nobody has changed it since, on the tree the report
// was made on; every other byte of USERS.SPM stays as it is.
#pragma once

#include <string>

#include "hosted/operator.h"
#include "hosted/options.h"
#include "hosted/undo_report.h"

namespace pellum {

// The report named by options.undoPath ("-": standard input), read whole
// and checked; false with the line that refuses it. Read before the
// platform takes standard input for its keys.
bool TakeUndoReport(const ProgramOptions& options, ReportedRun* report, std::string* refusal);

// The undo, on the installed machine (a dry run's in front of it when asked
// for): the tree's layout compared with the report's before anything is
// written, then entry by entry in the report's order, each read and, when it
// still holds the run's new values and its user record the same user, given
// its old ones back in one write of its 13 bytes (the flag bytes as they
// are); polled for ESC before each. Ends through the endings; never returns.
[[noreturn]] void RunUndo(const ProgramOptions& options, const ReportedRun& report,
                          OperatorRun& operatorRun);

}  // namespace pellum
