/*
 * Turns the argument list into a ProgramOptions and supplies the help and version texts.
 * ArgumentRoles first gives each argument a role; ParseProgramOptions then walks arguments and
 * roles by the same index, sends options to TakeOption and gathers the root and what follows it.
 * Nothing here prints or ends the run: an unusable option leaves its reason in optionError for the
 * caller to act on. The rules that join --undo with other arguments are tested last, when the
 * whole line has been read, so the place of an option does not matter to them.
 */
#include "hosted/options.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#ifndef PELLUM_VERSION
// Has to be a string literal, here or from the build: VersionText joins it to its neighbours by
// literal concatenation.
#define PELLUM_VERSION "unknown"
#endif

namespace pellum {
namespace {

// takesValue works both ways in TakeOption: a value that is missing and a value that is not wanted
// are both refused.
struct Known {
  const char* name;
  bool takesValue;
};
// Suggestion depends on this table. It reads the third character of each name, so a name needs its
// "--" and at least a letter, and where one name begins another (--report, --report-format) the
// shorter must come first. A new option also needs its branch in TakeOption and its lines in
// HelpText.
constexpr Known kKnown[] = {
    {"--dry-run", false}, {"--report", true},        {"--report-format", true},
    {"--backup", false},  {"--backup-keep", true},   {"--dump-screen", true},
    {"--quiet", false},   {"--exit-changed", false}, {"--undo", true},
    {"--help", false},    {"--version", false},      {"--jobs", true},
};

// The short forms, each standing for one long option.
struct Short {
  const char* name;
  const char* stands;
};
constexpr Short kShort[] = {{"-q", "--quiet"}};

// An option is "--" and a name, or "-" and a letter; "-", "-3" and "/2" are
// ordinary arguments, so that "ROOT / -3" keeps its switch.
bool IsOption(const std::string& arg) {
  if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') return true;
  // The cast keeps bytes above 127 from reaching isalpha as negative values, for which it is
  // undefined.
  return arg.size() >= 2 && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[1]));
}

// The least number of inserted, deleted or replaced characters that turns a into b, worked out
// with one row of the table at a time. Two swapped letters count as two: "--quite" is 2 away from
// "--quiet".
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // row[j] still holds the previous row's value here; it is saved because the next column
      // needs it as its diagonal after this one is overwritten.
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known option an unknown one was most likely meant to be; empty for none.
std::string Suggestion(std::string_view name) {
  if (name.size() == 2) {  // "-x": the long option whose name starts with x
    std::vector<std::string> matches;
    for (const Known& known : kKnown) {
      if (known.name[2] == name[1]) matches.emplace_back(known.name);
    }
    // "-b" matches --backup and --backup-keep and gives --backup through the prefix test below;
    // "-d" matches --dry-run and --dump-screen, neither of which begins the other, so no hint is
    // given.
    if (matches.size() == 1) return matches[0];
    // --report and --report-format: the shorter one.
    if (matches.size() == 2 && matches[1].rfind(matches[0], 0) == 0) return matches[0];
    return "";
  }
  std::string best;
  size_t bestDistance = 3;  // at most two slips
  for (const Known& known : kKnown) {
    size_t distance = EditDistance(name, known.name);
    // Strictly less, so that among equally near names the first in the table wins. "-quiet" lacks
    // one dash, has distance 1 and gets --quiet.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = known.name;
    }
  }
  return best;
}

// The first reason stays and later ones are dropped. Parsing goes on after a refusal, so a --help
// further along is still seen, and main answers it before it looks at optionError.
void Refuse(ProgramOptions& options, const std::string& reason) {
  if (options.optionError.empty()) options.optionError = reason;
}

