// Memory outside the program's own objects: the text video memory, and
// blocks that on DOS lie beyond the program's data segment. The core reaches
// it only through these calls, never through a pointer, so that a small-model
// DOS program can use it with far accesses.
#pragma once

#if defined(PELLUM_TARGET_DOS)
#include "platform/dos/far_memory.h"
#else

#include <cstdint>
#include <cstring>

namespace pellum {

// On a hosted machine: plain memory at a pointer.
class FarMemory {
 public:
  constexpr FarMemory() = default;
  constexpr FarMemory(uint8_t* base, uint32_t size) : base_(base), size_(size) {}

  bool empty() const { return base_ == nullptr; }
  // Bytes addressable from offset 0.
  uint32_t size() const { return size_; }

  uint8_t Get(uint32_t offset) const { return base_[offset]; }
  void Put(uint32_t offset, uint8_t value) { base_[offset] = value; }
  // A 32-bit number in the machine's own byte order, for the program's own tables.
  uint32_t Get32(uint32_t offset) const {
    uint32_t value;
    std::memcpy(&value, base_ + offset, sizeof value);
    return value;
  }
  void Put32(uint32_t offset, uint32_t value) { std::memcpy(base_ + offset, &value, sizeof value); }
  void Fill(uint32_t offset, uint32_t bytes, uint8_t value) {
    std::memset(base_ + offset, value, bytes);
  }
  // A text cell: the character, then its attribute.
  void PutCell(uint32_t offset, uint8_t character, uint8_t attribute) {
    base_[offset] = character;
    base_[offset + 1] = attribute;
  }
  void FillCells(uint32_t offset, uint32_t cells, uint8_t character, uint8_t attribute) {
    uint8_t* p = base_ + offset;
    for (uint32_t i = 0; i < cells; ++i, p += 2) {
      p[0] = character;
      p[1] = attribute;
    }
  }
  // A cell for each of the characters, all in one attribute.
  void PutCells(uint32_t offset, const char* characters, uint32_t cells, uint8_t attribute) {
    uint8_t* p = base_ + offset;
    for (uint32_t i = 0; i < cells; ++i, p += 2) {
      p[0] = static_cast<uint8_t>(characters[i]);
      p[1] = attribute;
    }
  }
  // Lowest address first, for a move towards the start (a scroll).
  void Move(uint32_t to, uint32_t from, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) base_[to + i] = base_[from + i];
  }
  void Read(uint32_t offset, void* out, uint32_t bytes) const {
    std::memcpy(out, base_ + offset, bytes);
  }
  void Write(uint32_t offset, const void* in, uint32_t bytes) {
    std::memcpy(base_ + offset, in, bytes);
  }
  // Whether the bytes at offset are those at in (near).
  bool Equal(uint32_t offset, const void* in, uint32_t bytes) const {
    return std::memcmp(base_ + offset, in, bytes) == 0;
  }

  // The memory itself, for the hosted machine's own code (presenters, tests).
  uint8_t* base() const { return base_; }

 private:
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
};

}  // namespace pellum

#endif
