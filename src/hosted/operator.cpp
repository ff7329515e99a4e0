#include "hosted/operator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>

#include "hosted/backup.h"
#include "hosted/host.h"
#include "hosted/retention.h"
#include "hosted/run_record.h"
#include "hosted/safety.h"
#include "hosted/terminal_lines.h"
#include "platform/compiler.h"
#include "platform/dos_names.h"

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
    if (!lines.empty()) SayToOperator(lines);
  } catch (...) {
  }
}

void WriteClosingLinesAtExit() {
  PendingLines();  // made before the handler that reads it at exit
  std::atexit([] { WriteClosingLines(); });
}

OperatorRun::OperatorRun(const ProgramOptions& options, EndingService& inner)
    : options_(options), inner_(inner) {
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
  if (undo_ != nullptr) return UndoClosingLines(status);
  const RunProgress& progress = Progress();
  const bool dry = options_.dryRun;
  std::string lines;

  if (!retentionError_.empty()) {
    lines +=
        "pellum: note: an old backup was left, as it could not be removed: " + retentionError_ +
        "\n";
  }
  if (dry && options_.backup) {
    lines +=
        "pellum: note: no backup was made: a dry run writes nothing, so there is "
        "nothing to back up\n";
  }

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
    summary += "terminated in conference " + std::to_string(progress.conference) + ": ";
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
  if (backupsRemoved_ > 0) {
    summary += " (" + Plural(backupsRemoved_, "older backup", "older backups") + " removed)";
  }
  // Quiet: a run that did all it was asked needs no word; a stopped one does.
  if (!options_.quiet || status != kExitSuccess) lines += summary + "\n";
  return lines;
}

std::string OperatorRun::UndoClosingLines(int status) const {
  const UndoProgress& undo = *undo_;
  const bool dry = options_.dryRun;
  const std::string report = options_.undoPath == "-" ? "standard input" : options_.undoPath;
  std::string lines;
  if (!retentionError_.empty()) {
    lines +=
        "pellum: note: an old backup was left, as it could not be removed: " + retentionError_ +
        "\n";
  }
  if (dry && options_.backup) {
    lines +=
        "pellum: note: no backup was made: a dry run writes nothing, so there is "
        "nothing to back up\n";
  }
  if (undo.unchecked) {
    lines += "pellum: note: " + report +
             " has no last record (was its run killed?), so no checksum could show that it is "
             "as pellum wrote it\n";
  }
  std::string summary = "pellum: ";
  if (dry) summary += "dry run, nothing was written: ";
  summary += "undo of " + report;
  if (status == kExitTerminated) {
    summary += " terminated after " + std::to_string(undo.examined) + " of " +
               Plural(undo.entries, "entry", "entries");
  }
  summary += ": " + Plural(undo.restored, "entry", "entries") +
             (dry ? " would be restored, " : " restored, ") + std::to_string(undo.left) +
             " left as changed since the run, " + std::to_string(undo.already) +
             " already at the old values";
  if (!backupPath_.empty()) summary += "; backup " + backupPath_;
  if (backupsRemoved_ > 0) {
    summary += " (" + Plural(backupsRemoved_, "older backup", "older backups") + " removed)";
  }
  // Quiet: entries left as they are need a look; an undo that put back all it
  // could does not.
  if (!options_.quiet || status != kExitSuccess || undo.left > 0) lines += summary + "\n";
  return lines;
}

std::string OperatorRun::ProgressLine(size_t columns) const {
  if (!planned_) return "";
  if (undo_ != nullptr) {
    const std::string e = std::to_string(undo_->examined);
    const std::string n = std::to_string(undo_->entries);
    const std::string dry = options_.dryRun ? "dry run, " : "";
    const std::string wordings[] = {
        "pellum: " + dry + "undo, entry " + e + " of " + n,
        dry + "undo " + e + "/" + n,
        e + "/" + n,
    };
    for (const std::string& line : wordings) {
      if (line.size() <= columns) return line;
    }
    return wordings[std::size(wordings) - 1];
  }
  const RunProgress& progress = Progress();
  const auto users = static_cast<uint64_t>(plan_.totalUsers);
  const auto completed = static_cast<uint64_t>(progress.conferencesCompleted);
  // Each pass goes through every user: the users of the pass under way. As
  // on the panel, a finished pass's last user stands until the next one's first.
  uint64_t user = progress.usersProcessed - (plan_.all ? completed * users : 0);
  if (user == 0 && completed > 0) user = users;
  std::string conference;
  std::string conferenceShort;
  if (plan_.all) {
    const int32_t total = plan_.totalConferences;
    const int32_t current = std::min(std::max<int32_t>(progress.conference, 1), total);
    conference = std::to_string(current) + " of " + std::to_string(total);
    conferenceShort = std::to_string(current) + "/" + std::to_string(total);
  } else {
    conference = conferenceShort = std::to_string(plan_.conference);
  }
  const std::string u = std::to_string(user);
  const std::string n = std::to_string(users);
  const std::string dry = options_.dryRun ? "dry run, " : "";
  // Shorter wordings for a narrower terminal, the numbers always whole.
  const std::string wordings[] = {
      "pellum: " + dry + "conference " + conference + ", user " + u + " of " + n,
      "pellum: " + dry + "conference " + conferenceShort + ", user " + u + "/" + n,
      dry + "conf " + conferenceShort + ", user " + u + "/" + n,
      (options_.dryRun ? "dry " : "") + conferenceShort + " " + u + "/" + n,
      conferenceShort + " " + u + "/" + n,
  };
  for (const std::string& line : wordings) {
    if (line.size() <= columns) return line;
  }
  return wordings[std::size(wordings) - 1];
}

