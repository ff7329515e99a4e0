// A Windows command line as pellum reads it: split into arguments by the
// Windows rules for quotes (CommandLineToArgvW); options ("--name") anywhere
// until a "--" that ends them; the first other argument the root, exactly as
// given, since a Windows path may hold blanks and '/' alike; and the rest
// after it, joined with blanks, in which the switch starts at the first '/'.
// There are no options yet (they come with the hosted options): any option
// makes the command line one the program cannot use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/target.h"

namespace pellum::windows {

struct CommandLine {
  // False: the usage screen (no root, an option, a root the code page cannot
  // spell, or more than the program's limits hold).
  bool usable = false;
  // In the code page of paths, NUL-terminated.
  char root[kMaxPath + 1] = {};
  char afterRoot[kMaxTail + 1] = {};
};

// args: the arguments after the program's name. A root with a quote in it
// was typed as "C:\My BBS\" /ALL, where the backslash before the closing
// quote turned it into a literal one (no Windows name holds a quote): the
// root ends there, and what follows the quote belongs to the rest.
void ReadArguments(const wchar_t* const* args, int count, uint32_t codePage, CommandLine* out);

// The same for a whole command line, the program's name first.
void ReadCommandLine(const wchar_t* commandLine, uint32_t codePage, CommandLine* out);

}  // namespace pellum::windows
