// The program's options: they stand before the root and are not part of the
// command tail.
#pragma once

#include <string>
#include <vector>

namespace pellum {

enum class ReportFormat { kCsv, kJsonLines };

struct ProgramOptions {
  std::string dumpScreenPath;
  // Empty for no report; "-" for standard output.
  std::string reportPath;
  ReportFormat reportFormat = ReportFormat::kCsv;
  bool dryRun = false;
  bool backup = false;
  bool help = false;
  bool version = false;
  // The arguments after the options, joined with single blanks.
  std::string commandTail;
  // An option the program does not know, or one without a usable value: the
  // run shows the usage screen.
  bool unknownOption = false;
};

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);

// The --help text: command line, switches, options, exit statuses.
std::string HelpText();
// The --version text.
std::string VersionText();

}  // namespace pellum
