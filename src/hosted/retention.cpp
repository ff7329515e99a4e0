#include "hosted/retention.h"

#include <algorithm>
#include <utility>

#include "hosted/backup.h"
#include "hosted/host.h"

namespace pellum {

std::vector<std::string> BackupsBeyond(const std::string& hostPath, long keep, std::string* error) {
  const std::string directory = host::ParentOf(hostPath);
  const std::string base = host::NameOf(hostPath);
  const bool bare = base == hostPath;  // a name alone: its backups are names alone too
  std::vector<std::string> names;
  if (host::Error listed = host::ListDirectory(directory, &names); listed != host::kOk) {
    *error = "cannot list " + directory + ": " + host::ErrorText(listed);
    return {};
  }
  std::vector<std::pair<long, std::string>> backups;
  for (const std::string& name : names) {
    const long number = BackupNumber(base, name);
    if (number >= 0) backups.emplace_back(number, name);
  }
  // Newest first: the highest number is the newest copy.
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<std::string> beyond;
  for (size_t i = backups.size(); i > static_cast<size_t>(keep); --i) {
    const std::string& name = backups[i - 1].second;
    beyond.push_back(bare ? name : host::Join(directory, name));
  }
  return beyond;
}

RetentionOutcome RemoveOldBackups(const std::string& hostPath, long keep) {
  RetentionOutcome outcome;
  const std::vector<std::string> old = BackupsBeyond(hostPath, keep, &outcome.error);
  for (const std::string& path : old) {
    host::Info info;
    bool isLink = false;
    // Only files: a directory or a link of that name is not a backup of ours.
    if (host::DescribeLink(path, &info, &isLink) != host::kOk || isLink ||
        info.kind != host::Kind::kRegular) {
      if (outcome.error.empty()) outcome.error = path + " is not an ordinary file";
      continue;
    }
    if (host::Error error = host::Remove(path); error != host::kOk) {
      if (outcome.error.empty()) outcome.error = path + ": " + host::ErrorText(error);
      continue;
    }
    outcome.removed.push_back(path);
  }
  if (!outcome.removed.empty()) host::SyncDirectory(host::ParentOf(hostPath));
  return outcome;
}

}  // namespace pellum
