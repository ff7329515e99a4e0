/*
 * The scanner factory is called on both sides of the index build: BeginIndex supplies the sink
 * that BuildHeaderIndex feeds, and Scanner, asked only afterwards, gives the one scanner that
 * serves every user of the pass.
 */
#include "repair/conference_pass.h"

namespace pellum {

void RepairConference(BbsFiles& files, RepairObserver& observer, ScannerFactory& scanners,
                      int16_t k, uint32_t userBound) {
  files.conferences.LoadConference(k);
  // A conference without a header file is one without messages; its handle is never used.
  bool opened = files.headers.OpenHeaderFile(k) != 0;
  int32_t headerCount = opened ? files.headers.CountHeaders() : 0;
  files.index.RemoveOld();
  files.index.Create();
  IndexSink* sink = scanners.BeginIndex(headerCount);
  // Without a header file the index stays as created and headerCount is 0.
  if (opened) files.index.BuildHeaderIndex(files.headers, headerCount, k, sink);
  PersonalMailScanner& scanner = scanners.Scanner(files.index, headerCount);

  UserRepairFiles userFiles{files.conferences, files.users, files.entries};
  files.users.BeginPass();
  files.entries.BeginPass();
  observer.PassBegins(k, opened, headerCount);
  for (uint32_t u = 1; u <= userBound; ++u) {
    observer.PollForAbort();
    RepairUserEntry(userFiles, scanner, observer, u, k);
    // With userBound at UINT32_MAX, ++u would wrap to 0 and the loop would never end.
    if (u == UINT32_MAX) break;
  }
  files.entries.EndPass();
  files.users.EndPass();
  observer.ConferenceRepaired(k, userBound);
  files.index.Close();
  if (opened) files.headers.CloseHeaderFile();
}

}  // namespace pellum
