// Every file call of a small repair, failed in turn: each run must end on the
// fatal path with one line naming the operation and the file (or, where the
// design retries an open, succeed with the clean result), with the terminal
// given back, and leave every USERS.SPM entry old or new.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "reliability/harness.h"
#include "support/fs_helpers.h"
#include "support/terminal_session.h"

namespace pellum::testing {
namespace {

struct Scenario {
  const char* name;
  bbsgen::Options generate;
  size_t cutFromEntries;  // bytes taken off the end of USERS.SPM
  bool staleIndex;        // an HDR.TMP of an earlier run in the current directory
  const char* conferenceSwitch;
  bool literalScan = false;
};

struct Mode {
  FileOp op;
  Status error;
  FaultKind kind;
};

// How each operation fails on a real system.
constexpr Mode kModes[] = {
    {FileOp::kOpen, EACCES, FaultKind::kPersistent}, {FileOp::kOpen, EIO, FaultKind::kFail},
    {FileOp::kCreate, ENOSPC, FaultKind::kFail},     {FileOp::kCreate, EACCES, FaultKind::kFail},
    {FileOp::kRead, EIO, FaultKind::kFail},          {FileOp::kRead, EIO, FaultKind::kPartial},
    {FileOp::kWrite, ENOSPC, FaultKind::kFail},      {FileOp::kWrite, ENOSPC, FaultKind::kPartial},
    {FileOp::kWrite, EIO, FaultKind::kPartial},      {FileOp::kLength, EIO, FaultKind::kFail},
    {FileOp::kClose, EIO, FaultKind::kFail},         {FileOp::kDelete, EACCES, FaultKind::kFail},
    {FileOp::kSearch, EIO, FaultKind::kFail},
};

// The operator's terminal, the screen drawn on it and its keys read.
class Terminal {
 public:
  Terminal() : mode_(terminal_.Mode()) {}
  int slave() const { return terminal_.slave(); }
  // True when the terminal is in the mode it had; puts it back otherwise.
  bool Restored() {
    termios now = terminal_.Mode();
    bool same = now.c_lflag == mode_.c_lflag;
    if (!same) terminal_.SetMode(mode_);
    return same;
  }

 private:
  PseudoTerminal terminal_{80, 25};
  termios mode_{};
};

std::string Describe(const Mode& mode, uint64_t n) {
  return std::string(FileOpName(mode.op)) + " #" + std::to_string(n) + " (" +
         std::strerror(mode.error) +
         (mode.kind == FaultKind::kPartial      ? ", part-way"
          : mode.kind == FaultKind::kPersistent ? ", from then on"
                                                : "") +
         ")";
}

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

class FaultInjection : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultInjection, EveryFailedCallEndsOnTheFatalPathAndTearsNoEntry) {
  const Scenario& scenario = GetParam();
  TempDir dir;
  const std::string pristine = dir / "pristine";
  const std::string work = dir / "work";
  bbsgen::Generate(pristine + "/bbs", scenario.generate);
  MakeDir(pristine + "/cwd");
  if (scenario.staleIndex) WriteFile(pristine + "/cwd/HDR.TMP", std::string(66 * 7, 'x'));
  const std::string entriesPath = "/bbs/MWORK/USERS.SPM";
  std::string before = ReadFile(pristine + entriesPath);
  before.resize(before.size() - scenario.cutFromEntries);
  WriteFile(pristine + entriesPath, before);
  const Snapshot original = TakeSnapshot(pristine);

  Terminal terminal;
  ChildSetup setup;
  setup.cwd = work + "/cwd";
  setup.tail = work + "/bbs " + scenario.conferenceSwitch;
  setup.terminalFd = terminal.slave();
  setup.literalScan = scenario.literalScan;

  CopyTree(pristine, work);
  ChildRun clean = RunCoreInChild(setup);
  ASSERT_EQ(clean.status, 0) << clean.err;
  ASSERT_TRUE(clean.reported);
  const std::string after = ReadFile(work + entriesPath);
  ASSERT_NE(after, before) << "the scenario repairs nothing";

