#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/posix/dos_files.h"
#include "platform/posix/keyboard.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/presenter.h"

namespace pellum {
namespace {

// Set by the signal handlers, read by the main flow; nothing else happens there.
volatile sig_atomic_t terminateRequested = 0;
volatile sig_atomic_t keyTick = 0;
volatile sig_atomic_t frameTick = 0;

void OnTerminate(int) {
  terminateRequested = 1;
}
void OnTick(int) {
  keyTick = 1;
  frameTick = 1;
}

constexpr int kTicksPerSecond = 30;
constexpr int kTerminateSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};  // their failures come back as errors

}  // namespace

struct PosixPlatform::Impl {
  DosFiles files;
  KeyReader keys;
  bool started = false;
  bool ending = false;

  bool keyboardRaw = false;
  termios savedMode{};
  bool keyboardFlagsChanged = false;
  int savedFlags = 0;

  std::optional<Presenter> presenter;  // set while the screen is shown live
  int terminalRows = TextScreen::kRows;
  bool screenBroken = false;
  std::string frame;

  bool handlersInstalled = false;
  struct sigaction oldTerminate[3]{};
  struct sigaction oldIgnored[2]{};
  struct sigaction oldAlarm {};
  bool ticking = false;
};

PosixPlatform::PosixPlatform(PosixOptions options) : impl_(new Impl), options_(std::move(options)) {
  int fd = options_.keyboardFd;
  struct stat st {};
  bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Until Start() makes the source non-blocking, ask poll() before each read.
  impl_->keys.Attach(fd, fd >= 0 && isatty(fd) == 1, !regular);
}

PosixPlatform::~PosixPlatform() {
  if (!impl_->ending) {
    if (impl_->presenter && !impl_->screenBroken) {
      impl_->frame.clear();
      impl_->presenter->Finish(screen_.Cells(), &impl_->frame);
      WriteAll(options_.screenFd, impl_->frame);
    }
    impl_->presenter.reset();
    RestoreTerminal();
  }
  // While the process exits, a late stop request must not kill it half-way
  // through its exit, so the handlers stay; only a platform that is not ending
  // (a test's) gives the old ones back.
  if (impl_->handlersInstalled && !impl_->ending) {
    for (size_t i = 0; i < 3; ++i)
      sigaction(kTerminateSignals[i], &impl_->oldTerminate[i], nullptr);
    for (size_t i = 0; i < 2; ++i) sigaction(kIgnoredSignals[i], &impl_->oldIgnored[i], nullptr);
    sigaction(SIGALRM, &impl_->oldAlarm, nullptr);
  }
  delete impl_;
}

void PosixPlatform::Start() {
  if (impl_->started) return;
  impl_->started = true;
  terminateRequested = 0;
  keyTick = 0;
  frameTick = 0;

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnTerminate;
  for (size_t i = 0; i < 3; ++i) sigaction(kTerminateSignals[i], &action, &impl_->oldTerminate[i]);
  action.sa_handler = SIG_IGN;
  for (size_t i = 0; i < 2; ++i) sigaction(kIgnoredSignals[i], &action, &impl_->oldIgnored[i]);
  action.sa_handler = OnTick;
  sigaction(SIGALRM, &action, &impl_->oldAlarm);
  impl_->handlersInstalled = true;

  int keyboard = options_.keyboardFd;
  if (keyboard >= 0 && isatty(keyboard) == 1) {
    if (tcgetattr(keyboard, &impl_->savedMode) == 0) {
      termios raw = impl_->savedMode;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C is SIGINT
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      if (tcsetattr(keyboard, TCSANOW, &raw) == 0) {
        impl_->keyboardRaw = true;
        impl_->keys.SetPollFirst(false);
      }
    }
  } else if (keyboard >= 0) {
    struct stat st {};
    if (fstat(keyboard, &st) == 0 && !S_ISREG(st.st_mode)) {
      int flags = fcntl(keyboard, F_GETFL);
      if (flags >= 0 && fcntl(keyboard, F_SETFL, flags | O_NONBLOCK) == 0) {
        impl_->savedFlags = flags;
        impl_->keyboardFlagsChanged = true;
        impl_->keys.SetPollFirst(false);
      }
    }
  }

  int screen = options_.screenFd;
  winsize size{};
  if (screen >= 0 && isatty(screen) == 1 && ioctl(screen, TIOCGWINSZ, &size) == 0 &&
      size.ws_col >= TextScreen::kColumns && size.ws_row >= TextScreen::kRows) {
    impl_->terminalRows = size.ws_row;
    impl_->presenter.emplace(ChooseColourMode(std::getenv("NO_COLOR"), std::getenv("COLORTERM")),
                             Glyphs::kUtf8, impl_->terminalRows);
    impl_->frame = impl_->presenter->Begin();
    impl_->presenter->Frame(screen_.Cells(), &impl_->frame);
    if (WriteAll(screen, impl_->frame) != 0) impl_->screenBroken = true;
  }

  itimerval interval{};
  interval.it_interval.tv_usec = 1000000 / kTicksPerSecond;
  interval.it_value = interval.it_interval;
  impl_->ticking = setitimer(ITIMER_REAL, &interval, nullptr) == 0;
}

