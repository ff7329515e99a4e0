// The endings of the hosted run, in front of the platform's: the report's
// last run record written (one that cannot be is the run's failure), a
// report the checks created and the run never began removed, the closing
// lines set for after the final screen, --exit-changed's status; a fatal
// line completed with what the run knows and broken to fit a terminal.
#pragma once

#include "hosted/run_report.h"
#include "hosted/run_state.h"
#include "platform/platform.h"

namespace pellum {

class RunEndings final : public EndingService {
 public:
  // inner: the endings this one stands in front of.
  RunEndings(const RunState& state, RunReport& report, EndingService& inner)
      : state_(state), report_(report), inner_(inner) {}
  RunEndings(const RunEndings&) = delete;
  RunEndings& operator=(const RunEndings&) = delete;

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

 private:
  const RunState& state_;
  RunReport& report_;
  EndingService& inner_;
  bool ending_ = false;
};

}  // namespace pellum
