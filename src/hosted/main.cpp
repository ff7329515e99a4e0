// The entry point on POSIX: the standard descriptors, the options, the
// outputs checked against the tree, the platforms, then the run.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "hosted/dry_run.h"
#include "hosted/host.h"
#include "hosted/operator.h"
#include "hosted/options.h"
#include "hosted/safety.h"
#include "platform/posix/posix_platform.h"
#include "run/run.h"

namespace {

int Say(pellum::host::File file, const std::string& text) {
  pellum::host::Error error = pellum::host::WriteAll(file, text.data(), text.size());
  return error == pellum::host::kOk ? pellum::kExitSuccess : pellum::kExitFatal;
}

// --help and --version touch neither the screen nor the tree.
int PrintAndExit(const std::string& text) {
  if (Say(pellum::host::StandardOutput(), text) == pellum::kExitSuccess)
    return pellum::kExitSuccess;
  Say(pellum::host::StandardError(), "pellum: cannot write to standard output\n");
  return pellum::kExitFatal;
}

[[noreturn]] void Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  static const pellum::ProgramOptions options = pellum::ParseProgramOptions(args);
  if (options.help) std::exit(PrintAndExit(pellum::HelpText()));
  if (options.version) std::exit(PrintAndExit(pellum::VersionText()));

  // An output over a file of the run is refused before anything is opened
  // for writing, the screen dump of a usage ending included.
  if (std::string refusal = pellum::CheckOutputs(options); !refusal.empty()) {
    Say(pellum::host::StandardError(), "pellum: " + refusal + "\n");
    std::exit(pellum::kExitFatal);
  }

  pellum::PosixOptions platformOptions;
  platformOptions.dumpScreenPath = options.dumpScreenPath;
  // Standard output carries the report; the screen goes beside the errors.
  if (options.reportPath == "-") {
    platformOptions.screenFd = 2;
    platformOptions.reportFd = 1;
  }
  // The line a terminal without the panel shows, once the run has its plan.
  static const pellum::OperatorRun* progressSource = nullptr;
  platformOptions.progress = [] {
    return progressSource != nullptr ? progressSource->ProgressLine() : std::string();
  };
  static pellum::PosixPlatform platform(platformOptions);
  pellum::Machine machine = platform.AsMachine();
  static std::optional<pellum::DryRun> dryRun;
  if (options.dryRun) machine = dryRun.emplace(machine).InFrontOf(machine);
  static pellum::OperatorRun operatorRun(options, *machine.endings);
  progressSource = &operatorRun;
  machine.endings = &operatorRun;
  pellum::InstallMachine(machine);
  platform.Start();
  // An option the program cannot use gets the usage screen, as any unusable
  // command line; the line on standard error names it.
  if (!options.optionError.empty()) pellum::RunProgramWithRoot("", "", &operatorRun);
  pellum::RunProgramWithRoot(options.root, options.afterRoot, &operatorRun);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: a closed standard descriptor would otherwise
  // be given to USERS.SPM, and the screen or the keys would be its bytes.
  pellum::host::MakeStandardDescriptorsValid();
  try {
    Run(argc, argv);
  } catch (const std::exception& e) {
    Say(pellum::host::StandardError(), std::string("pellum: internal error: ") + e.what() + "\n");
  } catch (...) {
    Say(pellum::host::StandardError(), "pellum: internal error\n");
  }
  return pellum::kExitFatal;
}
