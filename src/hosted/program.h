// The hosted program, one for every host: the standard streams made valid,
// the options, --help and --version, the outputs checked against the tree,
// the dry run and the operator's endings in front of the platform's, then
// the run. An entry point hands over only what differs between hosts: its
// arguments and its platform.
#pragma once

#include <string>
#include <vector>

#include "hosted/host.h"
#include "hosted/options.h"
#include "hosted/progress_line.h"
#include "platform/platform.h"

namespace pellum {

// The outputs as the checks before the run opened them, for the platform.
struct CheckedOutputs {
  // The screen dump's file: opened without truncation and checked against
  // the run's files; the platform empties and writes it at every ending.
  // nullptr without --dump-screen.
  host::Output* dump = nullptr;
};

class HostEntry {
 public:
  // The arguments after the program's name, as the options take them;
  // *refusal says why they cannot be used (the usage screen follows, with
  // that line), and stays empty when they can.
  virtual std::vector<std::string> Arguments(std::string* refusal) = 0;
  // The platform for a run with these options (the screen dump at every
  // ending; the screen beside the errors when the report takes standard
  // output), made once; its endings must have WriteClosingLines said after
  // the final screen. progress: the line for a terminal that shows no panel.
  virtual Platform MakePlatform(const ProgramOptions& options, const CheckedOutputs& outputs,
                                ProgressSource progress) = 0;
  // Takes over the terminal or console, just before the run.
  virtual void StartPlatform() = 0;

 protected:
  ~HostEntry() = default;
};

// The whole program. It ends through the platform's endings; it returns only
// when something failed outside them (an internal error, already said), with
// the status to exit with.
int RunHostedProgram(HostEntry& entry);

}  // namespace pellum
