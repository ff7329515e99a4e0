#include "hosted/backup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hosted/host.h"
#include "platform/dos_names.h"

namespace pellum {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr long kMaxNumber = 999999999;
constexpr const char* kPartial = ".partial";

std::string Text(host::Error error) {
  return host::ErrorText(error);
}

// Copies source to target, then syncs it. kOk or the error.
host::Error Copy(host::File source, host::File target) {
  std::vector<uint8_t> buffer(kChunk);
  int64_t at = 0;
  for (;;) {
    size_t got = 0;
    if (host::Error error = host::ReadAt(source, at, buffer.data(), buffer.size(), &got);
        error != host::kOk) {
      return error;
    }
    if (got == 0) break;
    if (host::Error error = host::WriteAll(target, buffer.data(), got); error != host::kOk) {
      return error;
    }
    at += static_cast<int64_t>(got);
  }
  return host::Sync(target);
}

// Whether the two files hold the same bytes. Empty, or the difference.
std::string Compare(host::File original, host::File copy) {
  std::vector<uint8_t> a(kChunk), b(kChunk);
  int64_t at = 0;
  for (;;) {
    size_t gotA = 0, gotB = 0;
    host::Error error = host::ReadAt(original, at, a.data(), a.size(), &gotA);
    if (error == host::kOk) error = host::ReadAt(copy, at, b.data(), b.size(), &gotB);
    if (error != host::kOk) return Text(error);
    if (gotA != gotB || std::memcmp(a.data(), b.data(), gotA) != 0) {
      return "the copy does not read back as the original (was it changed meanwhile?)";
    }
    if (gotA == 0) return "";
    at += static_cast<int64_t>(gotA);
  }
}

std::string NameFor(const std::string& base, long number) {
  return number == 0 ? base + ".BAK" : base + ".BAK." + std::to_string(number);
}

}  // namespace

long BackupNumber(const std::string& base, const std::string& name) {
  const std::string prefix = base + ".BAK";
  if (name.size() < prefix.size() ||
      !EqualsIgnoreCase(name.substr(0, prefix.size()).c_str(), prefix.c_str())) {
    return -1;
  }
  if (name.size() == prefix.size()) return 0;
  if (name[prefix.size()] != '.' || name.size() == prefix.size() + 1) return -1;
  long number = 0;
  for (size_t i = prefix.size() + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    // Too long to be ours, yet all digits: it counts as the highest.
    number = number > kMaxNumber / 10 ? kMaxNumber : number * 10 + (name[i] - '0');
  }
  return number;
}

BackupOutcome MakeBackup(const std::string& hostPath) {
  BackupOutcome outcome;
  host::File source;
  if (host::Error error = host::OpenForReading(hostPath, &source); error != host::kOk) {
    outcome.error = "cannot back up " + hostPath + ": " + Text(error);
    return outcome;
  }
  host::Info info;
  uint32_t mode = 0644;
  if (host::DescribeOpen(source, &info) != host::kOk || info.kind != host::Kind::kRegular ||
      host::PermissionsOf(source, &mode) != host::kOk) {
    outcome.error = "cannot back up " + hostPath + ": not an ordinary file";
    host::Close(source);
    return outcome;
  }

  const std::string directory = host::ParentOf(hostPath);
  const std::string base = host::NameOf(hostPath);
  const bool bare = base == hostPath;  // a name alone: its backups are names alone too
  auto inDirectory = [&](const std::string& name) {
    return bare ? name : host::Join(directory, name);
  };

  // The number after the highest present: a gap is never filled, so the
  // highest number is always the newest copy.
  std::vector<std::string> names;
  if (host::Error error = host::ListDirectory(directory, &names); error != host::kOk) {
    outcome.error =
        "cannot back up " + hostPath + ": cannot list " + directory + ": " + Text(error);
    host::Close(source);
    return outcome;
  }
  long highest = -1;
  for (const std::string& name : names) highest = std::max(highest, BackupNumber(base, name));
  if (highest >= kMaxNumber) {
    outcome.error = "cannot back up " + hostPath + ": the backups' numbers have reached " +
                    std::to_string(kMaxNumber) + "; remove or renumber old ones";
    host::Close(source);
    return outcome;
  }
  const long number = highest + 1;
  const std::string path = inDirectory(NameFor(base, number));
  const std::string partial = path + kPartial;

  // Left by a run that was killed while copying (none can be copying now).
  host::Remove(partial);
  host::File target;
  if (host::Error error = host::CreateNew(partial, mode, &target); error != host::kOk) {
    outcome.error = "cannot create backup " + partial + ": " + Text(error);
    host::Close(source);
    return outcome;
  }
  std::string failure;
  if (host::Error error = Copy(source, target); error != host::kOk) failure = Text(error);
  if (host::Error error = host::Close(target); error != host::kOk && failure.empty()) {
    failure = Text(error);
  }
  if (failure.empty()) {
    host::File copy;
    if (host::Error error = host::OpenForReading(partial, &copy); error != host::kOk) {
      failure = Text(error);
    } else {
      failure = Compare(source, copy);
      host::Close(copy);
    }
  }
  if (failure.empty()) {
    if (host::Error error = host::RenameNoReplace(partial, path); error != host::kOk) {
      failure = host::IsExistsError(error) ? "the name was taken meanwhile" : Text(error);
    }
  }
  if (failure.empty()) {
    // The new name itself must survive a crash as well as the bytes.
    if (host::Error error = host::SyncDirectory(directory); error != host::kOk) {
      failure = Text(error);
      host::Remove(path);
    }
  }
  host::Close(source);
  if (!failure.empty()) {
    host::Remove(partial);  // a bad copy must not pass for a backup
    outcome.error = "cannot back up " + hostPath + " to " + path + ": " + failure;
    return outcome;
  }
  outcome.path = path;
  return outcome;
}

}  // namespace pellum
