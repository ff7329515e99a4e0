/*
 * Records pass from the run to the report's writer here, and a null writer_ means no report was
 * asked for, in which case the record calls that return a result succeed without doing anything.
 * Open attaches the file and sets begun_, and neither run record is written before that. The start
 * and end records each have a flag that keeps them to one attempt, and the end record brings the
 * start record with it if that is still missing. Counts, plan and backup are read from the shared
 * RunState and from Progress() at the moment a record is written, so the state must be filled in
 * before the call.
 */
#include "hosted/run_report.h"

#include <exception>

#include "hosted/run_record.h"
#include "platform/platform.h"

namespace pellum {
namespace {

// A failure inside the report's own code ends the run on the fatal path.
template <class Call>
void Reporting(Call call) {
  // The observer methods that use this return nothing, so an exception from the writer has no
  // other way to reach the run than as a fatal line.
  try {
    call();
  } catch (const std::exception& e) {
    const std::string line = std::string("internal error while reporting: ") + e.what();
    Endings().Fatal(line.c_str());
  }
}

}  // namespace

RunReport::RunReport(const RunState& state, Outputs* outputs) : state_(state), outputs_(outputs) {
  const ProgramOptions& options = state_.options;
  if (!options.reportPath.empty()) {
    writer_ = new ReportWriter(
        options.reportFormat, options.reportPath == "-" ? "(standard output)" : options.reportPath);
  }
}

// The writer goes before the file it was given by Begin. Standard output stays open, because it
// belongs to the process and later output may still need it.
RunReport::~RunReport() {
  delete writer_;
  if (file_.open() && state_.options.reportPath != "-") host::Close(file_);
}

std::string RunReport::Open() {
  if (writer_ == nullptr) return "";
  const std::string& path = state_.options.reportPath;
  if (path == "-") {
    file_ = host::StandardOutput();
  } else if (outputs_ != nullptr && outputs_->report) {
    // Checked when the program started, emptied only now.
    file_ = outputs_->reportFile.file;
    // Truncation is for regular files; a fifo or a device has no old contents to cut.
    host::Info info;
    if (host::DescribeOpen(file_, &info) == host::kOk && info.kind == host::Kind::kRegular) {
      if (host::Error error = host::Truncate(file_, 0); error != host::kOk) {
        return "cannot create report " + path + ": " + host::ErrorText(error);
      }
    }
  } else if (host::Error error = host::CreateOrTruncate(path, &file_); error != host::kOk) {
    return "cannot create report " + path + ": " + host::ErrorText(error);
  }
  // Set before the header is written: from here DiscardUnbegun leaves the file alone, even if
  // Begin fails. The failed opens and truncations above return earlier and still count as not
  // begun.
  begun_ = true;
  std::string error;
  if (!writer_->Begin(file_, &error)) return error;
  return "";
}

bool RunReport::WriteStartRecord() {
  if (writer_ == nullptr || !begun_ || startWritten_) return true;
  // Set before the write, so a start record that failed is not tried again. A later call returns
  // true, and the error is then found through Failure().
  startWritten_ = true;
  const ProgramOptions& options = state_.options;
  const RunPlan& plan = state_.plan;
  RunStart start;
  start.time = state_.startTime;
  start.dryRun = options.dryRun;
  start.undo = state_.undo != nullptr;
  start.undoOf = options.undoPath;
  start.root = options.root;
  // A root that cannot be resolved does not stop the record: the field stays empty, and root still
  // holds the path as given.
  if (host::Canonical(options.root, &start.resolvedRoot) != host::kOk) {
    start.resolvedRoot.clear();
  }
  start.conferencesAsked = plan.all ? "ALL" : std::to_string(plan.conference);
  start.usersSpmSize = plan.entriesLength;
  start.blockSize = plan.blockSize;
  start.totalConferences = plan.totalConferences;
  start.totalUsers = plan.totalUsers;
  // Whole paths, to be found from wherever the report is read.
  const std::string& backup = state_.backupPath;
  // Unlike the root, the backup has no second field with the path as given, so that path stands in
  // when it cannot be resolved.
  if (!backup.empty() && host::Canonical(backup, &start.backup) != host::kOk) {
    start.backup = backup;
  }
  return writer_->WriteRecord(RunStartRecord(options.reportFormat, start));
}

bool RunReport::WriteEndRecord(int status, const char* message) {
  if (writer_ == nullptr || !begun_ || endWritten_) return true;
  endWritten_ = true;
  // An ending before the backup has not written the start record yet. It has to come first, and
  // before the checksum is taken, so that the checksum covers it.
  if (!WriteStartRecord()) return false;
  const RunProgress& progress = Progress();
  RunEnd end;
  end.time = IsoTime(host::Now());
  // A message decides before the status does: with a message the ending is fatal even when status
  // is kExitTerminated.
  end.ending = message != nullptr          ? RunEnding::kFatal
               : status == kExitTerminated ? RunEnding::kTerminated
                                           : RunEnding::kSuccessful;
  if (message != nullptr) end.message = message;
  end.conferencesCompleted = progress.conferencesCompleted;
  end.usersProcessed = progress.usersProcessed;
  end.entriesChanged = progress.entriesChanged;
  // An undo's own counts replace those just taken from Progress(); conferencesCompleted alone
  // keeps its value from there.
  if (const UndoProgress* undo = state_.undo; undo != nullptr) {
    end.undo = true;
    end.usersProcessed = undo->examined;
    end.entriesChanged = undo->restored;
    end.entriesLeft = undo->left;
    end.entriesAlready = undo->already;
  }
  end.checksum = writer_->Checksum();
  return writer_->WriteRecord(RunEndRecord(state_.options.reportFormat, end));
}

// There is no test of begun_ here, so Open must have succeeded before the first undo record.
bool RunReport::WriteUndoRecord(const std::string& record) {
  return writer_ == nullptr || writer_->WriteRecord(record);
}

const std::string& RunReport::Failure() const {
  static const std::string none;
  return writer_ != nullptr ? writer_->Failure() : none;
}

void RunReport::DiscardUnbegun() noexcept {
  try {
    if (!begun_ && outputs_ != nullptr && outputs_->report) {
      host::DiscardOutput(&outputs_->reportFile);
      // Cleared so that a later DiscardOutputs does not discard the same file again.
      outputs_->report = false;
    }
  } catch (...) {
  }
}

// This and the two callbacks below use writer_ without a null test, so this object may observe
// repairs only when Wanted() is true.
void RunReport::EntryRepaired(const RepairedEntry& entry) {
  Reporting([&] { writer_->EntryRepaired(entry); });
}

void RunReport::ConferenceRepaired(int16_t k, uint32_t users) {
  Reporting([&] { writer_->ConferenceRepaired(k, users); });
}

void RunReport::PassLost(int16_t k, uint32_t users) {
  Reporting([&] { writer_->PassLost(k, users); });
}

}  // namespace pellum
