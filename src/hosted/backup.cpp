/*
 * Copies a file to a numbered name beside it, and gives the copy that name only after it has been
 * synced and read back equal. BackUpEntryFile and the path form of MakeBackup each settle on a
 * directory and a name, then hand over to the directory form, which picks the number and runs
 * Copy, Compare, the rename and the directory sync. Each of these steps runs only while no failure
 * text is set and no stop was seen, and what was created is removed otherwise. Nothing is
 * remembered between calls: the directory listing alone decides the next number.
 */
#include "hosted/backup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hosted/host.h"
#include "platform/dos_names.h"
#include "records/bbs_tree.h"

namespace pellum {
namespace {

// Also the interval between two looks at the stop request.
constexpr size_t kChunk = 64 * 1024;
// Nine digits, so that the parsed value fits a 32-bit long.
constexpr long kMaxNumber = 999999999;
constexpr const char* kPartial = ".partial";

std::string Text(host::Error error) {
  return host::ErrorText(error);
}

// Copies source to target, then syncs it. kOk or the error; *stopped when
// a stop request came between two pieces.
host::Error Copy(host::File source, host::File target, const std::function<bool()>& stop,
                 bool* stopped) {
  std::vector<uint8_t> buffer(kChunk);
  int64_t at = 0;
  for (;;) {
    if (stop()) {
      *stopped = true;
      return host::kOk;
    }
    size_t got = 0;
    if (host::Error error = host::ReadAt(source, at, buffer.data(), buffer.size(), &got);
        error != host::kOk) {
      return error;
    }
    // Nothing read at this offset means the end of the file; an empty source gives an empty copy,
    // which is still synced.
    if (got == 0) break;
    if (host::Error error = host::WriteAll(target, buffer.data(), got); error != host::kOk) {
      return error;
    }
    at += static_cast<int64_t>(got);
  }
  return host::Sync(target);
}

// Whether the two files hold the same bytes. Empty, or the difference.
std::string Compare(host::File original, host::File copy, const std::function<bool()>& stop,
                    bool* stopped) {
  std::vector<uint8_t> a(kChunk), b(kChunk);
  int64_t at = 0;
  for (;;) {
    if (stop()) {
      *stopped = true;
      return "";
    }
    size_t gotA = 0, gotB = 0;
    host::Error error = host::ReadAt(original, at, a.data(), a.size(), &gotA);
    if (error == host::kOk) error = host::ReadAt(copy, at, b.data(), b.size(), &gotB);
    if (error != host::kOk) return Text(error);
    // The lengths are compared first, so memcmp sees only bytes that both reads have filled.
    if (gotA != gotB || std::memcmp(a.data(), b.data(), gotA) != 0) {
      return "the copy does not read back as the original (was it changed meanwhile?)";
    }
    // Both counts are equal here, so zero means that both files ended at the same offset.
    if (gotA == 0) return "";
    at += static_cast<int64_t>(gotA);
  }
}

// The inverse of BackupNumber: 0 gives USERS.SPM.BAK, 3 gives USERS.SPM.BAK.3.
std::string NameFor(const std::string& base, long number) {
  return number == 0 ? base + ".BAK" : base + ".BAK." + std::to_string(number);
}

}  // namespace

bool IsBackupName(const std::string& base, const std::string& name) {
  const std::string prefix = base + ".BAK";
  return name.size() >= prefix.size() &&
         EqualsIgnoreCase(name.substr(0, prefix.size()).c_str(), prefix.c_str());
}

// Stricter than IsBackupName, which tests the prefix alone: USERS.SPM.BAK.12 gives 12, while
// USERS.SPM.BAK. and USERS.SPM.BAK.3.partial give -1, the latter at the dot after the 3.
long BackupNumber(const std::string& base, const std::string& name) {
  if (!IsBackupName(base, name)) return -1;
  const std::string prefix = base + ".BAK";
  if (name.size() == prefix.size()) return 0;
  if (name[prefix.size()] != '.' || name.size() == prefix.size() + 1) return -1;
  // Clamped before it can overflow: 99999999 may still take one digit, to 999999999 at most;
  // anything larger becomes kMaxNumber and stays there for the remaining digits.
  long number = 0;
  for (size_t i = prefix.size() + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    // Too long to be ours, yet all digits: it counts as the highest.
    number = number > kMaxNumber / 10 ? kMaxNumber : number * 10 + (name[i] - '0');
  }
  return number;
}

BackupOutcome MakeBackup(const std::string& hostPath) {
  host::Directory directory;
  if (host::Error error = host::OpenDirectory(host::ParentOf(hostPath), &directory);
      error != host::kOk) {
    return BackupOutcome{"", "cannot back up " + hostPath + ": " + Text(error)};
  }
  // A name alone: its backups are names alone too.
  if (host::NameOf(hostPath) == hostPath) directory.path.clear();
  // This form cannot be stopped, so its outcome is either a path or an error.
  BackupOutcome outcome = MakeBackup(directory, host::NameOf(hostPath), [] { return false; });
  host::CloseDirectory(&directory);
  return outcome;
}

BackupOutcome MakeBackup(const host::Directory& mwork, const std::string& name,
                         const std::function<bool()>& stopRequested) {
  BackupOutcome outcome;
  const std::string hostPath = host::PathIn(mwork, name);
  host::File source;
  if (host::Error error = host::OpenForReadingIn(mwork, name, &source); error != host::kOk) {
    outcome.error = "cannot back up " + hostPath + ": " + Text(error);
    return outcome;
  }
  host::Info info;
  uint32_t mode = 0644;
  // Kind and permissions are asked of the open file, not of its name, so they belong to the very
  // file whose bytes are copied.
  if (host::DescribeOpen(source, &info) != host::kOk || info.kind != host::Kind::kRegular ||
      host::PermissionsOf(source, &mode) != host::kOk) {
    outcome.error = "cannot back up " + hostPath + ": not an ordinary file";
    host::Close(source);
    return outcome;
  }

  // The number after the highest present: a gap is never filled, so the
  // highest number is always the newest copy.
  std::vector<host::Entry> entries;
  if (host::Error error = host::ListIn(mwork, &entries); error != host::kOk) {
    outcome.error =
        "cannot back up " + hostPath + ": cannot list " + mwork.path + ": " + Text(error);
    host::Close(source);
    return outcome;
  }
  // Starting at -1 makes the first backup number 0, the plain .BAK. With .BAK, .BAK.1 and .BAK.4
  // present the next is 5; partial copies count as -1 and do not move it.
  long highest = -1;
  for (const host::Entry& entry : entries) {
    highest = std::max(highest, BackupNumber(name, entry.name));
  }
  if (highest >= kMaxNumber) {
    outcome.error = "cannot back up " + hostPath + ": the backups' numbers have reached " +
                    std::to_string(kMaxNumber) + "; remove or renumber old ones";
    host::Close(source);
    return outcome;
  }
  const long number = highest + 1;
  const std::string copyName = NameFor(name, number);
  const std::string partialName = copyName + kPartial;
  const std::string path = host::PathIn(mwork, copyName);
  const std::string partial = host::PathIn(mwork, partialName);

  // Left by a run that was killed while copying (none can be copying now).
  host::RemoveIn(mwork, partialName);
  host::File target;
  if (host::Error error = host::CreateNewIn(mwork, partialName, mode, &target);
      error != host::kOk) {
    outcome.error = "cannot create backup " + partial + ": " + Text(error);
    host::Close(source);
    return outcome;
  }
  std::string failure;
  if (host::Error error = Copy(source, target, stopRequested, &outcome.stopped);
      error != host::kOk) {
    failure = Text(error);
  }
  // Closed before the copy is opened again for comparison. A failed close spoils the backup too,
  // but an earlier error keeps its place in the message.
  if (host::Error error = host::Close(target); error != host::kOk && failure.empty()) {
    failure = Text(error);
  }
  if (failure.empty() && !outcome.stopped) {
    host::File copy;
    if (host::Error error = host::OpenForReadingIn(mwork, partialName, &copy); error != host::kOk) {
      failure = Text(error);
    } else {
      // Reads the source a second time from offset 0 through the same open file, so a change made
      // during the copy shows up as a difference.
      failure = Compare(source, copy, stopRequested, &outcome.stopped);
      host::Close(copy);
    }
  }
  if (failure.empty() && !outcome.stopped) {
    // Must not replace: a file that got this name after the listing is kept, and this backup fails
    // instead.
    if (host::Error error = host::RenameNoReplaceIn(mwork, partialName, copyName);
        error != host::kOk) {
      failure = host::IsExistsError(error) ? "the name was taken meanwhile" : Text(error);
    }
  }
  if (failure.empty() && !outcome.stopped) {
    // The new name itself must survive a crash as well as the bytes.
    if (host::Error error = host::SyncDirectory(mwork); error != host::kOk) {
      failure = Text(error);
      // The rename has already happened, so the removal of the partial name below would miss this
      // file.
      host::RemoveIn(mwork, copyName);
    }
  }
  host::Close(source);
  // A stop outranks a failure: both path and error stay empty, so a caller has to look at stopped
  // as well.
  if (outcome.stopped) {
    host::RemoveIn(mwork, partialName);  // a copy cut short is no backup
    return outcome;
  }
  if (!failure.empty()) {
    host::RemoveIn(mwork, partialName);  // a bad copy must not pass for a backup
    outcome.error = "cannot back up " + hostPath + " to " + path + ": " + failure;
    return outcome;
  }
  outcome.path = path;
  return outcome;
}

void RemoveUnfinishedBackups(const host::Directory& mwork, const std::string& base) {
  std::vector<host::Entry> entries;
  // Without a listing nothing is removed, and the caller is not told.
  if (host::ListIn(mwork, &entries) != host::kOk) return;
  const std::string partial = kPartial;
  for (const host::Entry& entry : entries) {
    const std::string& name = entry.name;
    if (name.size() <= partial.size() ||
        !EqualsIgnoreCase(name.substr(name.size() - partial.size()).c_str(), partial.c_str())) {
      continue;
    }
    // What precedes .partial must itself parse as a backup name: USERS.SPM.BAK.3.partial goes,
    // USERS.SPM.BAK.old.partial stays.
    if (BackupNumber(base, name.substr(0, name.size() - partial.size())) < 0) continue;
    if (entry.info.kind == host::Kind::kDirectory) continue;
    host::RemoveIn(mwork, name);
  }
}

void RemoveUnfinishedEntryBackups(const std::string& bbsRoot) {
  host::Directory mwork;
  if (host::HoldBbsDirectory(bbsRoot, &mwork) == host::kOk) {
    RemoveUnfinishedBackups(mwork, std::string(kEntryFileName));
  }
}

BackupOutcome BackUpEntryFile(const std::string& bbsRoot,
                              const std::function<bool()>& stopRequested, std::string* name) {
  BackupOutcome outcome;
  host::Directory mwork;
  if (host::Error error = host::HoldBbsDirectory(bbsRoot, &mwork); error != host::kOk) {
    outcome.error = "cannot back up USERS.SPM: " + host::ErrorText(error);
    return outcome;
  }
  // USERS.SPM as MWORK spells it: the file the run has open.
  std::vector<host::Entry> entries;
  host::ListIn(mwork, &entries);
  const std::string spm(kEntryFileName);
  name->clear();
  for (const host::Entry& entry : entries) {
    // The first match in any letter case is taken, but an exact USERS.SPM replaces it wherever it
    // comes in the list.
    if (EqualsIgnoreCase(entry.name, spm) && (name->empty() || entry.name == spm)) {
      *name = entry.name;
    }
  }
  if (name->empty()) {
    outcome.error = "cannot back up " + host::PathIn(mwork, spm) + ": it is gone";
    return outcome;
  }
  return MakeBackup(mwork, *name, stopRequested);
}

}  // namespace pellum
