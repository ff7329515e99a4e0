#include "hosted/closing_lines.h"

#include <cstdlib>

#include "hosted/host.h"
#include "hosted/terminal_lines.h"
#include "platform/dos_names.h"
#include "platform/text.h"
#include "records/bbs_tree.h"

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
  PathText name;
  return FormHeaderFileName(k, &name) ? std::string(name.view()) : "";
}

// The line the usage screen ends with (without "pellum: "): the option
// that cannot be used, or what of the command line the run rejected.
std::string UsageLine(const RunState& state) {
  const std::string help = "; see pellum --help";
  if (!state.options.optionError.empty()) return state.options.optionError + help;
  const std::string& root = state.rejectedRoot;
  const std::string& switchText = state.rejectedSwitch;
  switch (state.reason) {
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
      return host::Join(host::Join(root, std::string(kDataDirectory)), std::string(kUserFileName)) +
             " holds no user record (it is shorter than " + std::to_string(kBbsRecordLength) +
             " bytes)" + help;
    case UsageReason::kSwitchReadsZero: {
      // ALL, and something after it: "/ALL " reads as 0 in the number's place.
      std::string hint =
          state.rejectedSwitchText.rfind("ALL", 0) == 0 ? " (is there a blank after ALL?)" : "";
      return "the switch " + switchText + " reads as conference 0" + hint +
             ": /N with N from 1, or /ALL" + help;
    }
  }
  return "the command line cannot be used" + help;
}

// The notes that come before a run's or an undo's summary.
std::string NotesBeforeSummary(const RunState& state) {
  std::string lines;
  if (!state.retentionError.empty()) {
    lines += "pellum: note: an old backup was left, as it could not be removed: " +
             state.retentionError + "\n";
  }
  if (state.options.dryRun && state.options.backup) {
    lines +=
        "pellum: note: no backup was made: a dry run writes nothing, so there is "
        "nothing to back up\n";
  }
  return lines;
}

// The end of a summary: the backup made, and the old ones removed.
std::string BackupSummary(const RunState& state) {
  std::string text;
  if (!state.backupPath.empty()) text += "; backup " + state.backupPath;
  if (state.backupsRemoved > 0) {
    text += " (" + Plural(state.backupsRemoved, "older backup", "older backups") + " removed)";
  }
  return text;
}

std::string UndoClosingLines(const RunState& state, int status) {
  const UndoProgress& undo = *state.undo;
  const ProgramOptions& options = state.options;
  const bool dry = options.dryRun;
  const std::string report = options.undoPath == "-" ? "standard input" : options.undoPath;
  std::string lines = NotesBeforeSummary(state);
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
  summary += BackupSummary(state);
  // Quiet: entries left as they are need a look; an undo that put back all it
  // could does not.
  if (!options.quiet || status != kExitSuccess || undo.left > 0) lines += summary + "\n";
  return lines;
}

// For a fatal error before the counting is done: what a root without an
// MWORK directory is missing, and what to give instead; empty otherwise.
std::string MworkHint(const RunState& state) {
  const std::string& given = state.options.root;
  if (state.planned || given.empty()) return "";
  std::string root = given;
  while (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  host::Info info;
  host::Directory mwork;
  if (host::Describe(root, &info) != host::kOk || info.kind != host::Kind::kDirectory ||
      host::HoldBbsDirectory(root + std::string(SeparatorAfterRoot(root, true)), &mwork) ==
          host::kOk) {
    return "";
  }
  std::string hint = "; " + given + " has no MWORK directory";
  if (EqualsIgnoreCase(host::NameOf(root), kDataDirectory)) {
    return hint + ": it is a BBS's MWORK itself, so give its parent, " + host::ParentOf(root);
  }
  return hint + ": give the BBS's root directory, the one that holds MWORK";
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

void SetClosingLines(std::string lines) {
  PendingLines() = std::move(lines);
}

std::string ClosingLines(const RunState& state, int status) {
  if (status == kExitUsage) return state.rejected ? "pellum: " + UsageLine(state) + "\n" : "";
  if (!state.planned || (status != kExitSuccess && status != kExitTerminated)) return "";
  if (state.undo != nullptr) return UndoClosingLines(state, status);
  const RunProgress& progress = Progress();
  const RunPlan& plan = state.plan;
  const bool dry = state.options.dryRun;
  std::string lines = NotesBeforeSummary(state);

  // A single conference without messages of its own: say what that did.
  if (!plan.all && status == kExitSuccess && !progress.headerFile) {
    const int k = plan.conference;
    std::string why;
    if (k > plan.totalConferences || k < 1) {
      why = "lies beyond the " +
            Plural(static_cast<uint64_t>(plan.totalConferences), "record", "records") +
            " of MCONF.DAT" + (HeaderName(k).empty() ? "" : " and has no header file");
    } else {
      why = "has no header file (" + host::Join(std::string(kDataDirectory), HeaderName(k)) + ")";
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
  if (plan.all) {
    summary +=
        Plural(static_cast<uint64_t>(progress.conferencesCompleted), "conference", "conferences") +
        " of " + std::to_string(plan.totalConferences) + " completed, ";
  } else {
    summary += "conference " + std::to_string(plan.conference) +
               (progress.conferencesCompleted > 0 ? " completed, " : " not completed, ");
  }
  summary += Plural(progress.usersProcessed, "user entry", "user entries") + " processed, " +
             Plural(progress.entriesChanged, "entry", "entries") +
             (dry ? " would change" : " changed");
  summary += BackupSummary(state);
  // Quiet: a run that did all it was asked needs no word; a stopped one does.
  if (!state.options.quiet || status != kExitSuccess) lines += summary + "\n";
  return lines;
}

std::string FatalLine(const RunState& state, const char* message) {
  std::string text = message + MworkHint(state);
  // Mid-run, say how far the run had come: what was done stays done.
  const RunProgress& progress = Progress();
  if (state.planned && state.plan.all && progress.conferencesCompleted > 0) {
    int32_t done = progress.conferencesCompleted;
    text += done == 1
                ? "; conference 1 was completed before this"
                : "; conferences 1 to " + std::to_string(done) + " were completed before this";
  }
  return text;
}

}  // namespace pellum
