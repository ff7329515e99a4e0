// A run starts from nothing whatever ended the run before it in the same
// process: a fatal error at any file call leaves a pass's handles, its
// layout and the index's handle behind, and the next run must not see them.
#include <gtest/gtest.h>

#include <string>

#include "repair/name_table.h"
#include "run/run.h"
#include "support/core/bbs_records.h"
#include "support/core/memory_platform.h"

namespace pellum::testing {
namespace {

struct Result {
  int status = -1;
  std::string message;
  std::string entries;
  std::string index;
};

// Two conferences with mail, three users; the run over all of them, with
// the nth file call failing (0: none).
Result RunOnce(uint32_t failAt) {
  MemoryPlatform machine;
  machine.AddDirectory("C:\\BBS");
  machine.AddDirectory("C:\\BBS\\MWORK");
  machine.PutFile("C:\\BBS\\BBS.CFG", "x");
  machine.PutFile("C:\\BBS\\MWORK\\MCONF.DAT",
                  ConferenceRecordWith(120) + ConferenceRecordWith(60));
  machine.PutFile("C:\\BBS\\MWORK\\USERS.DAT", UserRecordWith(BbsField("JOHN DOE"), "") +
                                                   UserRecordWith(BbsField("MARY"), "") +
                                                   UserRecordWith(BbsField("SYSOP"), ""));
  machine.PutFile("C:\\BBS\\MWORK\\M0001.HDR", HeaderRecordWith(100, BbsField("JOHN DOE"), 0x10) +
                                                   HeaderRecordWith(105, BbsField("JOHN DOE"), 0) +
                                                   HeaderRecordWith(110, BbsField("SYSOP"), 0));
  machine.PutFile("C:\\BBS\\MWORK\\M0002.HDR", HeaderRecordWith(40, BbsField("MARY"), 0));
  machine.PutFile("C:\\BBS\\MWORK\\USERS.SPM", Pattern(3 * 2 * 13, 3));
  machine.FailCall(failAt);
  Result r;
  r.status = RunUntilEnding(machine, [] { RunProgram("C:\\BBS /ALL", FastScanners()); });
  r.message = machine.fatalMessage;
  r.entries = machine.GetFile("C:\\BBS\\MWORK\\USERS.SPM");
  r.index = machine.GetFile("HDR.TMP");
  return r;
}

TEST(RunState, ARunAfterOneThatFailedAtAnyCallIsTheRunOfAFreshProcess) {
  const Result fresh = RunOnce(0);
  ASSERT_EQ(fresh.status, kExitSuccess) << fresh.message;
  ASSERT_NE(fresh.entries, Pattern(3 * 2 * 13, 3)) << "the run must change something";
  int failed = 0;
  for (uint32_t call = 1; call < 400; ++call) {
    const Result first = RunOnce(call);
    if (first.status != kExitFatal) continue;  // past the last call, or a call that may fail
    ++failed;
    const Result next = RunOnce(0);
    EXPECT_EQ(next.status, fresh.status) << "after call " << call << ": " << next.message;
    EXPECT_EQ(next.entries, fresh.entries) << "after call " << call;
    EXPECT_EQ(next.index, fresh.index) << "after call " << call;
  }
  EXPECT_GT(failed, 20) << "the failures must reach the passes";
}

}  // namespace
}  // namespace pellum::testing
