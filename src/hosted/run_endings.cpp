#include "hosted/run_endings.h"

#include "hosted/closing_lines.h"
#include "hosted/terminal_lines.h"
#include "platform/compiler.h"

namespace pellum {

void RunEndings::Exit(int status) {
  if (!ending_) {
    // The report is complete only with its last record: one that cannot be
    // written ends the run as any failure of the report does.
    bool recorded = true;
    try {
      recorded = report_.WriteEndRecord(status, nullptr);
    } catch (...) {
      recorded = false;
    }
    if (!recorded) {
      const std::string failure =
          !report_.Failure().empty() ? report_.Failure() : "cannot write the report's last record";
      Fatal(failure.c_str());
    }
    ending_ = true;
    report_.DiscardUnbegun();
    try {
      SetClosingLines(ClosingLines(state_, status));
    } catch (...) {
      SetClosingLines("");  // the ending itself matters more than its words
    }
    // Opted into: a monitor can tell a run that corrected entries from one
    // that found nothing to correct.
    const uint64_t changed =
        state_.undo != nullptr ? state_.undo->restored : Progress().entriesChanged;
    if (state_.options.exitChanged && status == kExitSuccess && state_.planned && changed > 0) {
      status = kExitChanged;
    }
  }
  inner_.Exit(status);
  PELLUM_UNREACHABLE();  // a virtual call does not carry [[noreturn]] for the compiler
}

void RunEndings::Fatal(const char* message) {
  if (ending_) {
    inner_.Fatal(message);
    PELLUM_UNREACHABLE();
  }
  ending_ = true;
  report_.DiscardUnbegun();
  SetClosingLines("");
  try {
    const std::string text = FatalLine(state_, message);
    // The report ends with the line as the platform says it; a report that
    // cannot take it any more has its own failure in that line already.
    report_.WriteEndRecord(kExitFatal, text.c_str());
    // The platform puts "pellum: " in front; on a terminal the line is
    // broken at blanks to fit it.
    static const std::string kPrefix = "pellum: ";
    const std::string fitted =
        FitToWidth(kPrefix + text, OperatorLineWidth()).substr(kPrefix.size());
    inner_.Fatal(fitted.c_str());
  } catch (...) {
  }
  inner_.Fatal(message);
  PELLUM_UNREACHABLE();
}

}  // namespace pellum
