/*
 * Repairs one user's entry for one conference in the shared UserEntryFile buffer. RepairUserEntry
 * loads the entry before ScanPersonalMessages stores the waiting value in it, corrects the
 * remaining fields, writes the entry, and then hands the observer its state before and after.
 */
#include "repair/user_repair.h"

#include <cstring>

namespace pellum {

ScanResult ScanPersonalMessages(UserRepairFiles& files, PersonalMailScanner& scanner, uint32_t u,
                                int16_t /*k*/) {
  files.users.ReadUserRecord(u);
  ScanResult result;
  scanner.Scan(files.users.GetUserName(), files.users.GetAltName(), result);
  files.entries.SetPersonalWaiting(result.waiting);
  return result;
}

void RepairUserEntry(UserRepairFiles& files, PersonalMailScanner& scanner, RepairObserver& observer,
                     uint32_t u, int16_t k) {
  UserEntryFile& entries = files.entries;
  const bool accessed = entries.ReadConferenceEntry(u, k);
  uint8_t before[UserEntryFile::kUserEntryLength];
  // The setters below change the current entry, so its old bytes are copied out first; the pointer
  // to this local copy is good only during EntryRepaired.
  std::memcpy(before, entries.UserEntry(), UserEntryFile::kUserEntryLength);

  ScanResult scan = ScanPersonalMessages(files, scanner, u, k);
  entries.SetPersonalRead(scan.personalRead);

  int32_t highMessage = files.conferences.GetHighMessage();
  if (entries.GetLastRead() < 0 || entries.GetLastRead() > highMessage) entries.SetLastRead(0);
  // With lastRead 120, firstWaiting 100 and a freshly stored personalRead of 90, lastRead drops to
  // 90.
  if (scan.firstWaiting != 0 && entries.GetLastRead() > scan.firstWaiting) {
    entries.SetLastRead(entries.GetPersonalRead());
  }

  observer.ShowUserCounter(u);
  entries.WriteConferenceEntry(u, k);

  RepairedEntry repaired;
  repaired.user = u;
  repaired.conference = k;
  repaired.accessed = accessed;
  repaired.before = before;
  repaired.after = entries.UserEntry();
  repaired.userName = files.users.GetUserName();
  observer.EntryRepaired(repaired);
}

}  // namespace pellum
