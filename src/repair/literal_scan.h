// The personal-mail scan as it reads: HDR.TMP from its first index entry to
// its last, for every user.
#pragma once

#include <cstdint>

#include "records/header_index.h"
#include "repair/scanner.h"

namespace pellum {

class IndexFileScanner final : public PersonalMailScanner {
 public:
  IndexFileScanner(HeaderIndex& index, int32_t headerCount)
      : index_(index), headerCount_(headerCount) {}
  void Scan(std::string_view name, std::string_view altName, ScanResult& result) override;

 private:
  HeaderIndex& index_;
  int32_t headerCount_;
};

// The literal scanner for every pass, for callers that need no other.
ScannerFactory& LiteralScanners();

}  // namespace pellum
