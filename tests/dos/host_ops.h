// The host's answers to the runtime's cases (runtime_cases.h): its own
// operators and C library, and FarMemory's contract over a plain buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime_cases.h"

namespace pellum::dostest {

// Signed division truncates toward zero and the remainder takes the sign of a: -7 by 2 gives -3
// and -1. The cases must keep b from being 0 and must not divide the smallest int64_t by -1, since
// C++ defines neither.
struct HostDivision {
  static int64_t Div(int64_t a, int64_t b) { return a / b; }
  static int64_t Mod(int64_t a, int64_t b) { return a % b; }
  static uint64_t UDiv(uint64_t a, uint64_t b) { return a / b; }
  static uint64_t UMod(uint64_t a, uint64_t b) { return a % b; }
  static int64_t DivMod(int64_t a, int64_t b, int64_t* r) {
    *r = a % b;
    return a / b;
  }
  static uint64_t UDivMod(uint64_t a, uint64_t b, uint64_t* r) {
    *r = a % b;
    return a / b;
  }
};

struct HostMemory {
  // The two ranges must not overlap here; memmove below allows it.
  static void* Copy(void* to, const void* from, size_t n) { return std::memcpy(to, from, n); }
  static void* Move(void* to, const void* from, size_t n) { return std::memmove(to, from, n); }
  static void* Set(void* to, int value, size_t n) { return std::memset(to, value, n); }
  static int Compare(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n); }
  static const void* Find(const void* p, int value, size_t n) { return std::memchr(p, value, n); }
  static size_t Length(const char* text) { return std::strlen(text); }
};

// What FarMemory promises, over a vector.
class PlainFarMemory {
 public:
  explicit PlainFarMemory(uint32_t size) : bytes_(size) {}
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  // at() throws std::out_of_range past the end. The other accessors go through Get and Put, so
  // each byte they touch is checked too.
  uint8_t Get(uint32_t offset) const { return bytes_.at(offset); }
  void Put(uint32_t offset, uint8_t value) { bytes_.at(offset) = value; }
  void PutCell(uint32_t offset, uint8_t character, uint8_t attribute) {
    Put(offset, character);
    Put(offset + 1, attribute);
  }
  // offset counts bytes but cells counts pairs: offset 160 with 80 cells fills bytes 160 to 319,
  // the second row of an 80-column screen.
  void FillCells(uint32_t offset, uint32_t cells, uint8_t character, uint8_t attribute) {
    for (uint32_t i = 0; i < cells; ++i) PutCell(offset + 2 * i, character, attribute);
  }
  // Copies upward one byte at a time, so overlapping ranges come out right when to lies below
  // from: each byte is read before it is overwritten.
  void Move(uint32_t to, uint32_t from, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) Put(to + i, Get(from + i));
  }
  void Read(uint32_t offset, void* out, uint32_t bytes) const {
    for (uint32_t i = 0; i < bytes; ++i) static_cast<uint8_t*>(out)[i] = Get(offset + i);
  }
  void Write(uint32_t offset, const void* in, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) Put(offset + i, static_cast<const uint8_t*>(in)[i]);
  }
  void Fill(uint32_t offset, uint32_t bytes, uint8_t value) {
    for (uint32_t i = 0; i < bytes; ++i) Put(offset + i, value);
  }
  // The machines of both builds keep their numbers least significant byte first.
  uint32_t Get32(uint32_t offset) const {
    uint32_t value = 0;
    // Widened before the shift, as a uint8_t would become a signed int and 24 places could reach
    // its sign bit. The bytes 78 56 34 12 give 0x12345678.
    for (uint32_t i = 0; i < 4; ++i) value |= uint32_t{Get(offset + i)} << (8 * i);
    return value;
  }
  void Put32(uint32_t offset, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) Put(offset + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  // Stops at the first difference; a length of 0 is equal and reads neither side.
  bool Equal(uint32_t offset, const void* in, uint32_t bytes) const {
    for (uint32_t i = 0; i < bytes; ++i) {
      if (Get(offset + i) != static_cast<const uint8_t*>(in)[i]) return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace pellum::dostest
