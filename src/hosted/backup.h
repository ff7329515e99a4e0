// The copy of USERS.SPM that --backup makes before the first entry is
// written: beside the original, under a name that never replaces an older
// copy, flushed to disk and compared with the original.
#pragma once

#include <string>

namespace pellum {

struct BackupOutcome {
  std::string path;   // the copy, when it was made
  std::string error;  // why it was not; empty on success
};

// Copies the file at hostPath to hostPath + ".BAK", or ".BAK.1", ".BAK.2"
// ... when that name is taken (in any letter case). A copy that cannot be
// completed or that does not read back as the original is removed again.
BackupOutcome MakeBackup(const std::string& hostPath);

}  // namespace pellum
