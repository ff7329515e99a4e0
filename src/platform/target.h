// The limits and widths that depend on the machine the program is built for,
// chosen here once: a DOS build has 80-byte paths, 32-bit file positions and
// a few kilobytes of stack; a hosted one does not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellum {

#if defined(PELLUM_TARGET_DOS)
// DOS: a drive, a 64-byte directory and an 8.3 name, with room to spare.
inline constexpr size_t kMaxPath = 80;
// The PSP holds at most 127 bytes of command tail.
inline constexpr size_t kMaxTail = 127;
// INT 21h function 42h positions a file with 32 bits.
using FilePosition = int32_t;
// No program can put another file under the name of one that DOS holds
// open: FileService::StillAtName always answers that it is the same.
inline constexpr bool kOpenFilesCanBeReplaced = false;
// No threads: a pass's reading is never prepared ahead, and its code is left out.
inline constexpr bool kMayPrepareAhead = false;
// The widest number the 386 multiplies in one instruction.
using MachineWord = uint32_t;
#else
// Room for any root a hosted command line gives plus a name.
inline constexpr size_t kMaxPath = 1024;
inline constexpr size_t kMaxTail = 1024;
using FilePosition = int64_t;
using MachineWord = uint64_t;
// A rename or a restore puts a new file under an open file's name.
inline constexpr bool kOpenFilesCanBeReplaced = true;
// Passes may be prepared on the machine's worker threads (WorkService).
inline constexpr bool kMayPrepareAhead = true;
#endif

}  // namespace pellum
