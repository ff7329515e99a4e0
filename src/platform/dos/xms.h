// Extended memory through an XMS driver (INT 2Fh AX=4300h, 4310h, then far
// calls to the driver's entry point): blocks allocated, copied to and from
// near memory, and freed. The handles are kept so that every ending gives
// them back: XMS blocks outlive the program that took them.
#pragma once

#include <cstdint>

namespace pellum::dos {

class Xms {
 public:
  constexpr Xms() = default;

  // A block of at least bytes; 0 when there is no driver or it refuses.
  uint16_t Allocate(uint32_t bytes);
  void Free(uint16_t handle);
  // Any length; an odd last byte is copied through a word of the block's
  // padding byte (Allocate keeps one after the bytes asked for).
  // False when the driver refused.
  bool ToExtended(uint16_t handle, uint32_t offset, const void* from, uint32_t bytes);
  bool FromExtended(uint16_t handle, uint32_t offset, void* to, uint32_t bytes);
  // The largest block the driver could give now, in KB; 0 without a driver.
  uint32_t LargestFreeKb();
  // Frees every block still held.
  void FreeAll();

 private:
  bool Found();
  // Function ah of the driver with DX and DS:SI; AX back (1 = done).
  uint16_t Call(uint16_t ax, uint16_t* dx, const void* si);
  // Function 0Bh, even bytes; handle 0 with a near pointer for our memory.
  bool Move(uint16_t toHandle, uint32_t toOffset, uint16_t fromHandle, uint32_t fromOffset,
            uint32_t bytes);
  uint32_t NearPointer(const void* p) const;

  static constexpr int kMaxHandles = 4;
  uint16_t handles_[kMaxHandles] = {};
  uint16_t entry_[2] = {};  // offset, segment
  bool looked_ = false;
};

}  // namespace pellum::dos
