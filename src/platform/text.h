// Fixed-size text, for the names and messages the core builds without a heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pellum {

template <size_t Capacity>
class FixedText {
 public:
  FixedText() { data_[0] = '\0'; }
  explicit FixedText(std::string_view text) : FixedText() { Append(text); }

  FixedText& Append(std::string_view text) {
    for (char c : text) Append(c);
    return *this;
  }
  FixedText& Append(char c) {
    if (length_ < Capacity) {
      data_[length_++] = c;
      data_[length_] = '\0';
    } else {
      overflowed_ = true;
    }
    return *this;
  }
  FixedText& AppendNumber(int64_t value) {
    char digits[24];
    size_t n = 0;
    // Work in the negative range so that the smallest value needs no special case.
    int64_t v = value < 0 ? value : -value;
    do {
      digits[n++] = static_cast<char>('0' - v % 10);
      v /= 10;
    } while (v != 0);
    if (value < 0) Append('-');
    while (n > 0) Append(digits[--n]);
    return *this;
  }
  void Clear() {
    length_ = 0;
    data_[0] = '\0';
    overflowed_ = false;
  }

  // False once something did not fit; the text then holds what did.
  bool Fits() const { return !overflowed_; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* c_str() const { return data_; }
  std::string_view view() const { return {data_, length_}; }
  char operator[](size_t i) const { return data_[i]; }
  char& back() { return data_[length_ - 1]; }

 private:
  char data_[Capacity + 1];
  size_t length_ = 0;
  bool overflowed_ = false;
};

// Room for any path the core forms: a root from the command line plus a name.
inline constexpr size_t kMaxPath = 1024;
using PathText = FixedText<kMaxPath>;
using MessageText = FixedText<kMaxPath + 256>;

// Little-endian fields at explicit offsets of a record buffer.
inline int32_t GetInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}
inline int16_t GetInt16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}
inline void PutInt32(uint8_t* p, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutInt16(uint8_t* p, int16_t value) {
  auto v = static_cast<uint16_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The length of field[0..length) without its trailing spaces, or (withNuls)
// without any mix of trailing spaces and NULs. The fields are mostly padding
// after names of every length: a field of 16 to 64 bytes is looked at whole,
// sixteen bytes at a time, with no branch that depends on where the name ends;
// others eight bytes at a time.
inline size_t TrimmedLength(const char* field, size_t length, bool withNuls) {
#if defined(__SSE2__)
  if (length >= 16 && length <= 64) {
    const __m128i spaces = _mm_set1_epi8(' ');
    // NUL and space differ only in bit 5: or-ing it in makes both a space.
    const __m128i fold = withNuls ? spaces : _mm_setzero_si128();
    // Bit i set: byte at + i is kept.
    auto kept = [&](size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + at));
      const int padding = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, fold), spaces));
      return static_cast<uint64_t>(~padding & 0xFFFF) << at;
    };
    uint64_t mask = 0;
    size_t at = 0;
    for (; at + 16 <= length; at += 16) mask |= kept(at);
    if (at < length) mask |= kept(length - 16);  // the last bytes, overlapping the ones before
    return mask == 0 ? 0 : 64 - static_cast<size_t>(__builtin_clzll(mask));
  }
#endif
  constexpr uint64_t kSpaces = 0x2020202020202020u;
  // NUL and space differ only in bit 5: or-ing it in makes both a space.
  const uint64_t fold = withNuls ? kSpaces : 0;
  while (length >= 8) {
    uint64_t word;
    std::memcpy(&word, field + length - 8, 8);
    if ((word | fold) != kSpaces) break;
    length -= 8;
  }
  while (length > 0 && (field[length - 1] == ' ' || (withNuls && field[length - 1] == '\0'))) {
    --length;
  }
  return length;
}

// length ÷ divisor to the nearest whole number, an exact half to the even neighbour.
inline int64_t DivideRoundHalfEven(int64_t length, int64_t divisor) {
  int64_t q = length / divisor;
  int64_t r = length % divisor;
  if (2 * r > divisor || (2 * r == divisor && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace pellum
