#include "hosted/program.h"

#include <cstdlib>
#include <exception>
#include <optional>

#include "hosted/dry_run.h"
#include "hosted/host.h"
#include "hosted/operator.h"
#include "hosted/safety.h"
#include "hosted/terminal_lines.h"
#include "hosted/undo.h"
#include "run/run.h"

namespace pellum {
namespace {

int Say(host::File file, const std::string& text) {
  return host::WriteText(file, text) == host::kOk ? kExitSuccess : kExitFatal;
}

// --help and --version touch neither the screen nor the tree.
int PrintAndExit(const std::string& text) {
  if (Say(host::StandardOutput(), text) == kExitSuccess) return kExitSuccess;
  SayToOperator("pellum: cannot write to standard output\n");
  return kExitFatal;
}

ProgramOptions TakeOptions(HostEntry& entry) {
  std::string refusal;
  ProgramOptions options = ParseProgramOptions(entry.Arguments(&refusal));
  if (options.optionError.empty()) options.optionError = refusal;
  return options;
}

[[noreturn]] void Run(HostEntry& entry) {
  static const ProgramOptions options = TakeOptions(entry);
  if (options.help) std::exit(PrintAndExit(HelpText()));
  if (options.version) std::exit(PrintAndExit(VersionText()));

  // An output over a file of the run is refused before anything is opened
  // for writing, the screen dump of a usage ending included.
  if (std::string refusal = CheckOutputs(options); !refusal.empty()) {
    SayToOperator("pellum: " + refusal + "\n");
    std::exit(kExitFatal);
  }

  // An undo's report is read whole and checked first: from standard input,
  // before the platform takes it for keys; refused, before anything is written.
  static ReportedRun undoReport;
  if (!options.undoPath.empty() && options.optionError.empty()) {
    if (std::string refusal; !TakeUndoReport(options, &undoReport, &refusal)) {
      SayToOperator("pellum: " + refusal + "\n");
      std::exit(kExitFatal);
    }
  }

  Machine machine = entry.MakePlatform(options);
  static std::optional<DryRun> dryRun;
  if (options.dryRun) machine = dryRun.emplace(machine).InFrontOf(machine);
  static OperatorRun operatorRun(options, *machine.endings);
  machine.endings = &operatorRun;
  InstallMachine(machine);
  entry.StartPlatform(operatorRun);
  // An option the program cannot use gets the usage screen, as any unusable
  // command line; the line on standard error names it.
  if (!options.optionError.empty()) RunProgramWithRoot("", "", &operatorRun);
  if (!options.undoPath.empty()) RunUndo(options, undoReport, operatorRun);
  RunProgramWithRoot(options.root, options.afterRoot, &operatorRun);
}

}  // namespace

int RunHostedProgram(HostEntry& entry) {
  // Before any file is opened: a closed standard descriptor would otherwise
  // be given to USERS.SPM, and the screen or the keys would be its bytes.
  host::MakeStandardDescriptorsValid();
  try {
    Run(entry);
  } catch (const std::exception& e) {
    SayToOperator(std::string("pellum: internal error: ") + e.what() + "\n");
  } catch (...) {
    SayToOperator("pellum: internal error\n");
  }
  return kExitFatal;
}

}  // namespace pellum
