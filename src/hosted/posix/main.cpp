// The entry point on POSIX: the arguments as they come, and the POSIX
// platform. Everything else is the hosted program's (hosted/program.h).
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hosted/closing_lines.h"
#include "hosted/program.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/work_threads.h"

namespace {

class PosixEntry final : public pellum::HostEntry {
 public:
  PosixEntry(int argc, char** argv) : argc_(argc), argv_(argv) {}

  std::vector<std::string> Arguments(std::string*) override {
    return std::vector<std::string>(argv_ + 1, argv_ + argc_);
  }

  pellum::Platform MakePlatform(const pellum::ProgramOptions& options,
                                const pellum::CheckedOutputs& outputs,
                                pellum::ProgressSource progress) override {
    pellum::posix::PosixOptions platformOptions;
    platformOptions.dumpScreenPath = options.dumpScreenPath;
    if (outputs.dump != nullptr)
      platformOptions.dumpFd = static_cast<int>(outputs.dump->file.value);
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
      platformOptions.progress = std::move(progress);
    }
    // Workers beside the run's own thread: one for each CPU but that one.
    const long jobs = options.jobs > 0
                          ? options.jobs
                          : std::min<long>(pellum::posix::CpusAvailable(), pellum::kMaxJobs);
    platformOptions.workers = static_cast<uint32_t>(jobs - 1);
    platform_.emplace(platformOptions);
    // The platform's endings leave through std::exit.
    pellum::WriteClosingLinesAtExit();
    return platform_->AsPlatform();
  }

  void StartPlatform() override { platform_->Start(); }

 private:
  int argc_;
  char** argv_;
  std::optional<pellum::posix::PosixPlatform> platform_;
};

}  // namespace

int main(int argc, char** argv) {
  // Static, as the platform in it: the endings run while the process exits.
  static PosixEntry entry(argc, argv);
  return pellum::RunHostedProgram(entry);
}
