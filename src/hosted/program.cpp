#include "hosted/program.h"

#include <cstdlib>
#include <exception>
#include <optional>

#include "hosted/dry_run.h"
#include "hosted/host.h"
#include "hosted/operator.h"
#include "hosted/progress_line.h"
#include "hosted/run_state.h"
#include "hosted/safety.h"
#include "hosted/terminal_lines.h"
#include "hosted/undo.h"
#include "repair/name_table.h"
#include "run/run.h"

namespace pellum {
namespace {

int Say(host::File file, const std::string& text) {
  return host::WriteText(file, text) == host::kOk ? kExitSuccess : kExitFatal;
}

// Where the program's own lines may go: the standard streams as the checks
// found them, before anything was written to either.
struct Streams {
  bool output = true;
  bool error = true;
};

// As the checks found them; both until then.
Streams safeStreams;

// A line for the operator: on standard error, or on standard output when
// only that one is safe; nowhere when neither is.
void SayLine(const Streams& streams, const std::string& line) {
  if (streams.error) {
    SayToOperator(line);
  } else if (streams.output) {
    Say(host::StandardOutput(), line);
  }
}

// --help and --version touch neither the screen nor the tree.
int PrintAndExit(const Streams& streams, const std::string& text) {
  if (Say(host::StandardOutput(), text) == kExitSuccess) return kExitSuccess;
  if (streams.error) SayToOperator("pellum: cannot write to standard output\n");
  return kExitFatal;
}

ProgramOptions TakeOptions(HostEntry& entry) {
  std::string refusal;
  ProgramOptions options = ParseProgramOptions(entry.Arguments(&refusal));
  if (options.optionError.empty()) options.optionError = refusal;
  return options;
}

// A stop request before the run's screen: nothing was written.
void ExitIfStopped(const Streams& streams, Outputs* outputs) {
  if (!host::StopRequested()) return;
  DiscardOutputs(outputs);
  SayLine(streams, "pellum: terminated before the run began: nothing was written\n");
  std::exit(kExitTerminated);
}

[[noreturn]] void Run(HostEntry& entry) {
  static const ProgramOptions options = TakeOptions(entry);
  static Outputs outputs;
  // The run's files, through the directories the run's own file services
  // hold, before a byte is written anywhere: the standard streams first, for
  // nothing at all may go into one that is such a file (not even --help).
  static const RunFiles runFiles = GatherRunFiles(options.root);
  Streams& streams = safeStreams;
  if (std::string refusal = CheckStandardStreams(runFiles, &streams.output, &streams.error);
      !refusal.empty()) {
    SayLine(streams, "pellum: " + refusal + "\n");
    std::exit(kExitFatal);
  }
  ExitIfStopped(streams, &outputs);
  if (options.help) std::exit(PrintAndExit(streams, HelpText()));
  if (options.version) std::exit(PrintAndExit(streams, VersionText()));

  // The outputs, opened as they will be written and checked on their
  // handles, before anything is opened for writing: the screen dump of a
  // usage ending included.
  if (std::string refusal = OpenOutputs(options, runFiles, &outputs); !refusal.empty()) {
    DiscardOutputs(&outputs);
    ExitIfStopped(streams, &outputs);
    SayLine(streams, "pellum: " + refusal + "\n");
    std::exit(kExitFatal);
  }
  ExitIfStopped(streams, &outputs);

  // An undo's report is read whole and checked first: from standard input,
  // before the platform takes it for keys; refused, before anything is written.
  static ReportedRun undoReport;
  if (!options.undoPath.empty() && options.optionError.empty()) {
    if (std::string refusal; !TakeUndoReport(options, &undoReport, &refusal)) {
      DiscardOutputs(&outputs);
      SayLine(streams, "pellum: " + refusal + "\n");
      std::exit(kExitFatal);
    }
    ExitIfStopped(streams, &outputs);
  }

  // The parts of the run, put together here: what it knows of itself (read
  // by the progress line), the platform, a dry run in front of its files,
  // and the operator's run in front of its endings.
  static RunState state(options);
  CheckedOutputs checked;
  if (outputs.dump) checked.dump = &outputs.dumpFile;
  Platform platform = entry.MakePlatform(options, checked, ProgressOf(state));
  static std::optional<DryRun> dryRun;
  if (options.dryRun) platform = dryRun.emplace(platform).InFrontOf(platform);
  static OperatorRun operatorRun(state, *platform.endings, &outputs);
  platform.endings = &operatorRun.Endings();
  InstallPlatform(platform);
  entry.StartPlatform();
  // An option the program cannot use gets the usage screen, as any unusable
  // command line; the line on standard error names it.
  if (!options.optionError.empty()) RunProgramWithRoot("", "", FastScanners(), &operatorRun);
  if (!options.undoPath.empty()) RunUndo(options, undoReport, operatorRun);
  RunProgramWithRoot(options.root, options.afterRoot, FastScanners(), &operatorRun);
}

}  // namespace

int RunHostedProgram(HostEntry& entry) {
  // Before any file is opened: a closed standard descriptor would otherwise
  // be given to USERS.SPM, and the screen or the keys would be its bytes.
  host::MakeStandardDescriptorsValid();
  host::CatchStopRequests();
  try {
    Run(entry);
  } catch (const std::exception& e) {
    SayLine(safeStreams, std::string("pellum: internal error: ") + e.what() + "\n");
  } catch (...) {
    SayLine(safeStreams, "pellum: internal error\n");
  }
  return kExitFatal;
}

}  // namespace pellum
