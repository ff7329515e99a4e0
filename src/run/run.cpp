#include "run/run.h"

#include <cstring>
#include <optional>
#include <type_traits>

#include "ansi/ansi_writer.h"
#include "platform/compiler.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "records/bbs_tree.h"
#include "run/command_line.h"
#include "run/screens.h"

namespace pellum {
namespace {

constexpr std::string_view kSuccessText = "Process Successful!\r\n";
constexpr std::string_view kTerminatedText = "Process Terminated!\r\n";

// The run's state, in static storage: far too large for a small machine's stack.
constinit BbsFiles files;
static_assert(std::is_trivially_copyable_v<BbsFiles>, "Start resets the files as bytes");
constinit PathText bbsRoot;
constinit PathText pattern;
constinit TailText conferenceSwitch;
constinit CommandLine commandLine;
constinit RunExtensions* activeExtensions = nullptr;
constinit ScannerFactory* activeScanners = nullptr;
constinit RunProgress progress;
// The passes of a run over all conferences, prepared ahead where the machine has workers.
constinit PassPreparation preparation;

[[noreturn]] void EndWith(std::string_view text, uint8_t colour, int status) {
  Screen().ConsoleGoto(kClosingRow, kClosingColumn);
  Screen().ConsoleColor(colour);
  Screen().ConsolePrint(text.data(), text.size());
  Endings().Exit(status);
  PELLUM_UNREACHABLE();  // a virtual call does not carry [[noreturn]] for the compiler
}

[[noreturn]] void Reject(UsageReason reason) {
  if (activeExtensions != nullptr) activeExtensions->CommandLineRejected(reason, commandLine);
  AnsiDisplay(UsageScreen());
  Endings().Exit(kExitUsage);
  PELLUM_UNREACHABLE();
}

// Polls before each user and shows its number, keeps the progress, and
// passes everything on to the hosted extensions.
class PassObserver final : public RepairObserver {
 public:
  constexpr PassObserver() = default;
  void SetExtra(RepairObserver* extra) { extra_ = extra; }
  void PassBegins(int16_t k, bool headerFile, int32_t headerCount) override {
    progress.conference = k;
    progress.headerFile = headerFile;
    changedBeforePass_ = progress.entriesChanged;
    passUsers_ = 0;
    writing_ = true;
    if (extra_ != nullptr) extra_->PassBegins(k, headerFile, headerCount);
  }
  void PassLost(int16_t k, uint32_t users) override {
    // What went into the old file changed nothing anyone will read.
    progress.entriesChanged = changedBeforePass_;
    if (extra_ != nullptr) extra_->PassLost(k, users);
  }
  void PollForAbort() override { pellum::PollForAbort(); }
  void ShowUserCounter(uint32_t u) override { pellum::ShowUserCounter(u); }
  void EntryRepaired(const RepairedEntry& entry) override {
    ++progress.usersProcessed;
    ++passUsers_;
    if (entry.accessed) {
      ++progress.entriesAccessed;
      if (EntryValuesChanged(entry.before, entry.after)) ++progress.entriesChanged;
    }
    if (extra_ != nullptr) extra_->EntryRepaired(entry);
  }
  void ConferenceRepaired(int16_t k, uint32_t users) override {
    writing_ = false;
    ++progress.conferencesCompleted;
    if (extra_ != nullptr) extra_->ConferenceRepaired(k, users);
  }
  // Whether a pass's user steps are under way (from PassBegins to ConferenceRepaired).
  bool Writing() const { return writing_; }
  uint32_t PassUsers() const { return passUsers_; }

