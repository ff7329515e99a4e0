/*
 * Puts the entries a run changed back to their old values, in two stages. TakeUndoReport loads the
 * report and has ReadRunReport check it, handing a refusal back as text. RunUndo then finds the
 * tree's files, measures them and compares the result with the report; only when every comparison
 * holds does it walk the entries, one pass per stretch of the same conference. Its refusals go
 * through Refuse, which ends the program, so the code after each one relies on the condition
 * tested. The file objects and the counts are shared by the whole unit, which therefore serves one
 * undo at a time.
 */
#include "hosted/undo.h"

#include <algorithm>
#include <vector>

#include "hosted/host.h"
#include "hosted/report.h"
#include "hosted/run_record.h"
#include "platform/compiler.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "records/bbs_tree.h"
#include "records/conference_file.h"
#include "records/user_entry_file.h"
#include "records/user_file.h"
#include "run/run.h"

namespace pellum {
namespace {

// The tree's files, as a run reaches them: through the installed platform.
constinit ConferenceFile conferences;
constinit UserFile users;
constinit UserEntryFile entries;
constinit UndoProgress progress;

std::string ReportName(const ProgramOptions& options) {
  return options.undoPath == "-" ? "standard input" : options.undoPath;
}

// Callers write no return after this: Fatal does not come back, and code further down counts on
// the refused case being gone.
[[noreturn]] void Refuse(const ProgramOptions& options, const std::string& why) {
  const std::string line = "cannot undo from " + ReportName(options) + ": " + why;
  Endings().Fatal(line.c_str());
  PELLUM_UNREACHABLE();
}

// Appends to text until a read yields no bytes, which marks the end. After an error, text keeps
// what came before it. The file stays open, so closing it is the caller's part.
host::Error ReadWhole(host::File file, std::string* text) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    size_t got = 0;
    if (host::Error error = host::ReadNext(file, buffer.data(), buffer.size(), &got);
        error != host::kOk) {
      return error;
    }
    if (got == 0) return host::kOk;
    text->append(buffer.data(), got);
  }
}

// Only kRestored leads to a write. kUserChanged means the entry still holds the run's values but
// the user record now carries another name.
enum class Outcome : uint8_t { kRestored, kAlready, kChangedSince, kUserChanged };

const char* OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::kRestored:
      return "restored";
    case Outcome::kAlready:
      return "already_restored";
    case Outcome::kChangedSince:
      return "changed_since";
    case Outcome::kUserChanged:
      return "user_changed";
  }
  return "changed_since";
}

// Compared as a whole: one differing value is enough to make an entry count as changed.
struct Values {
  int32_t lastRead = 0;
  int32_t personalRead = 0;
  int16_t personalWaiting = 0;
  bool operator==(const Values&) const = default;
};

// Reads the entry that ReadConferenceEntry loaded last, so it must be called after that and before
// the setters.
Values Current() {
  return {
      entries.GetLastRead(), entries.GetPersonalRead(),
      static_cast<int16_t>(GetInt16(entries.UserEntry() + UserEntryFile::kPersonalWaitingOffset))};
}

// Here "old" is what the undo found and "new" what it leaves. Where a run took last read from 500
// to 420, a restored entry is recorded as old 420, new 500; an entry left alone shows the same
// values twice.
std::string UndoRecord(ReportFormat format, const ReportedEntry& e, const Values& found,
                       const Values& after, Outcome outcome) {
  return FormatRecord(
      format, kUndoRecord,
      {Number("conference", e.conference), Number("user", e.user), Text("name", e.nameText),
       Number("old_last_read", found.lastRead), Number("new_last_read", after.lastRead),
       Number("old_personal_read", found.personalRead),
       Number("new_personal_read", after.personalRead),
       Number("old_personal_waiting", found.personalWaiting),
       Number("new_personal_waiting", after.personalWaiting),
       Word("outcome", OutcomeWord(outcome))});
}

}  // namespace

