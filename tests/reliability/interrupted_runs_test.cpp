// Runs of the built program stopped from outside. Killed with SIGKILL at
// random moments of a run over all conferences: every entry is old or new
// after each kill, and one more run without interruption leaves exactly what
// one clean run leaves. Asked to stop by SIGINT, SIGTERM or SIGHUP while it
// is held between two users: the run ends at a user boundary as ESC ends it,
// with the terminal given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "bbsgen.h"
#include "reliability/harness.h"
#include "support/fs_helpers.h"
#include "support/terminal_session.h"

namespace pellum::testing {
namespace {

// The built program on root /ALL in cwd, with option before them (unless
// empty), standard input from keyboard (or /dev/null), standard output to
// screen (or /dev/null).
pid_t Spawn(const std::string& root, const std::string& cwd, int keyboard = -1, int screen = -1,
            const std::string& option = "") {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(keyboard >= 0 ? keyboard : null, 0);
    dup2(screen >= 0 ? screen : null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm", 1);
    if (option.empty()) {
      execl(PELLUM_BINARY, PELLUM_BINARY, root.c_str(), "/ALL", static_cast<char*>(nullptr));
    } else {
      execl(PELLUM_BINARY, PELLUM_BINARY, option.c_str(), root.c_str(), "/ALL",
            static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  return pid;
}

void Sleep(int64_t ns) {
  timespec delay{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&delay, &delay) != 0) {
  }
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// Sends signal after delayNs unless the run ended first (delayNs < 0: never).
// True when the signal came while it ran.
bool RunAndSignal(const std::string& root, const std::string& cwd, int64_t delayNs, int signal,
                  int* status) {
  pid_t pid = Spawn(root, cwd);
  if (delayNs < 0) {
    *status = Wait(pid);
    return false;
  }
  Sleep(delayNs);
  bool running = waitpid(pid, status, WNOHANG) == 0;
  if (running) {
    kill(pid, signal);
    *status = Wait(pid);
  }
  return running;
}

TEST(KillAndResume, EveryEntryIsOldOrNewAndASecondRunFinishesTheJob) {
  TempDir dir;
  const std::string pristine = dir / "pristine";
  bbsgen::Generate(
      pristine + "/bbs",
      bbsgen::Options{
          .seed = 21, .conferences = 50, .messagesPerConference = 40, .users = 400, .drift = 0.5});
  MakeDir(pristine + "/cwd");
  const std::string entries = "/bbs/MWORK/USERS.SPM";
  const std::string before = ReadFile(pristine + entries);
  const Snapshot original = TakeSnapshot(pristine + "/bbs");

  const std::string work = dir / "work";
  CopyTree(pristine, work);
  int status = 0;
  int64_t start = MonotonicNs();
  RunAndSignal(work + "/bbs", work + "/cwd", -1, SIGKILL, &status);
  const int64_t cleanNs = MonotonicNs() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string after = ReadFile(work + entries);
  const std::string index = ReadFile(work + "/cwd/HDR.TMP");
  ASSERT_NE(after, before);

  std::mt19937_64 rng(20240611);
  constexpr int kTrials = 30;
  int kills = 0, finishedFirst = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    CopyTree(pristine, work);
    // Up to three kills in a row, each of a run that resumes the killed one.
    int rounds = 1 + static_cast<int>(rng() % 3);
    for (int round = 0; round < rounds; ++round) {
      int64_t delay = static_cast<int64_t>(rng() % static_cast<uint64_t>(cleanNs + cleanNs / 10));
      // A run may still end on its own between the look and the kill.
      if (RunAndSignal(work + "/bbs", work + "/cwd", delay, SIGKILL, &status) &&
          WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        ++kills;
      } else {
        ++finishedFirst;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "trial " << trial;
      }
      EXPECT_EQ(EntriesOldOrNew(before, after, ReadFile(work + entries)), "")
          << "trial " << trial << " round " << round << " after " << delay << " ns";
    }
    RunAndSignal(work + "/bbs", work + "/cwd", -1, SIGKILL, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(work + entries), after) << "trial " << trial;
    EXPECT_EQ(ReadFile(work + "/cwd/HDR.TMP"), index) << "trial " << trial;
    EXPECT_EQ(ReadOnlyFilesUnchanged(original, TakeSnapshot(work + "/bbs"), "USERS.SPM"), "");
  }
  std::printf(
      "[ figures  ] %d kills during a run survived, %d runs ended before their kill, "
      "%d trials each finished by one more run (a clean run takes %.0f ms)\n",
      kills, finishedFirst, kTrials, static_cast<double>(cleanNs) / 1e6);
  EXPECT_GT(kills, kTrials / 2) << "the runs end too soon to be killed";
}

TEST(StopSignals, EachStopsTheRunAtAUserBoundaryAsEscDoes) {
  constexpr int kConferences = 50, kUsers = 400;
  TempDir dir;
  const std::string pristine = dir / "pristine";
  bbsgen::Generate(pristine + "/bbs", bbsgen::Options{.seed = 22,
                                                      .conferences = kConferences,
                                                      .messagesPerConference = 40,
                                                      .users = kUsers,
                                                      .drift = 0.5});
  MakeDir(pristine + "/cwd");
  const std::string entries = "/bbs/MWORK/USERS.SPM";
  const std::string before = ReadFile(pristine + entries);
  const std::string work = dir / "work";
  CopyTree(pristine, work);
  int status = 0;
  RunAndSignal(work + "/bbs", work + "/cwd", -1, 0, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string after = ReadFile(work + entries);

  // The operator's terminal, the panel drawn live on it and its keys read.
  PseudoTerminal terminal(80, 25);
  const termios mode = terminal.Mode();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    CopyTree(pristine, work);
    // Held in a write of the report, between two users, until the signal has come.
    HeldReport report(dir / ("report-" + std::to_string(signal)));
    const size_t from = terminal.Received();
    pid_t pid =
        Spawn(work + "/bbs", work + "/cwd", terminal.slave(), terminal.slave(), report.Option());
    ASSERT_TRUE(report.WaitUntilHeld()) << strsignal(signal) << ": the run ended unheld";
    EXPECT_EQ(terminal.Mode().c_lflag & (ICANON | ECHO), 0u) << "the run takes raw mode";
    kill(pid, signal);
    report.ReadToEnd();
    status = Wait(pid);
    ASSERT_TRUE(WIFEXITED(status)) << strsignal(signal) << " killed the run";
    EXPECT_EQ(WEXITSTATUS(status), 2) << strsignal(signal);
    EXPECT_TRUE(terminal.WaitFor("Process Terminated!", from)) << strsignal(signal);
    EXPECT_EQ(terminal.Mode().c_lflag, mode.c_lflag)
        << strsignal(signal) << ": the terminal keeps raw mode";
    EXPECT_EQ(StoppedAtOneBoundary(before, after, ReadFile(work + entries), kConferences, kUsers),
              "")
        << strsignal(signal);
  }
}

}  // namespace
}  // namespace pellum::testing
