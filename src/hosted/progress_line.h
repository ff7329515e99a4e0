// The progress line a terminal shows in place of the panel (the POSIX
// platform draws it when the screen cannot be shown live): how far the run
// or the undo has come, every digit of the panel's counters, in the longest
// wording that fits.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "hosted/run_state.h"

namespace pellum {

// The line for state in at most columns characters where a wording fits
// (the shortest otherwise); empty before the repairs or the undo begin.
std::string ProgressLine(const RunState& state, size_t columns);

// The line as a platform asks for it, at most once a frame.
using ProgressSource = std::function<std::string(unsigned columns)>;
ProgressSource ProgressOf(const RunState& state);

}  // namespace pellum
