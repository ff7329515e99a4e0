#include "platform/windows/mapped_view.h"

#include <windows.h>

#include <cstring>

namespace pellum::windows {

#if defined(__x86_64__)

// The two guarded accesses, in assembly so that the state at each
// instruction that may touch the view is known: a fault there (the file cut
// down under the view) is sent by the handler below to the access's own
// landing, which returns "faulted" with the caller's registers as they
// were. Both are leaf functions that leave the stack alone, so they need no
// unwind data. While the view is touched, r10 and r11 hold its bounds: the
// handler takes only a fault inside them, at one of these instructions.
//
// int pellum_view_copy(void* to, const void* from, size_t count,
//                      const void* viewBegin, const void* viewEnd)
//   0 copied, 1 faulted.
// int pellum_view_store(void* window, const void* block, void* current,
//                       const void* viewBegin, const void* viewEnd)
//   block: 16 bytes of new values, 16 of mask (0x80 where written), 16
//   expected; current null for a store without compare, else the 16 bytes
//   found when they differ from expected under the mask.
//   0 stored (or already held), 1 faulted, 2 differed.
extern "C" {
int pellum_view_copy(void* to, const void* from, size_t count, const void* viewBegin,
                     const void* viewEnd);
int pellum_view_store(void* window, const void* block, void* current, const void* viewBegin,
                      const void* viewEnd);
extern const char pellum_view_copy_begin[], pellum_view_copy_end[], pellum_view_copy_fault[];
extern const char pellum_view_store_begin[], pellum_view_store_end[], pellum_view_store_fault[];
}

asm(R"(
  .text
  .p2align 4
  .globl pellum_view_copy
  .globl pellum_view_copy_begin
  .globl pellum_view_copy_end
  .globl pellum_view_copy_fault
pellum_view_copy:
  movq %r9, %r10
  movq 40(%rsp), %r11
  movq %rdi, %r9
  movq %rsi, %rax
  movq %rcx, %rdi
  movq %rdx, %rsi
  movq %r8, %rcx
pellum_view_copy_begin:
  rep movsb
pellum_view_copy_end:
  movq %r9, %rdi
  movq %rax, %rsi
  xorl %eax, %eax
  ret
pellum_view_copy_fault:
  movq %r9, %rdi
  movq %rax, %rsi
  movl $1, %eax
  ret

  .p2align 4
  .globl pellum_view_store
  .globl pellum_view_store_begin
  .globl pellum_view_store_end
  .globl pellum_view_store_fault
pellum_view_store:
  movq %r9, %r10
  movq 40(%rsp), %r11
  movdqu (%rdx), %xmm0
  movdqu 16(%rdx), %xmm1
  movdqu 32(%rdx), %xmm3
  pmovmskb %xmm1, %r9d
  movq %rdi, %rdx
  movq %rcx, %rdi
pellum_view_store_begin:
  movdqu (%rdi), %xmm2
  testq %r8, %r8
  jz 1f
  pcmpeqb %xmm2, %xmm3
  pmovmskb %xmm3, %eax
  andl %r9d, %eax
  cmpl %r9d, %eax
  je 1f
  movdqu %xmm2, (%r8)
  movl $2, %eax
  jmp 3f
1:
  pcmpeqb %xmm0, %xmm2
  pmovmskb %xmm2, %eax
  notl %eax
  andl %r9d, %eax
  jz 2f
  maskmovdqu %xmm1, %xmm0
  sfence
2:
  xorl %eax, %eax
  jmp 3f
pellum_view_store_end:
pellum_view_store_fault:
  movl $1, %eax
3:
  movq %rdx, %rdi
  ret
)");

namespace {

LONG CALLBACK OnViewFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  CONTEXT* context = pointers->ContextRecord;
  // Windows says EXCEPTION_IN_PAGE_ERROR for a page the file no longer
  // has; wine turns the host's SIGBUS into an access violation.
  if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR &&
      record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const auto* at = reinterpret_cast<const char*>(context->Rip);
  const char* landing = nullptr;
  if (at >= pellum_view_copy_begin && at < pellum_view_copy_end) {
    landing = pellum_view_copy_fault;
  } else if (at >= pellum_view_store_begin && at < pellum_view_store_end) {
    landing = pellum_view_store_fault;
  }
  if (landing == nullptr || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const ULONG_PTR address = record->ExceptionInformation[1];
  if (address < context->R10 || address >= context->R11) return EXCEPTION_CONTINUE_SEARCH;
  context->Rip = reinterpret_cast<DWORD64>(landing);
  return EXCEPTION_CONTINUE_EXECUTION;
}

BOOL CALLBACK InstallHandler(INIT_ONCE*, void*, void** installed) {
  *installed = AddVectoredExceptionHandler(1, OnViewFault);
  return TRUE;
}

// Once for the process, before its first view; false when the system has no room for it.
bool FaultHandlerInstalled() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  void* installed = nullptr;
  return InitOnceExecuteOnce(&once, InstallHandler, nullptr, &installed) != 0 &&
         installed != nullptr;
}

}  // namespace

