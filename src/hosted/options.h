// The program's options, taken wherever they stand among the arguments, as
// GNU programs take them ("--" ends them); the other arguments are the root
// (the first of them, exactly as given) and what follows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellum {

enum class ReportFormat { kCsv, kJsonLines };

// The status of a successful run that changed entries (a dry run: would
// change them), given only with --exit-changed; 0 to 3 keep the meanings
// that batch files already test for.
inline constexpr int kExitChanged = 4;

// The most threads --jobs takes.
inline constexpr long kMaxJobs = 64;

struct ProgramOptions {
  std::string dumpScreenPath;
  // --undo=REPORT: the report of the run to undo ("-" for standard input);
  // empty for a run.
  std::string undoPath;
  // Empty for no report; "-" for standard output.
  std::string reportPath;
  ReportFormat reportFormat = ReportFormat::kCsv;
  bool dryRun = false;
  bool backup = false;
  // --backup-keep=N (which asks for the backup too): the newest N backups are
  // kept, older ones removed once the new one is complete; 0 keeps them all.
  long backupKeep = 0;
  // Nothing on standard output or error unless something needs the sysop.
  bool quiet = false;
  // kExitChanged instead of 0 when entries were changed.
  bool exitChanged = false;
  // --jobs=N: threads in all, the run's own among them; 0: one for each CPU
  // the program may run on.
  long jobs = 0;
  bool help = false;
  bool version = false;
  // The first argument that is not an option, exactly as given (empty
  // arguments before it, which a command tail would lose as blanks, are
  // passed over); empty when there is none.
  std::string root;
  // The arguments after the root, joined with single blanks: the switch is
  // found there.
  std::string afterRoot;
  // The first option the program cannot use, with the reason; the run
  // shows the usage screen. Empty when every option is usable.
  std::string optionError;
};

ProgramOptions ParseProgramOptions(const std::vector<std::string>& args);

// What each argument is to ParseProgramOptions, for an entry point that
// must treat the root apart (Windows spells it in a code page of its own).
enum class ArgumentRole : uint8_t {
  kOption,        // "--name", "--name=value", "-x"
  kEndOfOptions,  // the first "--"
  kRoot,          // the first other argument that is not empty
  kOperand,       // the others: the switch and what else follows
};
std::vector<ArgumentRole> ArgumentRoles(const std::vector<std::string>& args);

// The --help text: command line, switches, options, exit statuses.
std::string HelpText();
// The --version text.
std::string VersionText();

}  // namespace pellum
