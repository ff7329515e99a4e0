#include "platform/posix/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellum::posix {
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

// The zero pages are made beforehand, in an ordinary context: a reserve of
// address space as large as the largest mapping, anonymous and never
// touched, so it costs no memory. The handler only moves the reserve's first
// pages over the faulting mapping with one mremap, a bare system call with no
// lock or state in the C library (no allocation, no mmap bookkeeping), and
// takes the reserve so that no other fault uses it again. The next mapping
// made in an ordinary context makes a new reserve and gives back what is left
// of the old one.
struct ZeroReserve {
  std::atomic<uint8_t*> pages{nullptr};  // nullptr once taken by a fault
  uint8_t* made = nullptr;               // as made, for giving back what a fault left
  size_t length = 0;
  size_t taken = 0;  // the bytes the last fault moved away
};
constinit ZeroReserve reserve;
static_assert(std::atomic<uint8_t*>::is_always_lock_free);

// In an ordinary context: a reserve unless one is there. False when the
// address space for it cannot be had.
bool ReserveReady() {
  if (reserve.pages.load() != nullptr) return true;
  if (reserve.made != nullptr) {
    // What the last fault left of the old one.
    if (reserve.length > reserve.taken) {
      munmap(reserve.made + reserve.taken, reserve.length - reserve.taken);
    }
    reserve.made = nullptr;
  }
  const auto length = static_cast<size_t>(MappedFile::kMaxLength);
  void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) return false;
  reserve.made = static_cast<uint8_t*>(pages);
  reserve.length = length;
  reserve.taken = 0;
  reserve.pages.store(reserve.made);
  return true;
}

// From the handler: zero pages over [begin, begin + length).
bool PutZeroPages(uint8_t* begin, size_t length) {
  uint8_t* pages = reserve.pages.exchange(nullptr);
  if (pages == nullptr || length > reserve.length) return false;
  void* moved = mremap(pages, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, begin);
  if (moved == MAP_FAILED) return false;
  reserve.taken = length;
  return true;
}

struct sigaction previousBus {};

void OnBus(int signal, siginfo_t* info, void* context) {
  BusGuard& guard = busGuard;
  const auto* address = static_cast<const uint8_t*>(info->si_addr);
  if (guard.armed != 0 && info->si_code > 0 && address >= guard.begin && address < guard.end) {
    const int error = errno;  // the interrupted code's
    const bool fixed = PutZeroPages(guard.begin, static_cast<size_t>(guard.end - guard.begin));
    errno = error;
    if (fixed) {
      guard.armed = 0;
      guard.faulted = 1;
      return;
    }
    // No reserve left: the fault goes where it would have gone.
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
  return installed && ReserveReady();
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
inline bool MappedFile::Arm() {
  // A fault uses the reserve up; the next access makes a new one first, or
  // goes without the mapping when it cannot.
  if (reserve.pages.load(std::memory_order_relaxed) == nullptr && !ReserveReady()) {
    Unmap();
    return false;
  }
  BusGuard& guard = busGuard;
  guard.begin = base_;
  guard.end = base_ + span_;
  guard.faulted = 0;
  guard.armed = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // the access stays inside the guard
  return true;
}

inline bool MappedFile::Disarm() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  BusGuard& guard = busGuard;
  guard.armed = 0;
  if (guard.faulted == 0) return true;
  guard.faulted = 0;
  unsettled_ = false;  // the stores went to the zero pages
  Unmap();
  ReserveReady();  // before another mapping's access can fault
  return false;
}

bool MappedFile::Read(int64_t position, uint8_t* buffer, uint32_t count) {
  if (!Arm()) return false;
  std::memcpy(buffer, base_ + position, count);
  return Disarm();
}

MappedFile::Store MappedFile::Write(int64_t position, const uint8_t* bytes, uint32_t count) {
  return StoreMasked(position, nullptr, bytes, count, nullptr);
}

MappedFile::Store MappedFile::WriteIfUnchanged(int64_t position, const uint8_t* expected,
                                               const uint8_t* bytes, uint32_t count,
                                               uint8_t* current) {
  return StoreMasked(position, expected, bytes, count, current);
}

MappedFile::Store MappedFile::StoreMasked(int64_t position, const uint8_t* expected,
                                          const uint8_t* bytes, uint32_t count, uint8_t* current) {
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
  alignas(16) uint8_t was[kMaxStore] = {};
  std::memcpy(data + shift, bytes, count);
  std::memset(mask + shift, 0x80, count);
  if (expected != nullptr) std::memcpy(was + shift, expected, count);
  const __m128i value = _mm_load_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i select = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
  const __m128i old = _mm_load_si128(reinterpret_cast<const __m128i*>(was));
  const int selected = _mm_movemask_epi8(select);
  char* target = reinterpret_cast<char*>(base_ + window);

  if (!Arm()) return Store::kFaulted;  // nothing stored, the mapping dropped
  // One instruction: a kill lands before or after it, so the entry is old or
  // new, never torn. The mask stores only the written bytes, so a neighbour
  // entry that another process writes at the same moment loses nothing.
  // Bytes that already hold their new values are left alone: the masked
  // store bypasses the cache and is slow, and most entries of a nightly run
  // come back unchanged (the page then stays clean, too).
  const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
  // Asked for: the bytes must still be those read, compared in the same
  // access, a few instructions before the store.
  if (expected != nullptr && (_mm_movemask_epi8(_mm_cmpeq_epi8(now, old)) & selected) != selected) {
    if (!Disarm()) return Store::kFaulted;
    alignas(16) uint8_t there[kMaxStore];
    _mm_store_si128(reinterpret_cast<__m128i*>(there), now);
    std::memcpy(current, there + shift, count);
    return Store::kDiffers;
  }
  const int differing = ~_mm_movemask_epi8(_mm_cmpeq_epi8(now, value)) & selected;
  if (differing != 0) _mm_maskmoveu_si128(value, select, target);
  // A store after a compare is made visible at once: the masked store goes
  // through the write-combining buffers, and until it leaves them another
  // process's write of those bytes lands only to be overwritten by it.
  if (expected != nullptr && differing != 0) _mm_sfence();
  if (!Disarm()) return Store::kFaulted;
  if (differing == 0 || expected != nullptr) return Store::kStored;
  // No fence per plain store: one costs more than the rest of an entry's
  // repair. This thread sees its own stores at once, and Settle() orders them
  // before any later system call on the file.
  unsettled_ = true;
  return Store::kStored;
#else
  (void)position;
  (void)expected;
  (void)bytes;
  (void)count;
  (void)current;
  return Store::kNotPossible;
#endif
}

}  // namespace pellum::posix
