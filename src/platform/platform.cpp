#include "platform/platform.h"

#include <cstring>

namespace pellum {

Status ReadCompareWrite(FileService& files, FileHandle handle, FilePosition position,
                        const uint8_t* expected, const uint8_t* bytes, uint32_t count,
                        uint8_t* current, bool* stored) {
  *stored = false;
  uint32_t got = 0;
  if (Status status = files.ReadAt(handle, position, current, count, &got); status != kOk) {
    return status;
  }
  for (uint32_t i = got; i < count; ++i) current[i] = 0;
  if (std::memcmp(current, expected, count) != 0) return kOk;
  *stored = true;
  return files.WriteAt(handle, position, bytes, count);
}

constinit Machine detail::installedMachine{};

void InstallMachine(const Machine& machine) {
  detail::installedMachine = machine;
}

}  // namespace pellum
