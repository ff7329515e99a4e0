// A pass beside a BBS that is running: what another program does to the
// files at a chosen moment of the pass (a node writing an entry, a restore
// putting a new USERS.SPM in place, a tool cutting USERS.DAT down), and a
// request to stop during the long steps outside the user pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repair/literal_scan.h"
#include "repair/name_table.h"
#include "run/run.h"
#include "run/screens.h"
#include "support/core/bbs_records.h"
#include "support/core/memory_platform.h"

namespace pellum::testing {
namespace {

const std::string kSpm = "C:\\BBS\\MWORK\\USERS.SPM";
const std::string kUsers = "C:\\BBS\\MWORK\\USERS.DAT";
const std::string kHeaders = "C:\\BBS\\MWORK\\M0001.HDR";
const std::string kIndex = "C:\\WORK\\HDR.TMP";

std::string Entry(int32_t lastRead, int32_t personalRead, int16_t waiting, uint16_t flagWord = 0,
                  uint8_t flagBits = 0) {
  std::string entry = Zeros(13);
  PutLe32(entry, 0, static_cast<uint32_t>(lastRead));
  PutLe32(entry, 4, static_cast<uint32_t>(personalRead));
  PutLe16(entry, 8, static_cast<uint16_t>(waiting));
  PutLe16(entry, 10, flagWord);
  entry[12] = static_cast<char>(flagBits);
  return entry;
}

// What the hosted program would be told: every entry and how passes end.
class Watcher final : public RunExtensions, public RepairObserver {
 public:
  RepairObserver* Observer() override { return this; }
  void PollForAbort() override {}
  void ShowUserCounter(uint32_t) override {}
  void EntryRepaired(const RepairedEntry& entry) override {
    before.emplace_back(reinterpret_cast<const char*>(entry.before), 13);
    after.emplace_back(reinterpret_cast<const char*>(entry.after), 13);
  }
  void ConferenceRepaired(int16_t k, uint32_t) override { completed.push_back(k); }
  void PassLost(int16_t k, uint32_t users) override {
    lost.push_back(k);
    lostAfterUsers = users;
  }

  bool literal = false;
  std::vector<std::string> before, after;
  std::vector<int16_t> completed, lost;
  uint32_t lostAfterUsers = 0;
};

// One conference (messages 100 to 110) and three users: JOHN DOE's entry
// changes, MARY ANN's and SYSOP's are already right.
class BesideABbs : public ::testing::Test {
 protected:
  BesideABbs() {
    machine.AddDirectory("C:\\BBS\\MWORK");
    machine.AddDirectory("C:\\WORK");
    machine.SetCurrentDirectory("C:\\WORK");
    machine.PutFile("C:\\BBS\\BBS.CFG", "config");
    machine.PutFile("C:\\BBS\\MWORK\\MCONF.DAT", ConferenceRecordWith(110));
    machine.PutFile(kUsers, UserRecordWith(BbsField("JOHN DOE"), BbsField("")) +
                                UserRecordWith(BbsField("MARY ANN"), BbsField("")) +
                                UserRecordWith(BbsField("SYSOP"), BbsField("")));
    machine.PutFile(kHeaders, HeaderRecordWith(100, BbsField("JOHN DOE"), 0x10) +
                                  HeaderRecordWith(105, BbsField("JOHN DOE"), 0) +
                                  HeaderRecordWith(110, BbsField("MARY ANN"), 0));
    machine.PutFile(kSpm, original);
  }

  int Run(const char* tail = "C:\\BBS /1") {
    return RunUntilEnding(machine, [&] {
      RunProgram(tail, watcher.literal ? LiteralScanners() : FastScanners(), &watcher);
    });
  }
  // File calls of one kind on one file, counted as they start.
  void CountCalls(MemoryPlatform::Call kind, const std::string& file, int* count) {
    machine.onCall = [kind, file, count](MemoryPlatform::Call call, const std::string& name) {
      if (call == kind && name == file) ++*count;
    };
  }

