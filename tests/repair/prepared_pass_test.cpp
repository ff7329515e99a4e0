// Passes prepared ahead by a work service against the run on one thread:
// the same entries, HDR.TMP, screen and endings; and what a BBS changes
// between a pass's preparation and its turn read again at its turn. The
// work service here runs each job as it is started, so every preparation is
// as far ahead as the run lets it be.
#include "repair/prepared_pass.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "repair/name_table.h"
#include "run/run.h"
#include "support/core/bbs_records.h"
#include "support/core/memory_platform.h"

namespace pellum::testing {
namespace {

const std::string kMwork = "C:\\BBS\\MWORK\\";
const std::string kSpm = kMwork + "USERS.SPM";
const std::string kUsers = kMwork + "USERS.DAT";
const std::string kIndex = "C:\\WORK\\HDR.TMP";

std::string HeaderFile(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "M%04d.HDR", k);
  return kMwork + name;
}

// Jobs run as they are started, on the run's thread; a clock the test sets.
class AheadWork final : public WorkService {
 public:
  uint32_t Workers() override { return 2; }
  bool Start(Job& job) override {
    ++started;
    job.Run();
    return true;
  }
  uint32_t Milliseconds() override { return now; }
  uint32_t now = 5000;
  int started = 0;
};

// Every entry as the hosted program is told of it, and a hook at the start
// of each pass's user steps.
class Watcher final : public RunExtensions, public RepairObserver {
 public:
  RepairObserver* Observer() override { return this; }
  void PassBegins(int16_t k, bool, int32_t) override {
    if (onPass) onPass(k);
  }
  void PollForAbort() override {}
  void ShowUserCounter(uint32_t) override {}
  void EntryRepaired(const RepairedEntry& entry) override {
    entries.push_back(std::to_string(entry.user) + "/" + std::to_string(entry.conference) + " " +
                      std::string(reinterpret_cast<const char*>(entry.before), 13) + "->" +
                      std::string(reinterpret_cast<const char*>(entry.after), 13) + " " +
                      std::string(entry.userName));
  }
  std::function<void(int16_t)> onPass;
  std::vector<std::string> entries;
};

struct Outcome {
  int status = 0;
  std::string fatal, spm, index, screen;
  std::vector<std::string> entries;
};

// Three conferences and five users, some of whose entries change.
void MakeBase(MemoryPlatform& machine) {
  machine.AddDirectory("C:\\BBS\\MWORK");
  machine.AddDirectory("C:\\WORK");
  machine.SetCurrentDirectory("C:\\WORK");
  machine.PutFile("C:\\BBS\\BBS.CFG", "config");
  machine.PutFile(kMwork + "MCONF.DAT",
                  ConferenceRecordWith(120) + ConferenceRecordWith(300) + ConferenceRecordWith(40));
  const char* names[] = {"JOHN DOE", "MARY ANN", "SYSOP", "  NIGHT OWL", "ZED"};
  std::string users;
  for (const char* name : names) users += UserRecordWith(BbsField(name), BbsField("ALIAS"));
  machine.PutFile(kUsers, users);
  machine.PutFile(HeaderFile(1), HeaderRecordWith(100, BbsField("JOHN DOE"), 0x10) +
                                     HeaderRecordWith(105, BbsField("JOHN DOE"), 0) +
                                     HeaderRecordWith(110, BbsField("ALIAS"), 0) +
                                     HeaderRecordWith(111, BbsField("NIGHT OWL"), 0));
  machine.PutFile(HeaderFile(2), HeaderRecordWith(200, BbsField("MARY ANN"), 0) +
                                     HeaderRecordWith(250, BbsField("SYSOP"), 0x10) +
                                     HeaderRecordWith(290, BbsField("MARY ANN"), 0));
  machine.PutFile(HeaderFile(3), HeaderRecordWith(30, BbsField("ZED"), 0) +
                                     HeaderRecordWith(35, BbsField("JOHN DOE"), 0x10));
  machine.PutFile(kSpm, Pattern(5 * 3 * 13, 3));
}

// The run of tail on a machine made by setup, with jobs (or on one thread),
// change applied by the watcher's hook.
Outcome RunAll(const std::function<void(MemoryPlatform&)>& setup, bool ahead,
               const std::function<void(MemoryPlatform&, AheadWork&, int16_t)>& change = nullptr,
               int* started = nullptr) {
  MemoryPlatform machine;
  AheadWork work;
  Platform platform = machine.AsPlatform();
  if (ahead) platform.work = &work;
  InstallPlatform(platform);
  MakeBase(machine);
  if (setup) setup(machine);
  Watcher watcher;
  if (change) watcher.onPass = [&](int16_t k) { change(machine, work, k); };
  Outcome outcome;
  outcome.status =
      RunUntilEnding(machine, [&] { RunProgram("C:\\BBS /ALL", FastScanners(), &watcher); });
  outcome.fatal = machine.fatalMessage;
  outcome.spm = machine.GetFile(kSpm);
  outcome.index = machine.Exists(kIndex) ? machine.GetFile(kIndex) : "(none)";
  outcome.screen.assign(reinterpret_cast<const char*>(machine.Console().Cells()),
                        TextScreen::kBytes);
  outcome.entries = watcher.entries;
  if (started != nullptr) *started = work.started;
  return outcome;
}

void ExpectSame(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.fatal, want.fatal);
  EXPECT_EQ(got.spm, want.spm);
  EXPECT_EQ(got.index, want.index);
  EXPECT_EQ(got.screen, want.screen);
  EXPECT_EQ(got.entries, want.entries);
}

