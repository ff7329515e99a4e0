// Memory outside the program's own objects under DOS: text video memory, and
// blocks from DOS beyond the data segment. An offset of up to the block's size
// is turned into segment + offset / 16 : offset % 16 at each access, so blocks
// larger than 64 KB are addressed whole. Hosted builds have the same class over
// a plain pointer.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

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
  void FillCells(uint32_t offset, uint32_t cells, uint8_t character, uint8_t attribute);
  void Move(uint32_t to, uint32_t from, uint32_t bytes);        // lowest address first (to < from)
  void Read(uint32_t offset, void* out, uint32_t bytes) const;  // out is near
  void Write(uint32_t offset, const void* in, uint32_t bytes);  // in is near
  bool Equal(uint32_t offset, const void* in, uint32_t bytes) const;  // in is near

  // Where the block starts, to give it back to DOS.
  uint16_t segment() const { return segment_; }

 private:
  uint16_t SegmentOf(uint32_t offset) const {
    return static_cast<uint16_t>(segment_ + (offset >> 4));
  }
  static uint16_t OffsetOf(uint32_t offset) { return static_cast<uint16_t>(offset & 15); }

  uint16_t segment_ = 0;
  uint32_t size_ = 0;
};

}  // namespace pellum
