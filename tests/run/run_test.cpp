// The poll between two users: ESC or a request to stop ends the run with
// "Process Terminated!"; any other key is dropped, one key per poll. A root
// or a switch handed over whole that the run's limits cannot hold.
#include "run/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/target.h"
#include "platform/text_screen.h"
#include "repair/name_table.h"
#include "run/screens.h"
#include "support/core/bbs_records.h"
#include "support/core/memory_platform.h"

namespace pellum::testing {
namespace {

// Reads from the console's own cells, starting at the closing column, so padding spaces count as
// text and the caller picks how many cells to compare.
std::string ClosingText(const TextScreen& screen, int length) {
  std::string text;
  for (int c = kClosingColumn; c < kClosingColumn + length; ++c) {
    text += static_cast<char>(screen.CharAt(kClosingRow, c));
  }
  return text;
}

TEST(PollForAbort, EscOrAStopRequestEndsTheRunTerminatedAndOtherKeysAreDropped) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    int endingPoll;  // 0: no poll ends the run
  } cases[] = {
      {"no key", {}, 0},
      {"ESC", {kKeyEscape}, 1},
      {"a request to stop", {kKeyTerminate}, 1},
      {"an arrow key is not ESC", {kKeyExtended}, 0},
      {"other keys are dropped, one per poll", {'a', kKeyExtended, '\r', kKeyEscape}, 4},
  };
  for (const Case& c : cases) {
    MemoryPlatform machine;
    machine.keys.assign(c.keys.begin(), c.keys.end());
    int status = -1;
    // Stays 0 unless a poll ends the run, which matches the 0 that the table uses for cases
    // without an ending.
    int endingPoll = 0;
    // Six polls outlast the longest key list, which has four, so a case that must not end the run
    // is also polled with its queue empty. A status of -1 means that the poll came back without an
    // ending.
    for (int poll = 1; poll <= 6 && status == -1; ++poll) {
      status = RunUntilEnding(machine, [] { PollForAbort(); });
      if (status != -1) endingPoll = poll;
    }
    EXPECT_EQ(endingPoll, c.endingPoll) << c.what;
    if (c.endingPoll == 0) continue;
    EXPECT_EQ(status, kExitTerminated) << c.what;
    // The text has 19 characters; the twentieth cell checks that a blank follows it.
    EXPECT_EQ(ClosingText(machine.Console(), 20), "Process Terminated! ") << c.what;
    EXPECT_EQ(machine.Console().AttributeAt(kClosingRow, kClosingColumn), kLightMagenta) << c.what;
  }
}

// Why the usage screen came, as the hosted program is told it.
class Rejections final : public RunExtensions {
 public:
  void CommandLineRejected(UsageReason reason, const CommandLine&) override {
    reasons.push_back(reason);
  }
  std::vector<UsageReason> reasons;
};

TEST(RunProgramWithRoot, ARootOrSwitchBeyondTheLimitsIsRefusedBeforeAnyFileIsOpened) {
  struct Case {
    const char* what;
    // "C:\BBS\" is 7 characters, so adding kMaxPath - 7 more gives a root of exactly kMaxPath,
    // with no place left for a separator.
    std::string root;
    std::string afterRoot;
    UsageReason reason;
  } cases[] = {
      {"a root whose separator no longer fits", "C:\\BBS\\" + std::string(kMaxPath - 7, 'X'), "/1",
       UsageReason::kRootUnusable},
      {"a root twice the path's length", "C:\\BBS\\" + std::string(2 * kMaxPath, 'X'), "/1",
       UsageReason::kRootUnusable},
      {"a switch longer than a command tail", "C:\\BBS", "/" + std::string(kMaxTail + 1, '1'),
       UsageReason::kSwitchTooLong},
  };
  for (const Case& c : cases) {
    MemoryPlatform machine;
    // The switch case names this root, which does exist, so the length of the switch is what is
    // left to refuse.
    machine.PutFile("C:\\BBS\\BBS.CFG", "config");
    machine.PutFile("C:\\BBS\\MWORK\\USERS.DAT",
                    UserRecordWith(BbsField("JOHN DOE"), BbsField("")));
    Rejections rejections;
    int status = RunUntilEnding(
        machine, [&] { RunProgramWithRoot(c.root, c.afterRoot, FastScanners(), &rejections); });
    EXPECT_EQ(status, kExitUsage) << c.what;
    // Comparing the whole list also catches a reason that is reported twice.
    EXPECT_EQ(rejections.reasons, std::vector<UsageReason>{c.reason}) << c.what;
    // The machine counts an open before deciding its outcome, so an attempt that failed would show
    // here too.
    EXPECT_EQ(machine.Calls(MemoryPlatform::Call::kOpen), 0u) << c.what;
    EXPECT_TRUE(machine.created.empty()) << c.what;
  }
}

}  // namespace
}  // namespace pellum::testing