std::string OperatorRun::MworkHint() const {
  if (planned_ || options_.root.empty()) return "";
  std::string root = options_.root;
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  host::Info info;
  if (host::Describe(root, &info) != host::kOk || info.kind != host::Kind::kDirectory ||
      !MworkOf(root + '\\').empty()) {
    return "";
  }
  std::string hint = "; " + options_.root + " has no MWORK directory";
  if (EqualsIgnoreCase(host::NameOf(root).c_str(), "MWORK")) {
    return hint + ": it is a BBS's MWORK itself, so give its parent, " + host::ParentOf(root);
  }
  return hint + ": give the BBS's root directory, the one that holds MWORK";
}

void OperatorRun::BeforeRepairs(const RunPlan& plan) {
  try {
    startTime_ = IsoTime(host::Now());
    plan_ = plan;
    bbsRoot_ = std::string(plan.bbsRoot);
    switchText_ = std::string(plan.switchText);
    plan_.bbsRoot = bbsRoot_;
    plan_.switchText = switchText_;
    planned_ = true;
    TakeLocks();
    CheckBeforeFirstWrite();
    OpenReport();
    MakeBackupCopy();
    if (!WriteStartRecord()) FatalText(report_->Failure());
    // The report names the new backup before any old one goes.
    RemoveOldBackupCopies();
  } catch (const std::exception& e) {
    FatalText(std::string("internal error before the repairs: ") + e.what());
  }
}

void OperatorRun::BeforeUndo(const RunPlan& plan, const UndoProgress& progress) {
  undo_ = &progress;
  BeforeRepairs(plan);
}

void OperatorRun::UndoRecord(const std::string& record, uint32_t user, int16_t conference) {
  if (report_ == nullptr || report_->WriteRecord(record)) return;
  FatalText(report_->Failure() + "; the entry of user " + std::to_string(user) +
            " for conference " + std::to_string(conference) + " was " +
            (options_.dryRun ? "looked at" : "written to USERS.SPM") +
            " but is missing from the report");
}

void OperatorRun::TakeLocks() {
  const std::string mwork = MworkOf(bbsRoot_);
  if (!mwork.empty()) {
    // A dry run shares the lock with other dry runs; a real run holds it alone.
    host::Error error = host::LockDirectory(mwork, !options_.dryRun);
    if (error == host::kBusy) {
      FatalText("another pellum is repairing this BBS (" + mwork +
                "): let it finish, then run again");
    }
    if (error != host::kOk) FatalText("cannot lock " + mwork + ": " + host::ErrorText(error));
  }
  // A dry run keeps its index to itself; an undo makes none.
  if (options_.dryRun || undo_ != nullptr) return;
  const std::string cwd = host::CurrentDirectory();
  // Run from inside MWORK: the tree's lock covers HDR.TMP too (a second lock
  // on the same directory would meet the first).
  host::Info here, tree;
  if (!mwork.empty() && host::Describe(cwd, &here) == host::kOk &&
      host::Describe(mwork, &tree) == host::kOk && here.identity == tree.identity) {
    return;
  }
  host::Error error = host::LockDirectory(cwd, true);
  if (error == host::kBusy) {
    FatalText("another pellum is using HDR.TMP in " + cwd +
              ", the current directory: run this one from another directory");
  }
  if (error != host::kOk) FatalText("cannot lock " + cwd + ": " + host::ErrorText(error));
}

void OperatorRun::CheckBeforeFirstWrite() {
  // An undo reads no header file and makes no index.
  const int firstK = plan_.all ? 1 : plan_.conference;
  const int lastK = plan_.all ? plan_.totalConferences : plan_.conference;
  if (std::string problem = CheckTree(bbsRoot_, firstK, undo_ != nullptr ? 0 : lastK);
      !problem.empty()) {
    FatalText(problem);
  }
  if (undo_ != nullptr) return;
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
  std::string hostPath;
  std::string ambiguity;
  if (host::ResolveBbsPath(bbsRoot_ + "\\MWORK\\USERS.SPM", &hostPath, &ambiguity) != host::kOk) {
    FatalText("cannot back up USERS.SPM: " + ambiguity);
  }
  BackupOutcome outcome = MakeBackup(hostPath);
  if (!outcome.error.empty()) FatalText(outcome.error);
  backupPath_ = outcome.path;
  backupSource_ = hostPath;
}

