#include "hosted/operator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/compiler.h"
#include "platform/posix/dos_files.h"
#include "platform/posix/posix_platform.h"
#include "hosted/backup.h"

namespace pellum {

void ReportEndings::Exit(int status) {
  if (report_ != nullptr) {
    ReportWriter* report = report_;
    report_ = nullptr;  // a failure below ends through Fatal, which must not flush again
    std::string error;
    if (!report->Flush(&error)) inner_.Fatal(error.c_str());
  }
  inner_.Exit(status);
  PELLUM_UNREACHABLE();  // a virtual call does not carry [[noreturn]] for the compiler
}

void ReportEndings::Fatal(const char* message) {
  if (report_ != nullptr) {
    ReportWriter* report = report_;
    report_ = nullptr;
    std::string error;
    if (!report->Flush(&error) && error != message) {
      std::string both = std::string(message) + "; " + error;
      inner_.Fatal(both.c_str());
    }
  }
  inner_.Fatal(message);
  PELLUM_UNREACHABLE();
}

OperatorExtensions::OperatorExtensions(const ProgramOptions& options, ReportEndings& endings)
    : options_(options), endings_(endings) {
  if (!options_.reportPath.empty()) {
    report_ =
        new ReportWriter(options_.reportFormat,
                         options_.reportPath == "-" ? "(standard output)" : options_.reportPath);
  }
}

OperatorExtensions::~OperatorExtensions() {
  delete report_;
  if (reportFd_ > 1) close(reportFd_);
}

void OperatorExtensions::BeforeRepairs(std::string_view bbsRoot) {
  if (report_ != nullptr) {
    if (options_.reportPath == "-") {
      reportFd_ = 1;
    } else {
      reportFd_ = open(options_.reportPath.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
      if (reportFd_ < 0) {
        std::string message =
            "cannot create report " + options_.reportPath + ": " + std::strerror(errno);
        Endings().Fatal(message.c_str());
      }
    }
    report_->Begin(reportFd_);
    endings_.SetReport(report_);
  }

  // A dry run writes nothing, so there is nothing to back up against.
  if (options_.backup && !options_.dryRun) {
    std::string dosPath = std::string(bbsRoot) + "\\MWORK\\USERS.SPM";
    std::string hostPath;
    std::string ambiguity;
    if (ResolveDosPath(dosPath.c_str(), &hostPath, &ambiguity) != kOk) {
      std::string message = "cannot back up USERS.SPM: " + ambiguity;
      Endings().Fatal(message.c_str());
    }
    BackupOutcome outcome = MakeBackup(hostPath);
    if (!outcome.error.empty()) Endings().Fatal(outcome.error.c_str());
  }
}

}  // namespace pellum
