// Bytes of one open file that a file service holds in memory as the file has
// them (the DOS file services' read-ahead), and the reads they serve: those
// of that handle that lie wholly inside them. Header only, so that the rule
// is the same wherever it is asked.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"
#include "platform/platform.h"

namespace pellum {

struct HeldBytes {
  FileHandle handle = kNoFile;  // none: nothing is held
  FilePosition start = 0;
  uint32_t length = 0;
  FarMemory bytes;  // from offset 0: the byte at start

  bool Serves(FileHandle of, FilePosition position, uint32_t count) const {
    return of == handle && of != kNoFile && position >= start && count <= length &&
           static_cast<uint32_t>(position - start) <= length - count;
  }
  // count bytes at position into buffer when Serves says so; false (nothing
  // copied) otherwise.
  bool Read(FileHandle of, FilePosition position, uint8_t* buffer, uint32_t count) const {
    if (!Serves(of, position, count)) return false;
    bytes.Read(static_cast<uint32_t>(position - start), buffer, count);
    return true;
  }
};

}  // namespace pellum
