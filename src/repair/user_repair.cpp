#include "repair/user_repair.h"

#include <array>

#include "platform/files.h"

namespace pellum {

const char* CountPersonalMessage(ScanResult& result, bool& found, int32_t messageNumber,
                                 int16_t received) {
  if (received == 0) {
    if (result.waiting == INT16_MAX) {
      return "more than 32767 waiting personal messages for one user in HDR.TMP";
    }
    ++result.waiting;
    if (!found) {
      result.firstWaiting = messageNumber;
      // The message number is signed 32-bit; one below the smallest does not fit.
      if (messageNumber == INT32_MIN) {
        return "message number -2147483648 in HDR.TMP leaves no room for the read position";
      }
      result.personalRead = messageNumber - 1;
      found = true;
    }
  } else if (!found) {
    result.personalRead = messageNumber;
  }
  return nullptr;
}

ScanResult IndexFileScanner::Scan(std::string_view name, std::string_view altName) {
  ScanResult result;
  bool found = false;
  for (int32_t i = 1; i <= headerCount_; ++i) {
    index_.ReadEntry(i);
    std::string_view toName = index_.EntryToName();
    if (toName == name || toName == altName) {
      const char* overflow =
          CountPersonalMessage(result, found, index_.EntryMessageNumber(), index_.EntryReceived());
      if (overflow != nullptr) FatalError(overflow);
    }
    if (i == INT32_MAX) break;
  }
  return result;
}

ScanResult ScanPersonalMessages(UserRepairFiles& files, PersonalMailScanner& scanner, uint32_t u,
                                int16_t /*k*/) {
  files.users.ReadUserRecord(u);
  ScanResult result = scanner.Scan(files.users.GetUserName(), files.users.GetAltName());
  files.entries.SetPersonalWaiting(result.waiting);
  return result;
}

void RepairUserEntry(UserRepairFiles& files, PersonalMailScanner& scanner, RepairObserver& observer,
                     uint32_t u, int16_t k) {
  bool accessed = files.entries.ReadConferenceEntry(u, k);
  std::array<uint8_t, EntryFile::kEntryLength> before;
  const uint8_t* current = files.entries.Entry();
  for (size_t i = 0; i < before.size(); ++i) before[i] = current[i];

  ScanResult scan = ScanPersonalMessages(files, scanner, u, k);
  files.entries.SetPersonalRead(scan.personalRead);

  int32_t highMessage = files.conferences.GetHighMessage();
  if (files.entries.GetLastRead() < 0 || files.entries.GetLastRead() > highMessage) {
    files.entries.SetLastRead(0);
  }
  if (scan.firstWaiting != 0 && files.entries.GetLastRead() > scan.firstWaiting) {
    files.entries.SetLastRead(files.entries.GetPersonalRead());
  }

  observer.ShowUserCounter(u);
  observer.EntryRepaired(u, k, before.data(), files.entries.Entry(), accessed);
  files.entries.WriteConferenceEntry(u, k);
}

}  // namespace pellum
