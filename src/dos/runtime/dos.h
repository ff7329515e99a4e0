// The machine under a DOS build: software interrupts with a register block,
// byte and word access to any segment, and memory blocks from DOS. For the
// runtime, the DOS platform and our other DOS programs; the core sees near
// objects and FarMemory.
//
// Register conventions of the compiled code, kept by every function here:
// DS = ES = SS = the data segment, ESP's high half zero, the direction flag
// clear. FS is ours: the compiler never uses it, so far accesses load it freely.
#pragma once

#include <cstdint>

namespace pellum::dos {

// The 16-bit registers an interrupt takes and returns, in a fixed layout the
// asm below addresses by offset.
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t si = 0;
  uint16_t di = 0;
  uint16_t ds = 0;  // 0: our own data segment
  uint16_t es = 0;  // 0: our own data segment
  uint16_t flags = 0;

  bool Carry() const { return (flags & 1) != 0; }
  bool Zero() const { return (flags & 0x40) != 0; }
  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
};
static_assert(sizeof(Registers) == 18, "the asm in Interrupt() addresses the fields by offset");

inline uint16_t DataSegment() {
  uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

inline uint16_t CodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// INT n with every register from the block and back into it. The block is
// reached through EBP, whose default segment is SS, so it stays addressable
// while DS and ES hold what the call wants; both are our data segment again
// before the asm ends. Not inlined: one copy per vector costs less than the
// register shuffle at every call.
template <uint8_t kVector>
[[gnu::noinline]] inline void Interrupt(Registers& registers) {
  if (registers.ds == 0) registers.ds = DataSegment();
  if (registers.es == 0) registers.es = DataSegment();
  Registers* block = &registers;
  asm volatile(
      "pushl %%ebp\n\t"
      "movl %%esi, %%ebp\n\t"
      "movw 0(%%ebp), %%ax\n\t"
      "movw 2(%%ebp), %%bx\n\t"
      "movw 4(%%ebp), %%cx\n\t"
      "movw 6(%%ebp), %%dx\n\t"
      "movw 8(%%ebp), %%si\n\t"
      "movw 10(%%ebp), %%di\n\t"
      "movw 14(%%ebp), %%es\n\t"
      "movw 12(%%ebp), %%ds\n\t"
      "pushl %%ebp\n\t"
      "int %[vector]\n\t"
      // Code outside ours only ever sets SP: the high half must not come back dirty.
      "movzwl %%sp, %%esp\n\t"
      "popl %%ebp\n\t"
      "pushfw\n\t"
      "popw 16(%%ebp)\n\t"
      "movw %%ax, 0(%%ebp)\n\t"
      "movw %%bx, 2(%%ebp)\n\t"
      "movw %%cx, 4(%%ebp)\n\t"
      "movw %%dx, 6(%%ebp)\n\t"
      "movw %%si, 8(%%ebp)\n\t"
      "movw %%di, 10(%%ebp)\n\t"
      "movw %%ds, 12(%%ebp)\n\t"
      "movw %%es, 14(%%ebp)\n\t"
      "movw %%ss, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "cld\n\t"
      "popl %%ebp"
      : "+S"(block)
      : [vector] "i"(kVector)
      : "eax", "ebx", "ecx", "edx", "edi", "memory", "cc");
}

inline void Int10(Registers& registers) {
  Interrupt<0x10>(registers);
}
inline void Int16(Registers& registers) {
  Interrupt<0x16>(registers);
}
inline void Int21(Registers& registers) {
  Interrupt<0x21>(registers);
}

// --- Far bytes and words, segment:offset (offset below 10000h).

inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "rm"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "rm"(segment), "r"(static_cast<uint32_t>(offset))
               : "memory");
  return value;
}

inline void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %b2, %%fs:(%1)"
               :
               : "rm"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
               : "memory");
}

inline void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%1)"
               :
               : "rm"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
               : "memory");
}

// The BIOS data area.
inline constexpr uint16_t kBiosData = 0x0040;

// --- Memory blocks from DOS (INT 21h functions 48h, 49h). Start-up gives
// back everything above the program's stack, so these have memory to hand out.

struct DosBlock {
  uint16_t segment = 0;  // 0: none
  uint32_t size = 0;     // bytes, whole paragraphs
};

// A block of at least bytes (rounded up to paragraphs), or an empty one.
inline DosBlock DosAllocate(uint32_t bytes) {
  uint32_t paragraphs = (bytes + 15) / 16;
  if (paragraphs > 0xFFFF) return {};
  Registers r;
  r.ax = 0x4800;
  r.bx = static_cast<uint16_t>(paragraphs);
  Int21(r);
  if (r.Carry()) return {};
  return {r.ax, paragraphs * 16};
}

inline bool DosFree(DosBlock block) {
  Registers r;
  r.ax = 0x4900;
  r.es = block.segment;
  Int21(r);
  return !r.Carry();
}

// The largest block DOS could give now, in bytes.
inline uint32_t DosLargestFree() {
  Registers r;
  r.ax = 0x4800;
  r.bx = 0xFFFF;
  Int21(r);
  return r.Carry() ? uint32_t{r.bx} * 16 : 0xFFFFu * 16;
}

// --- Handles: the little the tools and tests need (INT 21h 3Ch, 3Dh, 3Fh, 40h, 3Eh).

inline constexpr uint16_t kStdout = 1;
inline constexpr uint16_t kStderr = 2;

// Creates or truncates a file; the handle, or -1.
inline int32_t DosCreate(const char* path) {
  Registers r;
  r.ax = 0x3C00;
  r.cx = 0;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path));
  Int21(r);
  return r.Carry() ? -1 : int32_t{r.ax};
}

// Opens an existing file (mode: 0 read, 1 write, 2 both, plus sharing bits); the handle, or -1.
inline int32_t DosOpen(const char* path, uint8_t mode) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x3D00 | mode);
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path));
  Int21(r);
  return r.Carry() ? -1 : int32_t{r.ax};
}

// Reads up to count bytes into a near buffer; the count read (0 at the end), or -1.
inline int32_t DosRead(uint16_t handle, void* data, uint16_t count) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = count;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
  Int21(r);
  return r.Carry() ? -1 : int32_t{r.ax};
}

// Writes count bytes from a near buffer; the count written, or -1.
inline int32_t DosWrite(uint16_t handle, const void* data, uint16_t count) {
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
  Int21(r);
  return r.Carry() ? -1 : int32_t{r.ax};
}

// Writes count bytes from segment:offset (a far buffer); the count written, or -1.
inline int32_t DosWriteFar(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.dx = offset;
  r.ds = segment;
  Int21(r);
  return r.Carry() ? -1 : int32_t{r.ax};
}

inline bool DosClose(uint16_t handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  Int21(r);
  return !r.Carry();
}

}  // namespace pellum::dos