  std::vector<std::string> faults;
  uint64_t runs = 0, fatal = 0, recovered = 0;
  for (const Mode& mode : kModes) {
    uint64_t calls = clean.calls[static_cast<size_t>(mode.op)];
    for (uint64_t n = 1; n <= calls; ++n) {
      CopyTree(pristine, work);
      setup.fault = Fault{mode.op, n, mode.error, mode.kind};
      ChildRun run = RunCoreInChild(setup);
      ++runs;
      std::string what = Describe(mode, n) + " on " + run.struckName + ": ";
      auto fail = [&](const std::string& why) { faults.push_back(what + why); };
      if (!run.struck) {
        fail("the call never came (the runs differ)");
        continue;
      }
      if (run.timedOut) {
        fail("hangs");
        continue;
      }
      if (!terminal.Restored()) fail("the terminal keeps the run's mode");
      const std::string now = ReadFile(work + entriesPath);
      if (std::string why = EntriesOldOrNew(before, after, now); !why.empty()) fail(why);
      Snapshot files = TakeSnapshot(work);
      if (std::string why = ReadOnlyFilesUnchanged(original, files, "USERS.SPM"); !why.empty()) {
        // HDR.TMP is the program's own: deleting and rewriting it is allowed.
        if (why.find("HDR.TMP") == std::string::npos) fail(why);
      }

      if (run.status == 0 && mode.op == FileOp::kOpen && mode.kind == FaultKind::kFail) {
        // The open was retried with less access and the run went on.
        ++recovered;
        if (now != after) fail("succeeded with a USERS.SPM unlike the clean run's");
        continue;
      }
      if (run.status != 3) {
        fail("exit status " + std::to_string(run.status) + ", stderr: " + run.err);
        continue;
      }
      ++fatal;
      size_t lines = 0;
      for (char c : run.err) lines += c == '\n' ? 1 : 0;
      if (lines != 1 || run.err.rfind("pellum: cannot ", 0) != 0) {
        fail("not one fatal line: " + run.err);
        continue;
      }
      // A retried open may fail later at the first transfer its access refuses.
      bool retried = mode.op == FileOp::kOpen && mode.kind == FaultKind::kFail;
      std::string expected =
          std::string("pellum: cannot ") + FatalWord(mode.op) + " " + run.struckName + ": ";
      if (retried ? run.err.find(run.struckName) == std::string::npos
                  : run.err.rfind(expected, 0) != 0) {
        fail("the line does not name the operation and the file: " + run.err);
      }
    }
  }
  uint64_t distinct = 0;
  for (uint64_t n : clean.calls) distinct += n;
  std::printf(
      "[ figures  ] %s: %llu file calls, failed in turn in %llu runs, %llu on the fatal path, "
      "%llu carried on after a retried open, %zu faults\n",
      scenario.name, static_cast<unsigned long long>(distinct),
      static_cast<unsigned long long>(runs), static_cast<unsigned long long>(fatal),
      static_cast<unsigned long long>(recovered), faults.size());
  for (size_t i = 0; i < faults.size() && i < 25; ++i) ADD_FAILURE() << faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs << " runs went wrong";
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
  constexpr const char* kNames[] = {"AllConferences", "ExtendingLastEntry", "LiteralScan"};
  return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FaultInjection,
    ::testing::Values(
        Scenario{
            "all conferences, an old HDR.TMP present",
            bbsgen::Options{
                .seed = 7, .conferences = 3, .messagesPerConference = 30, .users = 8, .drift = 0.6},
            0, true, "/ALL"},
        // The last entry reaches 5 bytes past the end: its write extends the file.
        Scenario{"one conference, USERS.SPM 5 bytes short",
                 bbsgen::Options{.seed = 11,
                                 .conferences = 3,
                                 .messagesPerConference = 30,
                                 .users = 12,
                                 .drift = 0.6},
                 5, false, "/3"},
        // Every user's scan reads HDR.TMP: each of those reads is failed too.
        Scenario{
            "one conference, the literal scan of HDR.TMP",
            bbsgen::Options{
                .seed = 13, .conferences = 2, .messagesPerConference = 6, .users = 6, .drift = 0.6},
            0, false, "/2", true}),
    ScenarioName);

}  // namespace
}  // namespace pellum::testing
