// The entry point on POSIX: options, the platforms, then the run.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hosted/dry_run.h"
#include "hosted/operator.h"
#include "hosted/options.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"
#include "run/run.h"

namespace {

// --help and --version touch neither the screen nor the tree.
int PrintAndExit(const std::string& text) {
  if (int error = pellum::WriteAll(1, text); error != 0) {
    std::fprintf(stderr, "pellum: cannot write to standard output: %s\n", std::strerror(error));
    return pellum::kExitFatal;
  }
  return pellum::kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  static const pellum::ProgramOptions options = pellum::ParseProgramOptions(args);
  if (options.help) return PrintAndExit(pellum::HelpText());
  if (options.version) return PrintAndExit(pellum::VersionText());

  pellum::PosixOptions platformOptions;
  platformOptions.dumpScreenPath = options.dumpScreenPath;
  // Standard output carries the report; the screen goes beside the errors.
  if (options.reportPath == "-") platformOptions.screenFd = 2;
  static pellum::PosixPlatform platform(platformOptions);
  pellum::Machine machine = platform.AsMachine();
  static std::optional<pellum::DryRun> dryRun;
  if (options.dryRun) machine = dryRun.emplace(machine).InFrontOf(machine);
  static pellum::ReportEndings reportEndings(*machine.endings);
  static pellum::OperatorExtensions extensions(options, reportEndings);
  machine.endings = &reportEndings;
  pellum::InstallMachine(machine);
  platform.Start();
  // An option the program cannot use gets the usage screen, as any unusable command line.
  pellum::RunProgram(options.unknownOption ? std::string() : options.commandTail, &extensions);
}
