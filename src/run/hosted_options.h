// The program's options: they stand before the root and are not part of the
// command tail.
#pragma once

#include <string>
#include <vector>

namespace pellum {

struct ProgramOptions {
  std::string dumpScreenPath;
  // The arguments after the options, joined with single blanks.
  std::string commandTail;
  // An option the program does not know: the run shows the usage screen.
  bool unknownOption = false;
};

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);

}  // namespace pellum
