// What a run may do with the terminals it finds: TERM and the locale read,
// descriptors described, the choice of display and keys, and the mode saved
// once and given back from a signal handler.
#include "platform/posix/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/fs_helpers.h"
#include "support/terminal_session.h"

namespace pellum::posix {
namespace {

// A null pointer stands for TERM not being set. Other names are not judged: even "linux" and
// "screen" count as able to take escape sequences.
TEST(IsDumbTerminal, UnsetEmptyOrDumb) {
  EXPECT_TRUE(IsDumbTerminal(nullptr));
  EXPECT_TRUE(IsDumbTerminal(""));
  EXPECT_TRUE(IsDumbTerminal("dumb"));
  EXPECT_FALSE(IsDumbTerminal("xterm-256color"));
  EXPECT_FALSE(IsDumbTerminal("linux"));
  EXPECT_FALSE(IsDumbTerminal("screen"));
}

// The first value that is neither null nor empty decides alone: "C" in the first place hides a
// UTF-8 LANG. What counts is the codeset, after the dot and before any '@', so "sr_RS.UTF-8@latin"
// is UTF-8, and so is the spelling "utf8". A name without a codeset, such as "de_DE", is not.
TEST(LocaleIsUtf8, TheFirstOfLcAllLcCtypeLangThatIsSetDecides) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, false},  // the POSIX locale
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, nullptr, "sr_RS.UTF-8@latin", true},
      {nullptr, nullptr, "UTF-8", true},  // a codeset alone names a locale on some systems
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, "de_DE", false},  // Latin-1
      {nullptr, nullptr, "de_DE.ISO-8859-15@euro", false},
      {nullptr, nullptr, "ja_JP.eucJP", false},
      {"C", nullptr, "en_US.UTF-8", false},
      {"", nullptr, "en_US.UTF-8", true},  // empty is unset
      {nullptr, "en_US.UTF-8", "C", true},
      {nullptr, "C", "en_US.UTF-8", false},
      {"en_GB.UTF-8", "C", "C", true},
  };
  for (const Case& c : cases) {
    // Null values are printed as "-", since streaming a null char pointer is undefined.
    EXPECT_EQ(LocaleIsUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(DescribeStream, TerminalsPipesSocketsAndFiles) {
  testing::PseudoTerminal terminal(100, 30);
  StreamFacts facts = DescribeStream(terminal.slave());
  EXPECT_EQ(facts.kind, StreamKind::kTerminal);
  EXPECT_TRUE(facts.foreground) << "not the controlling terminal: no job control";
  EXPECT_EQ(facts.columns, 100u);
  EXPECT_EQ(facts.rows, 30u);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Both ends of a pipe, and a socket below, count as another program at the far end.
  // ChooseTerminalUse relies on this kind to leave the keys to a program such as a pager.
  EXPECT_EQ(DescribeStream(fds[0]).kind, StreamKind::kProgram);
  EXPECT_EQ(DescribeStream(fds[1]).kind, StreamKind::kProgram);
  close(fds[0]);
  close(fds[1]);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_EQ(DescribeStream(fds[0]).kind, StreamKind::kProgram);
  close(fds[0]);
  close(fds[1]);

  testing::TempDir dir;
  testing::WriteFile(dir / "f", "x");
  int file = open((dir / "f").c_str(), O_RDONLY);
  EXPECT_EQ(DescribeStream(file).kind, StreamKind::kFile);
  close(file);
  int null = open("/dev/null", O_WRONLY);
  // /dev/null is a character device like a terminal, but it has no size and no keys, so it is
  // described as a file.
  EXPECT_EQ(DescribeStream(null).kind, StreamKind::kFile);
  close(null);
  EXPECT_EQ(DescribeStream(-1).kind, StreamKind::kNone);
  // Rests on the test process having no descriptor numbered 1000.
  EXPECT_EQ(DescribeStream(1000).kind, StreamKind::kNone) << "not open";
}

// A terminal of its own device number, in the foreground unless said.
StreamFacts Terminal(dev_t device, unsigned columns = 80, unsigned rows = 25,
                     bool foreground = true) {
  return StreamFacts{StreamKind::kTerminal, device, foreground, columns, rows};
}
StreamFacts Other(StreamKind kind) {
  // The device, foreground and size fields mean something for terminals alone, so they stay at
  // zero here.
  return StreamFacts{kind, 0, false, 0, 0};
}

TEST(ChooseTerminalUse, WhereTheScreenTheProgressAndTheKeysGo) {
  const StreamFacts none = Other(StreamKind::kNone);
  const StreamFacts pipe = Other(StreamKind::kProgram);
  const StreamFacts file = Other(StreamKind::kFile);
  struct Case {
    const char* what;
    // In order: where the screen goes, where the report goes, standard error, where keys are
    // typed, whether the terminal is dumb, and whether a progress line is wanted.
    TerminalFacts facts;
    Display display;
    // Keys are read only alongside a live or progress display, and only from the terminal that
    // shows it: device 2 for the keys against device 1 for the screen gives false. They are also
    // left alone when the screen or the report goes to another program, which may want to read
    // them itself.
    bool keys;
  };
  // kLive needs a foreground terminal of at least 80 by 18 that is not dumb, with the report
  // neither on a terminal nor going to a program. Failing that, kProgress needs standard error on
  // a usable terminal and a progress line to show. What remains is kText, as when the report
  // shares the screen's own terminal. 80x18 and 80x17 are the two sides of the size limit.
  const Case cases[] = {
      {"a terminal for everything",
       {Terminal(1), none, Terminal(1), Terminal(1), false, true},
       Display::kLive,
       true},
      {"80x18 is enough",
       {Terminal(1, 80, 18), none, Terminal(1), Terminal(1), false, true},
       Display::kLive,
       true},
      {"80x17 is not",
       {Terminal(1, 80, 17), none, Terminal(1, 80, 17), Terminal(1), false, true},
       Display::kProgress,
       true},
      {"79 columns are not",
       {Terminal(1, 79, 40), none, Terminal(1, 79, 40), Terminal(1), false, true},
       Display::kProgress,
       true},
      {"a size the terminal does not say",
       {Terminal(1, 0, 0), none, Terminal(1, 0, 0), Terminal(1), false, true},
       Display::kProgress,
       true},
      {"no progress line to show",
       {Terminal(1, 40, 10), none, Terminal(1, 40, 10), Terminal(1), false, false},
       Display::kText,
       false},
      {"dumb", {Terminal(1), none, Terminal(1), Terminal(1), true, true}, Display::kText, false},
      {"in the background",
       {Terminal(1, 80, 25, false), none, Terminal(1, 80, 25, false), Terminal(1, 80, 25, false),
        false, true},
       Display::kText,
       false},
      {"| tee: the progress on standard error, its keys left",
       {pipe, none, Terminal(1), Terminal(1), false, true},
       Display::kProgress,
       false},
      {"> file with standard error on the terminal",
       {file, none, Terminal(1), Terminal(1), false, true},
       Display::kProgress,
       true},
      {"> file 2> file", {file, none, file, Terminal(1), false, true}, Display::kText, false},
      {"--report=- | less",
       {Terminal(1), pipe, Terminal(1), Terminal(1), false, true},
       Display::kProgress,
       false},
      {"--report=- > file",
       {Terminal(1), file, Terminal(1), Terminal(1), false, true},
       Display::kLive,
       true},
      {"--report=- on the terminal",
       {Terminal(1), Terminal(1), Terminal(1), Terminal(1), false, true},
       Display::kText,
       false},
      {"--report=- on another terminal",
       {Terminal(1), Terminal(2), Terminal(1), Terminal(1), false, true},
       Display::kProgress,
       true},
      {"keys typed on another terminal",
       {Terminal(1), none, Terminal(1), Terminal(2), false, true},
       Display::kLive,
       false},
      {"keys from a pipe: not a terminal's",
       {Terminal(1), none, Terminal(1), pipe, false, true},
       Display::kLive,
       false},
      {"the screen nowhere", {none, none, none, Terminal(1), false, true}, Display::kText, false},
  };
  for (const Case& c : cases) {
    const TerminalUse use = ChooseTerminalUse(c.facts);
    EXPECT_EQ(use.display, c.display) << c.what;
    EXPECT_EQ(use.keys, c.keys) << c.what;
  }
}

TEST(TerminalState, TheModeIsSavedOnceAndGivenBackFromASignalHandler) {
  testing::PseudoTerminal terminal(80, 25);
  const termios found = terminal.Mode();
  // The saved mode belongs to the process and not to an object, so whatever an earlier test left
  // is dropped before the first take, and again at the end for the tests that follow.
  terminal_state::Forget();
  ASSERT_TRUE(terminal_state::TakeRawMode(terminal.slave()));
  EXPECT_TRUE(terminal_state::RawModeInForce());
  termios raw = terminal.Mode();
  // Without ICANON keys arrive one by one instead of by the line, and without ECHO they do not
  // appear on the screen.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C and Ctrl-Z still signal";
  // With VMIN at 0 a read may return with nothing instead of waiting until a key is pressed.
  EXPECT_EQ(raw.c_cc[VMIN], 0);

  // Given back and taken again (a stop and a continue): what comes back is
  // the mode found at the first take, not what another program set since.
  terminal_state::GiveBackMode(false);
  termios changed = found;
  // Plays the other program that changes the mode during the stop. If the second take saved this
  // mode, the comparison with found.c_lflag below would miss ECHO.
  changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  terminal.SetMode(changed);
  ASSERT_TRUE(terminal_state::TakeRawMode(terminal.slave()));
  const char leave[] = "\x1b[0m\x1b[?25h";
  // The bytes are handed over in advance because a signal handler may call very few functions and
  // cannot build strings. The array's terminating NUL is left out of the length.
  terminal_state::SetLeaveBytes(terminal.slave(), leave, sizeof leave - 1);
  // Marks where the output stands now, so the checks below look only at what the restore writes.
  const size_t before = terminal.Received();
  // Called directly and not from a real signal, so the result can be checked right after it
  // returns.
  terminal_state::RestoreFromSignal(false);
  EXPECT_FALSE(terminal_state::RawModeInForce());
  EXPECT_EQ(terminal.Mode().c_lflag, found.c_lflag);
  EXPECT_TRUE(terminal.WaitFor(leave, before));
  terminal.Sync();
  EXPECT_EQ(terminal.Output().substr(before), leave) << "written once";
  // A second signal can arrive after the first has restored the terminal; with no raw mode in
  // force this call must write nothing.
  terminal_state::RestoreFromSignal(false);
  terminal.Sync();
  EXPECT_EQ(terminal.Output().substr(before), leave) << "not again";
  terminal_state::Forget();
}

TEST(TerminalState, AKeyboardsFlagsComeBackFromAnEndingSignal) {
  // A pipe takes the keyboard's place, since O_NONBLOCK is set and read through fcntl in the same
  // way on both.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  terminal_state::Forget();
  ASSERT_TRUE(terminal_state::MakeNonBlocking(fds[0]));
  EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  terminal_state::RestoreFromSignal(false);
  EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0) << "a stop leaves them";
  // The argument true marks a signal that ends the process. O_NONBLOCK belongs to the open file
  // description, which a shell may share, so it would outlive this process and make the shell's
  // own reads fail with EAGAIN.
  terminal_state::RestoreFromSignal(true);
  EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  close(fds[0]);
  close(fds[1]);
  // Drops the record of fds[0], now closed, whose number may soon belong to another file.
  terminal_state::Forget();
}

}  // namespace
}  // namespace pellum::posix
