#include "hosted/operator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/dos_files.h"
#include "platform/posix/posix_platform.h"
#include "hosted/backup.h"

namespace pellum {
namespace {

// The core names USERS.SPM as the root followed by this.
constexpr std::string_view kEntriesSuffix = "\\MWORK\\USERS.SPM";

bool NamesEntryFile(const char* path) {
  std::string_view p(path);
  if (p.size() < kEntriesSuffix.size()) return false;
  std::string_view tail = p.substr(p.size() - kEntriesSuffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kEntriesSuffix[i]) return false;
  }
  return true;
}

}  // namespace

Status OperatorPlatform::Open(const char* path, Access access, Sharing sharing,
                              Disposition disposition, FileHandle* handle) {
  Status status = inner_.Open(path, access, sharing, disposition, handle);
  if (status == kOk && NamesEntryFile(path)) entries_ = *handle;
  return status;
}

Status OperatorPlatform::WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer,
                                 uint32_t count) {
  Status status = inner_.WriteAt(handle, position, buffer, count);
  if (status == kOk && handle == entries_ && report_ != nullptr) {
    report_->EntryWritten(buffer, count);
  }
  return status;
}

Status OperatorPlatform::Close(FileHandle handle) {
  if (handle == entries_) entries_ = kNoFile;
  return inner_.Close(handle);
}

void OperatorPlatform::Exit(int status) {
  if (report_ != nullptr) {
    ReportWriter* report = report_;
    report_ = nullptr;  // a failure below ends through Fatal, which must not flush again
    // Every ending by Exit comes between two users or after the last one:
    // the entry before it was written.
    report->CommitPending();
    std::string error;
    if (!report->Flush(&error)) inner_.Fatal(error.c_str());
  }
  inner_.Exit(status);
  __builtin_unreachable();  // a virtual call does not carry [[noreturn]] for the compiler
}

void OperatorPlatform::Fatal(const char* message) {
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
  __builtin_unreachable();
}

OperatorExtensions::OperatorExtensions(const ProgramOptions& options, OperatorPlatform& platform)
    : options_(options), platform_(platform) {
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
        Sys().Fatal(message.c_str());
      }
    }
    std::string error;
    if (!report_->Begin(reportFd_, bbsRoot, &error)) Sys().Fatal(error.c_str());
    platform_.SetReport(report_);
  }

  // A dry run writes nothing, so there is nothing to back up against.
  if (options_.backup && !options_.dryRun) {
    std::string dosPath = std::string(bbsRoot) + std::string(kEntriesSuffix);
    std::string hostPath;
    std::string ambiguity;
    if (ResolveDosPath(dosPath.c_str(), &hostPath, &ambiguity) != kOk) {
      std::string message = "cannot back up USERS.SPM: " + ambiguity;
      Sys().Fatal(message.c_str());
    }
    BackupOutcome outcome = MakeBackup(hostPath);
    if (!outcome.error.empty()) Sys().Fatal(outcome.error.c_str());
  }
}

}  // namespace pellum
