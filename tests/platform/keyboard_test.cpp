// The keyboard: escape-sequence splitting, keys from a pipe, keys from a
// terminal (a pseudo-terminal here) and the stop signals.
#include "platform/posix/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "support/terminal_session.h"

namespace pellum::posix {
namespace {

// Checks how bytes become keys, first by handing strings to ScanTerminalKey, then by polling whole
// PosixPlatform objects over a pipe or a pseudo-terminal. The scan tests look at the key and at
// how many bytes it took. The pipe tests expect plain bytes, the terminal tests decoded sequences.
// Tests that look at handlers, descriptor flags or the terminal mode afterwards let the platform
// end first, by leaving its scope or by ending a child process.
ScannedKey Scan(const std::string& bytes, bool final) {
  return ScanTerminalKey(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), final);
}

TEST(ScanTerminalKey, SplitsSequencesAndLoneEscapes) {
  struct Case {
    std::string bytes;
    bool final;
    int key;
    size_t length;
  };
  // A length of 0 goes with kNoKey: nothing is taken, so the same bytes can be scanned again.
  // "\x1b[1" shows both sides of final: 0 bytes while more may follow, all 3 as kKeyExtended once
  // nothing will.
  const Case cases[] = {
      {"a", false, 'a', 1},
      {"\x1b", false, kNoKey, 0},  // wait for what may follow
      {"\x1b", true, kKeyEscape, 1},
      {"\x1b[A", false, kKeyExtended, 3},     // cursor up
      {"\x1b[15~", false, kKeyExtended, 5},   // F5
      {"\x1b[1;5C", false, kKeyExtended, 6},  // Ctrl-Right
      {"\x1bOP", false, kKeyExtended, 3},     // F1
      {"\x1b[[A", false, kKeyExtended, 4},    // Linux console F1
      {"\x1b[Ax", false, kKeyExtended, 3},    // the next key is left alone
      {"\x1b[", false, kNoKey, 0},
      {"\x1b[1", false, kNoKey, 0},
      {"\x1b[1", true, kKeyExtended, 3},
      {"\x1bO", true, kKeyExtended, 2},
      {"\x1b[1\x1b", false, kKeyExtended, 3},  // an ESC breaks a sequence off
      {"\x1bx", false, kKeyEscape, 1},         // ESC, then x as a key of its own
      {"\x1b\x1b[A", false, kKeyEscape, 1},
      {"", true, kNoKey, 0},
  };
  for (const Case& c : cases) {
    ScannedKey key = Scan(c.bytes, c.final);
    EXPECT_EQ(key.key, c.key) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(key.length, c.length) << ::testing::PrintToString(c.bytes);
  }
}

TEST(ScanTerminalKey, EveryByteOutsideASequenceIsItsOwnKey) {
  for (int b = 0; b < 256; ++b) {
    if (b == 0x1B) continue;
    std::string bytes(1, static_cast<char>(b));
    bytes += "rest";
    ScannedKey key = Scan(bytes, false);
    // Bytes from 0x80 up must come back as 128 to 255. Sign-extended from a char, 0xFF would turn
    // into -1.
    EXPECT_EQ(key.key, b);
    EXPECT_EQ(key.length, 1u);
  }
}

TEST(ScanTerminalKey, EveryByteAfterEscBracketEndsContinuesOrBreaksTheSequence) {
  for (int b = 0; b < 256; ++b) {
    std::string bytes = "\x1b[";
    bytes += static_cast<char>(b);
    // With final set an unfinished sequence is closed instead of waited for, so the length tells
    // whether b was taken into it: 3 for '5', 2 for 0x07.
    ScannedKey key = Scan(bytes, true);
    EXPECT_EQ(key.key, kKeyExtended) << b;
    if (b == '[' || (b >= 0x20 && b <= 0x7E)) {
      EXPECT_EQ(key.length, 3u) << b;  // final byte, parameter, or the console's "[["
    } else {
      EXPECT_EQ(key.length, 2u) << b;  // the byte is the next key
    }
    // The added A separates the cases further: the length is 2 if b broke the sequence off, 3 if b
    // ended it, and 4 if b was a parameter or the second '[' and A ended it.
    bytes += "A";
    key = Scan(bytes, false);
    EXPECT_GE(key.length, 2u) << b;
    EXPECT_LE(key.length, 4u) << b;
  }
}

TEST(ScanTerminalKey, ARunawaySequenceIsCut) {
  // These 102 bytes hold no final byte and more may follow. Without a limit the scan would answer
  // kNoKey with length 0 for as long as digits kept coming, and no later key would get through.
  std::string bytes = "\x1b[" + std::string(100, '1');
  ScannedKey key = Scan(bytes, false);
  EXPECT_EQ(key.key, kKeyExtended);
  EXPECT_LE(key.length, 32u);
}

// Owns both ends. A platform is only given the reader's number, so the Pipe has to outlive it.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    CloseWriter();
    close(fds_[0]);
  }
  int reader() const { return fds_[0]; }
  void Write(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    // The -1 marks the writer as closed, so the destructor's own call after an explicit
    // CloseWriter() does not close a number that may since belong to another file.
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Keeps the kNoKey results too, so a comparison also shows which polls gave nothing.
std::vector<int> PollAll(PosixPlatform& platform, int polls) {
  std::vector<int> keys;
  for (int i = 0; i < polls; ++i) keys.push_back(platform.PollKey());
  return keys;
}

TEST(PipedKeyboard, BytesComeOnePerPollInOrderThenNoKeyForGood) {
  Pipe keys;
  keys.Write("a\x1b[A\x1b\x01\xff");
  // Closed before the first poll, so the polls after the last byte meet the end of the file and
  // not merely an empty pipe: 7 bytes, then kNoKey for polls 8 and 9.
  keys.CloseWriter();
  PosixPlatform platform(PosixOptions{.keyboardFd = keys.reader(), .screenFd = -1});
  // From a pipe no sequence is decoded: ESC is ESC wherever it stands.
  EXPECT_EQ(PollAll(platform, 9),
            (std::vector<int>{'a', 27, '[', 'A', 27, 1, 0xFF, kNoKey, kNoKey}));
}

TEST(PipedKeyboard, AnOpenEmptyPipeGivesNoKeyWithoutWaiting) {
  Pipe keys;
  for (bool started : {false, true}) {
    PosixPlatform platform(PosixOptions{.keyboardFd = keys.reader(), .screenFd = -1});
    if (started) platform.Start();
    // The writer is still open, so a plain blocking read would hang here.
    EXPECT_EQ(platform.PollKey(), kNoKey);
    keys.Write("z");
    int key = kNoKey;
    // The key may take more than one poll to arrive; 200 tries 5 ms apart allow it about a second.
    for (int i = 0; i < 200 && key == kNoKey; ++i) {
      key = platform.PollKey();
      if (key == kNoKey) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(key, 'z');
    EXPECT_EQ(platform.PollKey(), kNoKey);
  }
  // Start() made the pipe non-blocking for the run; the end gives it back.
  EXPECT_EQ(fcntl(keys.reader(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(PipedKeyboard, MoreKeysThanOneReadHoldsAllArriveInOrder) {
  std::string input;
  for (int i = 0; i < 10000; ++i) input += static_cast<char>('a' + i % 26);
  Pipe keys;
  // A pipe holds a limited number of bytes. Written from the polling thread, an input larger than
  // that would block with nobody left to read it.
  std::thread writer([&] {
    keys.Write(input);
    keys.CloseWriter();
  });
  PosixPlatform platform(PosixOptions{.keyboardFd = keys.reader(), .screenFd = -1});
  std::string got;
  // kNoKey may only mean that the writer is behind, so the loop counts the bytes received. The
  // limit on polls turns a lost byte into a failed comparison instead of an endless loop.
  for (int polls = 0; polls < 1000000 && got.size() < input.size(); ++polls) {
    int key = platform.PollKey();
    if (key != kNoKey) got += static_cast<char>(key);
  }
  writer.join();
  EXPECT_EQ(got, input);
}

TEST(PipedKeyboard, NoKeyboardMeansNoKey) {
  PosixPlatform platform(PosixOptions{.keyboardFd = -1, .screenFd = -1});
  EXPECT_EQ(PollAll(platform, 3), (std::vector<int>{kNoKey, kNoKey, kNoKey}));
}

TEST(StopSignals, ASignalComesBeforeAnyWaitingKey) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    Pipe keys;
    keys.Write("abc");
    PosixPlatform platform(PosixOptions{.keyboardFd = keys.reader(), .screenFd = -1});
    // Start() has to come before raise(): under their default action each of these signals would
    // end the test process.
    platform.Start();
    EXPECT_EQ(platform.PollKey(), 'a');
    raise(signal);
    // b and c have not been polled yet, so this result shows that the signal is looked at before
    // the keys.
    EXPECT_EQ(platform.PollKey(), kKeyTerminate) << signal;
  }
  // The handlers are gone with the platform.
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// A pseudo-terminal stands in for the operator's terminal, the screen drawn
// on it: its keys are read only there.
class TerminalKeyboard : public ::testing::Test {
 protected:
  // TERM belongs to the whole process and one test here sets it to dumb, so it is set anew for
  // each test.
  void SetUp() override { setenv("TERM", "xterm", 1); }
  void Type(const std::string& bytes) { terminal_.Type(bytes); }
  PosixOptions OnTheTerminal() const {
    return PosixOptions{.keyboardFd = slave_, .screenFd = slave_, .errorFd = -1};
  }
  // Polls until a key comes (at most a second).
  static int NextKey(PosixPlatform& platform) {
    for (int i = 0; i < 200; ++i) {
      int key = platform.PollKey();
      if (key != kNoKey) return key;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return kNoKey;
  }
  testing::PseudoTerminal terminal_{80, 25};
  // Initialised from terminal_, which therefore has to be declared before it.
  int slave_ = terminal_.slave();
};

TEST_F(TerminalKeyboard, RawModeDeliversKeysAndSequencesAndIsUndone) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  // The terminal must start in line mode, or finding ICANON cleared later would prove nothing.
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  {
    PosixPlatform platform(OnTheTerminal());
    platform.Start();
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    // With ISIG kept, Ctrl-C still raises SIGINT instead of arriving as byte 3.
    EXPECT_NE(raw.c_lflag & ISIG, 0u);

    EXPECT_EQ(platform.PollKey(), kNoKey);
    // Eight bytes, four keys: unlike on a pipe, each sequence counts as one key.
    Type("x\x1b[Ay\x1bOP");
    EXPECT_EQ(NextKey(platform), 'x');
    EXPECT_EQ(NextKey(platform), kKeyExtended);
    EXPECT_EQ(NextKey(platform), 'y');
    EXPECT_EQ(NextKey(platform), kKeyExtended);
    Type("\x1b");  // a lone ESC, decided after a short wait
    EXPECT_EQ(NextKey(platform), kKeyEscape);
    EXPECT_EQ(platform.PollKey(), kNoKey);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST_F(TerminalKeyboard, AnEndingRestoresTheTerminalMode) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  auto child = [this] {
    PosixOptions options = OnTheTerminal();
    // EXPECT_EXIT matches the message against the child's standard error. Fatal() ends the
    // process, so the platform's destructor does not run and the ending itself must restore the
    // mode. The parent sees the result because both processes share the terminal.
    options.errorFd = 2;
    PosixPlatform platform(options);
    platform.Start();
    platform.Fatal("stop here");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(kExitFatal), "pellum: stop here");
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(TerminalKeyboard, ATerminalNothingIsDrawnOnIsNeitherReadNorTouched) {
  const termios before = terminal_.Mode();
  const int flags = terminal_.Flags();
  for (int screen : {-1, terminal_.slave()}) {
    // Nowhere, or on a terminal that takes no sequences.
    setenv("TERM", screen < 0 ? "xterm" : "dumb", 1);
    PosixPlatform platform(PosixOptions{.keyboardFd = slave_, .screenFd = screen, .errorFd = -1});
    platform.Start();
    EXPECT_EQ(terminal_.Mode().c_lflag, before.c_lflag);
    EXPECT_EQ(terminal_.Flags(), flags);
    // The terminal is still in line mode, where input can be read only once its line is complete.
    // Without the newline the polls would find nothing even if the platform did read the terminal.
    Type("x\n");
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(platform.PollKey(), kNoKey);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(terminal_.UnreadInput(), "x\n") << "left for whoever reads the terminal";
  }
}

TEST_F(TerminalKeyboard, AReadNeverWaitsWhateverModeAnotherProgramSets) {
  const termios before = terminal_.Mode();
  auto child = [this] {
    PosixPlatform platform(OnTheTerminal());
    platform.Start();
    // As a pager does: reads that wait for a byte.
    termios pager = terminal_.Mode();
    pager.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // VMIN 1 with VTIME 0 makes a read block until a byte comes, unless the descriptor is
    // non-blocking or the read is held back until input is there.
    pager.c_cc[VMIN] = 1;
    pager.c_cc[VTIME] = 0;
    terminal_.SetMode(pager);
    for (int i = 0; i < 100; ++i) {
      // The exit codes tell the failures apart: 1 for a key nobody typed, 2 for a typed k that did
      // not arrive.
      if (platform.PollKey() != kNoKey) std::_Exit(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Type("k");
    if (NextKey(platform) != 'k') std::_Exit(2);
    // The mode to put back is the one found by Start(), not the pager's, which was set later.
    platform.Exit(kExitSuccess);
  };
  // A read that waited would never let the child end.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(kExitSuccess), "");
  const termios after = terminal_.Mode();
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the mode found at the start";
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

}  // namespace
}  // namespace pellum::posix
