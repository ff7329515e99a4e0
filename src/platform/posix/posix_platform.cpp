#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/posix/keyboard.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/presenter.h"
#include "platform/posix/stop_requests.h"
#include "platform/posix/terminal.h"
#include "platform/posix/work_threads.h"

namespace pellum::posix {
namespace {

// Set by the signal handlers, read by the main flow; nothing else happens there.
// (A stop request is stop_requests.h's, shared with what runs before Start.)
volatile sig_atomic_t keyTick = 0;
volatile sig_atomic_t frameTick = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;
// A progress line to show that has not been drawn: drawn at once, not at a tick.
bool progressAwaited = false;

constexpr int kTicksPerSecond = 30;
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};  // their failures come back as errors
// Signals whose default ends the process: the terminal is given back first.
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                                 SIGSEGV, SIGSYS, SIGXCPU, SIGUSR1, SIGUSR2};
// Those that may come at any moment and read what the main flow changes.
constexpr int kAsyncSignals[] = {SIGTSTP, SIGCONT, SIGWINCH, SIGQUIT,
                                 SIGABRT, SIGXCPU, SIGUSR1,  SIGUSR2};

// The dispositions found, for the fatal handler to hand a signal on to.
constinit struct sigaction previousActions[NSIG] = {};

void OnTerminate(int) {
  NoteStopRequest();
}
void OnTick(int) {
  keyTick = 1;
  frameTick = 1;
}
void OnContinue(int) {
  continued = 1;
  frameTick = 1;
}
void OnResize(int) {
  resized = 1;
  frameTick = 1;
}

// Ctrl-Z: the terminal as found, then the stop the default would make; when
// continued, the main flow takes the terminal again and redraws.
void OnStop(int) {
  const int error = errno;
  terminal_state::RestoreFromSignal(false);
  struct sigaction standard {};
  struct sigaction ours {};
  sigemptyset(&standard.sa_mask);
  standard.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &standard, &ours);
  sigset_t stop;
  sigset_t mask;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, &mask);
  raise(SIGTSTP);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  continued = 1;  // SIGCONT may be ignored, as it was found
  frameTick = 1;
  errno = error;
}

// The terminal given back, then the signal as it would have gone without us.
void OnFatal(int signal, siginfo_t* info, void* context) {
  terminal_state::RestoreFromSignal(true);
  const struct sigaction& previous = previousActions[signal];
  sigaction(signal, &previous, nullptr);
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // Blocked until the handler returns, then taken by the default action
  // before a faulting instruction runs again.
  raise(signal);
}

bool IgnoredNow(int signal) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN;
}

