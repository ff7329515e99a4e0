// How a run ends: the final screen (live on a terminal, as text elsewhere),
// the screen dump, the fatal line and the exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"
#include "support/fs_helpers.h"

namespace pellum::posix {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Counts the places where part begins, overlapping ones included, as the search resumes one byte
// after each hit.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Puts a known line on the screen for the tests below. Row and column count from 1, so it lies 17
// rows down and 30 columns in. The length of 21 is the 19 characters of the text plus CR and LF.
void ShowClosingLine(PosixPlatform& platform) {
  platform.ConsoleClear();
  platform.ConsoleGoto(18, 31);
  platform.ConsoleColor(14);
  platform.ConsolePrint("Process Successful!\r\n", 21);
}

// The screen goes to a file because EXPECT_EXIT matches only the child's standard error; the
// parent reads the file once the child is gone.
class Endings : public ::testing::Test {
 protected:
  std::string ScreenFile() const { return dir / "screen.txt"; }
  // Called inside the child, so the descriptor belongs to that process and the file is emptied at
  // the start of each run.
  int OpenScreenFile() const {
    return open(ScreenFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  TempDir dir;
};

TEST_F(Endings, ExitPrintsTheFinalScreenAsTextAndWritesTheDump) {
  std::string dump = dir / "screen.bin";
  // The platform is created in the lambda, which EXPECT_EXIT runs in a child process. Exit ends
  // that child alone, and the parent goes on to look at the files.
  auto child = [&] {
    PosixPlatform platform(
        PosixOptions{.dumpScreenPath = dump, .keyboardFd = -1, .screenFd = OpenScreenFile()});
    ShowClosingLine(platform);
    platform.Exit(kExitTerminated);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(kExitTerminated), "");
  // The text form drops blanks at line ends and the empty rows below the text, while the empty
  // rows above it are kept as line feeds.
  EXPECT_EQ(ReadFile(ScreenFile()),
            std::string(17, '\n') + std::string(30, ' ') + "Process Successful!\n");
  std::string cells = ReadFile(dump);
  // 25 rows of 80 cells, two bytes each: the character and then its colour attribute.
  ASSERT_EQ(cells.size(), 4000u);
  // Row 18, column 31 counted from zero: 17 * 80 + 30 is cell 1390, so byte 2780.
  size_t at = 2 * (17 * 80 + 30);
  // The attribute 0x0E is the colour 14 set by ShowClosingLine. Cells that were not written hold a
  // blank with attribute 7, as the next check shows.
  EXPECT_EQ(cells.substr(at, 4), std::string("P\x0Er\x0E", 4));
  EXPECT_EQ(cells.substr(0, 2), " \x07");
}

// The pattern is anchored at both ends, so standard error may hold this one line and nothing more.
// Fatal itself adds the "pellum: " and the line feed, and the dump is written on this path as
// well.
TEST_F(Endings, FatalPrintsTheScreenThenOneLineAndExitsWithThree) {
  std::string dump = dir / "screen.bin";
  auto child = [&] {
    PosixPlatform platform(
        PosixOptions{.dumpScreenPath = dump, .keyboardFd = -1, .screenFd = OpenScreenFile()});
    ShowClosingLine(platform);
    platform.Fatal("cannot open /bbs/MWORK/USERS.DAT: Permission denied");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(kExitFatal),
              "^pellum: cannot open /bbs/MWORK/USERS.DAT: Permission denied\n$");
  EXPECT_NE(ReadFile(ScreenFile()).find("Process Successful!"), std::string::npos);
  EXPECT_EQ(ReadFile(dump).size(), 4000u);
}

// The directory does not exist, so the dump cannot be created. After a fatal error the first
// message stays first and the dump's failure follows it.
TEST_F(Endings, AFailedDumpIsReportedOnALineOfItsOwn) {
  std::string dump = dir / "no/such/dir/screen.bin";
  auto fatal = [&] {
    PosixPlatform platform(PosixOptions{.dumpScreenPath = dump, .keyboardFd = -1, .screenFd = -1});
    platform.Fatal("first failure");
  };
  EXPECT_EXIT(fatal(), ::testing::ExitedWithCode(kExitFatal),
              "^pellum: first failure\npellum: cannot write screen dump .*/no/such/dir/"
              "screen.bin: No such file or directory\n$");
  // A run that asked for a dump and did not get one does not end as a success.
  auto success = [&] {
    PosixPlatform platform(PosixOptions{.dumpScreenPath = dump, .keyboardFd = -1, .screenFd = -1});
    platform.Exit(kExitSuccess);
  };
  EXPECT_EXIT(success(), ::testing::ExitedWithCode(kExitFatal), "cannot write screen dump");
}

TEST_F(Endings, NoScreenMeansNothingIsPrinted) {
  auto child = [] {
    PosixPlatform platform(PosixOptions{.keyboardFd = -1, .screenFd = -1});
    ShowClosingLine(platform);
    platform.Exit(kExitSuccess);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(kExitSuccess), "^$");
}

// Runs body in a child whose screen is a pseudo-terminal of the given size;
// returns what the terminal received and the child's exit status.
struct TerminalRun {
  // Stays -1 when no pseudo-terminal could be opened, which matches none of the expected exit
  // statuses.
  int status = -1;
  std::string output;
};
TerminalRun RunOnTerminal(unsigned short columns, unsigned short rows,
                          const std::function<void(int terminal)>& body) {
  TerminalRun run;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    // The child keeps only its own side, the slave, which the body uses as its terminal.
    close(master);
    body(slave);
    // Reached only if the body returns without ending the process. The child must not go on into
    // the parent's tests, and _Exit also skips the exit handlers and buffers it inherited; 100
    // marks the case.
    std::_Exit(100);
  }
  // The parent has to give up its copy of the slave, or the read below would not see the end when
  // the child exits.
  close(slave);
  char buffer[4096];
  // Reads until the end before waiting for the child. The other way round, a child with much
  // output could block on a full terminal buffer while the parent waits for it.
  for (;;) {
    ssize_t n = RetryOnInterrupt([&] { return read(master, buffer, sizeof buffer); });
    if (n <= 0) break;  // EIO: the child's side is closed
    run.output.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  RetryOnInterrupt([&] { return waitpid(pid, &status, 0); });
  close(master);
  // A child killed by a signal is reported as 128 plus the signal number, as shells do, so it is
  // not mistaken for a normal ending.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Draws far more often than the ticks come and checks that frames follow the ticks. 2000 changes
// at 33 per tick give 60 ticks, the last at change 1979, with 20 changes left over for the final
// frame.
TEST(LiveScreen, ATerminalSeesTheScreenDrawnAtABoundedRateAndLeftTidy) {
  static constexpr int kChanges = 2000;
  static constexpr int kChangesPerTick = 33;
  TerminalRun run = RunOnTerminal(100, 30, [](int terminal) {
    // Both variables steer the colours, so they are fixed here whatever the caller's environment
    // holds. This happens in the child and does not reach other tests.
    unsetenv("NO_COLOR");
    setenv("COLORTERM", "truecolor", 1);
    PosixPlatform platform(PosixOptions{.keyboardFd = terminal, .screenFd = terminal});
    platform.Start();
    // The ticks come from here, a known number of them, instead of the clock.
    itimerval off{};
    // A zero interval stops the timer and leaves the signal handler in place, so raise can stand
    // in for the clock. It has to come after Start, which sets the timer going.
    setitimer(ITIMER_REAL, &off, nullptr);
    platform.ConsoleColor(14);
    // Many changes, each followed by a poll: frames come with the tick, not per change.
    for (int i = 0; i < kChanges; ++i) {
      platform.ConsoleGoto(10, 10);
      char digit = static_cast<char>('0' + i % 10);
      platform.ConsolePrint(&digit, 1);
      // raise returns after the handler has run, so the poll that follows sees the tick and draws.
      // Ticks fall on i = 32, 65, 98 and so on, with digits 2, 5, 8, so each frame has a changed
      // cell to send.
      if (i % kChangesPerTick == kChangesPerTick - 1) raise(SIGALRM);
      platform.PollKey();
    }
    platform.ConsoleGoto(18, 31);
    platform.ConsolePrint("\xC9\xCD\xBB", 3);
    platform.Exit(kExitSuccess);
  });
  EXPECT_EQ(run.status, kExitSuccess);
  const std::string& out = run.output;
  EXPECT_EQ(out.rfind("\x1b[?25l\x1b[H\x1b[2J", 0), 0u) << "hide the cursor, clear once";
  // A single clear shows that later frames send only what changed and do not redraw from an empty
  // screen.
  EXPECT_EQ(Count(out, "\x1b[2J"), 1u);
  // Each tick's frame shows another digit there (33 changes apart), and the
  // last one's digit stays for the final frame.
  EXPECT_EQ(Count(out, "\x1b[10;10H"), static_cast<size_t>(kChanges / kChangesPerTick))
      << "one frame per tick";
  // Colour 14 on black as 24-bit values, the form used because COLORTERM asks for it.
  EXPECT_NE(out.find("\x1b[0;38;2;255;255;85;48;2;0;0;0m"), std::string::npos);
  EXPECT_NE(out.find("\u2554\u2550\u2557"), std::string::npos);
  // The end: attributes reset, cursor shown, on the line below the text.
  EXPECT_NE(out.find("\x1b[0m\x1b[?25h\x1b[19;1H"), std::string::npos);
}

TEST(LiveScreen, NoColorStillDrawsTheGlyphs) {
  TerminalRun run = RunOnTerminal(80, 25, [](int terminal) {
    setenv("NO_COLOR", "1", 1);
    PosixPlatform platform(PosixOptions{.keyboardFd = -1, .screenFd = terminal});
    platform.Start();
    platform.ConsoleColor(12);
    platform.ConsolePrint("\x01\xB0", 2);
    platform.Exit(kExitSuccess);
  });
  EXPECT_EQ(run.status, kExitSuccess);
  EXPECT_NE(run.output.find("\u263A\u2591"), std::string::npos);
  // Colour sequences end in "m" and nothing else printed here contains that letter, so one search
  // rules them all out.
  EXPECT_EQ(run.output.find("m"), std::string::npos) << "no SGR at all";
}

// At 80 by 17 the rows fit in width but not in number, so the screen comes as plain text at the
// end. Row 2, column 3 gives one empty line and two blanks before "small".
TEST(LiveScreen, AShortTerminalGetsTheTextFormAtTheEndANarrowOneTheLinesAlone) {
  for (const auto& [columns, rows, output] :
       {std::tuple{80, 17, "\r\n  small\r\npellum: stopped\r\n"},
        // 79 wide rows would wrap into a jumble: the fatal line alone.
        std::tuple{79, 25, "pellum: stopped\r\n"}, std::tuple{60, 20, "pellum: stopped\r\n"}}) {
    TerminalRun run = RunOnTerminal(
        static_cast<unsigned short>(columns), static_cast<unsigned short>(rows), [](int terminal) {
          PosixPlatform platform(
              PosixOptions{.keyboardFd = terminal, .screenFd = terminal, .errorFd = terminal});
          platform.Start();
          platform.ConsoleGoto(2, 3);
          platform.ConsolePrint("small", 5);
          platform.Fatal("stopped");
        });
    EXPECT_EQ(run.status, kExitFatal);
    // The terminal turns '\n' into CR LF.
    EXPECT_EQ(run.output, output) << columns << "x" << rows;
  }
}

// Forks by itself instead of using RunOnTerminal, because the parent must keep the slave open to
// ask for its mode after the child has ended. Both endings run on one terminal, each compared with
// the mode saved before the first.
TEST(LiveScreen, EveryEndingGivesTheKeyboardItsModeBack) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  for (bool fatal : {false, true}) {
    pid_t pid = fork();
    if (pid == 0) {
      PosixPlatform platform(PosixOptions{.keyboardFd = slave, .screenFd = -1, .errorFd = -1});
      platform.Start();
      // Fatal ends the process, so the Exit below is reached only in the other round.
      if (fatal) platform.Fatal("x");
      platform.Exit(kExitTerminated);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    // These flags include line input and echo; if they stayed changed, the operator's shell would
    // be left without them.
    EXPECT_EQ(after.c_lflag, before.c_lflag) << (fatal ? "Fatal" : "Exit");
  }
  close(master);
  close(slave);
}

}  // namespace
}  // namespace pellum::posix