bool MappedView::Map(void* file, int64_t length, bool writable) {
  Unmap();
  if (length <= 0 || !FaultHandlerInstalled()) return false;
  if (length > kMaxLength) length = kMaxLength;
  // The section as long as the file is now (a longer one would extend the file).
  HANDLE section = CreateFileMappingW(static_cast<HANDLE>(file), nullptr,
                                      writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return false;
  const auto size = static_cast<size_t>(length);
  void* base =
      MapViewOfFile(section, writable ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, size);
  CloseHandle(section);  // the view holds it
  if (base == nullptr) return false;
  base_ = static_cast<uint8_t*>(base);
  length_ = size;
  writable_ = writable;
  return true;
}

void MappedView::Unmap() {
  if (base_ != nullptr) UnmapViewOfFile(base_);
  base_ = nullptr;
  length_ = 0;
  writable_ = false;
}

bool MappedView::Read(int64_t position, uint8_t* buffer, uint32_t count) {
  if (pellum_view_copy(buffer, base_ + position, count, base_, base_ + length_) == 0) return true;
  Unmap();
  return false;
}

MappedView::Store MappedView::Write(int64_t position, const uint8_t* bytes, uint32_t count) {
  return StoreMasked(position, nullptr, bytes, count, nullptr);
}

MappedView::Store MappedView::WriteIfUnchanged(int64_t position, const uint8_t* expected,
                                               const uint8_t* bytes, uint32_t count,
                                               uint8_t* current) {
  return StoreMasked(position, expected, bytes, count, current);
}

MappedView::Store MappedView::StoreMasked(int64_t position, const uint8_t* expected,
                                          const uint8_t* bytes, uint32_t count, uint8_t* current) {
  if (!writable_ || count == 0 || count > kMaxStore || length_ < kMaxStore) {
    return Store::kNotPossible;
  }
  // The 16-byte window lies wholly inside the file: at the position, or
  // ending at the file's end when the position is near it.
  auto offset = static_cast<size_t>(position);
  size_t window = offset <= length_ - kMaxStore ? offset : length_ - kMaxStore;
  size_t shift = offset - window;
  struct {
    uint8_t value[kMaxStore];
    uint8_t mask[kMaxStore];
    uint8_t expected[kMaxStore];
  } block = {};
  std::memcpy(block.value + shift, bytes, count);
  std::memset(block.mask + shift, 0x80, count);
  if (expected != nullptr) std::memcpy(block.expected + shift, expected, count);
  // One instruction: a kill lands before or after it, so the entry is old or
  // new, never torn; the mask stores only the bytes written, so a neighbour
  // entry that another program writes at the same moment loses nothing.
  // Bytes that already hold their new values are not stored at all (most
  // entries of a nightly run come back unchanged, and the page stays clean).
  uint8_t found[kMaxStore];
  switch (pellum_view_store(base_ + window, &block, expected != nullptr ? found : nullptr, base_,
                            base_ + length_)) {
    case 0:
      return Store::kStored;
    case 2:
      std::memcpy(current, found + shift, count);
      return Store::kDiffers;
    default:
      Unmap();
      return Store::kFaulted;
  }
}

#else  // no guarded access on this machine: every transfer by system call

bool MappedView::Map(void*, int64_t, bool) {
  return false;
}
void MappedView::Unmap() {}
bool MappedView::Read(int64_t, uint8_t*, uint32_t) {
  return false;
}
MappedView::Store MappedView::Write(int64_t, const uint8_t*, uint32_t) {
  return Store::kNotPossible;
}
MappedView::Store MappedView::WriteIfUnchanged(int64_t, const uint8_t*, const uint8_t*, uint32_t,
                                               uint8_t*) {
  return Store::kNotPossible;
}

#endif

}  // namespace pellum::windows
