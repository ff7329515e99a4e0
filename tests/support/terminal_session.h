// For the tests of what the program does on a terminal: a pseudo-terminal
// whose output a thread reads as it comes; the built program run on it as a
// shell runs a job (a session with the terminal as its controlling terminal,
// the job in a process group of its own, in the foreground or not, stopped,
// continued and waited for); a report to a fifo that holds the run between
// two users while the test looks; and what a terminal would show of the
// bytes it was sent.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellum::testing {

// Every wait of these helpers gives up after this long: far beyond what any
// of the events takes, so that only a hang reaches it.
inline constexpr int kPatienceMs = 60000;

class PseudoTerminal {
 public:
  PseudoTerminal(unsigned short columns, unsigned short rows);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int slave() const { return slave_; }
  unsigned short columns() const { return columns_; }
  unsigned short rows() const { return rows_; }
  // Keys, as if typed: Ctrl-Z is "\x1a", Ctrl-\ "\x1c".
  void Type(std::string_view bytes);
  // The foreground process group gets SIGWINCH.
  void Resize(unsigned short columns, unsigned short rows);
  termios Mode() const;
  void SetMode(const termios& mode);
  // The file status flags of the slave's description (the one a job inherits).
  int Flags() const;
  // Waits until everything the terminal was sent before the call is in Output().
  void Sync() const;
  // Everything the terminal received so far, and its length.
  std::string Output() const;
  size_t Received() const;
  // Waits until text is in the output after position from; false when it never came.
  bool WaitFor(std::string_view text, size_t from = 0) const;
  // Typed input that no program read: what the slave side still holds.
  std::string UnreadInput();

 private:
  void Read();

  int master_ = -1;
  int slave_ = -1;
  unsigned short columns_;
  unsigned short rows_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> rounds_{0};  // of the reader, each to a read that found nothing
  mutable std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

// Where a job's standard descriptor goes.
enum class Stream : uint8_t { kTerminal, kPipe, kNull };

struct JobSetup {
  std::vector<std::string> args;  // of the built program
  std::string cwd;
  // "NAME=value" set, "NAME" unset, over TERM=xterm and LANG=C.UTF-8 with
  // LC_ALL, LC_CTYPE, NO_COLOR and COLORTERM unset.
  std::vector<std::string> env;
  Stream in = Stream::kTerminal;
  Stream out = Stream::kTerminal;
  Stream err = Stream::kTerminal;
  bool foreground = true;
  std::vector<int> ignored;  // signals ignored when it starts, as nohup or a script leave them
};

// The built program as a job of a small shell on the terminal. The shell,
// like an interactive one, takes the terminal back when the job stops and
// writes a line saying so, and gives it over again on Foreground().
class TerminalJob {
 public:
  TerminalJob(PseudoTerminal& terminal, const JobSetup& setup);
  ~TerminalJob();  // kills the job if it still runs
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  // The next thing that happened to the job: "stopped N", "continued",
  // "exited N" or "killed N"; empty when nothing came.
  std::string NextEvent();
  void Foreground();        // as fg: the terminal's foreground, then SIGCONT
  void Background();        // as bg: SIGCONT, the terminal stays the shell's
  void Signal(int signal);  // to the job's process group
  // Its exit status (128 + the signal that killed it) once it ended,
  // skipping the events before; -1 when it did not end.
  int Wait();
  // A kPipe stream, read to its end (call after Wait).
  std::string Out();
  std::string Err();

 private:
  void Command(char what, int value = 0);

  int commands_ = -1;
  int events_ = -1;
  pid_t shell_ = -1;
  int status_ = -1;
  struct Collected;
  std::unique_ptr<Collected> out_;
  std::unique_ptr<Collected> err_;
};

// A report written to a fifo that the test reads at its own pace: while the
// fifo is full, the run is held in its next report write, after a user's
// entry is written and before the next user's poll.
class HeldReport {
 public:
  explicit HeldReport(const std::string& path);
  ~HeldReport();
  HeldReport(const HeldReport&) = delete;
  HeldReport& operator=(const HeldReport&) = delete;

  std::string Option() const { return "--report=" + path_; }
  // Waits until the fifo is as full as the next record can find it: the run
  // is then held. False when the run closed the report first.
  bool WaitUntilHeld();
  // Reads what the fifo holds: the run goes on until it fills it again.
  void LetThrough();
  // Everything, to the run's closing of the report.
  std::string ReadToEnd();

 private:
  std::string path_;
  int fd_ = -1;
  size_t capacity_ = 0;
  std::string got_;
};

// What a terminal shows of the bytes it was sent: enough of ECMA-48 for what
// the program and a shell send (cursor placement and moves, erasing, SGR,
// the cursor's visibility, UTF-8, the deferred wrap at the last column,
// scrolling). Cells hold the UTF-8 of their character.
class ScreenModel {
 public:
  ScreenModel(int columns, int rows);
  void Feed(std::string_view bytes);
  // A terminal that lost what it showed when it took a new size.
  void Resize(int columns, int rows);
  std::string Row(int row) const;  // 1-based, without trailing blanks
  int rows() const { return rows_; }
  bool CursorVisible() const { return cursorVisible_; }
  // The last SGR left the terminal's own colours (no parameter, or 0).
  bool PenReset() const { return penReset_; }
  int CursorRow() const { return row_ + 1; }
  int CursorColumn() const { return column_ + 1; }

 private:
  void Put(std::string glyph);
  void LineFeed();
  void Csi(char final, const std::string& parameters);

  int columns_;
  int rows_;
  std::vector<std::vector<std::string>> cells_;
  int row_ = 0;
  int column_ = 0;
  bool wrapPending_ = false;
  bool cursorVisible_ = true;
  bool penReset_ = true;
  enum class State : uint8_t { kText, kEscape, kCsi } state_ = State::kText;
  std::string sequence_;
  std::string utf8_;
  size_t utf8Left_ = 0;
};

// The rows of a --dump-screen file as a terminal shows them: UTF-8 glyphs,
// or the ASCII stand-ins, without trailing blanks.
std::vector<std::string> DumpRows(const std::string& dump, bool ascii = false);

}  // namespace pellum::testing
