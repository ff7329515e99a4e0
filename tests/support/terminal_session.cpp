/*
 * Runs a program as a shell's job on a pseudo terminal, so that a test can type to it, stop it,
 * resume it and see what it shows. TerminalJob forks a small shell process, which forks the job;
 * two-byte commands go to the shell through one pipe, and lines such as "exited 0" come back
 * through another. PseudoTerminal collects the terminal's output on a thread of its own, sharing
 * output_ under mutex_. HeldReport stalls a run by letting it fill a small FIFO, and ScreenModel
 * turns terminal bytes into a grid of cells.
 */
#include "support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/posix/posix_io.h"
#include "platform/posix/presenter.h"

#ifndef PELLUM_BINARY
#define PELLUM_BINARY "pellum"
#endif

namespace pellum::testing {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline() {
  // A steady clock, so a change of the system's time neither shortens nor stretches a wait.
  return Clock::now() + std::chrono::milliseconds(kPatienceMs);
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

PseudoTerminal::PseudoTerminal(unsigned short columns, unsigned short rows)
    : columns_(columns), rows_(rows) {
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty");
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // A read that finds nothing has first taken in what the terminal still had
  // on its way, so the reader can tell when it has read everything.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Started last, because the thread uses master_ as set up above.
  reader_ = std::thread([this] { Read(); });
}

PseudoTerminal::~PseudoTerminal() {
  stop_ = true;
  // The thread must be gone before its descriptor is closed; its poll wakes every 10 ms at the
  // latest and then sees stop_.
  reader_.join();
  close(master_);
  close(slave_);
}

void PseudoTerminal::Read() {
  char buffer[65536];
  while (!stop_) {
    pollfd ready{master_, POLLIN, 0};
    poll(&ready, 1, 10);
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
    }
    // Counted only after the inner loop has read until nothing was left, which is what Sync relies
    // on.
    ++rounds_;
  }
}

// Two rounds are needed because one may be half done at the call. If rounds_ is 7, the round under
// way ends at 8, and the one that surely began later ends at 9. Past the deadline it returns
// without a sign.
void PseudoTerminal::Sync() const {
  // A whole round of the reader that began after this call.
  const uint64_t now = rounds_;
  const auto deadline = Deadline();
  while (rounds_ < now + 2 && Clock::now() < deadline) SleepMs(1);
}

void PseudoTerminal::Type(std::string_view bytes) {
  // Bytes written to the master arrive as the terminal's input, so while the terminal handles
  // signals byte 0x03 becomes SIGINT for the foreground group.
  if (posix::WriteAll(master_, bytes.data(), bytes.size()) != 0) throw std::runtime_error("typing");
}

void PseudoTerminal::Resize(unsigned short columns, unsigned short rows) {
  columns_ = columns;
  rows_ = rows;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = rows;
  // A changed size also makes the kernel send SIGWINCH to the terminal's foreground group.
  ioctl(master_, TIOCSWINSZ, &size);
}

termios PseudoTerminal::Mode() const {
  termios mode{};
  tcgetattr(slave_, &mode);
  return mode;
}

void PseudoTerminal::SetMode(const termios& mode) {
  tcsetattr(slave_, TCSANOW, &mode);
}

int PseudoTerminal::Flags() const {
  // Status flags belong to the open file, not the descriptor, so O_NONBLOCK left on by a job that
  // inherited this one through fork and dup2 shows here.
  return fcntl(slave_, F_GETFL);
}

std::string PseudoTerminal::Output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

size_t PseudoTerminal::Received() const {
  // The size can serve as the from of a later WaitFor, so that text shown earlier does not match.
  std::lock_guard<std::mutex> lock(mutex_);
  return output_.size();
}

bool PseudoTerminal::WaitFor(std::string_view text, size_t from) const {
  const auto deadline = Deadline();
  while (Clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Searches everything since from each time, so text that arrived split over two reads is
      // still found. The lock is dropped before the sleep to let the reader append.
      if (output_.size() >= from && output_.find(text, from) != std::string::npos) return true;
    }
    SleepMs(2);
  }
  return false;
}

