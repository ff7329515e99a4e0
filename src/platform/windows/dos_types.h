// The DOS file-service vocabulary of the Win32 building blocks. They stand on
// their own, apart from the core's platform interface: when the Windows
// platform is put together these map one to one onto its types.
#pragma once

#include <cstdint>

namespace pellum::windows {

// A Win32 error code (GetLastError); 0 is success.
using Status = uint32_t;
inline constexpr Status kOk = 0;

using FileHandle = int16_t;
inline constexpr FileHandle kNoFile = -1;

enum class Access : uint8_t { kReadWrite, kWriteOnly, kReadOnly };

// DOS sharing modes, spelled out as Win32 share flags at each open.
enum class Sharing : uint8_t { kDenyNone, kCompatibility };

enum class Disposition : uint8_t {
  kOpenExisting,     // fail when missing
  kCreateIfMissing,  // a file missing from an existing directory is created empty
  kCreateNew,        // fail when anything at all has the name
};

// Attribute bits of the DOS directory search; Win32 keeps the same bits.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

}  // namespace pellum::windows
