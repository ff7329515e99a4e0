// Memory outside the program's own objects under DOS: text video memory, and
// blocks from DOS beyond the data segment. An offset of up to the block's size
// is turned into segment + offset / 16 : offset % 16 at each access, so blocks
// larger than 64 KB are addressed whole. Hosted builds have the same class over
// a plain pointer.
#pragma once

#include <cstdint>

#include "dos/runtime/dos.h"

namespace pellum {

// Memory outside the program's own objects: text video memory, and blocks
// beyond the data segment. Reached only through these calls.
class FarMemory {
 public:
  constexpr FarMemory() = default;  // empty
  FarMemory(uint16_t segment, uint32_t size) : segment_(segment), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint32_t size() const { return size_; }  // bytes addressable from offset 0

  // Offsets below size(); nothing is checked on these paths, which carry every cell.
  uint8_t Get(uint32_t offset) const { return dos::PeekByte(SegmentOf(offset), OffsetOf(offset)); }
  void Put(uint32_t offset, uint8_t value) {
    dos::PokeByte(SegmentOf(offset), OffsetOf(offset), value);
  }
  void PutCell(uint32_t offset, uint8_t character, uint8_t attribute) {  // 2 bytes
    dos::PokeWord(SegmentOf(offset), OffsetOf(offset),
                  static_cast<uint16_t>(character | (attribute << 8)));
  }
  // A 32-bit number in the machine's own byte order: one far load or store.
  uint32_t Get32(uint32_t offset) const {
    uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
                 : "=r"(value)
                 : "rm"(SegmentOf(offset)), "r"(uint32_t{OffsetOf(offset)})
                 : "memory");
    return value;
  }
  void Put32(uint32_t offset, uint32_t value) {
    asm volatile("movw %w0, %%fs\n\tmovl %2, %%fs:(%1)"
                 :
                 : "rm"(SegmentOf(offset)), "r"(uint32_t{OffsetOf(offset)}), "r"(value)
                 : "memory");
  }
  void Fill(uint32_t offset, uint32_t bytes, uint8_t value);
  void FillCells(uint32_t offset, uint32_t cells, uint8_t character, uint8_t attribute);
  // A cell for each of the near characters, all in one attribute; within one
  // 64 KB piece (a row of text memory is).
  void PutCells(uint32_t offset, const char* characters, uint32_t cells, uint8_t attribute) {
    uint16_t segment = SegmentOf(offset);
    uint32_t to = OffsetOf(offset);
    asm volatile(
        "movw %w3, %%es\n\t"
        "jecxz 2f\n"
        "1:\n\t"
        "lodsb %%ds:(%%esi), %%al\n\t"
        "stosw %%ax, %%es:(%%edi)\n\t"
        "loopl 1b\n"
        "2:\n\t"
        "movw %%ds, %w3\n\t"
        "movw %w3, %%es"
        : "+S"(characters), "+D"(to), "+c"(cells), "+r"(segment)
        : "a"(uint32_t{attribute} << 8)
        : "memory");
  }
  void Move(uint32_t to, uint32_t from, uint32_t bytes);  // lowest address first (to < from)
  // out is near. Most reads are a few bytes of the name table: one copy, inline.
  void Read(uint32_t offset, void* out, uint32_t bytes) const {
    if (bytes <= kPiece) {
      CopyToNear(static_cast<uint8_t*>(out), SegmentOf(offset), OffsetOf(offset), bytes);
    } else {
      ReadPieces(offset, out, bytes);
    }
  }
  void Write(uint32_t offset, const void* in, uint32_t bytes) {  // in is near
    if (bytes <= kPiece) {
      CopyFromNear(SegmentOf(offset), OffsetOf(offset), static_cast<const uint8_t*>(in), bytes);
    } else {
      WritePieces(offset, in, bytes);
    }
  }
  // in is near. A name's few bytes: one string compare, inline.
  bool Equal(uint32_t offset, const void* in, uint32_t bytes) const {
    if (bytes <= kPiece) return CompareWithNear(SegmentOf(offset), OffsetOf(offset), in, bytes);
    return EqualPieces(offset, in, bytes);
  }

  // Where the block starts, to give it back to DOS.
  uint16_t segment() const { return segment_; }

 private:
  uint16_t SegmentOf(uint32_t offset) const {
    return static_cast<uint16_t>(segment_ + (offset >> 4));
  }
  static uint16_t OffsetOf(uint32_t offset) { return static_cast<uint16_t>(offset & 15); }

  // Bytes one string instruction may copy: from an offset below 16, the
  // piece ends below FFFFh.
  static constexpr uint32_t kPiece = 0xFFF0;
  // FS:ESI far source, ES:EDI near destination; four bytes a step, then the rest.
  static void CopyToNear(uint8_t* to, uint16_t fromSegment, uint32_t fromOffset, uint32_t bytes) {
    uint32_t words = bytes / 4;
    asm volatile(
        "movw %w3, %%fs\n\t"
        "rep movsl %%fs:(%%esi), %%es:(%%edi)\n\t"
        "movl %4, %%ecx\n\t"
        "rep movsb %%fs:(%%esi), %%es:(%%edi)"
        : "+D"(to), "+S"(fromOffset), "+c"(words)
        : "rm"(fromSegment), "rm"(bytes % 4)
        : "memory");
  }
  // DS:ESI near source, ES = toSegment for the copy, then DS again.
  static void CopyFromNear(uint16_t toSegment, uint32_t toOffset, const uint8_t* from,
                           uint32_t bytes) {
    uint32_t words = bytes / 4;
    asm volatile(
        "movw %w3, %%es\n\t"
        "rep movsl\n\t"
        "movl %4, %%ecx\n\t"
        "rep movsb\n\t"
        "movw %%ds, %w3\n\t"
        "movw %w3, %%es"
        : "+D"(toOffset), "+S"(from), "+c"(words), "+r"(toSegment)
        : "rm"(bytes % 4)
        : "memory");
  }
  // FS:ESI far, ES:EDI near, a byte a step: equal when the count runs out
  // with the last pair equal (no pair at all is equal too).
  static bool CompareWithNear(uint16_t segment, uint32_t offset, const void* near, uint32_t bytes) {
    bool equal;
    asm volatile(
        "movw %w4, %%fs\n\t"
        "cmpl %%ecx, %%ecx\n\t"  // ZF set: no pair differs yet
        "repe cmpsb %%es:(%%edi), %%fs:(%%esi)"
        : "+S"(offset), "+D"(near), "+c"(bytes), "=@ccz"(equal)
        : "rm"(segment)
        : "memory");
    return equal;
  }
  bool EqualPieces(uint32_t offset, const void* in, uint32_t bytes) const;
  void ReadPieces(uint32_t offset, void* out, uint32_t bytes) const;
  void WritePieces(uint32_t offset, const void* in, uint32_t bytes);

  uint16_t segment_ = 0;
  uint32_t size_ = 0;
};

}  // namespace pellum
