/*
 * Gathers facts about the descriptors, chooses from them what to draw and whether to read keys,
 * and keeps what was changed on the terminal so that it can be undone. DescribeStream feeds
 * ChooseTerminalUse, which touches no terminal itself. The terminal_state functions share one
 * static State: the main flow records a change and then marks it in force, and either the main
 * flow or RestoreFromSignal undoes it and clears the mark, so that it is not undone twice.
 */
#include "platform/posix/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/posix/posix_io.h"

namespace pellum::posix {
namespace {

// A codeset name folded for comparison: "UTF-8", "utf8" and "Utf_8" alike.
bool IsUtf8Codeset(const char* begin, const char* end) {
  char folded[8];
  size_t length = 0;
  for (const char* c = begin; c < end; ++c) {
    if (*c == '-' || *c == '_') continue;
    // Eight characters are kept; a longer name cannot be utf8 and is refused before it overruns
    // the buffer.
    if (length == sizeof folded) return false;
    char lower = *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
    folded[length++] = lower;
  }
  return length == 4 && std::memcmp(folded, "utf8", 4) == 0;
}

// In a handler too: only tcgetpgrp and getpgrp, both async-signal-safe.
bool InForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  // Other failures, such as a bad descriptor, count as background.
  if (group < 0) return errno == ENOTTY;  // not the controlling terminal: no job control
  return group == getpgrp();
}

// The sig_atomic_t members say whether the plain ones beside them hold something to restore; the
// handler tests them first.
struct State {
  int modeFd = -1;
  bool modeSaved = false;
  termios mode{};  // as found, saved once
  termios raw{};
  volatile sig_atomic_t rawInForce = 0;

  int flagsFd = -1;
  int flags = 0;  // as found
  volatile sig_atomic_t flagsChanged = 0;

  int leaveFd = -1;
  char leave[64] = {};
  volatile sig_atomic_t leaveLength = 0;
};
constinit State state;

}  // namespace

bool IsDumbTerminal(const char* term) {
  return term == nullptr || term[0] == '\0' || std::strcmp(term, "dumb") == 0;
}

bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
  const char* name = nullptr;
  // The first name set decides even when it is not UTF-8: LC_ALL=C with LANG=en_US.UTF-8 gives
  // false.
  for (const char* candidate : {lcAll, lcCtype, lang}) {
    if (candidate != nullptr && candidate[0] != '\0') {
      name = candidate;
      break;
    }
  }
  if (name == nullptr) return false;
  // language_TERRITORY.codeset@modifier; a name of a codeset alone (UTF-8) too.
  const char* end = std::strchr(name, '@');
  if (end == nullptr) end = name + std::strlen(name);
  const char* dot = std::strchr(name, '.');
  // de_DE.UTF-8@euro leaves UTF-8 between dot and end. Without a dot the whole name is compared,
  // so en_US fails.
  const char* begin = dot != nullptr && dot < end ? dot + 1 : name;
  return IsUtf8Codeset(begin, end);
}

StreamFacts DescribeStream(int fd) {
  StreamFacts facts;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return facts;
  if (isatty(fd) == 1) {
    facts.kind = StreamKind::kTerminal;
    facts.device = st.st_rdev;
    facts.foreground = InForeground(fd);
    winsize size{};
    // When the size cannot be had it stays 0 x 0, too small for the live panel.
    if (ioctl(fd, TIOCGWINSZ, &size) == 0) {
      facts.columns = size.ws_col;
      facts.rows = size.ws_row;
    }
    return facts;
  }
  facts.kind =
      S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? StreamKind::kProgram : StreamKind::kFile;
  return facts;
}

