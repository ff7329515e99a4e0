#include "platform/posix/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellum {
namespace {

// The one access in progress on this thread. A fault inside that mapping
// (the file shrank under it) puts private zero pages where the whole mapping
// was and notes the fault: the access then completes on them, harmlessly,
// and the caller drops the mapping. No jump out of the handler, so an access
// costs no context saved beforehand. Any other SIGBUS is the previous
// handler's.
struct BusGuard {
  uint8_t* begin = nullptr;
  uint8_t* end = nullptr;
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t faulted = 0;
};
thread_local BusGuard busGuard;

struct sigaction previousBus {};

void OnBus(int signal, siginfo_t* info, void* context) {
  BusGuard& guard = busGuard;
  const auto* address = static_cast<const uint8_t*>(info->si_addr);
  if (guard.armed != 0 && info->si_code > 0 && address >= guard.begin && address < guard.end) {
    // Over the whole mapping, so that nothing of a retried store reaches the file.
    void* replaced = mmap(guard.begin, static_cast<size_t>(guard.end - guard.begin),
                          PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (replaced != MAP_FAILED) {
      guard.armed = 0;
      guard.faulted = 1;
      return;
    }
    // No memory even for that: the fault goes where it would have gone.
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
  return installed;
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