void PosixPlatform::StopTimer() {
  if (!impl_->ticking) return;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  impl_->ticking = false;
}

void PosixPlatform::RestoreTerminal() {
  StopTimer();
  if (impl_->keyboardRaw) {
    tcsetattr(options_.keyboardFd, TCSADRAIN, &impl_->savedMode);
    impl_->keyboardRaw = false;
  }
  if (impl_->keyboardFlagsChanged) {
    fcntl(options_.keyboardFd, F_SETFL, impl_->savedFlags);
    impl_->keyboardFlagsChanged = false;
  }
}

void PosixPlatform::DrawIfDue() {
  if (!impl_->presenter || impl_->screenBroken || frameTick == 0) return;
  frameTick = 0;
  impl_->frame.clear();
  impl_->presenter->Frame(screen_.Cells(), &impl_->frame);
  if (!impl_->frame.empty() && WriteAll(options_.screenFd, impl_->frame) != 0) {
    impl_->screenBroken = true;  // a terminal that went away is not written again
  }
}

DosFiles& PosixPlatform::FileSystem() {
  return impl_->files;
}

Machine PosixPlatform::AsMachine() {
  return Machine{&impl_->files, this, this, this, this};
}

int PosixPlatform::PollKey() {
  if (terminateRequested != 0) return kKeyTerminate;
  DrawIfDue();
  bool mayRead = !impl_->ticking || keyTick != 0;
  keyTick = 0;
  return impl_->keys.Poll(mayRead);
}

void PosixPlatform::GetCursor(uint8_t, uint8_t* row, uint8_t* column) {
  screen_.GetCursor(row, column);
}

uint8_t PosixPlatform::GetAttributeAtCursor(uint8_t) {
  return screen_.GetAttributeAtCursor();
}

FarMemory PosixPlatform::VideoMemory(uint16_t segment) {
  if (segment != 0xB800 && segment != 0xB000) return FarMemory();
  return FarMemory(screen_.Cells(), static_cast<uint32_t>(TextScreen::kBytes));
}

void PosixPlatform::ConsoleClear() {
  screen_.ConsoleClear();
  DrawIfDue();
}
void PosixPlatform::ConsoleGoto(uint8_t row, uint8_t column) {
  screen_.ConsoleGoto(row, column);
  DrawIfDue();
}
void PosixPlatform::ConsoleColor(uint8_t colour) {
  screen_.ConsoleColor(colour);
  DrawIfDue();
}
void PosixPlatform::ConsolePrint(const char* text, size_t length) {
  screen_.ConsolePrint(text, length);
  DrawIfDue();
}

void* PosixPlatform::Allocate(size_t bytes) {
  return std::malloc(bytes);
}
void PosixPlatform::Release(void* block) {
  std::free(block);
}
FarMemory PosixPlatform::AllocateFar(uint32_t bytes) {
  auto* block = static_cast<uint8_t*>(std::malloc(bytes));
  return block == nullptr ? FarMemory() : FarMemory(block, bytes);
}
void PosixPlatform::ReleaseFar(FarMemory block) {
  std::free(block.base());
}

void PosixPlatform::Exit(int status) {
  End(status, nullptr);
}

void PosixPlatform::Fatal(const char* message) {
  End(kExitFatal, message);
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
  StopTimer();

  int screen = options_.screenFd;
  if (impl_->presenter) {
    if (!impl_->screenBroken) {
      impl_->frame.clear();
      impl_->presenter->Finish(screen_.Cells(), &impl_->frame);
      WriteAll(screen, impl_->frame);
    }
    impl_->presenter.reset();
  } else if (screen >= 0) {
    WriteAll(screen, RenderText(screen_.Cells()));
  }

  std::string dumpFailure;
  if (!options_.dumpScreenPath.empty()) {
    const std::string& path = options_.dumpScreenPath;
    int error = 0;
    int fd = RetryOnInterrupt([&] {
      return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    });
    if (fd < 0) {
      error = errno;
    } else {
      error = WriteAll(fd, screen_.Cells(), TextScreen::kBytes);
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

}  // namespace pellum