bool TakeUndoReport(const ProgramOptions& options, ReportedRun* report, std::string* refusal) {
  const std::string name = ReportName(options);
  std::string text;
  host::Error error = host::kOk;
  if (options.undoPath == "-") {
    error = ReadWhole(host::StandardInput(), &text);
  } else {
    host::File file;
    error = host::OpenForReading(options.undoPath, &file);
    if (error == host::kOk) {
      error = ReadWhole(file, &text);
      // Closed before the error is looked at, so that a failed read does not leave the file open.
      host::Close(file);
    }
  }
  if (error != host::kOk) {
    *refusal = "cannot read " + name + ": " + host::ErrorText(error);
    return false;
  }
  // The undo's own report must not take the place of the one it reads.
  if (!options.reportPath.empty() && options.reportPath != "-" && options.undoPath != "-") {
    // The identities are compared, not the paths, since two different spellings can name one file.
    // A report that does not exist yet cannot be the one being read.
    host::Info in, out;
    if (host::Describe(options.undoPath, &in) == host::kOk &&
        host::Describe(options.reportPath, &out) == host::kOk && out.kind != host::Kind::kMissing &&
        in.identity == out.identity) {
      *refusal = "--report=" + options.reportPath + " and --undo=" + options.undoPath +
                 " name the same file: give the undo's report a name of its own";
      return false;
    }
  }
  return ReadRunReport(text, name, report, refusal);
}

