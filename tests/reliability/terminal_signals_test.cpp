// Runs of the built program as a job of a shell on a pseudo-terminal, held
// between two users (its report to a fifo the test reads at its own pace)
// while the test does what a sysop's terminal does: Ctrl-Z then fg or bg, a
// start in the background, a resize; signals that a parent left ignored; the
// signals that end a process; keys left to a pager. Each run's USERS.SPM is
// checked against a clean run's, or against a stop between two users.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bbsgen.h"
#include "platform/posix/presenter.h"
#include "reliability/harness.h"
#include "support/fs_helpers.h"
#include "support/terminal_session.h"

namespace pellum::testing {
namespace {

constexpr int kConferences = 20;
constexpr int kUsers = 500;

// A base whose report fills the fifo many times over, and what a clean run
// leaves in it.
class HeldRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    bbsgen::Generate(pristine_ + "/bbs", bbsgen::Options{.seed = 41,
                                                         .conferences = kConferences,
                                                         .messagesPerConference = 50,
                                                         .users = kUsers,
                                                         .drift = 0.5});
    MakeDir(pristine_ + "/cwd");
    before_ = ReadFile(pristine_ + kEntries);
    CopyTree(pristine_, work_);
    ProcessResult clean = RunPellum({work_ + "/bbs", "/ALL"}, work_ + "/cwd");
    ASSERT_EQ(clean.status, 0) << clean.err;
    after_ = ReadFile(work_ + kEntries);
    ASSERT_NE(after_, before_);
  }
  // A fresh copy of the base, and the job's arguments for a held run over it.
  JobSetup Fresh(const HeldReport& report) {
    CopyTree(pristine_, work_);
    JobSetup setup;
    setup.args = {report.Option(), work_ + "/bbs", "/ALL"};
    setup.cwd = work_ + "/cwd";
    return setup;
  }
  std::string Entries() const { return ReadFile(work_ + kEntries); }
  std::string StoppedBetweenUsers() const {
    return StoppedAtOneBoundary(before_, after_, Entries(), kConferences, kUsers);
  }
  std::string Fifo(const std::string& name) { return dir_ / (name + ".fifo"); }

  static constexpr const char* kEntries = "/bbs/MWORK/USERS.SPM";
  TempDir dir_;
  std::string pristine_ = dir_ / "pristine";
  std::string work_ = dir_ / "work";
  std::string before_;
  std::string after_;
};

