#include "hosted/operator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "hosted/backup.h"
#include "hosted/host.h"
#include "hosted/safety.h"
#include "platform/compiler.h"
#include "platform/dos_names.h"
#include "platform/files.h"

namespace pellum {
namespace {

// Said on standard error once the platform has shown the final screen, so
// that the lines stand below the screen.
std::string& PendingLines() {
  static std::string lines;
  return lines;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HeaderName(int k) {
  if (k < 1 || k > 9999) return "";
  char name[16];
  std::snprintf(name, sizeof name, "M%04d.HDR", k);
  return name;
}

}  // namespace

void WriteClosingLines() noexcept {
  try {
    std::string lines;
    lines.swap(PendingLines());  // said once, whoever calls
    if (!lines.empty()) host::WriteText(host::StandardError(), lines);
  } catch (...) {
  }
}

void WriteClosingLinesAtExit() {
  PendingLines();  // made before the handler that reads it at exit
  std::atexit([] { WriteClosingLines(); });
}

OperatorRun::OperatorRun(const ProgramOptions& options, EndingService& inner, Outputs* outputs)
    : options_(options), inner_(inner), outputs_(outputs) {
  if (!options_.reportPath.empty()) {
    report_ =
        new ReportWriter(options_.reportFormat,
                         options_.reportPath == "-" ? "(standard output)" : options_.reportPath);
  }
}

OperatorRun::~OperatorRun() {
  delete report_;
  if (reportFile_.open() && options_.reportPath != "-") host::Close(reportFile_);
}

void OperatorRun::FatalText(const std::string& message) {
  Fatal(message.c_str());
}

void OperatorRun::CommandLineRejected(UsageReason reason) {
  rejected_ = true;
  reason_ = reason;
}

std::string OperatorRun::UsageLine(UsageReason reason) const {
  const std::string help = "; see pellum --help";
  if (!options_.optionError.empty()) return options_.optionError + help;
  const std::string& root = options_.root;
  size_t slash = options_.afterRoot.find('/');
  std::string switchText = slash == std::string::npos ? "" : options_.afterRoot.substr(slash);
  switch (reason) {
    case UsageReason::kNoRoot:
      return "no BBS root directory given: pellum ROOT /N or pellum ROOT /ALL" + help;
    case UsageReason::kRootUnusable: {
      std::string host;
      std::string ambiguity;
      host::Info info;
      if (host::ResolveBbsPath(root, &host, &ambiguity) != host::kOk) {
        return "the root " + root + " is unclear: " + ambiguity + help;
      }
      host::Describe(host, &info);
      if (info.kind == host::Kind::kMissing) return "the root " + root + " does not exist" + help;
      if (info.kind != host::Kind::kDirectory) {
        return "the root " + root + " is not a directory" + help;
      }
      return "the root " + root +
             " holds no ordinary file (is it the BBS's root directory, the one with MWORK?)" + help;
    }
    case UsageReason::kNoSwitch:
      return "no switch after the root " + root + ": add /N for conference N, or /ALL" + help;
    case UsageReason::kNothingAfterSlash:
      return "nothing after the slash: /N for conference N, or /ALL" + help;
    case UsageReason::kSwitchTooLong:
      return "the switch is too long" + help;
    case UsageReason::kNumberOutOfRange:
      return "the switch " + switchText + " reads as a number outside -32768 to 32767" + help;
    case UsageReason::kNoUserRecord:
      return host::Join(host::Join(root, "MWORK"), "USERS.DAT") +
             " holds no user record (it is shorter than 1024 bytes)" + help;
    case UsageReason::kSwitchReadsZero: {
      std::string upper;
      for (char c : switchText) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      std::string hint = upper.rfind("/ALL", 0) == 0 ? " (is there a blank after ALL?)" : "";
      return "the switch " + switchText + " reads as conference 0" + hint +
             ": /N with N from 1, or /ALL" + help;
    }
  }
  return "the command line cannot be used" + help;
}

std::string OperatorRun::ClosingLines(int status) const {
  if (status == kExitUsage) return rejected_ ? "pellum: " + UsageLine(reason_) + "\n" : "";
  if (!planned_ || (status != kExitSuccess && status != kExitTerminated)) return "";
  const RunProgress& progress = Progress();
  const bool dry = options_.dryRun;
  std::string lines;

  // A single conference without messages of its own: say what that did.
  if (!plan_.all && status == kExitSuccess && !progress.headerFile) {
    const int k = plan_.conference;
    std::string why;
    if (k > plan_.totalConferences || k < 1) {
      why = "lies beyond the " +
            Plural(static_cast<uint64_t>(plan_.totalConferences), "record", "records") +
            " of MCONF.DAT" + (HeaderName(k).empty() ? "" : " and has no header file");
    } else {
      why = "has no header file (" + host::Join("MWORK", HeaderName(k)) + ")";
    }
    std::string effect =
        progress.entriesAccessed == 0
            ? "no user has an entry for it in USERS.SPM, so nothing " +
                  std::string(dry ? "would change" : "was changed")
            : "so every user's waiting personal mail " + std::string(dry ? "would be" : "was") +
                  " set to 0, the personal-mail read position to 0, and last-read pointers "
                  "beyond its highest message to 0";
    lines += "pellum: note: conference " + std::to_string(k) + " " + why +
             ": it was treated as having no messages; " + effect + "\n";
  }

  std::string summary = "pellum: ";
  if (dry) summary += "dry run, nothing was written: ";
  if (status == kExitTerminated) {
    summary += progress.conference == 0
                   ? std::string("terminated before the first conference: ")
                   : "terminated in conference " + std::to_string(progress.conference) + ": ";
  }
  if (plan_.all) {
    summary +=
        Plural(static_cast<uint64_t>(progress.conferencesCompleted), "conference", "conferences") +
        " of " + std::to_string(plan_.totalConferences) + " completed, ";
  } else {
    summary += "conference " + std::to_string(plan_.conference) +
               (progress.conferencesCompleted > 0 ? " completed, " : " not completed, ");
  }
  summary += Plural(progress.usersProcessed, "user entry", "user entries") + " processed, " +
             Plural(progress.entriesChanged, "entry", "entries") +
             (dry ? " would change" : " changed");
  if (!backupPath_.empty()) summary += "; backup " + backupPath_;
  lines += summary + "\n";
  return lines;
}

std::string OperatorRun::ProgressLine() const {
  if (!planned_) return "";
  const RunProgress& progress = Progress();
  const auto users = static_cast<uint64_t>(plan_.totalUsers);
  const auto completed = static_cast<uint64_t>(progress.conferencesCompleted);
  // Each pass goes through every user: the users of the pass under way. As
  // on the panel, a finished pass's last user stands until the next one's first.
  uint64_t user = progress.usersProcessed - (plan_.all ? completed * users : 0);
  if (user == 0 && completed > 0) user = users;
  std::string line = options_.dryRun ? "pellum: dry run, conference " : "pellum: conference ";
  if (plan_.all) {
    const int32_t total = plan_.totalConferences;
    const int32_t current = std::min(std::max<int32_t>(progress.conference, 1), total);
    line += std::to_string(current) + " of " + std::to_string(total);
  } else {
    line += std::to_string(plan_.conference);
  }
  return line + ", user " + std::to_string(user) + " of " + std::to_string(users);
}

void OperatorRun::BeforeRepairs(const RunPlan& plan) {
  try {
    plan_ = plan;
    bbsRoot_ = std::string(plan.bbsRoot);
    switchText_ = std::string(plan.switchText);
    plan_.bbsRoot = bbsRoot_;
    plan_.switchText = switchText_;
    planned_ = true;
    // Every check that can refuse the run first, so that a refused run
    // leaves nothing: then the lock, the report and the backup.
    CheckBeforeFirstWrite();
    TakeLocks();
    if (!options_.dryRun) {
      host::Directory mwork;
      if (host::HoldBbsDirectory(bbsRoot_, &mwork) == host::kOk) {
        RemoveUnfinishedBackups(mwork, "USERS.SPM");
      }
    }
    OpenReport();
    MakeBackupCopy();
  } catch (const std::exception& e) {
    FatalText(std::string("internal error before the repairs: ") + e.what());
  }
}

void OperatorRun::TakeLocks() {
  host::Directory mwork;
  const bool hasMwork = host::HoldBbsDirectory(bbsRoot_, &mwork) == host::kOk;
  if (hasMwork) {
    // A dry run shares the lock with other dry runs; a real run holds it alone.
    host::Error error = host::LockDirectory(mwork, !options_.dryRun);
    if (error == host::kBusy) {
      FatalText("another pellum is repairing this BBS (" + mwork.path +
                "): let it finish, then run again");
    }
    if (error != host::kOk) FatalText("cannot lock " + mwork.path + ": " + host::ErrorText(error));
  }
  if (options_.dryRun) return;  // a dry run keeps its index to itself
  host::Directory cwd;
  if (host::Error error = host::HoldCurrentDirectory(&cwd); error != host::kOk) {
    FatalText("cannot lock the current directory: " + host::ErrorText(error));
  }
  // Run from inside MWORK: the tree's lock covers HDR.TMP too (a second lock
  // on the same directory would meet the first).
  host::Info here, tree;
  if (hasMwork && host::DescribeDirectory(cwd, &here) == host::kOk &&
      host::DescribeDirectory(mwork, &tree) == host::kOk && here.identity == tree.identity) {
    return;
  }
  host::Error error = host::LockDirectory(cwd, true);
  if (error == host::kBusy) {
    FatalText("another pellum is using HDR.TMP in " + cwd.path +
              ", the current directory: run this one from another directory");
  }
  if (error != host::kOk) FatalText("cannot lock " + cwd.path + ": " + host::ErrorText(error));
}

void OperatorRun::CheckBeforeFirstWrite() {
  const int firstK = plan_.all ? 1 : plan_.conference;
  const int lastK = plan_.all ? plan_.totalConferences : plan_.conference;
  if (std::string problem = CheckTree(bbsRoot_, firstK, lastK); !problem.empty()) {
    FatalText(problem);
  }
  // A USERS.SPM the run can only read would stop it at its first write,
  // after the report and the backup were made: said now.
  if (!options_.dryRun && plan_.entriesWriteRefusal != kOk) {
    const std::string path = bbsRoot_ + "\\MWORK\\USERS.SPM";
    FatalText(std::string("cannot open ") + Files().DisplayPath(path.c_str()) +
              " for writing: " + Files().DescribeError(plan_.entriesWriteRefusal));
  }
  if (options_.dryRun) {
    std::string directory;
    if (host::Error error = host::TemporaryDirectory(&directory); error != host::kOk) {
      const std::string variable = host::TemporaryVariable();
      FatalText(variable + " names " + directory +
                ", where the dry run keeps its index: " + host::ErrorText(error) + "; set " +
                variable + " to a writable directory, or unset it");
    }
  } else {
    const std::string cwd = host::CurrentDirectory();
    if (host::Error error = host::CheckCanCreateIn(cwd); error != host::kOk) {
      FatalText("cannot make HDR.TMP in " + cwd + ", the current directory: " +
                host::ErrorText(error) + "; run pellum from another directory");
    }
  }
}

void OperatorRun::OpenReport() {
  if (report_ == nullptr) return;
  if (options_.reportPath == "-") {
    reportFile_ = host::StandardOutput();
  } else if (outputs_ != nullptr && outputs_->report) {
    // Checked when the program started, emptied only now.
    reportFile_ = outputs_->reportFile.file;
    host::Info info;
    if (host::DescribeOpen(reportFile_, &info) == host::kOk && info.kind == host::Kind::kRegular) {
      if (host::Error error = host::Truncate(reportFile_, 0); error != host::kOk) {
        FatalText("cannot create report " + options_.reportPath + ": " + host::ErrorText(error));
      }
    }
  } else if (host::Error error = host::CreateOrTruncate(options_.reportPath, &reportFile_);
             error != host::kOk) {
    FatalText("cannot create report " + options_.reportPath + ": " + host::ErrorText(error));
  }
  reportBegun_ = true;
  std::string error;
  if (!report_->Begin(reportFile_, &error)) FatalText(error);
}

void OperatorRun::MakeBackupCopy() {
  // A dry run writes nothing, so there is nothing to back up against.
  if (!options_.backup || options_.dryRun) return;
  host::Directory mwork;
  if (host::Error error = host::HoldBbsDirectory(bbsRoot_, &mwork); error != host::kOk) {
    FatalText("cannot back up USERS.SPM: " + host::ErrorText(error));
  }
  // USERS.SPM as MWORK spells it: the file the run has open.
  std::vector<host::Entry> entries;
  host::ListIn(mwork, &entries);
  std::string name;
  for (const host::Entry& entry : entries) {
    if (EqualsIgnoreCase(entry.name, "USERS.SPM") && (name.empty() || entry.name == "USERS.SPM")) {
      name = entry.name;
    }
  }
  if (name.empty())
    FatalText("cannot back up " + host::PathIn(mwork, "USERS.SPM") + ": it is gone");
  BackupOutcome outcome = MakeBackup(mwork, name, [] { return Keyboard().StopRequested(); });
  if (outcome.stopped) EndStopped();
  if (!outcome.error.empty()) FatalText(outcome.error);
  backupPath_ = outcome.path;
}

void OperatorRun::DiscardUnbegunReport() noexcept {
  try {
    if (!reportBegun_ && outputs_ != nullptr && outputs_->report) {
      host::DiscardOutput(&outputs_->reportFile);
      outputs_->report = false;
    }
  } catch (...) {
  }
}

void OperatorRun::EntryRepaired(const RepairedEntry& entry) {
  try {
    report_->EntryRepaired(entry);
  } catch (const std::exception& e) {
    FatalText(std::string("internal error while reporting: ") + e.what());
  }
}

void OperatorRun::ConferenceRepaired(int16_t k, uint32_t users) {
  try {
    report_->ConferenceRepaired(k, users);
  } catch (const std::exception& e) {
    FatalText(std::string("internal error while reporting: ") + e.what());
  }
}

void OperatorRun::PassLost(int16_t k, uint32_t users) {
  try {
    report_->PassLost(k, users);
  } catch (const std::exception& e) {
    FatalText(std::string("internal error while reporting: ") + e.what());
  }
}

void OperatorRun::Exit(int status) {
  if (!ending_) {
    ending_ = true;
    DiscardUnbegunReport();
    try {
      PendingLines() = ClosingLines(status);
    } catch (...) {
      PendingLines().clear();  // the ending itself matters more than its words
    }
  }
  inner_.Exit(status);
  PELLUM_UNREACHABLE();  // a virtual call does not carry [[noreturn]] for the compiler
}

void OperatorRun::Fatal(const char* message) {
  if (ending_) {
    inner_.Fatal(message);
    PELLUM_UNREACHABLE();
  }
  ending_ = true;
  DiscardUnbegunReport();
  PendingLines().clear();
  const RunProgress& progress = Progress();
  // Mid-run, say how far the run had come: what was done stays done.
  if (planned_ && plan_.all && progress.conferencesCompleted > 0) {
    try {
      std::string text = message;
      int32_t done = progress.conferencesCompleted;
      text += done == 1
                  ? "; conference 1 was completed before this"
                  : "; conferences 1 to " + std::to_string(done) + " were completed before this";
      inner_.Fatal(text.c_str());
    } catch (...) {
    }
  }
  inner_.Fatal(message);
  PELLUM_UNREACHABLE();
}

}  // namespace pellum
