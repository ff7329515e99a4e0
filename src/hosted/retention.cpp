/*
 * Finds the numbered backups of a file in a held directory and removes those beyond the newest
 * few. BackupsBeyond only picks the names, RemoveOldBackups deletes them, and RemoveOldBackupsOf
 * first holds the data directory of a tree. Failures are returned as text and do not end the run
 * here.
 */
#include "hosted/retention.h"

#include <algorithm>
#include <utility>

#include "hosted/backup.h"
#include "records/bbs_tree.h"

namespace pellum {

std::vector<std::string> BackupsBeyond(const host::Directory& directory, const std::string& name,
                                       long keep, std::string* error) {
  std::vector<host::Entry> entries;
  if (host::Error listed = host::ListIn(directory, &entries); listed != host::kOk) {
    *error = "cannot list " + directory.path + ": " + host::ErrorText(listed);
    return {};
  }
  std::vector<std::pair<long, std::string>> backups;
  for (const host::Entry& entry : entries) {
    // A negative number marks a name that is not a backup of this file.
    const long number = BackupNumber(name, entry.name);
    if (number >= 0) backups.emplace_back(number, entry.name);
  }
  // Newest first: the highest number is the newest copy.
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<std::string> beyond;
  // Walks from the oldest up to the first one kept: numbers 10, 3, 2, 1 with keep 2 give 1, then
  // 2. A keep of 0 lists them all; keep must not be negative, as the cast would make it huge and
  // nothing would be listed.
  for (size_t i = backups.size(); i > static_cast<size_t>(keep); --i) {
    beyond.push_back(backups[i - 1].second);
  }
  return beyond;
}

RetentionOutcome RemoveOldBackups(const host::Directory& directory, const std::string& name,
                                  long keep) {
  RetentionOutcome outcome;
  // When the listing fails, the list is empty and the error is already in the outcome, so nothing
  // is removed.
  const std::vector<std::string> old = BackupsBeyond(directory, name, keep, &outcome.error);
  for (const std::string& backup : old) {
    const std::string path = host::PathIn(directory, backup);
    host::Entry entry;
    // Only files: a directory or a link of that name is not a backup of ours.
    if (host::DescribeIn(directory, backup, &entry) != host::kOk || entry.link ||
        entry.info.kind != host::Kind::kRegular) {
      // A later failure does not replace the first one, and the loop goes on to the next backup.
      if (outcome.error.empty()) outcome.error = path + " is not an ordinary file";
      continue;
    }
    if (host::Error error = host::RemoveIn(directory, backup); error != host::kOk) {
      if (outcome.error.empty()) outcome.error = path + ": " + host::ErrorText(error);
      continue;
    }
    outcome.removed.push_back(path);
  }
  // One sync after the loop covers all the removals; with none there is nothing to make last.
  if (!outcome.removed.empty()) host::SyncDirectory(directory);
  return outcome;
}

RetentionOutcome RemoveOldBackupsOf(const std::string& bbsRoot, const std::string& name,
                                    long keep) {
  host::Directory mwork;
  if (host::Error error = host::HoldBbsDirectory(bbsRoot, &mwork); error != host::kOk) {
    RetentionOutcome outcome;
    outcome.error =
        "cannot hold " + bbsRoot + std::string(kDataDirectory) + ": " + host::ErrorText(error);
    return outcome;
  }
  return RemoveOldBackups(mwork, name, keep);
}

}  // namespace pellum
