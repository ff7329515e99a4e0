// The entry point on POSIX: options, the platform, then the run.
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "run/hosted_options.h"
#include "run/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  pellum::ProgramOptions options = pellum::ParseProgramOptions(args);

  pellum::PosixOptions platformOptions;
  platformOptions.dumpScreenPath = options.dumpScreenPath;
  static pellum::PosixPlatform platform(platformOptions);
  pellum::InstallPlatform(&platform);
  platform.Start();
  // An option the program cannot use gets the usage screen, as any unusable command line.
  pellum::RunProgram(options.unknownOption ? std::string() : options.commandTail);
}