struct BaseCase {
  const char* name;
  std::function<void(MemoryPlatform&)> setup;
};

TEST(PreparedPasses, GiveWhatTheRunOnOneThreadGives) {
  const std::vector<BaseCase> cases = {
      {"as made", nullptr},
      {"a conference without a header file", [](MemoryPlatform& m) { m.Remove(HeaderFile(2)); }},
      {"an empty header file and a partial record",
       [](MemoryPlatform& m) {
         m.PutFile(HeaderFile(1), "");
         m.PutFile(HeaderFile(3), m.GetFile(HeaderFile(3)) + "partial");
       }},
      {"a hidden header file counts as missing",
       [](MemoryPlatform& m) { m.SetAttributes(HeaderFile(3), kAttrHidden); }},
      // The pass meets the number's overflow in order: conference 1 written, 2 not.
      {"a waiting message numbered -2147483648",
       [](MemoryPlatform& m) {
         m.PutFile(HeaderFile(2), HeaderRecordWith(INT32_MIN, BbsField("MARY ANN"), 0));
       }},
      {"a user record cut short",
       [](MemoryPlatform& m) { m.PutFile(kUsers, m.GetFile(kUsers) + std::string(700, 'x')); }},
  };
  for (const BaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    int started = 0;
    Outcome ahead = RunAll(c.setup, true, nullptr, &started);
    EXPECT_GT(started, 0);
    ExpectSame(ahead, RunAll(c.setup, false));
  }
}

struct ChangeCase {
  const char* name;
  std::function<void(MemoryPlatform&, AheadWork&)> change;
};

// Conference 3 is prepared before pass 1 writes; the BBS changes its header
// file (or USERS.DAT) then. The pass must see what a run on one thread,
// reading at its turn, sees.
TEST(PreparedPasses, AFileChangedBeforeItsPassIsReadAgainAtItsTurn) {
  const std::string moreMail = HeaderRecordWith(39, BbsField("SYSOP"), 0);
  const std::vector<ChangeCase> cases = {
      {"a message added",
       [&](MemoryPlatform& m, AheadWork&) {
         m.PatchFile(HeaderFile(3), m.GetFile(HeaderFile(3)).size(), moreMail);
       }},
      {"the header file replaced by one of the same length",
       [&](MemoryPlatform& m, AheadWork&) {
         const std::string bytes = moreMail + HeaderRecordWith(36, BbsField("ZED"), 0x10);
         m.Remove(HeaderFile(3));
         m.PutFile(HeaderFile(3), bytes);
       }},
      {"a message received in place, and the preparation older than its bound",
       [&](MemoryPlatform& m, AheadWork& w) {
         m.PatchFile(HeaderFile(3), 319, std::string(1, '\x10'));
         w.now += kMaxPreparedAge + 1;
       }},
      {"USERS.DAT grown by a user",
       [&](MemoryPlatform& m, AheadWork&) {
         m.PatchFile(kUsers, 5 * 1024, UserRecordWith(BbsField("NEW"), BbsField("")));
       }},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto change = [&](MemoryPlatform& m, AheadWork& w, int16_t k) {
      if (k == 1) c.change(m, w);
    };
    ExpectSame(RunAll(nullptr, true, change), RunAll(nullptr, false, change));
  }
}

// Within the bound, what was read ahead is what the pass uses: a header
// changed in place (same file, same length) after its preparation is seen
// from the next run on. This is what the bound promises, and it shows the
// preparations above were made ahead at all.
TEST(PreparedPasses, WithinTheBoundAnInPlaceChangeIsSeenByTheNextRun) {
  auto receive = [](MemoryPlatform& m, AheadWork&, int16_t k) {
    if (k == 1) m.PatchFile(HeaderFile(3), 319, std::string(1, '\x10'));
  };
  Outcome ahead = RunAll(nullptr, true, receive);
  EXPECT_EQ(ahead.spm, RunAll(nullptr, true).spm);
  EXPECT_NE(ahead.spm, RunAll(nullptr, false, receive).spm);
}

}  // namespace
}  // namespace pellum::testing
