// The hosted program's options on any arguments (the input split at NUL
// bytes): each argument's role, the root and what follows it, and every
// option's effect or the first refusal, against a reading of the rules
// written apart from the program's.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "hosted/options.h"

namespace {

using pellum::ArgumentRole;
using pellum::ProgramOptions;
using pellum::ReportFormat;
using pellum::fuzz::Check;

bool LooksLikeOption(const std::string& arg) {
  if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') return true;
  return arg.size() >= 2 && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[1]));
}

struct Expected {
  ProgramOptions options;
  bool refused = false;
  std::string refusedName;  // the option named in the first refusal
};

void Take(Expected& e, const std::string& arg) {
  const size_t equals = arg.find('=');
  std::string name = arg.substr(0, equals);
  if (name == "-q") name = "--quiet";  // the one short form
  const bool hasValue = equals != std::string::npos;
  const std::string value = hasValue ? arg.substr(equals + 1) : "";
  auto refuse = [&] {
    if (!e.refused) e.refusedName = name == "--report-format" && hasValue ? value : name;
    e.refused = true;
  };
  const bool flag = name == "--dry-run" || name == "--backup" || name == "--quiet" ||
                    name == "--exit-changed" || name == "--help" || name == "--version";
  const bool file = name == "--report" || name == "--dump-screen" || name == "--undo";
  if (!flag && !file && name != "--report-format" && name != "--backup-keep" && name != "--jobs") {
    return refuse();
  }
  if (flag == hasValue) return refuse();  // a flag with a value, or another option without one
  ProgramOptions& o = e.options;
  if (file) {
    if (value.empty()) return refuse();
    (name == "--report" ? o.reportPath : name == "--undo" ? o.undoPath : o.dumpScreenPath) = value;
  } else if (name == "--report-format") {
    if (value != "csv" && value != "jsonl") return refuse();
    o.reportFormat = value == "csv" ? ReportFormat::kCsv : ReportFormat::kJsonLines;
  } else if (name == "--jobs") {
    // Threads in all: a count from 1 to 64, in digits only.
    if (value.empty() || value.size() > 2 ||
        value.find_first_not_of("0123456789") != std::string::npos || std::stol(value) < 1 ||
        std::stol(value) > 64) {
      return refuse();
    }
    o.jobs = std::stol(value);
  } else if (name == "--backup-keep") {
    // A count from 1, of at most nine digits; it asks for the backup too.
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos || std::stol(value) < 1) {
      return refuse();
    }
    o.backup = true;
    o.backupKeep = std::stol(value);
  } else {
    (name == "--dry-run"        ? o.dryRun
     : name == "--backup"       ? o.backup
     : name == "--quiet"        ? o.quiet
     : name == "--exit-changed" ? o.exitChanged
     : name == "--help"         ? o.help
                                : o.version) = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellum::fuzz::Input in(data, size);
  std::vector<std::string> args;
  while (!in.Empty() && args.size() < 64) args.push_back(in.Until('\0'));

  Expected e;
  std::vector<ArgumentRole> roles;
  bool ended = false;
  bool rooted = false;
  bool first = true;
  for (const std::string& arg : args) {
    if (!ended && arg == "--") {
      ended = true;
      roles.push_back(ArgumentRole::kEndOfOptions);
    } else if (!ended && LooksLikeOption(arg)) {
      roles.push_back(ArgumentRole::kOption);
      Take(e, arg);
    } else if (!rooted && !arg.empty()) {
      rooted = true;
      roles.push_back(ArgumentRole::kRoot);
      e.options.root = arg;
    } else {
      roles.push_back(ArgumentRole::kOperand);
      if (rooted) {
        if (!first) e.options.afterRoot += ' ';
        first = false;
        e.options.afterRoot += arg;
      }
    }
  }
  // An undo takes the root alone and shows no screen.
  if (!e.refused && !e.options.undoPath.empty() &&
      (e.options.root.empty() || !e.options.afterRoot.empty() ||
       !e.options.dumpScreenPath.empty())) {
    e.refused = true;
    e.refusedName = "--undo";
  }

  Check(pellum::ArgumentRoles(args) == roles);
  const ProgramOptions got = pellum::ParseProgramOptions(args);
  Check(got.root == e.options.root);
  Check(got.afterRoot == e.options.afterRoot);
  Check(got.optionError.empty() == !e.refused);
  if (e.refused) {
    // The line names what was refused (a multi-byte mangling would not).
    Check(got.optionError.find(e.refusedName) != std::string::npos);
    return 0;
  }
  const ProgramOptions& o = e.options;
  Check(got.reportPath == o.reportPath && got.dumpScreenPath == o.dumpScreenPath &&
        got.undoPath == o.undoPath);
  Check(got.backupKeep == o.backupKeep && got.quiet == o.quiet && got.exitChanged == o.exitChanged);
  Check(got.reportFormat == o.reportFormat && got.jobs == o.jobs);
  Check(got.dryRun == o.dryRun && got.backup == o.backup && got.help == o.help &&
        got.version == o.version);
  return 0;
}
