// The copy of USERS.SPM that --backup makes before the first entry is
// written: beside the original, numbered after the highest backup present
// (so the newest always has the highest number), made under a temporary
// name, flushed, compared with the original and only then given its name.
#pragma once

#include <functional>
#include <string>

#include "hosted/host.h"

namespace pellum {

struct BackupOutcome {
  std::string path;      // the copy, when it was made
  std::string error;     // why it was not; empty on success
  bool stopped = false;  // a stop request ended the copy (and its partial copy was removed)
};

// Copies the file at hostPath to hostPath + ".BAK" when no backup is there,
// else to ".BAK.n" with n one more than the highest present (names are
// compared in any letter case). The copy is made as hostPath + ".BAK.n" +
// ".partial"; one that cannot be completed or does not read back as the
// original is removed again, and no name of a backup ever holds a partial
// copy. The caller holds the tree's lock, so a partial copy left by a killed
// run may be replaced.
BackupOutcome MakeBackup(const std::string& hostPath);
// The same for the file name in the directory held as mwork, never through
// a link, every name in that directory (the run's MWORK, held since the
// start: the copy is made beside the file the run writes). stopRequested is
// asked between two pieces of the copy and of its comparison.
BackupOutcome MakeBackup(const host::Directory& mwork, const std::string& name,
                         const std::function<bool()>& stopRequested);

// The partial copies (base + ".BAK*.partial") that a run killed while copying
// left in mwork, removed; the caller holds the tree's lock, so no run is
// copying now.
void RemoveUnfinishedBackups(const host::Directory& mwork, const std::string& base);

// --backup for the run on the tree at bbsRoot (with its trailing separator):
// the partial copies of USERS.SPM removed, then USERS.SPM backed up, as MWORK
// spells it (the file the run has open; *name: that spelling).
void RemoveUnfinishedEntryBackups(const std::string& bbsRoot);
BackupOutcome BackUpEntryFile(const std::string& bbsRoot,
                              const std::function<bool()>& stopRequested, std::string* name);

// Whether name is one of base's backups or a partial copy of one: a name
// that begins with base + ".BAK", in any letter case.
bool IsBackupName(const std::string& base, const std::string& name);
// The number a backup name carries: 0 for base + ".BAK", n for ".BAK.n";
// -1 for any other name. Compared in any letter case.
long BackupNumber(const std::string& base, const std::string& name);

}  // namespace pellum
