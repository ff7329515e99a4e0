/*
 * Takes the leading arguments that begin with -- as options and joins the rest into the command
 * tail; a bare -- ends the options, so a root that itself starts with -- can follow.
 */
#include "run/hosted_options.h"

namespace pellum {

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
    if (arg.rfind("--dump-screen=", 0) == 0) {
      options.dumpScreenPath = arg.substr(14);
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

}  // namespace pellum
