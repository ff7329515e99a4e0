#include "run/run.h"

#include <optional>

#include "ansi/ansi_writer.h"
#include "platform/compiler.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "repair/name_table.h"
#include "run/command_line.h"
#include "run/screens.h"

namespace pellum {
namespace {

constexpr std::string_view kSuccessText = "Process Successful!\r\n";
constexpr std::string_view kTerminatedText = "Process Terminated!\r\n";

[[noreturn]] void EndWith(std::string_view text, uint8_t colour, int status) {
  Screen().ConsoleGoto(kClosingRow, kClosingColumn);
  Screen().ConsoleColor(colour);
  Screen().ConsolePrint(text.data(), text.size());
  Endings().Exit(status);
  PELLUM_UNREACHABLE();  // a virtual call does not carry [[noreturn]] for the compiler
}

[[noreturn]] void Reject() {
  AnsiDisplay(UsageScreen());
  Endings().Exit(kExitUsage);
  PELLUM_UNREACHABLE();
}

// Polls before each user and shows its number; passes everything on to the
// hosted extensions.
class PassObserver final : public RepairObserver {
 public:
  explicit PassObserver(RepairObserver* extra) : extra_(extra) {}
  void PollForAbort() override { pellum::PollForAbort(); }
  void ShowUserCounter(uint32_t u) override { pellum::ShowUserCounter(u); }
  void EntryRepaired(const RepairedEntry& entry) override {
    if (extra_ != nullptr) extra_->EntryRepaired(entry);
  }
  void ConferenceRepaired(int16_t k, uint32_t users) override {
    if (extra_ != nullptr) extra_->ConferenceRepaired(k, users);
  }

 private:
  RepairObserver* extra_;
};

// The run's state, in static storage: far too large for a small machine's stack.
constinit BbsFiles files;
constinit PathText bbsRoot;
constinit PathText pattern;
constinit TailText conferenceSwitch;

void ShowBanner() {
  AnsiInit();
  BuildScreenTexts();
  Screen().ConsoleClear();
  AnsiDisplay(BannerScreen());
}

// A root that names no directory holding anything is no BBS root.
void CheckRoot() {
  pattern.Clear();
  pattern.Append(bbsRoot.view()).Append("*.*");
  if (!pattern.Fits() || !FindFirstFile(pattern.c_str(), 0)) Reject();
}

// From the switch on, whichever way the command line came.
[[noreturn]] void RunWithSwitch(RunExtensions* extensions);

}  // namespace

void PollForAbort() {
  int key = Keyboard().PollKey();
  if (key == kKeyEscape || key == kKeyTerminate)
    EndWith(kTerminatedText, kLightMagenta, kExitTerminated);
}

void RunProgram(std::string_view commandTail, RunExtensions* extensions) {
  ShowBanner();
  std::string_view tail = TrimLeadingBlanks(commandTail);
  if (tail.empty()) Reject();
  bool slashSeparates = Files().SlashSeparatesPaths();
  if (!TakeRoot(tail, slashSeparates, &bbsRoot)) Reject();
  CheckRoot();
  size_t slash = FindSwitchSlash(tail, slashSeparates);
  if (slash == std::string_view::npos) Reject();
  TakeSwitch(tail, slash, &conferenceSwitch);
  RunWithSwitch(extensions);
}

void RunProgramWithRoot(std::string_view root, std::string_view afterRoot,
                        RunExtensions* extensions) {
  ShowBanner();
  if (root.empty()) Reject();
  if (!TakeRootArgument(root, Files().SlashSeparatesPaths(), &bbsRoot)) Reject();
  CheckRoot();
  size_t slash = FindChar(afterRoot, '/');
  if (slash == std::string_view::npos) Reject();
  TakeSwitch(afterRoot, slash, &conferenceSwitch);
  RunWithSwitch(extensions);
}

namespace {

void RunWithSwitch(RunExtensions* extensions) {
  if (conferenceSwitch.empty() || !conferenceSwitch.Fits()) Reject();
  // A number outside the conference numbers' width cannot name a conference.
  std::optional<int16_t> number = ReadConferenceNumber(conferenceSwitch.view());
  if (!number) Reject();
  int16_t conferenceNumber = *number;

  files.SetRoot(bbsRoot.view());
  files.conferences.OpenConferenceFile();
  int32_t totalConferences = files.conferences.CountConferences();
  files.conferences.CloseConferenceFile();
  files.users.OpenUserFile();
  int32_t totalUsers = files.users.CountUserRecords();
  files.users.CloseUserFile();
  if (totalUsers == 0) Reject();
  files.entries.OpenEntryFile();

  bool all = conferenceSwitch.view() == "ALL";
  if (!all && conferenceNumber == 0) Reject();

  RepairObserver* extra = nullptr;
  ScannerFactory* scanners = &FastScanners();
  if (extensions != nullptr) {
    extra = extensions->Observer();
    if (extensions->Scanners() != nullptr) scanners = extensions->Scanners();
  }
  PassObserver observer(extra);
  auto userBound = static_cast<uint32_t>(totalUsers);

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
    if (extensions != nullptr) extensions->BeforeRepairs(bbsRoot.view());
    RepairConference(files, observer, *scanners, currentConference, userBound);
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
  if (extensions != nullptr) extensions->BeforeRepairs(bbsRoot.view());
  for (int32_t k = 1; k <= totalConferences; ++k) {
    auto currentConference = static_cast<int16_t>(k);
    RepairConference(files, observer, *scanners, currentConference, userBound);
    ShowCounter(kAllFixedRow, kLeftFieldColumn, currentConference);
  }
  EndWith(kSuccessText, kYellow, kExitSuccess);
}

}  // namespace
}  // namespace pellum
