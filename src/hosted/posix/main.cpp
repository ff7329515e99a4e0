// The entry point on POSIX: the arguments as they come, and the POSIX
// platform. Everything else is the hosted program's (hosted/program.h).
#include <optional>
#include <string>
#include <vector>

#include "hosted/operator.h"
#include "hosted/program.h"
#include "platform/posix/posix_platform.h"

namespace {

class PosixEntry final : public pellum::HostEntry {
 public:
  PosixEntry(int argc, char** argv) : argc_(argc), argv_(argv) {}

  std::vector<std::string> Arguments(std::string*) override {
    return std::vector<std::string>(argv_ + 1, argv_ + argc_);
  }

  pellum::Machine MakePlatform(const pellum::ProgramOptions& options) override {
    pellum::PosixOptions platformOptions;
    platformOptions.dumpScreenPath = options.dumpScreenPath;
    // Standard output carries the report; the screen goes beside the errors.
    if (options.reportPath == "-") {
      platformOptions.screenFd = 2;
      platformOptions.reportFd = 1;
    }
    // An undo shows no screen, only its progress line on a terminal; its
    // report on standard input leaves no keys there.
    if (!options.undoPath.empty()) platformOptions.screenFd = -1;
    if (options.undoPath == "-") platformOptions.keyboardFd = -1;
    if (options.quiet) {
      // Quiet: the screen is kept for the dump alone, and no progress line.
      platformOptions.screenFd = -1;
    } else {
      // The line a terminal without the panel shows, once the run has its plan.
      platformOptions.progress = [this](unsigned columns) {
        return run_ != nullptr ? run_->ProgressLine(columns) : std::string();
      };
    }
    platform_.emplace(platformOptions);
    // The platform's endings leave through std::exit.
    pellum::WriteClosingLinesAtExit();
    return platform_->AsMachine();
  }

  void StartPlatform(const pellum::OperatorRun& run) override {
    run_ = &run;
    platform_->Start();
  }

 private:
  int argc_;
  char** argv_;
  std::optional<pellum::PosixPlatform> platform_;
  const pellum::OperatorRun* run_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  // Static, as the platform in it: the endings run while the process exits.
  static PosixEntry entry(argc, argv);
  return pellum::RunHostedProgram(entry);
}
