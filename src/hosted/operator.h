// What the operator's options add to a run without changing what it does:
// the change report, the backup of USERS.SPM, and the endings in front of the
// real ones that finish the report at every ending.
#pragma once

#include <string>
#include <string_view>

#include "hosted/options.h"
#include "hosted/report.h"
#include "platform/platform.h"
#include "run/run.h"

namespace pellum {

// Both endings write out the report first; a report that cannot be written
// turns a successful ending into a fatal one.
class ReportEndings final : public EndingService {
 public:
  explicit ReportEndings(EndingService& inner) : inner_(inner) {}
  void SetReport(ReportWriter* report) { report_ = report; }

  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

 private:
  EndingService& inner_;
  ReportWriter* report_ = nullptr;
};

class OperatorExtensions final : public RunExtensions {
 public:
  OperatorExtensions(const ProgramOptions& options, ReportEndings& endings);
  ~OperatorExtensions();
  OperatorExtensions(const OperatorExtensions&) = delete;
  OperatorExtensions& operator=(const OperatorExtensions&) = delete;

  // Opens the report and makes the backup; any failure ends the run here,
  // before the first entry is written.
  void BeforeRepairs(std::string_view bbsRoot) override;
  // Asked for before the repairs begin; the report starts with BeforeRepairs.
  RepairObserver* Observer() override { return report_; }

 private:
  const ProgramOptions& options_;
  ReportEndings& endings_;
  ReportWriter* report_ = nullptr;
  int reportFd_ = -1;
};

}  // namespace pellum
