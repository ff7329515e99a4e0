// --backup-keep: the backups of USERS.SPM beyond the newest N removed, only
// once the new backup is complete and named, oldest first, so that a run
// killed in between leaves every backup it had and the new one, and the
// next run removes what this one did not.
#pragma once

#include <string>
#include <vector>

namespace pellum {

struct RetentionOutcome {
  std::vector<std::string> removed;  // in the order removed
  std::string error;                 // the first backup that could not be removed, and why
};

// The backups of the file at hostPath (the names backup.h gives them, in any
// letter case; never a partial copy) beyond the newest keep by number,
// oldest first.
std::vector<std::string> BackupsBeyond(const std::string& hostPath, long keep, std::string* error);

// Removes them, then makes the removals last (the directory synced). Every
// one is tried; the first failure is said in the outcome.
RetentionOutcome RemoveOldBackups(const std::string& hostPath, long keep);

}  // namespace pellum