bool Raw(const termios& mode) {
  return (mode.c_lflag & (ICANON | ECHO)) == 0;
}
bool SameMode(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// What a terminal of that size shows of everything it received.
ScreenModel Shown(const PseudoTerminal& terminal, unsigned short columns, unsigned short rows) {
  ScreenModel screen(columns, rows);
  screen.Feed(terminal.Output());
  return screen;
}

// The run draws its frames and reads a terminal's keys at its frame tick
// (30 a second), which goes on while the run is held: after this, the run's
// next poll draws and reads.
void LetTicksPass() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Lets the held run on a little at a time until the terminal shows text;
// false when the run ended first.
bool HeldUntilShown(HeldReport& report, const PseudoTerminal& terminal, std::string_view text) {
  for (;;) {
    LetTicksPass();
    terminal.Sync();
    if (terminal.Output().find(text) != std::string::npos) return true;
    report.LetThrough();
    if (!report.WaitUntilHeld()) return false;
  }
}

// "" when rows 1 to 16 of the screen are those of the STATUS panel of an /ALL
// run as the dump has them; the first row that differs otherwise.
std::string ShowsThePanel(const ScreenModel& screen, const std::vector<std::string>& dump) {
  for (int row = 1; row <= 16; ++row) {
    if (screen.Row(row) != dump[static_cast<size_t>(row - 1)]) {
      return "row " + std::to_string(row) + ": \"" + screen.Row(row) + "\"";
    }
  }
  return "";
}

TEST_F(HeldRuns, AStopABackgroundStartOrAResizeLeavesTheRunAndTheTerminalRight) {
  enum class Script {
    kStopThenForeground,
    kStopThenBackground,
    kStartedInTheBackground,
    kStartedInTheBackgroundOnTheTerminal,
    kResizedLarger,
    kResizedSmallerThenBack,
  };
  struct Case {
    const char* what;
    Script script;
  };
  const Case cases[] = {
      {"Ctrl-Z, then fg", Script::kStopThenForeground},
      {"Ctrl-Z, then bg", Script::kStopThenBackground},
      {"pellum ROOT /ALL >log 2>&1 &", Script::kStartedInTheBackground},
      {"pellum ROOT /ALL &", Script::kStartedInTheBackgroundOnTheTerminal},
      {"the window made larger", Script::kResizedLarger},
      {"the window made smaller, then as it was", Script::kResizedSmallerThenBack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PseudoTerminal terminal(80, 25);
    const termios mode = terminal.Mode();
    const int flags = terminal.Flags();
    HeldReport report(Fifo(std::to_string(static_cast<int>(c.script))));
    JobSetup setup = Fresh(report);
    setup.args.insert(setup.args.begin(), "--dump-screen=" + (dir_ / "screen.bin"));
    const bool background = c.script == Script::kStartedInTheBackground ||
                            c.script == Script::kStartedInTheBackgroundOnTheTerminal;
    setup.foreground = !background;
    if (c.script == Script::kStartedInTheBackground) setup.out = setup.err = Stream::kNull;
    TerminalJob job(terminal, setup);
    ASSERT_TRUE(report.WaitUntilHeld());
    if (!background) {
      ASSERT_TRUE(HeldUntilShown(report, terminal, "STATUS"));
    }
    unsigned short columns = 80, rows = 25;
    size_t later = 0;  // where the output that a check of the end looks at begins

    switch (c.script) {
      case Script::kStopThenForeground:
      case Script::kStopThenBackground: {
        EXPECT_TRUE(Raw(terminal.Mode()));
        terminal.Type("\x1a");
        ASSERT_EQ(job.NextEvent(), "stopped " + std::to_string(SIGTSTP));
        // The shell's line comes after all the job wrote before it stopped.
        ASSERT_TRUE(terminal.WaitFor("Stopped"));
        terminal.Sync();
        EXPECT_TRUE(SameMode(terminal.Mode(), mode)) << "the terminal as found while stopped";
        const ScreenModel stopped = Shown(terminal, columns, rows);
        EXPECT_TRUE(stopped.CursorVisible());
        EXPECT_TRUE(stopped.PenReset());
        int shell = 0;
        for (int row = 1; row <= rows && shell == 0; ++row) {
          if (stopped.Row(row).rfind("[1]+  Stopped", 0) == 0) shell = row;
        }
        EXPECT_GT(shell, 16) << "the shell's line below the panel";
        later = terminal.Received();
        if (c.script == Script::kStopThenForeground) {
          job.Foreground();
          ASSERT_EQ(job.NextEvent(), "continued");
          report.LetThrough();
          ASSERT_TRUE(report.WaitUntilHeld());
          terminal.Sync();
          EXPECT_TRUE(Raw(terminal.Mode())) << "raw mode taken again";
          EXPECT_NE(terminal.Output().find("\x1b[2J", later), std::string::npos)
              << "the screen drawn whole again";
        } else {
          job.Background();
          ASSERT_EQ(job.NextEvent(), "continued");
          report.LetThrough();
          ASSERT_TRUE(report.WaitUntilHeld());
          EXPECT_TRUE(SameMode(terminal.Mode(), mode)) << "no mode taken in the background";
        }
        break;
      }
      case Script::kStartedInTheBackground:
      case Script::kStartedInTheBackgroundOnTheTerminal:
        EXPECT_TRUE(SameMode(terminal.Mode(), mode)) << "no mode taken in the background";
        break;
      case Script::kResizedLarger:
        later = terminal.Received();
        columns = 100;
        rows = 30;
        terminal.Resize(columns, rows);
        break;
      case Script::kResizedSmallerThenBack: {
        const size_t small = terminal.Received();
        terminal.Resize(70, 20);
        report.LetThrough();
        ASSERT_TRUE(terminal.WaitFor("\rpellum: conference ", small)) << "the progress line";
        ASSERT_TRUE(report.WaitUntilHeld());
        later = terminal.Received();
        terminal.Resize(columns, rows);
        break;
      }
    }
    report.ReadToEnd();
    ASSERT_EQ(job.NextEvent(), "exited 0");
    terminal.Sync();
    EXPECT_EQ(Entries(), after_);
    EXPECT_TRUE(SameMode(terminal.Mode(), mode));
    EXPECT_EQ(terminal.Flags(), flags);

    const std::vector<std::string> dump = DumpRows(ReadFile(dir_ / "screen.bin"));
    ASSERT_FALSE(dump.empty());
    if (c.script == Script::kStartedInTheBackground) {
      EXPECT_EQ(terminal.Output(), "") << "nothing on the terminal";
      continue;
    }
    ASSERT_TRUE(terminal.WaitFor("Process Successful!", later));
    const std::string rest = terminal.Output().substr(later);
    if (background || c.script == Script::kStopThenBackground) {
      // Headless: the final screen as text, no sequence at all.
      EXPECT_EQ(rest.find('\x1b'), std::string::npos);
      EXPECT_NE(rest.find("Process Successful!"), std::string::npos);
      continue;
    }
    // A terminal that lost what it showed (a stop, a new size) shows the whole
    // screen all the same once the run has drawn it again.
    ScreenModel screen(columns, rows);
    screen.Feed(rest);
    EXPECT_EQ(ShowsThePanel(screen, dump), "");
    EXPECT_EQ(screen.Row(18), dump[17]);
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_TRUE(screen.PenReset());
  }
}

TEST_F(HeldRuns, SignalsIgnoredAtTheStartStayIgnored) {
  struct Case {
    const char* what;
    std::vector<int> ignored;
    int signal;         // sent to the job's process group
    const char* typed;  // or typed on its terminal
    int status;
  };
  const Case cases[] = {
      {"nohup: SIGHUP", {SIGHUP}, SIGHUP, "", 0},
      {"a script's trap '' INT: SIGINT", {SIGINT}, SIGINT, "", 0},
      {"Ctrl-C, SIGINT ignored", {SIGINT}, 0, "\x03", 0},
      {"SIGTERM", {SIGTERM}, SIGTERM, "", 0},
      {"Ctrl-\\, SIGQUIT ignored (a script's background job)", {SIGQUIT}, 0, "\x1c", 0},
      {"Ctrl-Z, SIGTSTP ignored", {SIGTSTP}, 0, "\x1a", 0},
      {"SIGHUP as it is found: the run stops between two users", {}, SIGHUP, "", 2},
      {"Ctrl-C as it is found", {}, 0, "\x03", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PseudoTerminal terminal(80, 25);
    const termios mode = terminal.Mode();
    HeldReport report(Fifo("ignored"));
    JobSetup setup = Fresh(report);
    setup.ignored = c.ignored;
    TerminalJob job(terminal, setup);
    ASSERT_TRUE(report.WaitUntilHeld());
    if (c.signal != 0) job.Signal(c.signal);
    if (c.typed[0] != '\0') terminal.Type(c.typed);
    report.ReadToEnd();
    EXPECT_EQ(job.NextEvent(), "exited " + std::to_string(c.status));
    EXPECT_EQ(
        c.status == 0 ? (Entries() == after_ ? "" : "not the clean run's") : StoppedBetweenUsers(),
        "");
    EXPECT_TRUE(SameMode(terminal.Mode(), mode));
  }
}

TEST_F(HeldRuns, SignalsThatEndTheProcessGiveTheTerminalBackFirst) {
  struct Case {
    int signal;
    const char* typed;  // typed on the terminal instead of sent
  };
  const Case cases[] = {
      {SIGQUIT, "\x1c"}, {SIGABRT, ""}, {SIGSEGV, ""}, {SIGBUS, ""}, {SIGFPE, ""}, {SIGUSR1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    PseudoTerminal terminal(80, 25);
    const termios mode = terminal.Mode();
    HeldReport report(Fifo("fatal"));
    JobSetup setup = Fresh(report);
    // A sanitizer's own handlers would take these first.
    setup.env = {
        "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
        "handle_abort=0:disable_coredump=1"};
    TerminalJob job(terminal, setup);
    ASSERT_TRUE(report.WaitUntilHeld());
    ASSERT_TRUE(HeldUntilShown(report, terminal, "STATUS"));
    ASSERT_TRUE(Raw(terminal.Mode()));
    if (c.typed[0] != '\0') {
      terminal.Type(c.typed);
    } else {
      job.Signal(c.signal);
    }
    EXPECT_EQ(job.NextEvent(), "killed " + std::to_string(c.signal)) << "ended as the signal ends";
    terminal.Sync();
    EXPECT_EQ(StoppedBetweenUsers(), "");
    EXPECT_TRUE(SameMode(terminal.Mode(), mode));
    const ScreenModel screen = Shown(terminal, 80, 25);
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_TRUE(screen.PenReset());
    EXPECT_NE(screen.Row(13).find("STATUS"), std::string::npos) << "the panel stays";
    EXPECT_EQ(screen.CursorRow(), 17) << "the cursor below it";
    EXPECT_EQ(screen.CursorColumn(), 1);
  }
}

TEST_F(HeldRuns, TheTerminalsKeysAreReadOnlyWhereItIsDrawnAndNeverWaitedFor) {
  enum class Script { kPager, kMinimumOne, kEscape };
  struct Case {
    const char* what;
    Script script;
    Stream out;
  };
  const Case cases[] = {
      {"| less: the keys and the mode are the pager's", Script::kPager, Stream::kPipe},
      {"a pager's mode set mid-run (reads wait for a byte)", Script::kMinimumOne,
       Stream::kTerminal},
      {"ESC on the terminal stops the run between two users", Script::kEscape, Stream::kTerminal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PseudoTerminal terminal(80, 25);
    const termios mode = terminal.Mode();
    const int flags = terminal.Flags();
    HeldReport report(Fifo("keys"));
    JobSetup setup = Fresh(report);
    setup.out = c.out;
    TerminalJob job(terminal, setup);
    ASSERT_TRUE(report.WaitUntilHeld());
    int status = 0;
    switch (c.script) {
      case Script::kPager:
        EXPECT_TRUE(SameMode(terminal.Mode(), mode)) << "the mode untouched while it runs";
        EXPECT_EQ(terminal.Flags(), flags);
        terminal.Type("xyz\n");
        break;
      case Script::kMinimumOne: {
        ASSERT_TRUE(Raw(terminal.Mode()));
        termios pager = terminal.Mode();
        pager.c_cc[VMIN] = 1;
        pager.c_cc[VTIME] = 0;
        terminal.SetMode(pager);
        LetTicksPass();
        break;
      }
      case Script::kEscape:
        ASSERT_TRUE(Raw(terminal.Mode()));
        terminal.Type("\x1b");
        LetTicksPass();
        status = 2;
        break;
    }
    report.ReadToEnd();
    // A read that waited for a key would never let the run end.
    ASSERT_EQ(job.NextEvent(), "exited " + std::to_string(status));
    EXPECT_EQ(
        status == 0 ? (Entries() == after_ ? "" : "not the clean run's") : StoppedBetweenUsers(),
        "");
    EXPECT_TRUE(SameMode(terminal.Mode(), mode)) << "the mode found at the start, saved once";
    EXPECT_EQ(terminal.Flags(), flags);
    if (c.script == Script::kPager) {
      EXPECT_EQ(terminal.UnreadInput(), "xyz\n") << "no key taken from the pager";
      EXPECT_NE(job.Out().find("Process Successful!"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace pellum::testing

namespace pellum::testing {
namespace {

// A stop signal during the long step outside the user pass (the index of a
// damaged header file of 2^34 bytes of holes) ends the run at once, with
// the panel's ending and the terminal as it was found.
TEST(StopSignals, EachEndsTheIndexingOfAHugeHeaderFileWithTheTerminalGivenBack) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    bbsgen::Generate(dir / "bbs", bbsgen::Options{.seed = 3, .conferences = 1, .users = 5});
    std::filesystem::resize_file(dir / "bbs/MWORK/M0001.HDR", uintmax_t{1} << 34);
    MakeDir(dir / "cwd");
    const std::string entries = ReadFile(dir / "bbs/MWORK/USERS.SPM");
    PseudoTerminal terminal(80, 25);
    const termios mode = terminal.Mode();
    JobSetup setup;
    setup.args = {dir / "bbs", "/1"};
    setup.cwd = dir / "cwd";
    TerminalJob job(terminal, setup);
    const std::string index = dir / "cwd/HDR.TMP";
    bool indexing = false;
    for (int i = 0; i < 30000 && !indexing; ++i) {
      struct stat st {};
      indexing = stat(index.c_str(), &st) == 0 && st.st_size > 0;
      if (!indexing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(indexing) << "the index never began";
    job.Signal(signal);
    EXPECT_EQ(job.Wait(), 2);
    terminal.Sync();
    EXPECT_LT(std::filesystem::file_size(index), (uintmax_t{1} << 24) * 66) << "indexed whole";
    EXPECT_EQ(ReadFile(dir / "bbs/MWORK/USERS.SPM"), entries);
    EXPECT_TRUE(SameMode(terminal.Mode(), mode));
    const ScreenModel screen = Shown(terminal, 80, 25);
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_TRUE(screen.PenReset());
    EXPECT_NE(screen.Row(18).find("Process Terminated!"), std::string::npos) << screen.Row(18);
  }
}

}  // namespace
}  // namespace pellum::testing
