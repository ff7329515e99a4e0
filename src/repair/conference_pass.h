// The pass over one conference: index its headers into HDR.TMP, then correct
// every user's entry for it.
#pragma once

#include <cstdint>

#include "records/conference_file.h"
#include "records/header_file.h"
#include "records/header_index.h"
#include "records/user_entry_file.h"
#include "records/user_file.h"
#include "repair/user_repair.h"

namespace pellum {

// The Parts' one instance each, for the whole run.
struct BbsFiles {
  explicit BbsFiles(std::string_view bbsRoot)
      : conferences(bbsRoot), headers(bbsRoot), users(bbsRoot), entries(bbsRoot) {}
  ConferenceFile conferences;
  HeaderFile headers;
  HeaderIndex index;
  UserFile users;
  EntryFile entries;
};

// Builds the scanner for one pass. The default reads HDR.TMP for every user;
// a faster one can be installed that is fed while the index is built.
class ScannerFactory {
 public:
  // Called before the index is built; the sink (may be null) is fed every entry.
  virtual IndexSink* BeginIndex(int32_t headerCount) = 0;
  // Called once the index is complete.
  virtual PersonalMailScanner& Scanner(HeaderIndex& index, int32_t headerCount) = 0;

 protected:
  ~ScannerFactory() = default;
};

// Runs the pass over conference k for users 1 to userBound and returns with
// HDR.TMP and the header file closed. Does not return when the run is stopped.
void RepairConference(BbsFiles& files, RepairObserver& observer, ScannerFactory& scanners,
                      int16_t k, uint32_t userBound);

// The literal scanner of every pass, for callers that need no other.
ScannerFactory& LiteralScanners();

}  // namespace pellum