// The asynchronous signals held back while the main flow changes what their
// handlers read, or writes a frame that a stop must not cut in two.
class AsyncSignalsBlocked {
 public:
  AsyncSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kAsyncSignals) sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~AsyncSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  AsyncSignalsBlocked(const AsyncSignalsBlocked&) = delete;
  AsyncSignalsBlocked& operator=(const AsyncSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// A description of the keyboard's terminal of our own, non-blocking: its
// reads never wait, whatever another program (a pager) sets on the terminal,
// and the flag touches no one else's description. -1 when there is none.
int OpenOwnDescription(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return -1;
  const int own =
      RetryOnInterrupt([&] { return open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (own < 0) return -1;
  struct stat given {};
  struct stat opened {};
  if (fstat(fd, &given) != 0 || fstat(own, &opened) != 0 || given.st_rdev != opened.st_rdev) {
    CloseDescriptor(own);
    return -1;
  }
  return own;
}

}  // namespace

struct PosixPlatform::Impl {
  explicit Impl(uint32_t workers) : work(workers) {}
  PosixFiles files;
  WorkThreads work;
  KeyReader keys;
  bool started = false;
  bool ending = false;

  // The environment, read at the start.
  bool dumb = true;
  Glyphs terminalGlyphs = Glyphs::kUtf8;
  ColourMode colours = ColourMode::kAnsi16;

  TerminalFacts facts;
  TerminalUse use;
  bool keyboardTerminal = false;
  bool keysAttached = false;
  int ownKeyboard = -1;

  std::optional<Presenter> presenter;  // set while the screen is shown live
  bool screenBroken = false;
  std::string frame;
  std::string progressShown;  // the progress line last drawn
  bool errorBroken = false;

  int handled[NSIG] = {};  // the signals given handlers of ours
  size_t handledCount = 0;
  struct sigaction oldIgnored[2]{};
  bool ignoredSet = false;
  bool ticking = false;

  Glyphs ScreenGlyphs() const {
    return facts.screen.kind == StreamKind::kTerminal ? terminalGlyphs : Glyphs::kUtf8;
  }
};

PosixPlatform::PosixPlatform(PosixOptions options)
    : impl_(new Impl(options.workers)), options_(std::move(options)) {
  // Frames come on a tick: the user counter waits for the next look at the screen.
  LetCountersWait();
  const int fd = options_.keyboardFd;
  struct stat st {};
  const bool open = fd >= 0 && fstat(fd, &st) == 0;
  impl_->keyboardTerminal = open && isatty(fd) == 1;
  // A terminal is read only once Start() has taken it; anything else from
  // now on, asking poll() before each read until Start() makes it non-blocking.
  if (!impl_->keyboardTerminal) impl_->keys.Attach(open ? fd : -1, false, !S_ISREG(st.st_mode));
}

PosixPlatform::~PosixPlatform() {
  if (!impl_->ending) {
    {
      AsyncSignalsBlocked blocked;
      ShowFinalScreen(false);
      RestoreTerminal();
    }
    // The dispositions found come back (a test's platform; a process that
    // ends keeps ours, so that a late stop request cannot cut its exit
    // short). Only what is still ours: a handler installed on top of ours
    // (the mapped files' SIGBUS) hands its signals on to ours.
    for (size_t i = 0; i < impl_->handledCount; ++i) {
      const int signal = impl_->handled[i];
      struct sigaction now {};
      sigaction(signal, nullptr, &now);
      const bool ours = (now.sa_flags & SA_SIGINFO) != 0
                            ? now.sa_sigaction == OnFatal
                            : (now.sa_handler == OnTerminate || now.sa_handler == OnTick ||
                               now.sa_handler == OnStop || now.sa_handler == OnContinue ||
                               now.sa_handler == OnResize);
      if (ours) sigaction(signal, &previousActions[signal], nullptr);
    }
    if (impl_->ignoredSet) {
      for (size_t i = 0; i < 2; ++i) sigaction(kIgnoredSignals[i], &impl_->oldIgnored[i], nullptr);
    }
  }
  if (impl_->ownKeyboard >= 0) CloseDescriptor(impl_->ownKeyboard);
  if (!impl_->ending) ForgetStopRequest();
  delete impl_;
}

void PosixPlatform::Start() {
  if (impl_->started) return;
  impl_->started = true;
  // A request that came before (during the checks) stands.
  keyTick = 0;
  frameTick = 0;
  continued = 0;
  resized = 0;
  terminal_state::Forget();

  // A signal ignored when the run began (nohup, a script's trap) stays ignored.
  // The handlers that restore the terminal run with the others held back.
  sigset_t async;
  sigemptyset(&async);
  for (int signal : kAsyncSignals) sigaddset(&async, signal);
  auto install = [&](int signal, void (*handler)(int)) {
    if (IgnoredNow(signal)) return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (handler == OnStop) action.sa_mask = async;
    action.sa_flags = SA_RESTART;
    action.sa_handler = handler;
    sigaction(signal, &action, &previousActions[signal]);
    impl_->handled[impl_->handledCount++] = signal;
  };
  for (int signal : kStopSignals) install(signal, OnTerminate);
  install(SIGTSTP, OnStop);
  install(SIGCONT, OnContinue);
  install(SIGWINCH, OnResize);
  for (int signal : kFatalSignals) {
    if (IgnoredNow(signal)) continue;
    struct sigaction action {};
    action.sa_mask = async;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    action.sa_sigaction = OnFatal;
    sigaction(signal, &action, &previousActions[signal]);
    impl_->handled[impl_->handledCount++] = signal;
  }
  // The frame tick is our own timer's: installed whatever the disposition was.
  {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = OnTick;
    sigaction(SIGALRM, &action, &previousActions[SIGALRM]);
    impl_->handled[impl_->handledCount++] = SIGALRM;
  }
  {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    for (size_t i = 0; i < 2; ++i) sigaction(kIgnoredSignals[i], &action, &impl_->oldIgnored[i]);
    impl_->ignoredSet = true;
  }

  {
    AsyncSignalsBlocked blocked;
    impl_->dumb = IsDumbTerminal(std::getenv("TERM"));
    impl_->terminalGlyphs =
        LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"))
            ? Glyphs::kUtf8
            : Glyphs::kAscii;
    impl_->colours = ChooseColourMode(std::getenv("NO_COLOR"), std::getenv("COLORTERM"));
    const int keyboard = options_.keyboardFd;
    if (keyboard >= 0 && !impl_->keyboardTerminal) {
      struct stat st {};
      if (fstat(keyboard, &st) == 0 && !S_ISREG(st.st_mode) &&
          terminal_state::MakeNonBlocking(keyboard)) {
        impl_->keys.SetPollFirst(false);
      }
    }
    Replan(false);
  }

  itimerval interval{};
  interval.it_interval.tv_usec = 1000000 / kTicksPerSecond;
  interval.it_value = interval.it_interval;
  impl_->ticking = setitimer(ITIMER_REAL, &interval, nullptr) == 0;
}

void PosixPlatform::Replan(bool redraw) {
  Settle();
  AsyncSignalsBlocked blocked;
  TerminalFacts facts;
  facts.screen = DescribeStream(options_.screenFd);
  facts.report = DescribeStream(options_.reportFd);
  facts.error = DescribeStream(options_.errorFd);
  facts.keyboard = DescribeStream(options_.keyboardFd);
  facts.dumb = impl_->dumb;
  facts.progress = static_cast<bool>(options_.progress);
  const TerminalUse next = ChooseTerminalUse(facts);
  const Display before = impl_->use.display;

  // What the display in force leaves behind, where the terminal is still ours.
  if (before == Display::kLive && next.display != Display::kLive) {
    if (impl_->presenter && !impl_->screenBroken && facts.screen.foreground) {
      std::string bytes;
      impl_->presenter->Leave(screen_.Cells(), &bytes);
      // A panel that a smaller terminal cut up is not left standing.
      if (next.display == Display::kProgress) bytes += "\x1b[H\x1b[2J";
      WriteScreen(bytes);
    }
    impl_->presenter.reset();
  } else if (before == Display::kProgress && next.display != Display::kProgress &&
             facts.error.foreground) {
    ClearProgress();
  }
  impl_->facts = facts;
  impl_->use = next;
  terminal_state::SetLeaveBytes(-1, nullptr, 0);

  if (next.display == Display::kLive && (before != Display::kLive || redraw)) {
    // After a stop or a resize the terminal holds anything: all of it again.
    impl_->presenter.emplace(impl_->colours, impl_->terminalGlyphs,
                             static_cast<int>(facts.screen.rows));
    impl_->frame = impl_->presenter->Begin();
    impl_->presenter->Frame(screen_.Cells(), &impl_->frame);
    WriteScreen(impl_->frame);
  }
  progressAwaited = next.display == Display::kProgress;
  if (progressAwaited) {
    impl_->progressShown.clear();
    DrawProgress();
  }

  if (next.keys) {
    TakeKeys();
  } else {
    ReleaseKeys();
  }
}

void PosixPlatform::WriteScreen(const std::string& bytes) {
  if (impl_->screenBroken || bytes.empty()) return;
  AsyncSignalsBlocked blocked;
  if (WriteAll(options_.screenFd, bytes) != 0) {
    impl_->screenBroken = true;  // a terminal that went away is not written again
    terminal_state::SetLeaveBytes(-1, nullptr, 0);
    return;
  }
  if (impl_->presenter) {
    std::string leave;
    impl_->presenter->Leave(screen_.Cells(), &leave);
    terminal_state::SetLeaveBytes(options_.screenFd, leave.data(), leave.size());
  }
}

void PosixPlatform::DrawProgress() {
  if (impl_->errorBroken || !options_.progress) {
    progressAwaited = false;
    return;
  }
  // Within the width, so that it never wraps and \r finds its start.
  const unsigned columns = impl_->facts.error.columns > 1 ? impl_->facts.error.columns : 80;
  std::string text;
  try {
    text = options_.progress(columns - 1);
  } catch (...) {
    return;  // a line that cannot be made is not drawn
  }
  progressAwaited = text.empty();
  if (text.empty()) return;
  if (text.size() > columns - 1) text.resize(columns - 1);
  if (text == impl_->progressShown) return;
  AsyncSignalsBlocked blocked;
  if (WriteAll(options_.errorFd, "\r" + text + "\x1b[K") != 0) {
    impl_->errorBroken = true;
    terminal_state::SetLeaveBytes(-1, nullptr, 0);
    return;
  }
  impl_->progressShown = text;
  static constexpr char kClearLine[] = "\r\x1b[K";
  terminal_state::SetLeaveBytes(options_.errorFd, kClearLine, sizeof kClearLine - 1);
}

void PosixPlatform::ClearProgress() {
  if (impl_->progressShown.empty() || impl_->errorBroken) return;
  AsyncSignalsBlocked blocked;
  WriteAll(options_.errorFd, "\r\x1b[K");
  impl_->progressShown.clear();
  terminal_state::SetLeaveBytes(-1, nullptr, 0);
}

void PosixPlatform::TakeKeys() {
  if (!impl_->keyboardTerminal) return;
  const int keyboard = options_.keyboardFd;
  if (!terminal_state::TakeRawMode(keyboard)) return;
  if (!impl_->keysAttached) {
    impl_->ownKeyboard = OpenOwnDescription(keyboard);
    // Without a description of our own, poll() before each read; raw mode's
    // reads return at once as well.
    if (impl_->ownKeyboard >= 0) {
      impl_->keys.Attach(impl_->ownKeyboard, true, false);
    } else {
      impl_->keys.Attach(keyboard, true, true);
    }
    impl_->keysAttached = true;
  }
}

void PosixPlatform::ReleaseKeys() {
  // From the background the mode is left: the terminal is the foreground job's.
  if (terminal_state::RawModeInForce() && impl_->facts.keyboard.foreground) {
    terminal_state::GiveBackMode(false);
  }
}

void PosixPlatform::Settle() {
  settling_ = true;
  SettleCounter();
  settling_ = false;
}

void PosixPlatform::ShowFinalScreen(bool text) {
  Settle();
  if (continued != 0 || resized != 0) {
    continued = 0;
    resized = 0;
    Replan(true);
  }
  if (impl_->use.display == Display::kLive && impl_->presenter) {
    impl_->frame.clear();
    impl_->presenter->Finish(screen_.Cells(), &impl_->frame);
    WriteScreen(impl_->frame);
    impl_->presenter.reset();
  } else {
    ClearProgress();
    // On a terminal narrower than the screen its rows would wrap into a
    // jumble: there the lines after it say how the run ended.
    const StreamFacts shown = DescribeStream(options_.screenFd);
    const bool narrow =
        shown.kind == StreamKind::kTerminal && shown.columns != 0 && shown.columns < kLiveColumns;
    if (text && options_.screenFd >= 0 && !narrow) {
      WriteAll(options_.screenFd, RenderText(screen_.Cells(), impl_->ScreenGlyphs()));
    }
  }
  impl_->use = TerminalUse{};
  progressAwaited = false;
  terminal_state::SetLeaveBytes(-1, nullptr, 0);
}

void PosixPlatform::StopTimer() {
  if (!impl_->ticking) return;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  impl_->ticking = false;
}

void PosixPlatform::RestoreTerminal() {
  StopTimer();
  if (terminal_state::RawModeInForce() && DescribeStream(options_.keyboardFd).foreground) {
    terminal_state::GiveBackMode(true);
  }
  terminal_state::GiveBackFlags();
}

void PosixPlatform::DrawIfDue() {
  if (frameTick == 0 && !progressAwaited) return;
  if (settling_) return;  // the kept counter is being shown: the frame comes after it
  frameTick = 0;
  Settle();
  if (continued != 0 || resized != 0) {
    continued = 0;
    resized = 0;
    Replan(true);
    return;
  }
  if (impl_->use.display == Display::kProgress) {
    DrawProgress();
    return;
  }
  if (!impl_->presenter || impl_->screenBroken) return;
  impl_->frame.clear();
  impl_->presenter->Frame(screen_.Cells(), &impl_->frame);
  WriteScreen(impl_->frame);
}

PosixFiles& PosixPlatform::FileSystem() {
  return impl_->files;
}

Platform PosixPlatform::AsPlatform() {
  return Platform{&impl_->files, this, this, this, this, &impl_->work};
}

bool PosixPlatform::StopRequested() {
  return posix::StopRequested();
}

int PosixPlatform::PollKey() {
  if (posix::StopRequested()) return kKeyTerminate;
  DrawIfDue();
  // A terminal's keys only while they are taken (not after a stop, say).
  if (impl_->keyboardTerminal && (!impl_->keysAttached || !terminal_state::RawModeInForce())) {
    return kNoKey;
  }
  bool mayRead = !impl_->ticking || keyTick != 0;
  keyTick = 0;
  return impl_->keys.Poll(mayRead);
}

void PosixPlatform::End(int status, const char* message) {
  if (impl_->ending) {
    // A failure while ending: say it and go, without presenting anything again.
    if (message != nullptr) {
      WriteAll(options_.errorFd, std::string("pellum: ") + message + "\n");
    }
    std::_Exit(status);
  }
  impl_->ending = true;
  // No job reads a file of the run while it ends.
  impl_->work.Quiesce();
  StopTimer();
  // No stop from here on: an ending cut in two would leave half a screen.
  AsyncSignalsBlocked blocked;
  ShowFinalScreen(true);

  std::string dumpFailure;
  if (!options_.dumpScreenPath.empty() || options_.dumpFd >= 0) {
    const std::string& path = options_.dumpScreenPath;
    int error = 0;
    int fd = options_.dumpFd;
    struct stat st {};
    if (fd >= 0) {
      // Checked and kept open since the start: emptied only now.
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
          RetryOnInterrupt([&] { return ftruncate(fd, 0); }) != 0) {
        error = errno;
      }
    } else {
      fd = RetryOnInterrupt([&] {
        return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
      });
      if (fd < 0) error = errno;
      if (fd >= 0 && fstat(fd, &st) != 0) st = {};
    }
    if (fd >= 0) {
      if (error == 0) {
        error = S_ISREG(st.st_mode) ? WriteAllAt(fd, screen_.Cells(), TextScreen::kBytes, 0)
                                    : WriteAll(fd, screen_.Cells(), TextScreen::kBytes);
      }
      const int closed = CloseDescriptor(fd);
      if (error == 0) error = closed;
    }
    if (error != 0) {
      dumpFailure = "cannot write screen dump " + path + ": " + std::strerror(error);
    }
  }

  RestoreTerminal();
  if (message != nullptr) WriteAll(options_.errorFd, std::string("pellum: ") + message + "\n");
  if (!dumpFailure.empty()) {
    WriteAll(options_.errorFd, "pellum: " + dumpFailure + "\n");
    // The dump was asked for; a run without it did not end as asked.
    status = kExitFatal;
  }
  std::exit(status);
}

}  // namespace pellum::posix