void OperatorRun::RemoveOldBackupCopies() {
  if (options_.backupKeep <= 0 || backupPath_.empty()) return;
  RetentionOutcome outcome = RemoveOldBackups(backupSource_, options_.backupKeep);
  backupsRemoved_ = outcome.removed.size();
  retentionError_ = outcome.error;
}

bool OperatorRun::WriteStartRecord() {
  if (report_ == nullptr || !reportBegun_ || startWritten_) return true;
  startWritten_ = true;
  RunStart start;
  start.time = startTime_;
  start.dryRun = options_.dryRun;
  start.undo = undo_ != nullptr;
  start.undoOf = options_.undoPath;
  start.root = options_.root;
  if (host::Canonical(options_.root, &start.resolvedRoot) != host::kOk) {
    start.resolvedRoot.clear();
  }
  start.conferencesAsked = plan_.all ? "ALL" : std::to_string(plan_.conference);
  start.usersSpmSize = plan_.entriesLength;
  start.blockSize = plan_.blockSize;
  start.totalConferences = plan_.totalConferences;
  start.totalUsers = plan_.totalUsers;
  // Whole paths, to be found from wherever the report is read.
  if (!backupPath_.empty() && host::Canonical(backupPath_, &start.backup) != host::kOk) {
    start.backup = backupPath_;
  }
  return report_->WriteRecord(RunStartRecord(options_.reportFormat, start));
}

bool OperatorRun::WriteEndRecord(int status, const char* message) {
  if (report_ == nullptr || !reportBegun_ || endWritten_) return true;
  endWritten_ = true;
  if (!WriteStartRecord()) return false;
  const RunProgress& progress = Progress();
  RunEnd end;
  end.time = IsoTime(host::Now());
  end.ending = message != nullptr          ? RunEnding::kFatal
               : status == kExitTerminated ? RunEnding::kTerminated
                                           : RunEnding::kSuccessful;
  if (message != nullptr) end.message = message;
  end.conferencesCompleted = progress.conferencesCompleted;
  end.usersProcessed = progress.usersProcessed;
  end.entriesChanged = progress.entriesChanged;
  if (undo_ != nullptr) {
    end.undo = true;
    end.usersProcessed = undo_->examined;
    end.entriesChanged = undo_->restored;
    end.entriesLeft = undo_->left;
    end.entriesAlready = undo_->already;
  }
  end.checksum = report_->Checksum();
  return report_->WriteRecord(RunEndRecord(options_.reportFormat, end));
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

void OperatorRun::Exit(int status) {
  if (!ending_) {
    // The report is complete only with its last record: one that cannot be
    // written ends the run as any failure of the report does.
    bool recorded = true;
    try {
      recorded = WriteEndRecord(status, nullptr);
    } catch (...) {
      recorded = false;
    }
    if (!recorded) {
      const std::string failure = report_ != nullptr && !report_->Failure().empty()
                                      ? report_->Failure()
                                      : "cannot write the report's last record";
      Fatal(failure.c_str());
    }
    ending_ = true;
    try {
      PendingLines() = ClosingLines(status);
    } catch (...) {
      PendingLines().clear();  // the ending itself matters more than its words
    }
    // Opted into: a monitor can tell a run that corrected entries from one
    // that found nothing to correct.
    const uint64_t changed = undo_ != nullptr ? undo_->restored : Progress().entriesChanged;
    if (options_.exitChanged && status == kExitSuccess && planned_ && changed > 0) {
      status = kExitChanged;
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
  PendingLines().clear();
  const RunProgress& progress = Progress();
  try {
    std::string text = message + MworkHint();
    // Mid-run, say how far the run had come: what was done stays done.
    if (planned_ && plan_.all && progress.conferencesCompleted > 0) {
      int32_t done = progress.conferencesCompleted;
      text += done == 1
                  ? "; conference 1 was completed before this"
                  : "; conferences 1 to " + std::to_string(done) + " were completed before this";
    }
    // The report ends with the line as the platform says it; a report that
    // cannot take it any more has its own failure in that line already.
    WriteEndRecord(kExitFatal, text.c_str());
    // The platform puts "pellum: " in front; on a terminal the line is
    // broken at blanks to fit it.
    static const std::string kPrefix = "pellum: ";
    const std::string fitted =
        FitToWidth(kPrefix + text, OperatorLineWidth()).substr(kPrefix.size());
    inner_.Fatal(fitted.c_str());
  } catch (...) {
  }
  inner_.Fatal(message);
  PELLUM_UNREACHABLE();
}

}  // namespace pellum
