// The cut-back after a torn write, for every port's file service (the
// contract is FileService::WriteAt's): a write that may extend the file is
// measured first, and when it fails having made the file longer, the file is
// cut back to the length measured, so that no torn record stands at its end.
// The ports give only the system calls.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pellum {

// Writes through transfer() (all the bytes up to end, or a failure) with the
// rule above. *knownLength: the file is at least this long (last measured,
// raised by the handle's own transfers), -1 when unknown; a write ending
// within it cannot extend the file and is not measured. measure(FilePosition*)
// asks the system for the length, cutTo(FilePosition) cuts the file there.
// Afterwards *knownLength is raised to end, or -1 after a failure.
template <class Measure, class Transfer, class CutTo>
Status WriteCuttingBack(FilePosition* knownLength, FilePosition end, Measure measure,
                        Transfer transfer, CutTo cutTo) {
  FilePosition before = -1;
  const bool measured = end > *knownLength;
  if (measured) {
    if (Status status = measure(&before); status != kOk) return status;
    *knownLength = before;
  }
  const Status failure = transfer();
  if (failure == kOk) {
    if (end > *knownLength) *knownLength = end;
    return kOk;
  }
  FilePosition after = -1;
  if (measured && end > before && measure(&after) == kOk && after > before) cutTo(before);
  *knownLength = -1;
  return failure;
}

}  // namespace pellum