  const std::string original = Entry(900, 7, 9, 1, 2) + Entry(0, 109, 1) + Entry(5, 0, 0, 1, 3);
  // JOHN DOE as a clean run leaves him: past the highest message, so 0;
  // one waiting message (105), so read up to 104.
  const std::string john = Entry(0, 104, 1, 1, 2);
  MemoryPlatform machine;
  Watcher watcher;
};

TEST_F(BesideABbs, OnlyTheEntryThatChangesIsWritten) {
  int writes = 0;
  CountCalls(MemoryPlatform::Call::kWrite, kSpm, &writes);
  EXPECT_EQ(Run(), kExitSuccess) << machine.fatalMessage;
  EXPECT_EQ(machine.GetFile(kSpm), john + original.substr(13));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(Progress().entriesAccessed, 3u);
  EXPECT_EQ(Progress().entriesChanged, 1u);
}

TEST_F(BesideABbs, ANodesWriteBetweenTheReadAndTheStoreIsRepairedAgainNotLost) {
  // The node writes JOHN DOE's entry after the pass read it, before it is
  // stored: he read up to 104 meanwhile, and the BBS set its flags.
  const std::string byNode = Entry(104, 7, 9, 0, 1);
  int reads = 0;
  machine.onCall = [&](MemoryPlatform::Call call, const std::string& name) {
    if (call == MemoryPlatform::Call::kRead && name == kSpm && ++reads == 2) {
      machine.PatchFile(kSpm, 0, byNode);
    }
  };
  EXPECT_EQ(Run(), kExitSuccess) << machine.fatalMessage;
  // Repaired from the node's bytes: 104 lies in range and before the first
  // waiting message; the node's flags stand.
  const std::string repaired = Entry(104, 104, 1, 0, 1);
  EXPECT_EQ(machine.GetFile(kSpm), repaired + original.substr(13));
  ASSERT_EQ(watcher.before.size(), 3u);
  EXPECT_EQ(watcher.before[0], byNode) << "the report shows what was really replaced";
  EXPECT_EQ(watcher.after[0], repaired);
}

TEST_F(BesideABbs, AUsersSpmReplacedDuringThePassEndsItNamingTheConferenceToRunAgain) {
  const std::string restored = Entry(1, 2, 3) + Entry(4, 5, 6) + Entry(7, 8, 9);
  bool replaced = false;
  machine.onCall = [&](MemoryPlatform::Call call, const std::string& name) {
    // A restore renames its copy over USERS.SPM as the pass writes the old one.
    if (call == MemoryPlatform::Call::kWrite && name == kSpm && !replaced) {
      replaced = true;
      machine.Remove(kSpm);
      machine.PutFile(kSpm, restored);
    }
  };
  EXPECT_EQ(Run(), kExitFatal);
  EXPECT_EQ(machine.fatalMessage,
            "C:\\BBS\\MWORK\\USERS.SPM was replaced by another file (a restore, or a program "
            "saving a new copy under its name) during the pass over conference 1: its entries "
            "for conference 1 (1 stored) went into the old file, not into USERS.SPM; run "
            "conference 1 again");
  EXPECT_EQ(machine.GetFile(kSpm), restored) << "the new file is not written";
  EXPECT_EQ(watcher.lost, std::vector<int16_t>{1});
  EXPECT_EQ(watcher.lostAfterUsers, 3u);
  EXPECT_TRUE(watcher.completed.empty()) << "the pass does not count as completed";
  EXPECT_EQ(Progress().conferencesCompleted, 0);
  EXPECT_EQ(Progress().entriesChanged, 0u) << "no change reached the live file";
}

TEST_F(BesideABbs, AUsersSpmReplacedBeforeThePassWritesEndsItBeforeItsFirstWrite) {
  const std::string restored = Entry(1, 2, 3) + Entry(4, 5, 6) + Entry(7, 8, 9);
  int writes = 0;
  machine.onCall = [&](MemoryPlatform::Call call, const std::string& name) {
    if (call == MemoryPlatform::Call::kWrite && name == kIndex && machine.HasFile(kSpm) &&
        machine.GetFile(kSpm) == original) {
      machine.Remove(kSpm);
      machine.PutFile(kSpm, restored);
    }
    if (call == MemoryPlatform::Call::kWrite && name == kSpm) ++writes;
  };
  EXPECT_EQ(Run(), kExitFatal);
  EXPECT_EQ(machine.fatalMessage,
            "C:\\BBS\\MWORK\\USERS.SPM was replaced by another file (a restore, or a program "
            "saving a new copy under its name) before conference 1 wrote to it: nothing of "
            "conference 1 was written; run it again");
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(machine.GetFile(kSpm), restored);
  EXPECT_TRUE(watcher.lost.empty());
}

TEST_F(BesideABbs, AUsersDatCutDownDuringThePassStopsItBeforeThatUsersEntryIsWritten) {
  // MARY ANN's entry would change too.
  machine.PutFile(kSpm, original.substr(0, 13) + Entry(0, 0, 0) + original.substr(26));
  int reads = 0;
  machine.onCall = [&](MemoryPlatform::Call call, const std::string& name) {
    if (call == MemoryPlatform::Call::kRead && name == kUsers && ++reads == 2) {
      machine.SetLength(kUsers, 1024 + 100);  // a tool rewriting it, half way
    }
  };
  EXPECT_EQ(Run(), kExitFatal);
  EXPECT_EQ(machine.fatalMessage,
            "C:\\BBS\\MWORK\\USERS.DAT is shorter than the 3 user records the run counted: record "
            "2 cannot be read whole (another program is rewriting the file?); run again when the "
            "BBS is idle");
  EXPECT_EQ(machine.GetFile(kSpm), john + Entry(0, 0, 0) + original.substr(26))
      << "MARY ANN's entry is not written from an empty name";
}

// A header file of holes, far longer than any real one.
constexpr int kHeaderCount = 5000;

TEST_F(BesideABbs, AStopRequestEndsTheIndexBuildAtOnceAsTerminated) {
  machine.SetLength(kHeaders, uint64_t{kHeaderCount} * 1024);
  machine.stopAfter = 2;  // the third poll, at the 768th header
  EXPECT_EQ(Run(), kExitTerminated);
  EXPECT_EQ(machine.stopQueries, 3u);
  TextScreen& screen = machine.Console();
  std::string closing;
  for (int c = kClosingColumn; c < kClosingColumn + 19; ++c) {
    closing += static_cast<char>(screen.CharAt(kClosingRow, c));
  }
  EXPECT_EQ(closing, "Process Terminated!");
  EXPECT_LT(machine.GetFile(kIndex).size(), size_t{kHeaderCount} * 66);
  EXPECT_EQ(machine.GetFile(kSpm), original);
  EXPECT_TRUE(watcher.before.empty()) << "no user was reached";
}

TEST_F(BesideABbs, AStopRequestEndsALongScanOfTheIndexBeforeTheUsersEntryIsWritten) {
  machine.SetLength(kHeaders, uint64_t{kHeaderCount} * 1024);
  watcher.literal = true;
  // The index build polls 19 times; the first scan's poll, at its 4096th
  // entry, is the 20th.
  machine.stopAfter = 19;
  EXPECT_EQ(Run(), kExitTerminated);
  EXPECT_EQ(machine.GetFile(kIndex).size(), size_t{kHeaderCount} * 66);
  EXPECT_EQ(machine.GetFile(kSpm), original);
  EXPECT_TRUE(watcher.before.empty());
}

TEST_F(BesideABbs, EscWaitingDuringTheIndexBuildIsReadOnlyAtTheFirstUser) {
  machine.SetLength(kHeaders, uint64_t{kHeaderCount} * 1024);
  machine.keys.push_back(kKeyEscape);
  EXPECT_EQ(Run(), kExitTerminated);
  EXPECT_EQ(machine.GetFile(kIndex).size(), size_t{kHeaderCount} * 66)
      << "ESC is no stop request: the index is built whole";
  EXPECT_TRUE(watcher.before.empty());
}

}  // namespace
}  // namespace pellum::testing