std::string PseudoTerminal::UnreadInput() {
  std::string input;
  char buffer[4096];
  for (;;) {
    pollfd ready{slave_, POLLIN, 0};
    // A zero timeout keeps this from waiting. In line mode the terminal offers only finished
    // lines, and what is read here is consumed.
    if (poll(&ready, 1, 0) <= 0) break;
    const ssize_t n = read(slave_, buffer, sizeof buffer);
    if (n <= 0) break;
    input.append(buffer, static_cast<size_t>(n));
  }
  return input;
}

// A pipe's contents, collected by a thread of its own so that a full pipe
// never holds the job.
struct TerminalJob::Collected {
  int fd = -1;
  // Written by the reader thread without a lock, so it may be read only after the join in Finish.
  std::string text;
  std::thread reader;
  explicit Collected(int readEnd) : fd(readEnd) {
    reader = std::thread([this] {
      char buffer[65536];
      for (ssize_t n;
           (n = posix::RetryOnInterrupt([&] { return read(fd, buffer, sizeof buffer); })) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~Collected() {
    // The reader ends when the last write end closes, so the job must be over by then;
    // TerminalJob's destructor sees to that before its members go.
    if (reader.joinable()) reader.join();
    close(fd);
  }
  std::string Finish() {
    if (reader.joinable()) reader.join();
    return text;
  }
};

namespace {

void Report(int fd, const std::string& line) {
  posix::WriteAll(fd, line + "\n");
}

// The job's side of the fork: placed by the shell, with the signals as a
// program finds them after exec (the ignored ones ignored), its streams
// connected, then the program.
[[noreturn]] void RunJob(const JobSetup& setup, int terminal, int go, const int (&in)[2],
                         const int (&out)[2], const int (&err)[2]) {
  // The shell makes the same call for the job, so the group exists whichever process runs first.
  setpgid(0, 0);
  char c = 0;
  // Waits until the shell has handed over the terminal; a job that read from it sooner would be
  // stopped by SIGTTIN.
  posix::RetryOnInterrupt([&] { return read(go, &c, 1); });
  sigset_t none;
  sigemptyset(&none);
  // Blocked signals survive exec, so a mask inherited from the test would carry over into the
  // program.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals survive exec too, and the shell ignores several. All go back to default before
  // the test's own list is applied.
  for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
  for (int signal : setup.ignored) std::signal(signal, SIG_IGN);
  const rlimit noCore{0, 0};  // the signals that dump core are sent on purpose
  setrlimit(RLIMIT_CORE, &noCore);

  const int null = open("/dev/null", O_RDWR);
  auto connect = [&](Stream stream, int pipeEnd, int target) {
    const int from = stream == Stream::kTerminal ? terminal
                     : stream == Stream::kPipe   ? pipeEnd
                                                 : null;
    dup2(from, target);
  };
  connect(setup.in, in[0], 0);
  connect(setup.out, out[1], 1);
  connect(setup.err, err[1], 2);
  // Drops the leftover pipe ends and the shell's command and event channels, leaving the program
  // its three standard streams.
  for (int fd = 3; fd < 1024; ++fd) close(fd);

  if (chdir(setup.cwd.c_str()) != 0) _exit(126);
  // Fixed values keep the run independent of the tester's locale and colour settings; setup.env
  // comes afterwards and can override them.
  setenv("TERM", "xterm", 1);
  setenv("LANG", "C.UTF-8", 1);
  for (const char* name : {"LC_ALL", "LC_CTYPE", "NO_COLOR", "COLORTERM"}) unsetenv(name);
  for (const std::string& entry : setup.env) {
    // "A=b=c" sets A to "b=c", "A=" sets it empty, and plain "A" removes it.
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      unsetenv(entry.c_str());
    } else {
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(PELLUM_BINARY));
  for (const std::string& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(PELLUM_BINARY, argv.data());
  _exit(127);
}

// The shell: a session leader whose controlling terminal is the terminal,
// running one job and telling the test what becomes of it.
[[noreturn]] void RunShell(const JobSetup& setup, int terminal, int commands, int events,
                           const int (&in)[2], const int (&out)[2], const int (&err)[2]) {
  // Only a session leader without a controlling terminal can take one, so setsid must come before
  // the ioctl.
  setsid();
  if (ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(125);
  // As an interactive shell: the terminal's job-control signals are not for it.
  for (int signal : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) std::signal(signal, SIG_IGN);
  // Holds the job back until its group and the foreground are settled.
  int go[2];
  if (pipe(go) != 0) _exit(125);
  const pid_t job = fork();
  if (job == 0) {
    close(go[1]);
    RunJob(setup, terminal, go[0], in, out, err);
  }
  close(go[0]);
  // The shell's copies would keep the output pipes open after the job has closed its own.
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  setpgid(job, job);
  if (setup.foreground) tcsetpgrp(terminal, job);
  posix::WriteAll(go[1], "g", 1);
  close(go[1]);

  bool foreground = setup.foreground;
  for (;;) {
    pollfd ready{commands, POLLIN, 0};
    // The 5 ms timeout also sets how often the job's state is checked, since waitpid below does
    // not block.
    if (poll(&ready, 1, 5) > 0) {
      char command[2];
      if (posix::RetryOnInterrupt([&] { return read(commands, command, 2); }) != 2) {
        // The negative pid addresses the whole group. The loop goes on until waitpid sees the
        // job's death, and then the shell exits.
        kill(-job, SIGKILL);  // the test is gone
      } else if (command[0] == 'f') {
        posix::WriteAll(terminal, "pellum\r\n", 8);  // the shell names the job it brings back
        // The terminal is handed over before SIGCONT; a job resumed in the background could be
        // stopped again on its first read.
        tcsetpgrp(terminal, job);
        foreground = true;
        kill(-job, SIGCONT);
      } else if (command[0] == 'b') {
        kill(-job, SIGCONT);
      } else if (command[0] == 'k') {
        kill(-job, static_cast<unsigned char>(command[1]));
      }
    }
    int status = 0;
    const pid_t changed = waitpid(job, &status, WUNTRACED | WCONTINUED | WNOHANG);
    if (changed != job) continue;
    if (WIFSTOPPED(status)) {
      // The shell is in a background group at this point, and tcsetpgrp works from there only
      // because SIGTTOU is ignored.
      if (foreground) tcsetpgrp(terminal, getpgrp());
      foreground = false;
      static constexpr char kStopped[] = "\r\n[1]+  Stopped                 pellum\r\n$ ";
      posix::WriteAll(terminal, kStopped, sizeof kStopped - 1);
      Report(events, "stopped " + std::to_string(WSTOPSIG(status)));
    } else if (WIFCONTINUED(status)) {
      Report(events, "continued");
    } else {
      if (foreground) tcsetpgrp(terminal, getpgrp());
      Report(events, WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                       : "killed " + std::to_string(WTERMSIG(status)));
      _exit(0);
    }
  }
}

}  // namespace

TerminalJob::TerminalJob(PseudoTerminal& terminal, const JobSetup& setup) {
  int commands[2], events[2];
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe(commands) != 0 || pipe(events) != 0) throw std::runtime_error("pipe");
  if ((setup.in == Stream::kPipe && pipe(in) != 0) ||
      (setup.out == Stream::kPipe && pipe(out) != 0) ||
      (setup.err == Stream::kPipe && pipe(err) != 0)) {
    throw std::runtime_error("pipe");
  }
  // Emptied before the fork so that the child does not carry a copy of unprinted text.
  std::fflush(stdout);
  std::fflush(stderr);
  shell_ = fork();
  if (shell_ == 0) {
    close(commands[1]);
    close(events[0]);
    for (int fd : {in[1], out[0], err[0]}) {
      if (fd >= 0) close(fd);
    }
    // Does not return, so what follows runs in the test's process only.
    RunShell(setup, terminal.slave(), commands[0], events[1], in, out, err);
  }
  close(commands[0]);
  close(events[1]);
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  if (in[1] >= 0) close(in[1]);  // a pipe with nothing in it, at its end at once
  commands_ = commands[1];
  events_ = events[0];
  if (out[0] >= 0) out_ = std::make_unique<Collected>(out[0]);
  if (err[0] >= 0) err_ = std::make_unique<Collected>(err[0]);
}

TerminalJob::~TerminalJob() {
  if (status_ < 0) {
    // No end has been seen yet, so the job is killed and its last event awaited.
    Command('k', SIGKILL);
    Wait();
  }
  // Closed before the waitpid: a shell still running reads an end of file, kills the job and
  // exits, which lets the wait finish.
  close(commands_);
  close(events_);
  int status = 0;
  posix::RetryOnInterrupt([&] { return waitpid(shell_, &status, 0); });
}

void TerminalJob::Command(char what, int value) {
  const char command[2] = {what, static_cast<char>(value)};
  posix::WriteAll(commands_, command, 2);
}

std::string TerminalJob::NextEvent() {
  std::string line;
  const auto deadline = Deadline();
  while (Clock::now() < deadline) {
    pollfd ready{events_, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    char c = 0;
    // One byte at a time, so that nothing of a following event is taken out of the pipe and lost.
    const ssize_t n = posix::RetryOnInterrupt([&] { return read(events_, &c, 1); });
    if (n <= 0) return line;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

void TerminalJob::Foreground() {
  Command('f');
}
void TerminalJob::Background() {
  Command('b');
}
void TerminalJob::Signal(int signal) {
  Command('k', signal);
}

// Passes over "stopped" and "continued" events until the job ends; "killed 9" gives 137. The
// status is kept, so later calls return at once, and -1 means that no event came in time or the
// shell has gone.
int TerminalJob::Wait() {
  while (status_ < 0) {
    const std::string event = NextEvent();
    if (event.empty()) return -1;
    if (event.rfind("exited ", 0) == 0) status_ = std::atoi(event.c_str() + 7);
    if (event.rfind("killed ", 0) == 0) status_ = 128 + std::atoi(event.c_str() + 7);
  }
  return status_;
}

std::string TerminalJob::Out() {
  // Waits for the pipe's end, so it returns only once the job has closed the stream; a stream that
  // is not piped gives "".
  return out_ ? out_->Finish() : "";
}
std::string TerminalJob::Err() {
  return err_ ? err_->Finish() : "";
}

HeldReport::HeldReport(const std::string& path) : path_(path) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
  // Open before the run: its open for writing then finds a reader at once.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open " + path);
  const int capacity = fcntl(fd_, F_SETPIPE_SZ, 4096);
  if (capacity < 0) throw std::runtime_error("F_SETPIPE_SZ");
  // The kernel may round the size up, so the capacity it returns is kept rather than the one asked
  // for.
  capacity_ = static_cast<size_t>(capacity);
}

HeldReport::~HeldReport() {
  close(fd_);
  unlink(path_.c_str());
}

bool HeldReport::WaitUntilHeld() {
  // A record is far shorter than this: with less room the next one waits.
  constexpr size_t kLongestRecord = 512;
  const auto deadline = Deadline();
  while (Clock::now() < deadline) {
    int waiting = 0;
    ioctl(fd_, FIONREAD, &waiting);
    // With a capacity of 4096 this is reached at 3584 waiting bytes.
    if (static_cast<size_t>(waiting) + kLongestRecord >= capacity_) return true;
    pollfd ready{fd_, POLLIN, 0};
    poll(&ready, 1, 0);
    // On Linux a FIFO that has not yet had a writer shows no hangup, so a run that is still
    // starting is not taken for a finished one.
    if ((ready.revents & POLLHUP) != 0) return false;  // closed: the run is over
    SleepMs(1);
  }
  return false;
}

void HeldReport::LetThrough() {
  // What it holds now, no more: a run that writes as fast as this reads
  // would otherwise be let through to its end.
  int waiting = 0;
  ioctl(fd_, FIONREAD, &waiting);
  char buffer[65536];
  size_t left = static_cast<size_t>(waiting);
  while (left > 0) {
    const ssize_t n = read(fd_, buffer, std::min(left, sizeof buffer));
    if (n <= 0) break;
    got_.append(buffer, static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
  }
}

// Returns what LetThrough took earlier followed by the rest. A read of 0 means no writer has the
// FIFO open, so call it once the run has opened its report.
std::string HeldReport::ReadToEnd() {
  const auto deadline = Deadline();
  char buffer[65536];
  while (Clock::now() < deadline) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      got_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else {
      pollfd ready{fd_, POLLIN, 0};
      poll(&ready, 1, 20);
    }
  }
  return got_;
}

ScreenModel::ScreenModel(int columns, int rows) : columns_(columns), rows_(rows) {
  // Each cell is a string because one UTF-8 glyph can take several bytes.
  cells_.assign(static_cast<size_t>(rows),
                std::vector<std::string>(static_cast<size_t>(columns), " "));
}

void ScreenModel::Resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  cells_.assign(static_cast<size_t>(rows),
                std::vector<std::string>(static_cast<size_t>(columns), " "));
  // The contents are cleared but the cursor is kept, pulled inside the new bounds so that Put
  // cannot index past the grid.
  row_ = std::min(row_, rows_ - 1);
  column_ = std::min(column_, columns_ - 1);
  wrapPending_ = false;
}

std::string ScreenModel::Row(int row) const {
  // Rows count from 1, as in cursor sequences; one outside the screen reads as empty, and trailing
  // blanks are cut.
  if (row < 1 || row > rows_) return "";
  const auto& line = cells_[static_cast<size_t>(row - 1)];
  size_t width = line.size();
  while (width > 0 && line[width - 1] == " ") --width;
  std::string text;
  for (size_t i = 0; i < width; ++i) text += line[i];
  return text;
}

void ScreenModel::LineFeed() {
  if (row_ < rows_ - 1) {
    ++row_;
    return;
  }
  // On the last row the screen scrolls: the top line is dropped, a blank one is added below, and
  // the cursor stays where it is.
  cells_.erase(cells_.begin());
  cells_.emplace_back(static_cast<size_t>(columns_), " ");
}

void ScreenModel::Put(std::string glyph) {
  // A glyph in the last column leaves the cursor there, and the wrap waits for the next glyph.
  // With 80 columns the 80th glyph does not yet move down, so a full bottom row does not scroll by
  // itself.
  if (wrapPending_) {
    column_ = 0;
    LineFeed();
    wrapPending_ = false;
  }
  cells_[static_cast<size_t>(row_)][static_cast<size_t>(column_)] = std::move(glyph);
  if (column_ < columns_ - 1) {
    ++column_;
  } else {
    wrapPending_ = true;
  }
}

void ScreenModel::Csi(char final, const std::string& parameters) {
  const bool isPrivate = !parameters.empty() && parameters[0] == '?';
  std::vector<int> numbers;
  {
    std::string digits = isPrivate ? parameters.substr(1) : parameters;
    size_t start = 0;
    for (;;) {
      size_t semicolon = digits.find(';', start);
      std::string part = digits.substr(start, semicolon - start);
      // An empty part counts as 0, so numbers holds at least one entry and numbers[0] below is
      // valid even without parameters.
      numbers.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
      if (semicolon == std::string::npos) break;
      start = semicolon + 1;
    }
  }
  auto number = [&](size_t i, int otherwise) {
    // Missing and 0 both mean the default: "5;10" with H gives row_ 4 and column_ 9, and no
    // parameters give the top left corner.
    return i < numbers.size() && numbers[i] != 0 ? numbers[i] : otherwise;
  };
  if (isPrivate) {
    if (numbers[0] == 25 && final == 'h') cursorVisible_ = true;
    if (numbers[0] == 25 && final == 'l') cursorVisible_ = false;
    return;
  }
  wrapPending_ = false;
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::clamp(number(0, 1), 1, rows_) - 1;
      column_ = std::clamp(number(1, 1), 1, columns_) - 1;
      break;
    case 'A':
      row_ = std::max(0, row_ - number(0, 1));
      break;
    case 'B':
      row_ = std::min(rows_ - 1, row_ + number(0, 1));
      break;
    case 'C':
      column_ = std::min(columns_ - 1, column_ + number(0, 1));
      break;
    case 'D':
      column_ = std::max(0, column_ - number(0, 1));
      break;
    case 'J':
      if (numbers[0] == 2 || numbers[0] == 3) {
        // Clears the cells only; the cursor keeps its place.
        for (auto& line : cells_) line.assign(static_cast<size_t>(columns_), " ");
      } else if (numbers[0] == 0) {
        for (int c = column_; c < columns_; ++c)
          cells_[static_cast<size_t>(row_)][static_cast<size_t>(c)] = " ";
        for (int r = row_ + 1; r < rows_; ++r) {
          cells_[static_cast<size_t>(r)].assign(static_cast<size_t>(columns_), " ");
        }
      }
      break;
    case 'K': {
      // 0 clears from the cursor to the end of the row, 1 from the start through the cursor, and 2
      // the whole row.
      int from = numbers[0] == 0 ? column_ : 0;
      int to = numbers[0] == 1 ? column_ + 1 : columns_;
      for (int c = from; c < to; ++c)
        cells_[static_cast<size_t>(row_)][static_cast<size_t>(c)] = " ";
      break;
    }
    case 'm':
      penReset_ = true;
      // Tells whether the latest such sequence was a pure reset: "" and "0" leave it true, "0;31"
      // makes it false.
      for (int n : numbers) penReset_ = penReset_ && n == 0;
      break;
    default:
      break;
  }
}

// The parser's state lives in members, so an escape sequence or a UTF-8 character may be split
// between two calls.
void ScreenModel::Feed(std::string_view bytes) {
  for (char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    switch (state_) {
      case State::kEscape:
        if (b == '[') {
          state_ = State::kCsi;
          sequence_.clear();
        } else {
          state_ = State::kText;  // a two-byte sequence: nothing that shows
        }
        continue;
      case State::kCsi:
        if (b >= 0x40 && b <= 0x7E) {
          state_ = State::kText;
          Csi(static_cast<char>(b), sequence_);
        } else if (b == 0x1B) {
          // A new escape drops the unfinished sequence and starts another.
          state_ = State::kEscape;
        } else {
          sequence_ += static_cast<char>(b);
        }
        continue;
      case State::kText:
        break;
    }
    if (utf8Left_ > 0 && (b & 0xC0) == 0x80) {
      utf8_ += static_cast<char>(b);
      // For E2 94 80 the first byte sets utf8Left_ to 2, and the glyph is put when the third
      // arrives.
      if (--utf8Left_ == 0) Put(utf8_);
      continue;
    }
    // Any other byte abandons an unfinished character and is handled on its own.
    utf8Left_ = 0;
    if (b == 0x1B) {
      state_ = State::kEscape;
    } else if (b == '\r') {
      column_ = 0;
      wrapPending_ = false;
    } else if (b == '\n') {
      LineFeed();
      wrapPending_ = false;
    } else if (b == '\b') {
      column_ = std::max(0, column_ - 1);
      wrapPending_ = false;
    } else if (b == '\t') {
      // Stops lie every 8 columns: from column_ 10 the next is (10 / 8 + 1) * 8 = 16, held to the
      // last column.
      column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
    } else if (b >= 0xC0) {
      utf8_ = std::string(1, static_cast<char>(b));
      utf8Left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    } else if (b >= 0x20 && b != 0x7F) {
      Put(std::string(1, static_cast<char>(b)));
    }
  }
}

std::vector<std::string> DumpRows(const std::string& dump, bool ascii) {
  std::vector<std::string> rows;
  // 25 rows of 80 cells at two bytes each; a dump of another size gives no rows.
  if (dump.size() != 4000) return rows;
  for (int row = 0; row < 25; ++row) {
    std::string text;
    int width = 80;
    auto blank = [&](int c) {
      // The character is the first byte of its cell, so row 1, column 2 lies at 2 * (80 + 2) =
      // 164. A zero byte counts as blank when the row's end is trimmed.
      const char ch = dump[static_cast<size_t>(2 * (row * 80 + c))];
      return ch == ' ' || ch == '\0';
    };
    while (width > 0 && blank(width - 1)) --width;
    for (int c = 0; c < width; ++c) {
      const auto ch = static_cast<uint8_t>(dump[static_cast<size_t>(2 * (row * 80 + c))]);
      text += posix::Glyph(ch, ascii ? posix::Glyphs::kAscii : posix::Glyphs::kUtf8);
    }
    rows.push_back(text);
  }
  return rows;
}

}  // namespace pellum::testing
