#include "platform/posix/mapped_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/posix/posix_io.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellum {
namespace {

// The one access in progress on this thread. A fault inside that mapping
// (the file shrank under it) has private zero pages put where the whole
// mapping was and notes the fault: the access then completes on them,
// harmlessly (nothing of a retried store reaches the file), and the caller
// drops the mapping. No jump out of the handler, so an access costs no
// context saved beforehand. Any other SIGBUS is the previous handler's.
//
// Constant-initialised and initial-exec, so that the handler's access is a
// plain load, with nothing initialised or allocated on first use.
struct BusGuard {
  uint8_t* begin = nullptr;
  uint8_t* end = nullptr;
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t faulted = 0;
};
constinit thread_local BusGuard busGuard __attribute__((tls_model("initial-exec")));

// The zero pages are put in place by a thread of the process's own, the
// fixer, because mmap is not async-signal-safe: the handler only writes its
// request to a pipe and reads the answer from another (both
// async-signal-safe), and the fixer calls mmap in an ordinary context. The
// faulting thread waits in its handler meanwhile, holding nothing.
struct Fixer {
  int requests[2] = {-1, -1};  // handler -> fixer
  int answers[2] = {-1, -1};   // fixer -> handler
  // Whose fixer it is: a forked child has none until it maps a file itself
  // (the pipes it inherited lead to its parent's).
  std::atomic<pid_t> process{0};
  std::atomic_flag busy = ATOMIC_FLAG_INIT;  // one request at a time
  std::atomic<uint8_t*> begin{nullptr};      // the request
  std::atomic<size_t> length{0};
};
constinit Fixer fixer;
// Atomics are signal-safe where they are lock-free.
static_assert(std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<uint8_t*>::is_always_lock_free &&
              std::atomic<size_t>::is_always_lock_free);
std::mutex fixerStart;

void* RunFixer(void*) {
  for (;;) {
    char request = 0;
    const ssize_t n = RetryOnInterrupt([&] { return read(fixer.requests[0], &request, 1); });
    if (n != 1) return nullptr;
    void* replaced = mmap(fixer.begin.load(), fixer.length.load(), PROT_READ | PROT_WRITE,
                          MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const char answer = replaced != MAP_FAILED ? 1 : 0;
    RetryOnInterrupt([&] { return write(fixer.answers[1], &answer, 1); });
  }
}

// Starts this process's fixer unless it runs; false when it cannot.
bool FixerRunning() {
  std::lock_guard<std::mutex> lock(fixerStart);
  const pid_t self = getpid();
  if (fixer.process.load() == self) return true;
  for (int* ends : {fixer.requests, fixer.answers}) {
    for (int i = 0; i < 2; ++i) {
      if (ends[i] >= 0) close(ends[i]);  // a parent's, inherited
      ends[i] = -1;
    }
  }
  if (pipe2(fixer.requests, O_CLOEXEC) != 0 || pipe2(fixer.answers, O_CLOEXEC) != 0) return false;
  // Every signal blocked in the fixer, so that none that the process is sent
  // lands there instead of in the thread that expects it.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const bool started = pthread_create(&thread, nullptr, RunFixer, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) return false;
  pthread_detach(thread);
  fixer.process.store(self);
  return true;
}

// From the handler: zero pages over [begin, begin + length), by the fixer.
bool AskFixer(uint8_t* begin, size_t length) {
  if (fixer.process.load() != getpid()) return false;
  while (fixer.busy.test_and_set(std::memory_order_acquire)) {
    // Another thread's request is being served; its handler clears this.
  }
  fixer.begin.store(begin);
  fixer.length.store(length);
  const char request = 1;
  char answer = 0;
  bool done = RetryOnInterrupt([&] { return write(fixer.requests[1], &request, 1); }) == 1;
  done = done && RetryOnInterrupt([&] { return read(fixer.answers[0], &answer, 1); }) == 1;
  done = done && answer == 1;
  fixer.busy.clear(std::memory_order_release);
  return done;
}

struct sigaction previousBus {};

void OnBus(int signal, siginfo_t* info, void* context) {
  BusGuard& guard = busGuard;
  const auto* address = static_cast<const uint8_t*>(info->si_addr);
  if (guard.armed != 0 && info->si_code > 0 && address >= guard.begin && address < guard.end) {
    const int error = errno;  // the interrupted code's
    const bool fixed = AskFixer(guard.begin, static_cast<size_t>(guard.end - guard.begin));
    errno = error;
    if (fixed) {
      guard.armed = 0;
      guard.faulted = 1;
      return;
    }
    // No fixer, or no memory even for zero pages: the fault goes where it would have gone.
  }
  if ((previousBus.sa_flags & SA_SIGINFO) != 0) {
    if (previousBus.sa_sigaction != nullptr) previousBus.sa_sigaction(signal, info, context);
    return;
  }
  if (previousBus.sa_handler == SIG_IGN) {
    // A fault cannot be ignored: with the old disposition back, the kernel
    // kills on the retried access. A sent signal is ignored as it was.
    if (info->si_code > 0) sigaction(SIGBUS, &previousBus, nullptr);
    return;
  }
  if (previousBus.sa_handler == SIG_DFL) {
    sigaction(SIGBUS, &previousBus, nullptr);
    if (info->si_code <= 0) raise(signal);  // a fault repeats by itself on return
    return;
  }
  previousBus.sa_handler(signal);
}

bool InstallBusHandler() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // Not deferred: a previous handler that this one calls may jump out of it,
  // past the mask's restore, and SIGBUS must then not stay blocked.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  action.sa_sigaction = OnBus;
  return sigaction(SIGBUS, &action, &previousBus) == 0;
}

bool BusHandlerInstalled() {
  static const bool installed = InstallBusHandler();
  return installed && FixerRunning();
}

}  // namespace

