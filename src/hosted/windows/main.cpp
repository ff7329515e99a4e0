// The entry point on Windows: the command line by the Windows rules, and the
// Windows platform. Everything else is the hosted program's (hosted/program.h).
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "hosted/closing_lines.h"
#include "hosted/host.h"
#include "hosted/program.h"
#include "hosted/windows/arguments.h"
#include "platform/windows/paths.h"
#include "platform/windows/windows_platform.h"
#include "platform/windows/work_threads.h"

namespace {

class WindowsEntry final : public pellum::HostEntry {
 public:
  std::vector<std::string> Arguments(std::string* refusal) override {
    return pellum::windows::ReadCommandLine(GetCommandLineW(), pellum::windows::PathCodePage(),
                                            refusal);
  }

  // The Windows platform draws no progress line.
  pellum::Platform MakePlatform(const pellum::ProgramOptions& options,
                                const pellum::CheckedOutputs& outputs,
                                pellum::ProgressSource) override {
    pellum::windows::WindowsOptions platformOptions;
    // Standard output carries the report; the screen goes beside the errors.
    if (options.reportPath == "-") platformOptions.screen = GetStdHandle(STD_ERROR_HANDLE);
    // Quiet, or an undo: the screen is kept for the dump alone. An undo's
    // report on standard input leaves no keys there.
    if (options.quiet || !options.undoPath.empty()) platformOptions.screen = INVALID_HANDLE_VALUE;
    if (options.undoPath == "-") platformOptions.keyboard = INVALID_HANDLE_VALUE;
    // The options live as long as the process.
    if (!options.dumpScreenPath.empty()) {
      platformOptions.dumpScreenPath = options.dumpScreenPath.c_str();
    }
    // The dump the checks opened and compared with the run's files, by its handle.
    if (outputs.dump != nullptr && outputs.dump->file.open()) {
      platformOptions.dumpScreenFile = reinterpret_cast<void*>(outputs.dump->file.value);
    }
    // Its endings leave with ExitProcess, which runs no handler of std::atexit.
    platformOptions.afterFinalScreen = pellum::WriteClosingLines;
    // Workers beside the run's own thread only when --jobs asks for them:
    // under wine, about one run in 1,500 with workers ended with status 1
    // and no output, a cause not yet found; one thread never did.
    const long jobs = options.jobs > 0 ? options.jobs : 1;
    platformOptions.workers = static_cast<uint32_t>(jobs - 1);
    platform_.emplace(platformOptions);
    return platform_->AsPlatform();
  }

  void StartPlatform() override { platform_->Start(); }

 private:
  // Static storage (the entry is): the file service keeps its path buffers inside.
  std::optional<pellum::windows::WindowsPlatform> platform_;
};

}  // namespace

int main() {
  static WindowsEntry entry;
  // Only an internal error comes back here: no destructor runs while the
  // keyboard's reader thread may still be reading.
  ExitProcess(static_cast<UINT>(pellum::RunHostedProgram(entry)));
}
