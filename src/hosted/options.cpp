#include "hosted/options.h"

#ifndef PELLUM_VERSION
#define PELLUM_VERSION "unknown"
#endif

namespace pellum {
namespace {

// The value of "--name=value", or nullptr when arg is another option.
const char* ValueOf(const std::string& arg, const char* name) {
  std::string prefix = std::string(name) + "=";
  return arg.rfind(prefix, 0) == 0 ? arg.c_str() + prefix.size() : nullptr;
}

}  // namespace

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions options;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;
    if (const char* path = ValueOf(arg, "--dump-screen")) {
      options.dumpScreenPath = path;
      if (options.dumpScreenPath.empty()) options.unknownOption = true;
    } else if (const char* report = ValueOf(arg, "--report")) {
      options.reportPath = report;
      if (options.reportPath.empty()) options.unknownOption = true;
    } else if (const char* format = ValueOf(arg, "--report-format")) {
      std::string f = format;
      if (f == "csv") {
        options.reportFormat = ReportFormat::kCsv;
      } else if (f == "jsonl") {
        options.reportFormat = ReportFormat::kJsonLines;
      } else {
        options.unknownOption = true;
      }
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--backup") {
      options.backup = true;
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      options.unknownOption = true;
    }
  }
  for (size_t j = i; j < args.size(); ++j) {
    if (j > i) options.commandTail += ' ';
    options.commandTail += args[j];
  }
  return options;
}

std::string HelpText() {
  return "Usage: pellum [OPTION]... ROOT /N\n"
         "       pellum [OPTION]... ROOT /ALL\n"
         "Repair the last-read and personal-mail entries of a Vostra BBS in\n"
         "ROOT/MWORK/USERS.SPM from the conferences' message headers.\n"
         "\n"
         "Switches (after ROOT):\n"
         "  /N                    repair conference N only\n"
         "  /ALL                  repair every conference, 1 to the last\n"
         "\n"
         "Options (before ROOT):\n"
         "  --dry-run             go through the whole run and show the same screens,\n"
         "                        but write nothing in the BBS tree and leave HDR.TMP\n"
         "                        in the current directory as it is\n"
         "  --report=FILE         write one record per entry that changes (or would\n"
         "                        change) and one per conference to FILE; - is\n"
         "                        standard output (the screen then goes to standard\n"
         "                        error)\n"
         "  --report-format=FMT   csv (the default, with a header line) or jsonl\n"
         "  --backup              copy USERS.SPM to USERS.SPM.BAK (or .BAK.1, .BAK.2,\n"
         "                        ...) and check the copy before the first write\n"
         "  --dump-screen=FILE    at the end, write the 4000 bytes of the 80x25 text\n"
         "                        screen (character, attribute per cell) to FILE\n"
         "  --help                show this help and exit\n"
         "  --version             show the version and exit\n"
         "  --                    end of the options\n"
         "\n"
         "ESC stops the run between two users (\"Process Terminated!\").\n"
         "\n"
         "Exit status:\n"
         "  0  Process Successful! (also for --help and --version)\n"
         "  1  the usage screen: a command line or an option the program cannot use\n"
         "  2  Process Terminated! (ESC, or the process was asked to stop)\n"
         "  3  fatal error: one line on standard error names the operation and file\n"
         "\n"
         "See PELLUM.DOC or pellum(1) for details.\n";
}

std::string VersionText() {
  return "pellum " PELLUM_VERSION " (Vostra Message Base Pellum v.9b beta)\n";
}

}  // namespace pellum
