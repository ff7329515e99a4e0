// What the run says on standard error after its final screen: why the usage
// screen came, what the run or the undo did (with the notes before it), or,
// for a fatal error, the line the platform says, with what it knows of the
// tree and of the run's progress.
#pragma once

#include <string>

#include "hosted/run_state.h"

namespace pellum {

// The lines an ending leaves for after the final screen, said once. A
// platform whose endings leave through std::exit has them said at exit
// (WriteClosingLinesAtExit, before the run); one that ends the process
// otherwise calls WriteClosingLines after its final screen.
void WriteClosingLines() noexcept;
void WriteClosingLinesAtExit();
// The lines to say (empty: none), in place of those set before.
void SetClosingLines(std::string lines);

// What an ending with status says after the final screen; empty for nothing.
std::string ClosingLines(const RunState& state, int status);
// The fatal line for message (without "pellum: "): what a root without an
// MWORK directory is missing, and, mid-run, how far the run had come.
std::string FatalLine(const RunState& state, const char* message);

}  // namespace pellum
