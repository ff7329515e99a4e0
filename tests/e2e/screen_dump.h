// Reading a --dump-screen file: 80 x 25 cells of (character, attribute).
#pragma once

#include <cstdint>
#include <string>

namespace pellum::testing {

struct ScreenDump {
  std::string bytes;  // 4000
  bool valid() const { return bytes.size() == 4000; }
  uint8_t Char(int row, int column) const {
    return static_cast<uint8_t>(bytes[static_cast<size_t>(2 * ((row - 1) * 80 + (column - 1)))]);
  }
  uint8_t Attr(int row, int column) const {
    return static_cast<uint8_t>(
        bytes[static_cast<size_t>(2 * ((row - 1) * 80 + (column - 1)) + 1)]);
  }
  // The characters of columns first..last of a row.
  std::string Text(int row, int first, int last) const {
    std::string s;
    for (int c = first; c <= last; ++c) s += static_cast<char>(Char(row, c));
    return s;
  }
};

}  // namespace pellum::testing
