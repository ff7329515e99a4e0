// A Windows command line as pellum reads it: split into arguments by the
// Windows rules for quotes (CommandLineToArgvW) and spelled in the code page
// of paths, for the options of the hosted program (options anywhere, "--"
// ends them, the first other argument the root, exactly as given, since a
// Windows path may hold blanks and '/' alike; the switch at the first '/'
// after it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellum::windows {

// args: the arguments after the program's name. The root must be spelled in
// codePage as it is (a look-alike would name another directory); so must an
// option, whose value may be a file's name. The rest is text for the switch,
// where a character the code page lacks becomes '?'. A root with a quote in
// it was typed as "C:\My BBS\" /ALL, where the backslash before the closing
// quote made the quote a literal one (no Windows name holds a quote): the
// root ends there, and what follows the quote is an argument of its own.
// *refusal says why the arguments cannot be used; empty when they can.
std::vector<std::string> ReadArguments(const wchar_t* const* args, int count, uint32_t codePage,
                                       std::string* refusal);

// The same for a whole command line, the program's name first.
std::vector<std::string> ReadCommandLine(const wchar_t* commandLine, uint32_t codePage,
                                         std::string* refusal);

}  // namespace pellum::windows
