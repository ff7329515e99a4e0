#include "repair/user_repair.h"

#include <cstring>

#include "platform/files.h"

namespace pellum {

ScanResult ScanPersonalMessages(UserRepairFiles& files, PersonalMailScanner& scanner, uint32_t u,
                                int16_t /*k*/) {
  files.users.ReadUserRecord(u);
  ScanResult result;
  scanner.Scan(files.users.GetUserName(), files.users.GetAltName(), result);
  files.entries.SetPersonalWaiting(result.waiting);
  return result;
}

namespace {

// The personal-mail values of the scan and the two rules, on the current entry.
void ApplyRules(UserEntryFile& entries, const ScanResult& scan, int32_t highMessage) {
  entries.SetPersonalRead(scan.personalRead);
  if (entries.GetLastRead() < 0 || entries.GetLastRead() > highMessage) entries.SetLastRead(0);
  if (scan.firstWaiting != 0 && entries.GetLastRead() > scan.firstWaiting) {
    entries.SetLastRead(entries.GetPersonalRead());
  }
}

// A node rewriting one entry faster than it can be compared and stored is
// no BBS; after this many tries the run gives up on it.
constexpr int kStoreAttempts = 64;

[[noreturn]] void KeepsChanging(const UserEntryFile& entries, uint32_t u, int16_t k) {
  MessageText message("cannot store user ");
  message.AppendNumber(u).Append("'s entry for conference ").AppendNumber(k).Append(" in ");
  message.Append(Files().DisplayPath(entries.Path()));
  message.Append(": another program rewrites it again and again");
  FatalError(message.view());
}

// From the scan on: the rules, the counter, the store, the observer.
void RepairScannedEntry(UserRepairFiles& files, RepairObserver& observer, uint32_t u, int16_t k,
                        bool accessed, const ScanResult& scan, std::string_view userName) {
  UserEntryFile& entries = files.entries;
  const int32_t highMessage = files.conferences.GetHighMessage();
  ApplyRules(entries, scan, highMessage);

  observer.ShowUserCounter(u);
  UserEntryFile::Stored stored = entries.StoreRepairedEntry(u, k);
  for (int attempt = 1; stored == UserEntryFile::Stored::kChangedMeanwhile; ++attempt) {
    if (attempt == kStoreAttempts) KeepsChanging(entries, u, k);
    entries.SetPersonalWaiting(scan.waiting);
    ApplyRules(entries, scan, highMessage);
    stored = entries.StoreRepairedEntry(u, k);
  }

  RepairedEntry repaired;
  repaired.user = u;
  repaired.conference = k;
  repaired.accessed = accessed;
  // Without an access the entry left from before is both.
  repaired.before = accessed ? entries.EntryAsRead() : entries.UserEntry();
  repaired.after = entries.UserEntry();
  repaired.userName = userName;
  observer.EntryRepaired(repaired);
}

}  // namespace

void RepairUserEntry(UserRepairFiles& files, PersonalMailScanner& scanner, RepairObserver& observer,
                     uint32_t u, int16_t k) {
  const bool accessed = files.entries.ReadConferenceEntry(u, k);
  ScanResult scan = ScanPersonalMessages(files, scanner, u, k);
  RepairScannedEntry(files, observer, u, k, accessed, scan, files.users.GetUserName());
}

void RepairUserEntry(UserRepairFiles& files, const ScanResult& scan, std::string_view userName,
                     RepairObserver& observer, uint32_t u, int16_t k) {
  const bool accessed = files.entries.ReadConferenceEntry(u, k);
  files.users.RequireNames(u);
  files.entries.SetPersonalWaiting(scan.waiting);
  RepairScannedEntry(files, observer, u, k, accessed, scan, userName);
}

}  // namespace pellum
