/*
 * Runs one conference's pass in stages: count and index the headers, correct the entry of users 1
 * to userBound, then close the handles. Index and scans come from a prepared pass where there is
 * one, otherwise from a fresh build through the scanner factory. A check of the entry file's name
 * stands on either side of the user loop, so the observer hears of a repaired conference only
 * after the second has passed.
 */
#include "repair/conference_pass.h"

#include "platform/files.h"

namespace pellum {

void RequireLiveEntryFile(BbsFiles& files, RepairObserver& observer, int16_t k, uint32_t users,
                          bool passWritten) {
  if (!kOpenFilesCanBeReplaced || files.entries.NameStillHoldsFile()) return;
  MessageText message;
  message.Append(Files().DisplayPath(files.entries.Path()));
  message.Append(
      " was replaced by another file (a restore, or a program saving a new copy"
      " under its name) ");
  if (!passWritten) {
    message.Append("before conference ").AppendNumber(k).Append(" wrote to it: nothing of");
    message.Append(" conference ").AppendNumber(k).Append(" was written; run it again");
    FatalError(message.view());
  }
  observer.PassLost(k, users);
  message.Append("during the pass over conference ").AppendNumber(k);
  message.Append(": its entries for conference ").AppendNumber(k).Append(" (");
  message.AppendNumber(files.entries.PassStores());
  message.Append(" stored) went into the old file, not into USERS.SPM; run conference ");
  message.AppendNumber(k).Append(" again");
  FatalError(message.view());
}

void RepairConference(BbsFiles& files, RepairObserver& observer, ScannerFactory& scanners,
                      int16_t k, uint32_t userBound, PassPreparation* preparation) {
  files.conferences.BeginPass(k);
  // A conference without a header file is one without messages; its handle is never used.
  bool opened = files.headers.OpenHeaderFile(k) != 0;
  int32_t headerCount = opened ? files.headers.CountHeaders() : 0;
  PreparedPass* prepared = nullptr;
  if constexpr (kMayPrepareAhead) {
    if (preparation != nullptr) prepared = preparation->Take(k, opened, headerCount);
  }
  PersonalMailScanner* scanner = nullptr;
  if (prepared != nullptr) {
    files.index.Rewrite(prepared->Index(), headerCount);
  } else {
    files.index.RemoveOld();
    files.index.Create();
    // The sink is needed before the build that feeds it, the scanner only afterwards: the factory
    // chooses by whether its table received all headerCount entries. Without a header file both
    // counts are 0, so an empty table still counts as complete.
    IndexSink* sink = scanners.BeginIndex(headerCount);
    if (opened) files.index.BuildHeaderIndex(files.headers, headerCount, k, sink);
    scanner = &scanners.Scanner(files.index, headerCount);
  }

  UserRepairFiles userFiles{files.conferences, files.users, files.entries};
  files.users.BeginPass();
  // The users' pass has to begin first, or the handle given here would not be this pass's.
  files.entries.BeginPass(files.users.PassHandle(), files.conferences.PassHandle());
  observer.PassBegins(k, opened, headerCount);
  // Before the pass's first write, and before it counts as completed:
  // entries stored into a file that is no longer USERS.SPM reach nobody.
  RequireLiveEntryFile(files, observer, k, 0, false);
  for (uint32_t u = 1; u <= userBound; ++u) {
    observer.PollForAbort();
    if (prepared != nullptr) {
      RepairUserEntry(userFiles, prepared->Scan(u), prepared->UserName(u), observer, u, k);
    } else {
      RepairUserEntry(userFiles, *scanner, observer, u, k);
    }
    // With userBound at 4294967295 the increment would wrap u to 0 and the loop would never end.
    if (u == UINT32_MAX) break;
  }
  RequireLiveEntryFile(files, observer, k, userBound, true);
  files.entries.EndPass();
  files.users.EndPass();
  files.conferences.EndPass();
  if constexpr (kMayPrepareAhead) {
    // Also called with null when Take gave nothing. From here on prepared is only compared with
    // null, its contents no longer read.
    if (preparation != nullptr) preparation->Finished(prepared);
  }
  observer.ConferenceRepaired(k, userBound);
  // A prepared pass's index is written over by the next one, in place.
  if (prepared != nullptr) {
    files.index.Keep();
  } else {
    files.index.Close();
  }
  if (opened) files.headers.CloseHeaderFile();
}

}  // namespace pellum
