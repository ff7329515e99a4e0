// The locks a run holds until it ends: the tree's (its MWORK directory;
// shared among dry runs, a real run's alone), and, for a run that makes
// HDR.TMP in the current directory, that directory's, so that two runs
// never repair one tree or share one index.
#pragma once

#include <string>

namespace pellum {

// Takes the locks for the tree at bbsRoot (with its trailing separator):
// a dry run keeps its index to itself and an undo makes none, so neither
// locks the current directory. The line that refuses the run (another run
// holds a lock, or one cannot be taken), or nothing.
std::string TakeRunLocks(const std::string& bbsRoot, bool dryRun, bool undo);

}  // namespace pellum