// Splits at the first '=' only, so a value may hold more of them: "--report=a=b.csv" names the
// file "a=b.csv". An option given twice keeps the later value.
void TakeOption(ProgramOptions& options, const std::string& arg) {
  size_t equals = arg.find('=');
  std::string name = arg.substr(0, equals);
  // Replaced before the lookup, so messages use the long name: "-q=1" is refused as "option
  // --quiet takes no value".
  for (const Short& alias : kShort) {
    if (name == alias.name) name = alias.stands;
  }
  const bool hasValue = equals != std::string::npos;
  std::string value = hasValue ? arg.substr(equals + 1) : "";
  const Known* known = nullptr;
  for (const Known& k : kKnown) {
    if (name == k.name) known = &k;
  }
  if (known == nullptr) {
    std::string hint = Suggestion(name);
    Refuse(options,
           "unknown option " + name + (hint.empty() ? "" : " (did you mean " + hint + "?)"));
    return;
  }
  // Tests for the '=', not for text after it: "--report=" passes here and is refused below for its
  // empty file name.
  if (known->takesValue && !hasValue) {
    Refuse(options, "option " + name + " needs a value, as in " + name +
                        (name == "--report-format" ? "=csv"
                         : name == "--backup-keep" ? "=7"
                         : name == "--jobs"        ? "=4"
                                                   : "=FILE"));
    return;
  }
  if (!known->takesValue && hasValue) {
    Refuse(options, "option " + name + " takes no value");
    return;
  }
  if (name == "--dump-screen" || name == "--report" || name == "--undo") {
    if (value.empty()) {
      Refuse(options, "option " + name + "= needs a file name");
      return;
    }
    (name == "--report" ? options.reportPath
     : name == "--undo" ? options.undoPath
                        : options.dumpScreenPath) = value;
  } else if (name == "--report-format") {
    if (value == "csv") {
      options.reportFormat = ReportFormat::kCsv;
    } else if (value == "jsonl") {
      options.reportFormat = ReportFormat::kJsonLines;
    } else {
      Refuse(options, "unknown report format " + value + " (csv or jsonl)");
    }
  } else if (name == "--backup-keep") {
    // A count of backups, from 1: the new one is always kept.
    long keep = 0;
    // At most nine digits, so that keep stays within 999999999 and cannot overflow even a 32-bit
    // long. Once a character is no digit, number stays false: "12x" stops at 12 and is refused.
    // Signs and blanks are refused the same way, while "007" is taken as 7.
    bool number = !value.empty() && value.size() <= 9;
    for (char c : value) {
      number = number && c >= '0' && c <= '9';
      if (number) keep = keep * 10 + (c - '0');
    }
    if (!number || keep < 1) {
      Refuse(options, "option --backup-keep=" + value +
                          " needs a number of backups from 1, as in --backup-keep=7");
      return;
    }
    // Asks for the backup too, so --backup need not be given beside it.
    options.backup = true;
    options.backupKeep = keep;
  } else if (name == "--jobs") {
    // Threads in all, the run's own among them: 1 keeps the run on one.
    long jobs = 0;
    // Four digits bound the sum at 9999 before it is compared with kMaxJobs, so a long row of
    // digits cannot overflow.
    bool number = !value.empty() && value.size() <= 4;
    for (char c : value) {
      number = number && c >= '0' && c <= '9';
      if (number) jobs = jobs * 10 + (c - '0');
    }
    if (!number || jobs < 1 || jobs > kMaxJobs) {
      Refuse(options, "option --jobs=" + value + " needs a number of threads from 1 to " +
                          std::to_string(kMaxJobs) + ", as in --jobs=4");
      return;
    }
    options.jobs = jobs;
  } else if (name == "--dry-run") {
    options.dryRun = true;
  } else if (name == "--backup") {
    options.backup = true;
  } else if (name == "--quiet") {
    options.quiet = true;
  } else if (name == "--exit-changed") {
    options.exitChanged = true;
  } else if (name == "--help") {
    options.help = true;
  } else if (name == "--version") {
    options.version = true;
  }
}

}  // namespace

// Returns exactly one role per argument, in order, which ParseProgramOptions needs for its shared
// index. "--dry-run ROOT / -3" gives kOption, kRoot, kOperand, kOperand. Only the first "--" ends
// the options; after it "-tree" can be the root, and a second "--" is an ordinary argument.
std::vector<ArgumentRole> ArgumentRoles(const std::vector<std::string>& args) {
  std::vector<ArgumentRole> roles;
  bool optionsEnded = false;
  bool rootTaken = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      roles.push_back(ArgumentRole::kEndOfOptions);
    } else if (!optionsEnded && IsOption(arg)) {
      roles.push_back(ArgumentRole::kOption);
    } else if (!rootTaken && !arg.empty()) {
      rootTaken = true;
      roles.push_back(ArgumentRole::kRoot);
    } else {
      roles.push_back(ArgumentRole::kOperand);
    }
  }
  return roles;
}

