/*
 * Keeps blocks of extended memory through the XMS driver and copies bytes between them and near
 * memory. Each request goes through Call(), which needs the entry point that Found() stores, so a
 * handle must come from Allocate() before it is used. The driver moves even lengths only, so an
 * odd last byte travels through a two-byte buffer.
 */
#include "platform/dos/xms.h"

#include "dos/runtime/dos.h"

namespace pellum::dos {
namespace {

void Put16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* p, uint32_t value) {
  Put16(p, static_cast<uint16_t>(value));
  Put16(p + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace

bool Xms::Found() {
  // The search runs once; a failed one is remembered too, as entry_[1] staying 0.
  if (!looked_) {
    looked_ = true;
    Registers r;
    r.ax = 0x4300;
    Interrupt<0x2F>(r);
    if (r.al() == 0x80) {
      r = Registers();
      r.ax = 0x4310;
      Interrupt<0x2F>(r);
      entry_[0] = r.bx;
      entry_[1] = r.es;
    }
  }
  return entry_[1] != 0;
}

// ax carries the function number in its high byte and comes back as the result; dx goes both ways.
// Found() must have succeeded, or the far call goes through an empty entry_.
uint16_t Xms::Call(uint16_t ax, uint16_t* dx, const void* si) {
  uint32_t a = ax;
  uint32_t d = *dx;
  auto s = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(si));
  // The driver keeps DS, ES and SS; of the rest only SP and BP are sure.
  asm volatile(
      "pushl %%ebp\n\t"
      "lcallw *%[entry]\n\t"
      "movzwl %%sp, %%esp\n\t"
      "popl %%ebp\n\t"
      "cld"
      : "+a"(a), "+d"(d), "+S"(s)
      : [entry] "m"(entry_)
      : "ebx", "ecx", "edi", "memory", "cc");
  *dx = static_cast<uint16_t>(d);
  return static_cast<uint16_t>(a);
}

// With handle 0 the driver reads the offset field as segment:offset, segment in the high half.
uint32_t Xms::NearPointer(const void* p) const {
  return uint32_t{DataSegment()} << 16 | static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

uint16_t Xms::Allocate(uint32_t bytes) {
  int free = 0;
  while (free < kMaxHandles && handles_[free] != 0) ++free;
  if (free == kMaxHandles || !Found()) return 0;
  // Whole KB, with the padding byte after the last one asked for.
  const uint32_t kb = (bytes + 1 + 1023) / 1024;
  // 1023 bytes take 1 KB, 1024 take 2; the size must fit DX.
  if (kb > 0xFFFF) return 0;
  auto dx = static_cast<uint16_t>(kb);
  if (Call(0x0900, &dx, nullptr) != 1 || dx == 0) return 0;
  handles_[free] = dx;
  return dx;
}

uint32_t Xms::LargestFreeKb() {
  if (!Found()) return 0;
  uint16_t dx = 0;
  return Call(0x0800, &dx, nullptr);
}

void Xms::Free(uint16_t handle) {
  if (handle == 0) return;
  for (uint16_t& held : handles_) {
    if (held == handle) held = 0;
  }
  uint16_t dx = handle;
  Call(0x0A00, &dx, nullptr);
}

void Xms::FreeAll() {
  // held is a copy, so Free() may clear the slot meanwhile; empty slots return at once.
  for (uint16_t held : handles_) Free(held);
}

bool Xms::Move(uint16_t toHandle, uint32_t toOffset, uint16_t fromHandle, uint32_t fromOffset,
               uint32_t bytes) {
  uint8_t move[16];
  Put32(move, bytes);
  Put16(move + 4, fromHandle);
  Put32(move + 6, fromOffset);
  Put16(move + 10, toHandle);
  Put32(move + 12, toOffset);
  uint16_t dx = 0;
  return Call(0x0B00, &dx, move) == 1;
}

bool Xms::ToExtended(uint16_t handle, uint32_t offset, const void* from, uint32_t bytes) {
  const uint32_t even = bytes & ~1u;
  if (even != 0 && !Move(handle, offset, 0, NearPointer(from), even)) return false;
  if (even == bytes) return true;
  // The last byte, and the one after it as it is.
  uint8_t word[2];
  // Read first, so that writing the pair back leaves the neighbouring byte unchanged: for 5 bytes,
  // offsets 4 and 5 are read and only 4 changes.
  if (!Move(0, NearPointer(word), handle, offset + even, 2)) return false;
  word[0] = static_cast<const uint8_t*>(from)[even];
  return Move(handle, offset + even, 0, NearPointer(word), 2);
}

bool Xms::FromExtended(uint16_t handle, uint32_t offset, void* to, uint32_t bytes) {
  const uint32_t even = bytes & ~1u;
  if (even != 0 && !Move(0, NearPointer(to), handle, offset, even)) return false;
  if (even == bytes) return true;
  uint8_t word[2];
  // Through word, as a direct move would write one byte past the end of to.
  if (!Move(0, NearPointer(word), handle, offset + even, 2)) return false;
  static_cast<uint8_t*>(to)[even] = word[0];
  return true;
}

}  // namespace pellum::dos
