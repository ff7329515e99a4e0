// What the fuzz targets share: a failed check aborts (libFuzzer keeps the
// input), and the input is read as a stream of choices that gives zeros
// once it runs out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pellum::fuzz {

// The line of the failed check goes to standard error first.
inline void Check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  // The next n bytes, or as many as are left.
  std::string Bytes(size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  // Bytes up to the next `end` (taken, not kept) or the end of the input.
  std::string Until(char end) {
    std::string out;
    while (at_ < size_) {
      char c = static_cast<char>(data_[at_++]);
      if (c == end) break;
      out += c;
    }
    return out;
  }
  bool Empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace pellum::fuzz
