// The shared POSIX I/O loops: retried through signals, complete or failing
// with the errno that stopped them.
#include "platform/posix/posix_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/fs_helpers.h"

namespace pellum::posix {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Byte i is (i * 131 + 7) % 251, so the run starts 7, 138, 18 and repeats only after 251 bytes.
// That period does not divide a block size such as 4096 (4096 % 251 is 80), so a lost or swapped
// block changes the content and not just the length.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

// SIGALRM every interval, without SA_RESTART, so that slow calls are interrupted.
std::atomic<int> alarms{0};
// Runs as a signal handler, so it does no more than bump the atomic counter.
void CountAlarm(int) {
  alarms.fetch_add(1);
}
class Interruptions {
 public:
  // The handler goes in before the timer starts, because the default action of SIGALRM ends the
  // process. it_value is set as well as it_interval: with it_value at zero the timer would never
  // fire at all. The argument must stay below 1000000, the limit of tv_usec.
  explicit Interruptions(long microseconds) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = CountAlarm;
    sigaction(SIGALRM, &action, &previous_);
    itimerval interval{};
    interval.it_interval.tv_usec = microseconds;
    interval.it_value = interval.it_interval;
    setitimer(ITIMER_REAL, &interval, nullptr);
  }
  // The reverse of the constructor's order: the timer stops first, since an alarm arriving after
  // the old disposition is back could end the process.
  ~Interruptions() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
};

// Drains fd in a thread that never takes the alarms, until it ends, pausing
// longer than an alarm's interval after each read: a write then often waits
// on a full pipe with nothing written yet, which the alarm interrupts (EINTR).
std::thread SlowReader(int fd, std::string* out) {
  return std::thread([fd, out] {
    // The timer's signal is sent to the process, and the kernel may give it to whichever thread
    // does not block it. Blocking it here leaves it to the thread that is writing.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    char buffer[4096];
    for (;;) {
      usleep(3000);
      ssize_t n = read(fd, buffer, sizeof buffer);
      // A pipe reads as 0 only when its last write end is closed, so the caller must close that
      // end before it joins this thread.
      if (n <= 0) break;
      out->append(buffer, static_cast<size_t>(n));
    }
  });
}

TEST(RetryOnInterrupt, CallsAgainOnlyWhileInterrupted) {
  struct Step {
    int result;
    int error;
  };
  // Each case scripts what successive calls return and which errno they leave. In the third row
  // EINTR is retried and EAGAIN is not, so the call count stops at 2 and the step that would give
  // 5 is never reached.
  struct Case {
    std::vector<Step> steps;
    int result;
    int error;  // errno after the last call, when it failed
    size_t calls;
  };
  const Case cases[] = {
      {{{7, 0}}, 7, 0, 1},
      {{{-1, EINTR}, {-1, EINTR}, {0, 0}}, 0, 0, 3},
      {{{-1, EINTR}, {-1, EAGAIN}, {5, 0}}, -1, EAGAIN, 2},
      {{{-1, EIO}}, -1, EIO, 1},
  };
  for (const Case& c : cases) {
    size_t calls = 0;
    int result = RetryOnInterrupt([&] {
      const Step& step = c.steps[calls++];
      errno = step.error;
      return step.result;
    });
    EXPECT_EQ(result, c.result) << c.steps.size();
    EXPECT_EQ(calls, c.calls) << c.steps.size();
    if (result < 0) {
      EXPECT_EQ(errno, c.error);
    }
  }
}

TEST(RetryOnInterrupt, ABlockedReadThatASignalInterruptsGoesOnToItsData) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // Keeps the alarms off the writer, whose usleep and write are not retried; they must hit the
    // thread blocked in read.
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    // The data comes after 100 ms and the alarms every 5 ms, so the read is interrupted many times
    // before it has anything to return.
    usleep(100000);
    ASSERT_EQ(write(fds[1], "key", 3), 3);
  });
  char buffer[8];
  ssize_t n = 0;
  {
    Interruptions every(5000);
    // The counter is shared by the tests in this file, so counts from an earlier one must not
    // satisfy the check below.
    alarms = 0;
    n = RetryOnInterrupt([&] { return read(fds[0], buffer, sizeof buffer); });
    EXPECT_GT(alarms.load(), 0) << "the read was never interrupted";
  }
  writer.join();
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(buffer, 3), "key");
  close(fds[0]);
  close(fds[1]);
}