bool MappedFile::Map(int fd, int64_t length, bool writable, bool sequential) {
  Unmap();
  if (!BusHandlerInstalled()) return false;
  if (length <= 0) return true;
  if (length > kMaxLength) length = kMaxLength;
  const auto size = static_cast<size_t>(length);
  const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* base = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return false;
  if (sequential) madvise(base, size, MADV_SEQUENTIAL);
  const long page = sysconf(_SC_PAGESIZE);
  const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  base_ = static_cast<uint8_t*>(base);
  length_ = size;
  span_ = (size + pageSize - 1) / pageSize * pageSize;
  writable_ = writable;
  return true;
}

void MappedFile::TakeOver(MappedFile& other) {
  if (&other == this) return;
  Unmap();
  base_ = other.base_;
  length_ = other.length_;
  span_ = other.span_;
  writable_ = other.writable_;
  unsettled_ = other.unsettled_;
  other.base_ = nullptr;
  other.length_ = 0;
  other.span_ = 0;
  other.writable_ = false;
  other.unsettled_ = false;
}

void MappedFile::Unmap() {
  Settle();
  if (base_ != nullptr) munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
  span_ = 0;
  writable_ = false;
}

void MappedFile::Settle() {
#if defined(__SSE2__)
  if (unsettled_) _mm_sfence();
#endif
  unsettled_ = false;
}

// Arms the guard for an access to this mapping; Disarm() says whether the
// access faulted, and then the mapping is gone.
inline void MappedFile::Arm() {
  BusGuard& guard = busGuard;
  guard.begin = base_;
  guard.end = base_ + span_;
  guard.faulted = 0;
  guard.armed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the access stays inside the guard
}

inline bool MappedFile::Disarm() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  BusGuard& guard = busGuard;
  guard.armed = 0;
  if (guard.faulted == 0) return true;
  guard.faulted = 0;
  unsettled_ = false;  // the stores went to the zero pages
  Unmap();
  return false;
}

bool MappedFile::Read(int64_t position, uint8_t* buffer, uint32_t count) {
  Arm();
  std::memcpy(buffer, base_ + position, count);
  return Disarm();
}

MappedFile::Store MappedFile::Write(int64_t position, const uint8_t* bytes, uint32_t count) {
#if defined(__SSE2__)
  if (!writable_ || count == 0 || count > kMaxStore || length_ < kMaxStore) {
    return Store::kNotPossible;
  }
  // The 16-byte window lies wholly inside the file: at the position, or
  // ending at the file's end when the position is near it.
  auto offset = static_cast<size_t>(position);
  size_t window = offset <= length_ - kMaxStore ? offset : length_ - kMaxStore;
  size_t shift = offset - window;
  alignas(16) uint8_t data[kMaxStore] = {};
  alignas(16) uint8_t mask[kMaxStore] = {};
  std::memcpy(data + shift, bytes, count);
  std::memset(mask + shift, 0x80, count);
  const __m128i value = _mm_load_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i select = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
  char* target = reinterpret_cast<char*>(base_ + window);

  Arm();
  // One instruction: a kill lands before or after it, so the entry is old or
  // new, never torn. The mask stores only the written bytes, so a neighbour
  // entry that another process writes at the same moment loses nothing.
  // Bytes that already hold their new values are left alone: the masked
  // store bypasses the cache and is slow, and most entries of a nightly run
  // come back unchanged (the page then stays clean, too).
  const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
  const int differing =
      ~_mm_movemask_epi8(_mm_cmpeq_epi8(current, value)) & _mm_movemask_epi8(select);
  if (differing != 0) _mm_maskmoveu_si128(value, select, target);
  if (!Disarm()) return Store::kFaulted;
  if (differing == 0) return Store::kStored;
  // No fence per store: one costs more than the rest of an entry's repair.
  // This thread sees its own stores at once, and Settle() orders them before
  // any later system call on the file.
  unsettled_ = true;
  return Store::kStored;
#else
  (void)position;
  (void)bytes;
  (void)count;
  return Store::kNotPossible;
#endif
}

}  // namespace pellum