void RunUndo(const ProgramOptions& options, const ReportedRun& report, OperatorRun& operatorRun) {
  // Static, so that the views of it given to the file objects and the plan stay valid until the
  // process ends.
  constinit static PathText bbsRoot;
  if (!FormBbsRoot(options.root, Files().SlashSeparatesPaths(), &bbsRoot)) {
    Refuse(options, "the root " + options.root + " is too long");
  }
  // An undo creates nothing: a tree without the BBS's files is not the one.
  for (std::string_view file : {kConferenceFilePath, kUserFilePath, kEntryFilePath}) {
    PathText dosPath;
    FormBbsPath(bbsRoot.view(), file, &dosPath);
    std::string path, ambiguity;
    host::Info info;
    if (host::ResolveBbsPath(dosPath.c_str(), &path, &ambiguity) != host::kOk) {
      Refuse(options, ambiguity);
    }
    // A directory or other special file under the name is refused as well, not only a missing one.
    if (host::Describe(path, &info) != host::kOk || info.kind != host::Kind::kRegular) {
      Refuse(options, path + " is not there: the report was made on a tree that has it");
    }
  }

  // The tree as it is now, measured as a run measures it.
  conferences.SetRoot(bbsRoot.view());
  conferences.OpenConferenceFile();
  const int32_t totalConferences = conferences.CountConferences();
  conferences.CloseConferenceFile();
  users.SetRoot(bbsRoot.view());
  users.OpenUserFile();
  const int32_t totalUsers = users.CountUserRecords();
  users.CloseUserFile();
  // Both start at 1, so a report without entries still gives a usable range. Entries for user 7 in
  // conference 2 and user 3 in conference 5 give 7 and 5.
  uint32_t highestUser = 1;
  int16_t highestConference = 1;
  for (const ReportedEntry& e : report.entries) {
    highestUser = std::max(highestUser, e.user);
    highestConference = std::max(highestConference, e.conference);
  }
  entries.SetRoot(bbsRoot.view());
  entries.OpenEntryFile();
  entries.FixRunLayout(highestUser, 1, highestConference);
  const UserEntryFile::Layout layout = entries.RunLayout();

  // The same tree, laid out as the run found it: nothing is written otherwise.
  std::string resolved;
  if (host::Canonical(options.root, &resolved) != host::kOk) resolved = options.root;
  const std::string now = "; nothing was written";
  // The present root is put in the report's own format and compared with the field as it stood on
  // the line, quotes and escapes included, so no decoding can make two different roots look alike.
  if (FieldText(report.format, Text("resolved_root", resolved)) != report.resolvedRootField) {
    Refuse(options, "it was made on " + report.resolvedRoot + ", not on " +
                        Utf8Text(host::PathTextAsUtf8(resolved)) + now);
  }
  if (layout.blockSize != report.blockSize) {
    Refuse(options, "USERS.SPM's blocks are now " + std::to_string(layout.blockSize) +
                        " bytes, the run's were " + std::to_string(report.blockSize) + now);
  }
  // Growth since the run is accepted, shrinking is not: with 200 users in the report, 210 now pass
  // and 190 are refused. The conferences and the length of USERS.SPM follow the same rule, while
  // the block size above must be equal.
  if (totalUsers < report.totalUsers) {
    Refuse(options, "USERS.DAT holds " + std::to_string(totalUsers) + " user records, the run's " +
                        std::to_string(report.totalUsers) + now);
  }
  if (totalConferences < report.totalConferences) {
    Refuse(options, "MCONF.DAT holds " + std::to_string(totalConferences) +
                        " conference records, the run's " +
                        std::to_string(report.totalConferences) + now);
  }
  if (layout.entriesLength < report.usersSpmSize) {
    Refuse(options, "USERS.SPM is " + std::to_string(layout.entriesLength) +
                        " bytes, shorter than the run's " + std::to_string(report.usersSpmSize) +
                        now);
  }
  // All entries are checked before the first is written, so one without a place cannot stop the
  // undo halfway.
  for (const ReportedEntry& e : report.entries) {
    if (static_cast<FilePosition>(e.user) > layout.users || e.conference > layout.conferences) {
      Refuse(options, "line " + std::to_string(e.line) + " lists user " + std::to_string(e.user) +
                          "'s entry for conference " + std::to_string(e.conference) +
                          ", which USERS.SPM has no place for now" + now);
    }
  }

  RunPlan plan;
  plan.bbsRoot = bbsRoot.view();
  plan.totalConferences = totalConferences;
  plan.totalUsers = totalUsers;
  plan.entriesLength = layout.entriesLength;
  plan.blockSize = layout.blockSize;
  progress = UndoProgress{};
  progress.entries = report.entries.size();
  // Without its last record a report has had no checksum compared.
  progress.unchecked = !report.ended;
  operatorRun.BeforeUndo(plan, progress);

  const ReportFormat format = options.reportFormat;
  // 0 stands for no pass begun; the report's conferences start at 1, so the first entry begins
  // one.
  int16_t pass = 0;
  for (const ReportedEntry& e : report.entries) {
    PollForAbort();
    // The layout is checked again at each conference's first entry, as a run's passes do.
    if (e.conference != pass) {
      // Ended in the reverse of the order they begin in, because the entries' pass uses the handle
      // of the users' pass. Conferences 1, 1, 3 make two passes.
      if (pass != 0) {
        entries.EndPass();
        users.EndPass();
      }
      users.BeginPass();
      entries.BeginPass(users.PassHandle());
      pass = e.conference;
    }
    entries.ReadConferenceEntry(e.user, e.conference);
    const Values found = Current();
    const Values changed{e.newLastRead, e.newPersonalRead, e.newPersonalWaiting};
    const Values old{e.oldLastRead, e.oldPersonalRead, e.oldPersonalWaiting};
    Outcome outcome = Outcome::kChangedSince;
    // The reader refuses entries whose old and new values are all equal, so at most one of these
    // tests holds. With last read 500 before the run and 420 after it, and the other values
    // unchanged, 500 is already restored, 420 goes on to the name check and 430 is left alone.
    if (found == old) {
      outcome = Outcome::kAlready;
    } else if (found == changed) {
      // The run's values, but another user's record now: that user's entry.
      users.ReadUserRecord(e.user);
      const std::string present(users.GetUserName());
      // Written in the format of the report being read, not of the undo's own report, because
      // nameField is that report's raw text.
      const std::string field =
          report.format == ReportFormat::kCsv ? CsvName(present) : JsonName(present);
      outcome = field == e.nameField ? Outcome::kRestored : Outcome::kUserChanged;
    }
    Values after = found;
    if (outcome == Outcome::kRestored) {
      // The setters work on the entry just read, so the read and the write must name the same user
      // and conference.
      entries.SetLastRead(old.lastRead);
      entries.SetPersonalRead(old.personalRead);
      entries.SetPersonalWaiting(old.personalWaiting);
      entries.WriteConferenceEntry(e.user, e.conference);
      after = old;
    }
    // Each entry adds to exactly one of the other three counts, so together they equal examined.
    ++progress.examined;
    if (outcome == Outcome::kRestored) ++progress.restored;
    if (outcome == Outcome::kAlready) ++progress.already;
    if (outcome == Outcome::kChangedSince || outcome == Outcome::kUserChanged) ++progress.left;
    operatorRun.UndoRecord(UndoRecord(format, e, found, after, outcome), e.user, e.conference);
  }
  // The loop ends a pass only when the next one begins, so the last is ended here; an empty report
  // began none.
  if (pass != 0) {
    entries.EndPass();
    users.EndPass();
  }
  Endings().Exit(kExitSuccess);
  PELLUM_UNREACHABLE();
}

}  // namespace pellum