TEST(WriteAll, PutsEveryByteInOrderThroughInterruptionsAndAFullPipe) {
  // 256 KiB is more than a default Linux pipe holds (64 KiB), so the writer has to wait for the
  // reader several times.
  const std::string bytes = Pattern(256 * 1024);
  for (bool nonBlocking : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (nonBlocking) {
      // Only the write end becomes non-blocking; the two ends have separate status flags, so
      // SlowReader still blocks in read. WriteAll now meets a full pipe as EAGAIN and must wait
      // until there is room instead of giving up at once.
      ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    }
    std::string received;
    std::thread reader = SlowReader(fds[0], &received);
    int error = -1;
    {
      Interruptions every(1000);
      alarms = 0;
      error = WriteAll(fds[1], bytes);
      EXPECT_GT(alarms.load(), 0) << "the writes were never interrupted";
    }
    // Ends the reader's loop; joining before this close would wait forever.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(error, 0) << nonBlocking;
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not 256 KiB of
    // bytes.
    EXPECT_TRUE(received == bytes) << "non-blocking " << nonBlocking << ": " << received.size()
                                   << " of " << bytes.size() << " bytes, or not in order";
  }
}

TEST(WriteAll, SaysWhyItStopped) {
  // Writing to a pipe without a reader raises SIGPIPE, which ends the process by default. Ignored,
  // it leaves write to fail with EPIPE. The setting is not put back and holds for the rest of the
  // process.
  signal(SIGPIPE, SIG_IGN);
  int closedReader[2];
  ASSERT_EQ(pipe(closedReader), 0);
  close(closedReader[0]);
  EXPECT_EQ(WriteAll(closedReader[1], "lost"), EPIPE);
  close(closedReader[1]);

  int undrained[2];
  ASSERT_EQ(pipe(undrained), 0);
  ASSERT_EQ(fcntl(undrained[1], F_SETFL, O_NONBLOCK), 0);
  // The read end is still open, so this is not EPIPE: the pipe fills up well before 1 MiB and
  // stays full. Unlike the slowly drained pipe above, it makes WriteAll give up with EAGAIN.
  EXPECT_EQ(WriteAll(undrained[1], Pattern(1 << 20)), EAGAIN) << "a pipe nobody drains";
  close(undrained[0]);
  close(undrained[1]);

  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
  EXPECT_EQ(WriteAll(-1, ""), 0) << "nothing to write is written without a look at fd";
}

