#include "hosted/dry_run.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "hosted/host.h"
#include "platform/compiler.h"
#include "platform/dos_names.h"

namespace pellum {
namespace {

using host::Answer;
using host::Refusal;

// Whether the real run could create a file at hostPath: its directory must
// exist and be writable. 0 or the error the real open would meet.
Status CanCreateIn(const std::string& hostPath) {
  return host::CheckCanCreateIn(host::ParentOf(hostPath));
}

// What is at hostPath itself (a link as a link): whether anything is, and
// whether it is a directory.
bool Present(const std::string& hostPath, bool* directory) {
  host::Info info;
  bool isLink = false;
  host::DescribeLink(hostPath, &info, &isLink);
  *directory = info.kind == host::Kind::kDirectory;
  return info.kind != host::Kind::kMissing;
}

std::string TranslateDosPath(const char* path) {
  return host::TranslateBbsPath(path);
}

// The last component of a DOS path, without the trailing dots and blanks
// that Windows drops from a name.
std::string_view LastName(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

bool BadRange(FilePosition position, uint32_t count) {
  return position < 0 || position > std::numeric_limits<int64_t>::max() - count;
}

}  // namespace

DryRun::DryRun(const Platform& below, std::string ownFile)
    : innerFiles_(*below.files), innerEndings_(*below.endings), ownFile_(std::move(ownFile)) {}

DryRun::~DryRun() {
  RemoveOwnCopy();
}

Platform DryRun::InFrontOf(const Platform& below) {
  Platform platform = below;
  platform.files = this;
  platform.endings = this;
  return platform;
}

void DryRun::RemoveOwnCopy() noexcept {
  if (ownCopy_.empty()) return;
  // An ending in the middle of a pass finds the index open; Windows removes
  // no file that is open without delete sharing, so the run lets go first.
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second.own) {
      innerFiles_.Close(it->second.inner);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  try {
    host::Remove(ownCopy_);
  } catch (...) {
    // The endings call this from inside the core, which no exception may
    // cross; a private file left in the temporary directory is the lesser harm.
  }
  ownCopy_.clear();
}

Status DryRun::Resolve(const char* path, std::string* hostPath, std::string* ambiguity) {
  // The run names a few files over and over (USERS.DAT for every user), and
  // a resolution costs a look into each directory on the way: each DOS path
  // is resolved once. What fails to resolve is asked again, for the real
  // platform to refuse with its own words.
  auto known = resolved_.find(path);
  if (known != resolved_.end()) {
    *hostPath = known->second;
    return kOk;
  }
  Status status = host::ResolveBbsPath(path, hostPath, ambiguity);
  if (status == kOk) resolved_.emplace(path, *hostPath);
  return status;
}

bool DryRun::IsOwn(const char* path) const {
  // The name alone first: the run opens USERS.DAT for every user, and a
  // translation costs system calls on some hosts.
  if (!EqualsIgnoreCase(LastName(path), LastName(ownFile_))) return false;
  return EqualsIgnoreCase(TranslateDosPath(path), TranslateDosPath(ownFile_.c_str()));
}

DryRun::OpenFile* DryRun::Find(FileHandle handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

FileHandle DryRun::FreeVirtualHandle() const {
  // Far above the real platform's handles; the lowest free one, so that
  // opening and closing a file for every entry never runs out.
  FileHandle candidate = 1000;
  for (const auto& [handle, file] : open_) {
    if (handle < candidate) continue;
    if (handle != candidate) break;
    ++candidate;
  }
  return candidate;
}

Status DryRun::OpenOwn(const char* path, Access access, Sharing sharing, Disposition disposition,
                       FileHandle* handle) {
  std::string host;
  std::string ambiguity;
  Resolve(path, &host, &ambiguity);
  bool present = ownState_ == OwnState::kPresent;
  bool directory = false;
  if (ownState_ == OwnState::kAsFound) present = Present(host, &directory);
  if (present && disposition == Disposition::kCreateExclusive) {
    return Answer(directory ? Refusal::kCreatedOverDir : Refusal::kCreatedOverFile);
  }
  if (!present && disposition == Disposition::kOpenExisting) return Answer(Refusal::kNotFound);
  if (ownState_ == OwnState::kAsFound && present) {
    // The run has not replaced the index yet: what it reads is the file as found.
    Status status =
        innerFiles_.Open(path, Access::kReadOnly, sharing, Disposition::kOpenExisting, handle);
    if (status != kOk) return status;
    VirtualFile* file = &files_[host];
    open_[*handle] = OpenFile{*handle, file, access, false, host};
    return kOk;
  }
  if (!present) {
    if (Status status = CanCreateIn(host); status != kOk) return status;
  }
  if (ownCopy_.empty()) {
    std::string directory;
    if (host::Error error = host::TemporaryDirectory(&directory); error != host::kOk) return error;
    std::string path;
    if (host::Error error = host::CreateTemporary(directory, "pellum-dry-run-", &path);
        error != host::kOk) {
      return error;
    }
    ownCopy_ = path;
  }
  if (!present) {
    host::File emptied;
    if (host::Error error = host::CreateOrTruncate(ownCopy_, &emptied); error != host::kOk) {
      return error;
    }
    host::Close(emptied);
  }
  Status status =
      innerFiles_.Open(ownCopy_.c_str(), access, sharing, Disposition::kOpenExisting, handle);
  if (status != kOk) return status;
  ownState_ = OwnState::kPresent;
  open_[*handle] = OpenFile{*handle, nullptr, access, true, ownCopy_};
  return kOk;
}

Status DryRun::OpenUnguarded(const char* path, Access access, Sharing sharing,
                             Disposition disposition, FileHandle* handle) {
  *handle = kNoFile;
  if (IsOwn(path)) return OpenOwn(path, access, sharing, disposition, handle);

  std::string host;
  std::string ambiguity;
  if (Resolve(path, &host, &ambiguity) != kOk) {
    // Let the real platform refuse it, so that its message names the clash.
    return innerFiles_.Open(path, access, sharing, Disposition::kOpenExisting, handle);
  }
  auto known = files_.find(host);
  if (known != files_.end() && known->second.created) {
    if (disposition == Disposition::kCreateExclusive) return Answer(Refusal::kCreatedOverFile);
    *handle = FreeVirtualHandle();
    open_[*handle] = OpenFile{kNoFile, &known->second, access, false, host};
    return kOk;
  }

  bool directory = false;
  if (disposition == Disposition::kCreateExclusive && Present(host, &directory)) {
    return Answer(directory ? Refusal::kCreatedOverDir : Refusal::kCreatedOverFile);
  }
  FileHandle inner = kNoFile;
  // Never with a create: an open for writing changes nothing on disk until a write.
  Status status = innerFiles_.Open(path, access, sharing, Disposition::kOpenExisting, &inner);
  if (status == kOk) {
    VirtualFile* file = &files_[host];
    *handle = inner;
    open_[inner] = OpenFile{inner, file, access, false, host};
    return kOk;
  }
  // What is there is asked only now: the run opens files that exist far more often.
  if (!host::IsNotFound(status) || disposition == Disposition::kOpenExisting ||
      Present(host, &directory)) {
    return status;
  }
  if (Status creatable = CanCreateIn(host); creatable != kOk) return creatable;
  VirtualFile* file = &files_[host];
  file->created = true;
  *handle = FreeVirtualHandle();
  open_[*handle] = OpenFile{kNoFile, file, access, false, host};
  return kOk;
}

void DryRun::Overlay(const VirtualFile& file, FilePosition position, uint8_t* buffer,
                     uint32_t count) const {
  if (file.pages.empty()) return;
  int64_t end = position + count;
  for (int64_t page = position / kPageSize; page * kPageSize < end; ++page) {
    auto it = file.pages.find(page);
    if (it == file.pages.end()) continue;
    int64_t from = std::max(position, page * kPageSize);
    int64_t to = std::min(end, (page + 1) * kPageSize);
    for (int64_t at = from; at < to; ++at) {
      auto inPage = static_cast<size_t>(at - page * kPageSize);
      if (it->second.written[inPage]) {
        buffer[at - position] = it->second.bytes[inPage];
      }
    }
  }
}

Status DryRun::ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                      uint32_t* got) {
  *got = 0;
  OpenFile* open = Find(handle);
  if (open == nullptr) return Answer(Refusal::kBadHandle);
  if (open->own) return innerFiles_.ReadAt(open->inner, position, buffer, count, got);
  if (BadRange(position, count)) return Answer(Refusal::kBadPosition);
  if (open->access == Access::kWriteOnly) return Answer(Refusal::kWriteOnlyHandle);

  uint32_t real = 0;
  if (open->inner != kNoFile) {
    Status status = innerFiles_.ReadAt(open->inner, position, buffer, count, &real);
    if (status != kOk) return status;
  }
  // Past the real end the file goes on as far as the run has written it,
  // with zeros in any gap, as a real extension leaves them.
  uint32_t available = real;
  if (real < count && open->file->writtenEnd > position + real) {
    available = static_cast<uint32_t>(std::min<int64_t>(count, open->file->writtenEnd - position));
  }
  std::memset(buffer + real, 0, available - real);
  Overlay(*open->file, position, buffer, available);
  *got = available;
  return kOk;
}

Status DryRun::WriteAtUnguarded(FileHandle handle, FilePosition position, const uint8_t* buffer,
                                uint32_t count) {
  OpenFile* open = Find(handle);
  if (open == nullptr) return Answer(Refusal::kBadHandle);
  if (open->own) return innerFiles_.WriteAt(open->inner, position, buffer, count);
  if (BadRange(position, count)) return Answer(Refusal::kBadPosition);
  if (open->access == Access::kReadOnly) return Answer(Refusal::kReadOnlyHandle);
  VirtualFile& file = *open->file;
  for (uint32_t i = 0; i < count; ++i) {
    int64_t at = position + i;
    Page& page = file.pages[at / kPageSize];
    auto inPage = static_cast<size_t>(at % kPageSize);
    page.bytes[inPage] = buffer[i];
    page.written[inPage] = true;
  }
  file.writtenEnd = std::max(file.writtenEnd, position + count);
  return kOk;
}

Status DryRun::Length(FileHandle handle, FilePosition* length) {
  *length = 0;
  OpenFile* open = Find(handle);
  if (open == nullptr) return Answer(Refusal::kBadHandle);
  if (open->own) return innerFiles_.Length(open->inner, length);
  int64_t real = 0;
  if (open->inner != kNoFile) {
    Status status = innerFiles_.Length(open->inner, &real);
    if (status != kOk) return status;
  }
  *length = std::max(real, open->file->writtenEnd);
  return kOk;
}

Status DryRun::Close(FileHandle handle) {
  OpenFile* open = Find(handle);
  if (open == nullptr) return Answer(Refusal::kBadHandle);
  FileHandle inner = open->inner;
  open_.erase(handle);
  return inner != kNoFile ? innerFiles_.Close(inner) : kOk;
}

Status DryRun::DeleteOwn(const char* path) {
  if (ownState_ == OwnState::kAbsent) return Answer(Refusal::kNotFound);
  if (ownState_ == OwnState::kAsFound) {
    // Refuse what the real delete would refuse, so that the run ends the same way.
    std::string host;
    std::string ambiguity;
    if (Resolve(path, &host, &ambiguity) != kOk) return innerFiles_.Delete(path);
    bool directory = false;
    if (!Present(host, &directory)) return Answer(Refusal::kNotFound);
    if (directory) return Answer(Refusal::kDeleteDirectory);
    if (Status status = CanCreateIn(host); status != kOk) return status;
  }
  ownState_ = OwnState::kAbsent;
  return kOk;
}

Status DryRun::DeleteUnguarded(const char* path) {
  if (IsOwn(path)) return DeleteOwn(path);
  std::string host;
  std::string ambiguity;
  if (Resolve(path, &host, &ambiguity) != kOk) return innerFiles_.Delete(path);
  auto known = files_.find(host);
  if (known != files_.end() && known->second.created) {
    for (const auto& [handle, open] : open_) {
      if (open.file == &known->second) return Answer(Refusal::kInUse);
    }
    files_.erase(known);
    return kOk;
  }
  // The program deletes no file of the BBS; a dry run will not start now.
  return Answer(Refusal::kDeleteRefused);
}

Status DryRun::FindFirstUnguarded(const char* pattern, uint8_t attributes, bool* found) {
  *found = false;
  if (IsOwn(pattern)) {
    if (ownState_ == OwnState::kAsFound) return innerFiles_.FindFirst(pattern, attributes, found);
    *found = ownState_ == OwnState::kPresent;  // an ordinary file fits every mask
    return kOk;
  }
  Status status = innerFiles_.FindFirst(pattern, attributes, found);
  if (status != kOk || *found) return status;

  // Files the run has created exist only here: ordinary files, found by any search.
  std::string translated = TranslateDosPath(pattern);
  std::string name = host::NameOf(translated);
  std::string directory = ".";
  if (name != translated) {
    std::string ambiguity;
    if (Resolve(host::ParentOf(translated).c_str(), &directory, &ambiguity) != kOk) {
      return kOk;
    }
  }
  for (const auto& [path, file] : files_) {
    if (!file.created || !host::SamePath(host::ParentOf(path), directory)) continue;
    if (DosWildcardMatch(name.c_str(), host::NameOf(path).c_str())) {
      *found = true;
      break;
    }
  }
  return kOk;
}

Status DryRun::StillAtName(FileHandle handle, bool* same) {
  *same = true;
  OpenFile* open = Find(handle);
  if (open == nullptr) return Answer(Refusal::kBadHandle);
  // A file that exists only here has no name on disk to lose.
  if (open->own || open->inner == kNoFile) return kOk;
  return innerFiles_.StillAtName(open->inner, same);
}

const char* DryRun::FileName(FileHandle handle) {
  OpenFile* open = Find(handle);
  if (open == nullptr) return "(no file)";
  if (open->inner != kNoFile) return innerFiles_.FileName(open->inner);
  return open->hostPath.c_str();
}

// The core is built without exceptions: what cannot be had in memory here
// is a failed call there, which ends the run on its fatal path.
Status DryRun::Open(const char* path, Access access, Sharing sharing, Disposition disposition,
                    FileHandle* handle) {
  try {
    return OpenUnguarded(path, access, sharing, disposition, handle);
  } catch (...) {
    return Answer(Refusal::kNoMemory);
  }
}

Status DryRun::WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                       uint32_t count) {
  try {
    return WriteAtUnguarded(handle, position, buffer, count);
  } catch (...) {
    return Answer(Refusal::kNoMemory);
  }
}

Status DryRun::Delete(const char* path) {
  try {
    return DeleteUnguarded(path);
  } catch (...) {
    return Answer(Refusal::kNoMemory);
  }
}

Status DryRun::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
  try {
    return FindFirstUnguarded(pattern, attributes, found);
  } catch (...) {
    return Answer(Refusal::kNoMemory);
  }
}

void DryRun::Exit(int status) {
  RemoveOwnCopy();
  innerEndings_.Exit(status);
  PELLUM_UNREACHABLE();
}

void DryRun::Fatal(const char* message) {
  RemoveOwnCopy();
  innerEndings_.Fatal(message);
  PELLUM_UNREACHABLE();
}

}  // namespace pellum
