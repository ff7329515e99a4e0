// Finding a user's personal messages in the header index: the literal scan
// reads the whole index for every user; the name table stands in for it with
// the same results. Both count through one step, so they cannot drift apart.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/header_index.h"

namespace pellum {

// What one user's scan found.
struct ScanResult {
  int32_t personalRead = 0;  // R
  int32_t firstWaiting = 0;  // F; 0 = none
  int16_t waiting = 0;       // W
};

// One step of the W/R/F scan: the next index entry of the user's, in index
// order. Returns the reason when a value would not fit its width, else nullptr.
const char* CountPersonalMessage(ScanResult& result, bool& found, int32_t messageNumber,
                                 int16_t received);

class PersonalMailScanner {
 public:
  // Fills result, which starts as a fresh ScanResult. Through the caller's
  // memory rather than returned: a result returned in registers is put
  // together from stores just made narrower, and the loads wait for them.
  virtual void Scan(std::string_view name, std::string_view altName, ScanResult& result) = 0;

 protected:
  ~PersonalMailScanner() = default;
};

// Builds the scanner for one pass. The literal one reads HDR.TMP for every
// user; a faster one can be installed that is fed while the index is built.
class ScannerFactory {
 public:
  // Called before the index is built; the sink (may be null) is fed every entry.
  virtual IndexSink* BeginIndex(int32_t headerCount) = 0;
  // Called once the index is complete.
  virtual PersonalMailScanner& Scanner(HeaderIndex& index, int32_t headerCount) = 0;

 protected:
  ~ScannerFactory() = default;
};

}  // namespace pellum
