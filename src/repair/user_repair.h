// The per-user correction of one user entry from the header index: the
// personal-mail values recomputed, and the two rules applied to lastRead.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/conference_file.h"
#include "records/user_entry_file.h"
#include "records/user_file.h"
#include "repair/scanner.h"

namespace pellum {

// One user's entry as the pass repaired it, told after its write returned.
struct RepairedEntry {
  uint32_t user = 0;
  int16_t conference = 0;
  // False when (user, conference) lies outside USERS.SPM's layout: nothing
  // was read or written, and before and after are the entry left from before.
  bool accessed = false;
  // The entry as the file held it when it was last read (after another
  // program's write of it, when that came between the read and the store,
  // the bytes it wrote), and as the pass left it.
  const uint8_t* before = nullptr;  // kUserEntryLength bytes each
  const uint8_t* after = nullptr;
  std::string_view userName;  // as the scan used it
};

// Who looks on while a pass runs: the index built, the poll before each
// user, the counter between the rules and the write, and each entry once it
// is written.
class RepairObserver {
 public:
  // The header index is built and the user pass begins: headerFile tells
  // whether conference k has a header file (without one it has no messages).
  virtual void PassBegins(int16_t /*k*/, bool /*headerFile*/, int32_t /*headerCount*/) {}
  virtual void PollForAbort() = 0;
  virtual void ShowUserCounter(uint32_t u) = 0;
  virtual void EntryRepaired(const RepairedEntry& /*entry*/) {}
  virtual void ConferenceRepaired(int16_t /*k*/, uint32_t /*users*/) {}
  // USERS.SPM was replaced under its name during the pass over k (after
  // `users` user steps): every entry that pass stored went into the old
  // file. Told just before the run ends on the fatal path.
  virtual void PassLost(int16_t /*k*/, uint32_t /*users*/) {}

 protected:
  ~RepairObserver() = default;
};

struct UserRepairFiles {
  ConferenceFile& conferences;
  UserFile& users;
  UserEntryFile& entries;
};

// Reads user u's record, scans for the user's personal messages, stores W
// in the current entry and returns R and F.
ScanResult ScanPersonalMessages(UserRepairFiles& files, PersonalMailScanner& scanner, uint32_t u,
                                int16_t k);

// Reads entry (u, k), applies the scan and the two rules, shows u, stores it
// when it changed (repaired again from what another program wrote, when it
// wrote the entry meanwhile), and tells the observer.
void RepairUserEntry(UserRepairFiles& files, PersonalMailScanner& scanner, RepairObserver& observer,
                     uint32_t u, int16_t k);
// The same with user u's scan made beforehand (a prepared pass), with the
// name it used.
void RepairUserEntry(UserRepairFiles& files, const ScanResult& scan, std::string_view userName,
                     RepairObserver& observer, uint32_t u, int16_t k);

}  // namespace pellum
