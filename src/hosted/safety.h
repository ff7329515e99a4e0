// What a run must never write over, and what of the tree must hold before
// the first write. Every check looks at what the handles show: the files of
// the run through the directories the run's own file services hold (MWORK,
// the current directory), each output through the handle it will be written
// by. Each check gives the one line that refuses the run, or nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "hosted/host.h"
#include "hosted/options.h"
#include "hosted/run_state.h"

namespace pellum {

// The files the run reads or writes or must not see replaced: everything in
// MWORK, and HDR.TMP in the current directory, by identity.
struct RunFiles {
  host::Directory mwork;  // not open when the root has no MWORK (or none was given)
  host::Info mworkInfo;
  host::Directory cwd;
  host::Info cwdInfo;
  struct Known {
    std::string path;
    bool used;  // read or written by runs (the data files, header files, backups, HDR.TMP)
  };
  std::map<std::pair<uint64_t, uint64_t>, Known> files;
  uint32_t usersSpmMode = 0666;  // the permission bits of USERS.SPM, when it is there
};

// MWORK under root (as given, without its separator) and the current
// directory held, as the run's file services will use them, and their files
// listed. Nothing is written.
RunFiles GatherRunFiles(const std::string& root);

// Standard output and error, before anything at all is written to either:
// one that is a file the run reads or writes gets nothing. The refusal, or
// nothing; *outputSafe and *errorSafe say where it may be said.
std::string CheckStandardStreams(const RunFiles& run, bool* outputSafe, bool* errorSafe);

// The outputs, opened as they will be written (without truncation; created
// when missing, the report with USERS.SPM's permission bits) and checked on
// their handles: none the same file as one of the run's, none in MWORK or
// below it, not HDR.TMP in the current directory, not the same as each
// other, and --report=- only on a standard output that was open at start.
struct Outputs {
  bool report = false;  // --report= a file (not "-")
  host::Output reportFile;
  bool dump = false;
  host::Output dumpFile;
};
std::string OpenOutputs(const ProgramOptions& options, const RunFiles& run, Outputs* outputs);
// The outputs opened, as a refused run leaves them: a file that OpenOutputs
// created is removed again.
void DiscardOutputs(Outputs* outputs);

// The tree of a run about to begin, as the held MWORK lists it: none of the
// BBS's files (MCONF.DAT, USERS.DAT, USERS.SPM, the header files of
// conferences firstK to lastK) a link, every header file an ordinary one,
// no two of them the same file.
std::string CheckTree(const std::string& bbsRoot, int firstK, int lastK);

// What can be known before the first write of the run (or undo) that state
// plans: its tree (CheckTree; an undo reads no header file), a USERS.SPM the
// run could only read (it would stop the run at its first write, after the
// report and the backup were made), and the directory its index goes in.
std::string CheckBeforeFirstWrite(const RunState& state);

}  // namespace pellum
