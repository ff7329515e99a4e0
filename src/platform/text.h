// Fixed-size text, for the names and messages the core builds without a heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/target.h"
#include "platform/text_scan.h"

namespace pellum {

namespace detail {
// The body of every FixedText's appends, out of line: the messages and
// screen texts are built from many of them, and a copy of the loop at each
// would cost a small machine's code segment kilobytes.
void AppendText(char* data, size_t* length, size_t capacity, bool* overflowed,
                std::string_view text);
// The decimal digits of magnitude, ending at end; their start.
char* PutDecimal(uint32_t magnitude, char* end);
#if !defined(PELLUM_TARGET_DOS)
char* PutDecimal(uint64_t magnitude, char* end);
#endif
}  // namespace detail

template <size_t Capacity>
class FixedText {
 public:
  // Constant-initialised, so that a text in static storage needs no code at start-up.
  constexpr FixedText() = default;
  constexpr explicit FixedText(std::string_view text) { Append(text); }

  constexpr FixedText& Append(std::string_view text) {
    if (std::is_constant_evaluated()) {
      for (char c : text) Append(c);
    } else {
      detail::AppendText(data_, &length_, Capacity, &overflowed_, text);
    }
    return *this;
  }
  constexpr FixedText& Append(char c) {
    if (length_ < Capacity) {
      data_[length_++] = c;
      data_[length_] = '\0';
    } else {
      overflowed_ = true;
    }
    return *this;
  }
  // In the value's own width: a 32-bit number never needs 64-bit division.
  template <typename Integer>
  FixedText& AppendNumber(Integer value) {
    static_assert(std::is_integral_v<Integer>);
    using Magnitude = std::conditional_t<(sizeof(Integer) > 4), uint64_t, uint32_t>;
    bool negative = false;
    if constexpr (std::is_signed_v<Integer>) negative = value < 0;
    // In unsigned arithmetic, so that the smallest value needs no special case.
    Magnitude magnitude = static_cast<Magnitude>(value);
    if (negative) magnitude = static_cast<Magnitude>(0 - magnitude);
    char digits[24];
    char* end = digits + sizeof digits;
    char* start = detail::PutDecimal(magnitude, end);
    if (negative) *--start = '-';
    return Append(std::string_view(start, static_cast<size_t>(end - start)));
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
  char data_[Capacity + 1] = {};
  size_t length_ = 0;
  bool overflowed_ = false;
};

// Parts of a view that never throw (substr would, on a position past the end).
inline constexpr std::string_view Prefix(std::string_view text, size_t length) {
  return {text.data(), length < text.size() ? length : text.size()};
}
inline constexpr std::string_view From(std::string_view text, size_t position) {
  return position < text.size() ? std::string_view(text.data() + position, text.size() - position)
                                : std::string_view();
}

// The first c in text at or after from, or npos: a loop of its own, as the
// library's find may call memchr, which a freestanding build does not have.
inline constexpr size_t FindChar(std::string_view text, char c, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == c) return i;
  }
  return std::string_view::npos;
}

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
inline void PutUint32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}
inline void PutInt16(uint8_t* p, int16_t value) {
  auto v = static_cast<uint16_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// length ÷ divisor to the nearest whole number, an exact half to the even neighbour.
// In the file positions' own width (32 bits on DOS).
inline FilePosition DivideRoundHalfEven(FilePosition length, FilePosition divisor) {
  FilePosition q = length / divisor;
  FilePosition r = length % divisor;
  if (2 * r > divisor || (2 * r == divisor && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace pellum
