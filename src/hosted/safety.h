// What a run must never write over, and what of the tree must hold before
// the first write: checked by the hosted program before the core begins
// (the outputs) and before the first pass (the tree). Each check gives the
// one line that refuses the run, or nothing.
#pragma once

#include <string>

#include "hosted/options.h"

namespace pellum {

// The BBS's directory of data files: bbsRoot (a core-formed root, with its
// separator) + MWORK, as the core resolves it; empty when there is none.
std::string MworkOf(const std::string& bbsRoot);

// The program's outputs (--report, --dump-screen, and standard output and
// error where they are files) must not be, nor become, a file the run reads
// or writes: none inside MWORK (the data files, the header files, the
// backups), none the same file as one there, not HDR.TMP in the current
// directory, and not the same as each other; and the screen dump must be
// writable where it is asked for.
std::string CheckOutputs(const ProgramOptions& options);

// The tree of a run about to begin: no two of the BBS's files (MCONF.DAT,
// USERS.DAT, USERS.SPM, the header files of conferences firstK to lastK)
// the same file, and every such header file an ordinary one.
std::string CheckTree(const std::string& bbsRoot, int firstK, int lastK);

}  // namespace pellum