// Does not fail on a bad command line: the result is filled as far as it goes, and the caller must
// look at optionError before using it.
ProgramOptions ParseProgramOptions(const std::vector<std::string>& args) {
  ProgramOptions options;
  const std::vector<ArgumentRole> roles = ArgumentRoles(args);
  bool rootTaken = false;
  bool firstAfterRoot = true;
  for (size_t i = 0; i < args.size(); ++i) {
    switch (roles[i]) {
      case ArgumentRole::kOption:
        TakeOption(options, args[i]);
        break;
      case ArgumentRole::kEndOfOptions:
        break;
      case ArgumentRole::kRoot:
        options.root = args[i];
        rootTaken = true;
        break;
      case ArgumentRole::kOperand:
        // Empty arguments before the root, which a command tail would lose
        // as blanks, are passed over; after it they are joined like the rest.
        if (!rootTaken) break;
        // A flag, not a test for an empty afterRoot, so that an empty argument still counts: ROOT,
        // "" and "/3" give " /3", while ROOT, "/" and "-3" give "/ -3".
        if (!firstAfterRoot) options.afterRoot += ' ';
        firstAfterRoot = false;
        options.afterRoot += args[i];
        break;
    }
  }
  // An empty "--undo=" does not come in here; TakeOption has already refused it. At most one of
  // these reasons is offered, and Refuse drops it if an earlier option was at fault.
  if (!options.undoPath.empty()) {
    // The report says which entries to put back, and no screen is shown.
    if (options.root.empty()) {
      Refuse(options,
             "option --undo needs the root of the tree the report was made on, as in "
             "pellum --undo=REPORT ROOT");
    } else if (!options.afterRoot.empty()) {
      Refuse(options, "--undo takes the root alone, without " + options.afterRoot +
                          " after it: the report says which entries to put back");
    } else if (!options.dumpScreenPath.empty()) {
      Refuse(options, "--undo shows no screen, so --dump-screen has nothing to write");
    }
  }
  return options;
}

// Written by hand and not built from kKnown, so the two must be changed together.
std::string HelpText() {
  return "Usage: pellum [OPTION]... ROOT /N\n"
         "       pellum [OPTION]... ROOT /ALL\n"
         "       pellum [OPTION]... --undo=REPORT ROOT\n"
         "Repair the last-read and personal-mail entries of a Vostra BBS in\n"
         "ROOT/MWORK/USERS.SPM from the conferences' message headers.\n"
         "\n"
         "Switches (after ROOT):\n"
         "  /N                    repair conference N only\n"
         "  /ALL                  repair every conference, 1 to the last\n"
         "\n"
         "Options (anywhere on the command line; -- ends them):\n"
         "  --dry-run             go through the whole run and show the same screens,\n"
         "                        but write nothing in the BBS tree and leave HDR.TMP\n"
         "                        in the current directory as it is\n"
         "  --report=FILE         write one record per entry that changes (or would\n"
         "                        change) and one per conference to FILE; - is\n"
         "                        standard output (the screen then goes to standard\n"
         "                        error)\n"
         "  --report-format=FMT   csv (the default, with a header line) or jsonl\n"
         "  --backup              copy USERS.SPM to USERS.SPM.BAK (then .BAK.1, .BAK.2,\n"
         "                        ...: always the number after the highest) and check\n"
         "                        the copy before the first write\n"
         "  --backup-keep=N       --backup, then remove all but the newest N backups\n"
         "                        (the new one among them) once the new one is made\n"
         "  --jobs=N              N threads in all (1: one, as on DOS); the default is\n"
         "                        one for each CPU the program may run on\n"
         "  --dump-screen=FILE    at the end, write the 4000 bytes of the 80x25 text\n"
         "                        screen (character, attribute per cell) to FILE\n"
         "  -q, --quiet           show no screen and no summary: only a fatal error,\n"
         "                        the usage line, a note, or the line of a stopped run\n"
         "  --exit-changed        end with status 4 instead of 0 when entries were\n"
         "                        changed (in a dry run: would be)\n"
         "  --undo=REPORT         put back the old values of the entries REPORT (a\n"
         "                        report of a real run on ROOT; - is standard input)\n"
         "                        lists, where nobody has changed them since\n"
         "  --help                show this help and exit\n"
         "  --version             show the version and exit\n"
         "  --                    end of the options (for a ROOT that begins with -)\n"
         "\n"
         "ESC stops the run between two users (\"Process Terminated!\").\n"
         "A line on standard error says why a command line was refused, and what a\n"
         "run did. Try --dry-run first.\n"
         "\n"
         "Exit status:\n"
         "  0  Process Successful! (also for --help and --version)\n"
         "  1  the usage screen: a command line or an option the program cannot use\n"
         "  2  Process Terminated! (ESC, or the process was asked to stop)\n"
         "  3  fatal error: one line on standard error names the operation and file\n"
         "  4  with --exit-changed only: Process Successful!, and entries changed\n"
         "\n"
         "See PELLUM.DOC or pellum(1) for details.\n";
}

std::string VersionText() {
  return "pellum " PELLUM_VERSION " (Vostra Message Base Pellum v.9b beta)\n";
}

}  // namespace pellum
