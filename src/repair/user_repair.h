// The per-user correction of one conference entry from the header index.
#pragma once

#include <cstdint>

#include "records/conference_file.h"
#include "records/header_index.h"
#include "records/user_entry_file.h"
#include "records/user_file.h"

namespace pellum {

// What one user's scan found.
struct ScanResult {
  int32_t personalRead = 0;  // R
  int32_t firstWaiting = 0;  // F; 0 = none
  int16_t waiting = 0;       // W
};

// Who looks on while a pass runs: the poll before each user, the counter,
// and (for reports) each entry as it is about to be written.
class RepairObserver {
 public:
  virtual void PollForAbort() = 0;
  virtual void ShowUserCounter(uint32_t u) = 0;
  // After the rules, before the write; accessed is false when the entry was out of range.
  virtual void EntryRepaired(uint32_t /*u*/, int16_t /*k*/, const uint8_t* /*before*/,
                             const uint8_t* /*after*/, bool /*accessed*/) {}
  virtual void ConferenceRepaired(int16_t /*k*/, uint32_t /*users*/) {}

 protected:
  ~RepairObserver() = default;
};

// Finds a user's personal messages; the literal scan reads the whole index,
// a faster one may stand in for it with the same results.
class PersonalMailScanner {
 public:
  virtual ScanResult Scan(std::string_view name, std::string_view altName) = 0;

 protected:
  ~PersonalMailScanner() = default;
};

// Reads HDR.TMP from its first record for every user.
class IndexFileScanner final : public PersonalMailScanner {
 public:
  IndexFileScanner(HeaderIndex& index, int32_t headerCount)
      : index_(index), headerCount_(headerCount) {}
  ScanResult Scan(std::string_view name, std::string_view altName) override;

 private:
  HeaderIndex& index_;
  int32_t headerCount_;
};

// One step of the W/R/F scan, shared by every scanner so they cannot drift apart.
// Returns the reason when a value would not fit its width, else nullptr.
const char* CountPersonalMessage(ScanResult& result, bool& found, int32_t messageNumber,
                                 int16_t received);

struct UserRepairFiles {
  ConferenceFile& conferences;
  UserFile& users;
  EntryFile& entries;
};

// Reads user u's record, scans for the user's personal messages, stores W
// in the current entry and returns R and F.
ScanResult ScanPersonalMessages(UserRepairFiles& files, PersonalMailScanner& scanner, uint32_t u,
                                int16_t k);

// Reads entry (u, k), applies the scan and the two rules, shows u, writes it back.
void RepairUserEntry(UserRepairFiles& files, PersonalMailScanner& scanner, RepairObserver& observer,
                     uint32_t u, int16_t k);

}  // namespace pellum