 private:
  RepairObserver* extra_ = nullptr;
  uint64_t changedBeforePass_ = 0;
  uint32_t passUsers_ = 0;
  bool writing_ = false;
};
constinit PassObserver passObserver;

// ESC, or a stop request: "Process Terminated!". A pass under way whose
// USERS.SPM was replaced meanwhile ends on the fatal path instead, so that
// no ending claims the entries that went into the old file.
[[noreturn]] void EndTerminated() {
  if (passObserver.Writing()) {
    RequireLiveEntryFile(files, passObserver, progress.conference, passObserver.PassUsers(), true);
  }
  EndWith(kTerminatedText, kLightMagenta, kExitTerminated);
}

void Start(ScannerFactory& scanners, RunExtensions* extensions) {
  // A run begins from nothing, whatever ended an earlier one in this process
  // (tests and fuzz targets make many, and a fatal error leaves a pass's
  // handles and layout behind). Zero bytes are the files' constant-initialised
  // state (they live in .bss); a constructor call would cost the DOS program
  // 800 bytes of code.
  files.index.ReleaseMemory();
  std::memset(static_cast<void*>(&files), 0, sizeof files);
  activeExtensions = extensions;
  activeScanners = &scanners;
  commandLine = CommandLine{};
  progress = RunProgress{};
  passObserver = PassObserver();
  SetStopEnding(EndTerminated);
  AnsiInit();
  BuildScreenTexts();
  Screen().ConsoleClear();
  AnsiDisplay(BannerScreen());
}

// The plan with the layout just fixed, to the hosted extensions.
void BeforeRepairs(RunExtensions& extensions, RunPlan& plan) {
  const UserEntryFile::Layout layout = files.entries.RunLayout();
  plan.entriesLength = layout.entriesLength;
  plan.blockSize = layout.blockSize;
  extensions.BeforeRepairs(plan);
}

// Step 4: the root must hold an ordinary file.
void RequireFileInRoot() {
  pattern.Clear();
  pattern.Append(bbsRoot.view()).Append("*.*");
  if (!pattern.Fits() || !FindFirstFile(pattern.c_str(), 0)) Reject(UsageReason::kRootUnusable);
}

// From step 5 on, with the root taken: the switch after the slash at
// position slash of text (npos for none), the counting, the chosen run.
[[noreturn]] void RunFromSwitch(std::string_view text, size_t slash) {
  if (slash == std::string_view::npos) Reject(UsageReason::kNoSwitch);
  commandLine.switchGiven = From(text, slash);
  TakeSwitch(text, slash, &conferenceSwitch);
  commandLine.switchText = conferenceSwitch.view();
  if (conferenceSwitch.empty()) Reject(UsageReason::kNothingAfterSlash);
  if (!conferenceSwitch.Fits()) Reject(UsageReason::kSwitchTooLong);
  // A number outside the conference numbers' width cannot name a conference.
  std::optional<int16_t> number = ReadConferenceNumber(conferenceSwitch.view());
  if (!number) Reject(UsageReason::kNumberOutOfRange);
  int16_t conferenceNumber = *number;

  // The conference and user files are each opened just for their count and closed again before the
  // entry file is opened for the passes.
  files.SetRoot(bbsRoot.view());
  files.conferences.OpenConferenceFile();
  int32_t totalConferences = files.conferences.CountConferences();
  files.conferences.CloseConferenceFile();
  files.users.OpenUserFile();
  int32_t totalUsers = files.users.CountUserRecords();
  files.users.CloseUserFile();
  if (totalUsers == 0) Reject(UsageReason::kNoUserRecord);
  files.entries.OpenEntryFile();

  // The switch was upper-cased, so /all matches too, but "ALL " with a trailing blank does not: it
  // reads as 0 and is rejected on the next line. So is 0.5, which rounds to 0.
  bool all = conferenceSwitch.view() == "ALL";
  if (!all && conferenceNumber == 0) Reject(UsageReason::kSwitchReadsZero);

  RunExtensions* extensions = activeExtensions;
  ScannerFactory& scanners = *activeScanners;
  passObserver.SetExtra(extensions != nullptr ? extensions->Observer() : nullptr);
  PassObserver& observer = passObserver;
  auto userBound = static_cast<uint32_t>(totalUsers);
  RunPlan plan;
  plan.bbsRoot = bbsRoot.view();
  plan.switchText = conferenceSwitch.view();
  plan.all = all;
  plan.conference = all ? 0 : conferenceNumber;
  plan.totalConferences = totalConferences;
  plan.totalUsers = totalUsers;
  plan.entriesWriteRefusal = files.entries.WriteRefusal();

  if (!all) {
    AnsiDisplay(SingleStatusScreen());
    SetPanel(Panel::kSingle);
    int16_t currentConference = conferenceNumber;
    Screen().ConsoleColor(kLightMagenta);
    ShowCounter(kSingleConferenceRow, kLeftFieldColumn, currentConference);
    Screen().ConsoleColor(kLightGreen);
    ShowCounter(kSingleConferenceRow, kRightFieldColumn, totalUsers);
    Screen().ConsoleColor(kWhite);
    ShowCounter(kSingleUsersFixedRow, kRightFieldColumn, 0);
    files.entries.FixRunLayout(userBound, currentConference, currentConference);
    if (extensions != nullptr) BeforeRepairs(*extensions, plan);
    progress.conference = currentConference;  // from its index build on
    RepairConference(files, observer, scanners, currentConference, userBound);
    EndWith(kSuccessText, kYellow, kExitSuccess);
  }

  AnsiDisplay(AllStatusScreen());
  SetPanel(Panel::kAll);
  Screen().ConsoleColor(kLightGreen);
  ShowCounter(kAllTotalsRow, kLeftFieldColumn, totalConferences);
  ShowCounter(kAllTotalsRow, kRightFieldColumn, totalUsers);
  Screen().ConsoleColor(kWhite);
  ShowCounter(kAllFixedRow, kLeftFieldColumn, 0);
  ShowCounter(kAllFixedRow, kRightFieldColumn, 0);
  // Conference numbers are signed 16-bit: more records than that cannot be named.
  if (totalConferences > INT16_MAX) {
    MessageText message;
    message.Append("MCONF.DAT holds ").AppendNumber(totalConferences);
    message.Append(" conference records; at most 32767 can be repaired");
    FatalError(message.view());
  }
  files.entries.FixRunLayout(userBound, 1, static_cast<int16_t>(totalConferences));
  if (extensions != nullptr) BeforeRepairs(*extensions, plan);
  PassPreparation* ahead = nullptr;
  if constexpr (kMayPrepareAhead) {
    if (totalConferences > 0) {
      preparation.Begin(bbsRoot.view(), files.users.Path(), userBound, 1,
                        static_cast<int16_t>(totalConferences));
      ahead = &preparation;
    }
  }
  for (int32_t k = 1; k <= totalConferences; ++k) {
    auto currentConference = static_cast<int16_t>(k);
    progress.conference = currentConference;
    RepairConference(files, observer, scanners, currentConference, userBound, ahead);
    ShowCounter(kAllFixedRow, kLeftFieldColumn, currentConference);
  }
  EndWith(kSuccessText, kYellow, kExitSuccess);
}

}  // namespace

const RunProgress& Progress() {
  return progress;
}

bool EntryValuesChanged(const uint8_t* before, const uint8_t* after) {
  // The three values come first; the two flags after them are written back as read.
  return std::memcmp(before, after, UserEntryFile::kFlagWordOffset) != 0;
}

void PollForAbort() {
  int key = Keyboard().PollKey();
  if (key == kKeyEscape || key == kKeyTerminate) EndTerminated();
}

void RunProgram(std::string_view commandTail, ScannerFactory& scanners, RunExtensions* extensions) {
  Start(scanners, extensions);
  std::string_view tail = TrimLeadingBlanks(commandTail);
  if (tail.empty()) Reject(UsageReason::kNoRoot);
  commandLine.root = RootWord(tail);
  bool slashSeparates = Files().SlashSeparatesPaths();
  if (!FormBbsRoot(commandLine.root, slashSeparates, &bbsRoot)) Reject(UsageReason::kRootUnusable);
  RequireFileInRoot();
  RunFromSwitch(tail, FindSwitchSlash(tail, slashSeparates));
}

void RunProgramWithRoot(std::string_view root, std::string_view afterRoot, ScannerFactory& scanners,
                        RunExtensions* extensions) {
  Start(scanners, extensions);
  if (root.empty()) Reject(UsageReason::kNoRoot);
  commandLine.root = root;
  if (!FormBbsRoot(root, Files().SlashSeparatesPaths(), &bbsRoot)) {
    Reject(UsageReason::kRootUnusable);
  }
  RequireFileInRoot();
  RunFromSwitch(afterRoot, FindChar(afterRoot, '/'));
}

}  // namespace pellum
