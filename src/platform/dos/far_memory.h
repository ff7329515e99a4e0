// FarMemory on DOS: memory at a segment outside the program's data segment
// (text video memory, blocks from INT 21h function 48h), reached with far
// accesses through FS. Every access normalises its segment so that an offset
// within the block never runs past FFFFh.
#pragma once

#include <cstdint>

namespace pellum {

class FarMemory {
 public:
  constexpr FarMemory() = default;
  constexpr FarMemory(uint16_t segment, uint32_t size) : segment_(segment), size_(size) {}

  bool empty() const { return segment_ == 0; }
  uint32_t size() const { return size_; }
  uint16_t segment() const { return segment_; }

  uint8_t Get(uint32_t offset) const {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
                 : "=q"(value)
                 : "r"(SegmentOf(offset)), "r"(offset & 15u)
                 : "memory");
    return value;
  }
  void Put(uint32_t offset, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %b2, %%fs:(%k1)"
                 :
                 : "r"(SegmentOf(offset)), "r"(offset & 15u), "q"(value)
                 : "memory");
  }
  void PutCell(uint32_t offset, uint8_t character, uint8_t attribute) {
    const uint16_t cell = static_cast<uint16_t>(character | attribute << 8);
    asm volatile("movw %w0, %%fs\n\tmovw %w2, %%fs:(%k1)"
                 :
                 : "r"(SegmentOf(offset)), "r"(offset & 15u), "r"(cell)
                 : "memory");
  }
  void FillCells(uint32_t offset, uint32_t cells, uint8_t character, uint8_t attribute) {
    for (uint32_t i = 0; i < cells; ++i) PutCell(offset + 2 * i, character, attribute);
  }
  void Move(uint32_t to, uint32_t from, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) Put(to + i, Get(from + i));
  }
  void Read(uint32_t offset, void* out, uint32_t bytes) const {
    auto* p = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < bytes; ++i) p[i] = Get(offset + i);
  }
  void Write(uint32_t offset, const void* in, uint32_t bytes) {
    const auto* p = static_cast<const uint8_t*>(in);
    for (uint32_t i = 0; i < bytes; ++i) Put(offset + i, p[i]);
  }
  bool Equal(uint32_t offset, const void* in, uint32_t bytes) const {
    const auto* p = static_cast<const uint8_t*>(in);
    for (uint32_t i = 0; i < bytes; ++i) {
      if (Get(offset + i) != p[i]) return false;
    }
    return true;
  }

 private:
  uint16_t SegmentOf(uint32_t offset) const {
    return static_cast<uint16_t>(segment_ + (offset >> 4));
  }

  uint16_t segment_ = 0;
  uint32_t size_ = 0;
};

}  // namespace pellum
