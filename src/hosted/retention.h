// --backup-keep: the backups of USERS.SPM beyond the newest N removed, only
// once the new backup is complete and named, oldest first, so that a run
// killed in between leaves every backup it had and the new one, and the
// next run removes what this one did not.
#pragma once

#include <string>
#include <vector>

#include "hosted/host.h"

namespace pellum {

struct RetentionOutcome {
  std::vector<std::string> removed;  // in the order removed, as paths for messages
  std::string error;                 // the first backup that could not be removed, and why
};

// The names of the backups of file name in the held directory (the names
// backup.h gives them, in any letter case; never a partial copy) beyond the
// newest keep by number, oldest first.
std::vector<std::string> BackupsBeyond(const host::Directory& directory, const std::string& name,
                                       long keep, std::string* error);

// Removes them through the held directory, then makes the removals last
// (the directory synced). Every one is tried; the first failure is said in
// the outcome.
RetentionOutcome RemoveOldBackups(const host::Directory& directory, const std::string& name,
                                  long keep);
// The same in the MWORK of the tree at bbsRoot (with its trailing separator).
RetentionOutcome RemoveOldBackupsOf(const std::string& bbsRoot, const std::string& name, long keep);

}  // namespace pellum
