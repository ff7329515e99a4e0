// What the operator's options add to a run without changing what it does:
// the change report, the backup of USERS.SPM, and the platform in front of
// the real one that sees each entry reach USERS.SPM and finishes the report
// at every ending.
#pragma once

#include <string>
#include <string_view>

#include "hosted/dry_run.h"
#include "hosted/options.h"
#include "hosted/report.h"
#include "run/run.h"

namespace pellum {

class OperatorPlatform final : public ForwardingPlatform {
 public:
  explicit OperatorPlatform(Platform& inner) : ForwardingPlatform(inner) {}
  void SetReport(ReportWriter* report) { report_ = report; }

  Status Open(const char* path, Access access, Sharing sharing, Disposition disposition,
              FileHandle* handle) override;
  Status WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer,
                 uint32_t count) override;
  Status Close(FileHandle handle) override;

  // Both write out the report first; a report that cannot be written turns
  // a successful ending into a fatal one.
  [[noreturn]] void Exit(int status) override;
  [[noreturn]] void Fatal(const char* message) override;

 private:
  ReportWriter* report_ = nullptr;
  FileHandle entries_ = kNoFile;  // USERS.SPM, as the run opened it
};

class OperatorExtensions final : public RunExtensions {
 public:
  OperatorExtensions(const ProgramOptions& options, OperatorPlatform& platform);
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
  OperatorPlatform& platform_;
  ReportWriter* report_ = nullptr;
  int reportFd_ = -1;
};

}  // namespace pellum