TerminalUse ChooseTerminalUse(const TerminalFacts& facts) {
  TerminalUse use;
  const StreamFacts& screen = facts.screen;
  const StreamFacts& error = facts.error;
  const StreamKind report = facts.report.kind;
  const bool reportAllowsPanel = report == StreamKind::kNone || report == StreamKind::kFile;
  // Compared by device, since two descriptors may lead to the same terminal.
  const bool reportOnErrorTerminal =
      report == StreamKind::kTerminal && facts.report.device == error.device;
  const StreamFacts* drawn = nullptr;
  if (screen.kind == StreamKind::kTerminal && screen.foreground && !facts.dumb &&
      screen.columns >= kLiveColumns && screen.rows >= kLiveRows && reportAllowsPanel) {
    use.display = Display::kLive;
    drawn = &screen;
  } else if (facts.progress && error.kind == StreamKind::kTerminal && error.foreground &&
             !facts.dumb && !reportOnErrorTerminal) {
    use.display = Display::kProgress;
    drawn = &error;
  }
  // What standard output carries: the report if there is one, else the screen. With the screen
  // piped into a pager, the progress line may still be drawn on standard error, but the keys are
  // left to the pager.
  const StreamKind output = report != StreamKind::kNone ? report : screen.kind;
  use.keys = drawn != nullptr && facts.keyboard.kind == StreamKind::kTerminal &&
             facts.keyboard.device == drawn->device && output != StreamKind::kProgram;
  return use;
}

namespace terminal_state {

bool TakeRawMode(int fd) {
  if (state.rawInForce != 0) return true;
  // Saved once only: reading the mode again later could take a raw one for the mode to give back.
  // Later calls use the descriptor saved here, whatever fd they pass.
  if (!state.modeSaved) {
    if (tcgetattr(fd, &state.mode) != 0) return false;
    state.modeFd = fd;
    state.modeSaved = true;
    state.raw = state.mode;
    state.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C is SIGINT
    // With both 0, a read returns at once, with no bytes when no key waits.
    state.raw.c_cc[VMIN] = 0;
    state.raw.c_cc[VTIME] = 0;
  }
  if (RetryOnInterrupt([] { return tcsetattr(state.modeFd, TCSANOW, &state.raw); }) != 0) {
    return false;
  }
  state.rawInForce = 1;
  return true;
}

void GiveBackMode(bool drain) {
  if (state.rawInForce == 0) return;
  // A drain waits for the terminal, and a signal may cut the wait short.
  RetryOnInterrupt(
      [drain] { return tcsetattr(state.modeFd, drain ? TCSADRAIN : TCSANOW, &state.mode); });
  state.rawInForce = 0;
}

bool RawModeInForce() {
  return state.rawInForce != 0;
}

bool MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  // Already non-blocking: flagsChanged stays 0, so GiveBackFlags will not touch flags that were
  // found this way.
  if ((flags & O_NONBLOCK) != 0) return true;
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  // These flags belong to the open file description, which other processes may share, so the old
  // ones are kept to be given back.
  state.flagsFd = fd;
  state.flags = flags;
  state.flagsChanged = 1;
  return true;
}

void GiveBackFlags() {
  if (state.flagsChanged == 0) return;
  fcntl(state.flagsFd, F_SETFL, state.flags);
  state.flagsChanged = 0;
}

void SetLeaveBytes(int fd, const char* bytes, size_t length) {
  // Cleared first, so that a restore never sees a length that belongs to other bytes. A negative
  // fd or more than 64 bytes leaves nothing to put back.
  state.leaveLength = 0;
  if (fd < 0 || length > sizeof state.leave) return;
  std::memcpy(state.leave, bytes, length);
  state.leaveFd = fd;
  state.leaveLength = static_cast<sig_atomic_t>(length);
}

void RestoreFromSignal(bool flags) {
  const int error = errno;  // the interrupted code's
  // From the background nothing is touched: the terminal is the foreground job's.
  if (state.leaveLength > 0 && InForeground(state.leaveFd)) {
    size_t done = 0;
    const auto length = static_cast<size_t>(state.leaveLength);
    // A short write goes on from where it stopped and an interrupted one is repeated; any other
    // failure gives up, so that the handler does not spin.
    while (done < length) {
      const ssize_t n = write(state.leaveFd, state.leave + done, length - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    state.leaveLength = 0;
  }
  if (state.rawInForce != 0 && InForeground(state.modeFd)) {
    while (tcsetattr(state.modeFd, TCSANOW, &state.mode) != 0 && errno == EINTR) {
    }
    state.rawInForce = 0;
  }
  // No foreground test here: these flags are of a keyboard that is not a terminal.
  if (flags && state.flagsChanged != 0) {
    fcntl(state.flagsFd, F_SETFL, state.flags);
    state.flagsChanged = 0;
  }
  errno = error;
}

void Forget() {
  // This restores nothing: a mode still in force must be given back before, or the saved one is
  // lost.
  state = State{};
}

}  // namespace terminal_state

}  // namespace pellum::posix