TEST(ReadFullyAt, ReadsUpToTheEndAndSaysHowMuchCame) {
  TempDir dir;
  WriteFile(dir / "DATA", "0123456789");
  int fd = open((dir / "DATA").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct Case {
    off_t position;
    size_t size;
    std::string bytes;
  };
  const Case cases[] = {
      {0, 4, "0123"}, {8, 4, "89"}, {10, 4, ""}, {100, 4, ""}, {3, 0, ""}, {0, 64, "0123456789"},
  };
  for (const Case& c : cases) {
    // One byte longer than asked for, so buffer[got] exists even after a full read. For position 8
    // and size 4, got is 2, the text is "89" and buffer[2] must still be 0xEE. Positions at or
    // past the end succeed with got at 0.
    std::string buffer(c.size + 1, '\xEE');
    size_t got = 99;
    EXPECT_EQ(ReadFullyAt(fd, buffer.data(), c.size, c.position, &got), 0) << c.position;
    EXPECT_EQ(buffer.substr(0, got), c.bytes) << c.position;
    EXPECT_EQ(buffer[got], '\xEE') << "nothing past what came is touched";
  }
  close(fd);
}

TEST(ReadFullyAt, FailsWithTheErrnoOfWhatCannotBeReadAtAPosition) {
  TempDir dir;
  WriteFile(dir / "DATA", "0123456789");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int writeOnly = open((dir / "DATA").c_str(), O_WRONLY);
  int readOnly = open((dir / "DATA").c_str(), O_RDONLY);
  struct Case {
    const char* what;
    int fd;
    off_t position;
    int error;
  };
  const Case cases[] = {
      {"a pipe", pipeFds[0], 0, ESPIPE},
      {"a write-only descriptor", writeOnly, 0, EBADF},
      {"no descriptor", -1, 0, EBADF},
      {"a negative position", readOnly, -1, EINVAL},
  };
  for (const Case& c : cases) {
    char buffer[4];
    // Starts at a value no case expects, which shows that got is set to 0 on failure too.
    size_t got = 99;
    EXPECT_EQ(ReadFullyAt(c.fd, buffer, sizeof buffer, c.position, &got), c.error) << c.what;
    EXPECT_EQ(got, 0u) << c.what;
  }
  close(writeOnly);
  close(readOnly);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(WriteAllAt, ExtendsTheFileAndLeavesZerosInAGap) {
  TempDir dir;
  const std::string path = dir / "USERS.SPM";
  WriteFile(path, "abc");
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteAllAt(fd, "XY", 2, 1), 0);
  // "aXY" ends at offset 3 and this write starts at 6, so bytes 3 to 5 are a gap that reads as
  // zeros, and the file becomes 3 + 3 + 3 = 9 bytes long.
  EXPECT_EQ(WriteAllAt(fd, "end", 3, 6), 0);
  EXPECT_EQ(WriteAllAt(fd, "", 0, 100), 0) << "nothing written, nothing extended";
  close(fd);
  // The length is given explicitly because the literal holds NULs, at which the plain constructor
  // would stop after "aXY".
  EXPECT_EQ(ReadFile(path), std::string("aXY\0\0\0end", 9));

  int readOnly = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(WriteAllAt(readOnly, "q", 1, 0), EBADF);
  close(readOnly);
  EXPECT_EQ(ReadFile(path), std::string("aXY\0\0\0end", 9));
}

TEST(WriteAllAt, GoesOnAfterAShortWriteAndReportsWhatStoppedIt) {
  TempDir dir;
  const std::string path = dir / "USERS.SPM";
  WriteFile(path, std::string(900, 'x'));
  // Run by EXPECT_EXIT in a process of its own, so the file size limit and the ignored signal do
  // not reach the other tests. The exit code tells where it stopped: 2 when the limit could not be
  // set, 3 when WriteAllAt gave another result than EFBIG.
  auto child = [&path] {
    // A write starting at the limit raises SIGXFSZ, which would kill the child before WriteAllAt
    // could return EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    int fd = open(path.c_str(), O_RDWR);
    // The first 100 bytes fit under the limit (a short write), the rest cannot.
    std::string bytes(200, 'y');
    if (WriteAllAt(fd, bytes.data(), bytes.size(), 900) != EFBIG) std::_Exit(3);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  // The part that fitted stays in the file: the limit of 1000 less the 900 bytes already there
  // gives 100 of the 200.
  EXPECT_EQ(ReadFile(path), std::string(900, 'x') + std::string(100, 'y'));
}

TEST(CloseDescriptor, ClosesOnceAndRefusesWhatIsNotOpen) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(CloseDescriptor(fds[0]), 0);
  // Nothing may open a descriptor between the first close and the second: the kernel hands out the
  // lowest free number, so fds[0] could then name another open file.
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1) << "closed";
  EXPECT_EQ(CloseDescriptor(fds[0]), EBADF);
  EXPECT_EQ(CloseDescriptor(-1), EBADF);
  EXPECT_EQ(CloseDescriptor(fds[1]), 0);
}

}  // namespace
}  // namespace pellum::posix
