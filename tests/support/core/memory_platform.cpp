/*
 * Stands in for the DOS machine in memory: files and directories, handles, keys, screen, memory
 * blocks and the end of the run. Constructing a MemoryPlatform installs it as the platform and
 * destroying it installs an empty one, so two should not be alive together. Names become canonical
 * upper-case keys before they reach the file and directory maps, and a handle shares ownership of
 * its file's contents. The file calls pass through Strikes, which counts them and picks an
 * injected failure, while the set-up methods change the tree without being counted. A run ends in
 * Exit or Fatal, which jump back to the test when it has set ending.
 */
#include "support/core/memory_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_names.h"

namespace pellum::testing {
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsRoot(const std::string& key) {
  // Works on canonical keys only, where even a one-letter name under the root makes four
  // characters.
  return key.size() == 3;  // "C:\"
}

// Appends the components of text to parts, upper-cased; "." is dropped and
// ".." goes up one.
void AddComponents(std::string_view text, std::vector<std::string>* parts) {
  std::string part;
  // Goes one step past the end so that the last component is handled like those followed by a
  // separator.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsSeparator(text[i])) {
      part.push_back(AsciiUpper(text[i]));
      continue;
    }
    if (part == "..") {
      // At the root there is nothing left to remove, so ".." stays there.
      if (!parts->empty()) parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->push_back(part);
    }
    part.clear();
  }
}

// The last component as given, before any resolving.
std::string_view LastComponent(std::string_view path) {
  // Stops at a colon too, so "C:NAME" gives "NAME"; a path ending in a separator gives an empty
  // result.
  size_t at = path.size();
  while (at > 0 && !IsSeparator(path[at - 1]) && path[at - 1] != ':') --at;
  return path.substr(at);
}

bool EndsInSeparator(const char* path) {
  size_t length = std::strlen(path);
  // An empty path counts as ending in a separator, so Open and Delete answer "path not found" for
  // it.
  return length == 0 || IsSeparator(path[length - 1]);
}

// As DOS has it: read-only and archive never keep an entry out; hidden,
// system and directory entries need their bit in the mask.
bool FitsMask(uint8_t entry, uint8_t mask) {
  if ((entry & kAttrVolume) != 0) return false;
  constexpr uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
  // Finds a special bit that the entry has and the mask lacks. A hidden, read-only file is kept
  // out by mask 0 and let in by kAttrHidden.
  return (entry & kSpecial & ~mask) == 0;
}

uint8_t AccessBit(Access access) {
  return static_cast<uint8_t>(1u << static_cast<unsigned>(access));
}

}  // namespace

// Copies page by page and fills in zeros for pages that were not written. It does not look at the
// length, so callers limit count to what the file holds.
void MemoryPlatform::File::Read(uint64_t position, uint8_t* out, uint64_t count) const {
  for (uint64_t done = 0; done < count;) {
    uint64_t at = position + done;
    uint64_t offset = at % kPage;
    uint64_t n = std::min(count - done, kPage - offset);
    auto page = pages.find(at / kPage);
    if (page == pages.end()) {
      std::memset(out + done, 0, n);
    } else {
      std::memcpy(out + done, page->second.data() + offset, n);
    }
    done += n;
  }
}

// Creates just the pages it touches, so a write far into a file takes little memory and the gap
// before it reads as zeros.
void MemoryPlatform::File::Write(uint64_t position, const uint8_t* in, uint64_t count) {
  for (uint64_t done = 0; done < count;) {
    uint64_t at = position + done;
    uint64_t offset = at % kPage;
    uint64_t n = std::min(count - done, kPage - offset);
    std::vector<uint8_t>& page = pages[at / kPage];
    if (page.empty()) page.assign(kPage, 0);
    std::memcpy(page.data() + offset, in + done, n);
    done += n;
  }
  length = std::max(length, position + count);
}

// Growing changes only the length; the new part has no pages yet or zeroed ones, and reads as
// zeros either way.
void MemoryPlatform::File::Resize(uint64_t newLength) {
  if (newLength < length) {
    // What is cut off must read as zeros when the file grows again.
    pages.erase(pages.lower_bound((newLength + kPage - 1) / kPage), pages.end());
    // The erase above starts at the first page wholly past the new end. For kPage + 1 bytes that
    // is page 2, and page 1 is cleared here from its byte 1 on.
    auto last = pages.find(newLength / kPage);
    if (last != pages.end()) {
      std::fill(last->second.begin() + static_cast<std::ptrdiff_t>(newLength % kPage),
                last->second.end(), uint8_t{0});
    }
  }
  length = newLength;
}

MemoryPlatform::MemoryPlatform() : emulated_(true) {
  InstallPlatform(AsPlatform());
}

// Answers the video queries from the given values instead of an emulated console. The extra guard
// bytes and the sentinel fill let FirstVideoByteTouchedOutside find stray writes.
MemoryPlatform::MemoryPlatform(const Bios& bios)
    : emulated_(false), bios_(bios), video_(bios.videoBytes + kVideoGuard, kVideoSentinel) {
  InstallPlatform(AsPlatform());
}

MemoryPlatform::~MemoryPlatform() {
  InstallPlatform(Platform{});
}

// With C:\WORK current, "hdr.tmp" becomes C:\WORK\HDR.TMP and "..\BBS" becomes C:\BBS. Files and
// directories are looked up under this form, so different spellings of one path meet in one entry.
std::string MemoryPlatform::Canonical(std::string_view name) const {
  std::string drive = cwd_.substr(0, 2);
  size_t at = 0;
  if (name.size() >= 2 && name[1] == ':' && IsLetter(name[0])) {
    drive = {AsciiUpper(name[0]), ':'};
    at = 2;
  }
  std::vector<std::string> parts;
  const bool absolute = at < name.size() && IsSeparator(name[at]);
  // Only one current directory is kept, so a relative name on another drive starts at that drive's
  // root: "D:X" is D:\X.
  if (!absolute && drive == cwd_.substr(0, 2)) {
    AddComponents(std::string_view(cwd_).substr(2), &parts);
  }
  AddComponents(name.substr(at), &parts);
  std::string key = drive + "\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += '\\';
    key += parts[i];
  }
  return key;
}

std::string MemoryPlatform::Parent(const std::string& key) {
  if (IsRoot(key)) return {};
  size_t at = key.rfind('\\');
  // A backslash at index 2 belongs to the root and is kept: the parent of C:\BBS is C:\, not C:.
  return at == 2 ? key.substr(0, 3) : key.substr(0, at);
}

std::string MemoryPlatform::Leaf(const std::string& key) {
  return key.substr(key.rfind('\\') + 1);
}

bool MemoryPlatform::DirectoryExists(const std::string& key) const {
  // The root of any drive letter exists without being added.
  return IsRoot(key) || directories_.count(key) != 0;
}

void MemoryPlatform::AddDirectoryKey(const std::string& key, uint8_t attributes) {
  if (IsRoot(key)) return;
  // Works upwards until a parent exists; roots do, so the recursion ends.
  if (!DirectoryExists(Parent(key))) AddDirectoryKey(Parent(key), 0);
  files_.erase(key);  // one entry to a name
  directories_[key] = static_cast<uint8_t>(attributes | kAttrDirectory);
}

void MemoryPlatform::SetCurrentDirectory(std::string_view name) {
  cwd_ = Canonical(name);
}

void MemoryPlatform::AddDirectory(std::string_view name, uint8_t attributes) {
  AddDirectoryKey(Canonical(name), attributes);
}

// Returns the file's contents, making the file and its missing parents on the way. Set-up calls
// that use it leave created and written as they are.
MemoryPlatform::File& MemoryPlatform::FileAt(std::string_view name) {
  std::string key = Canonical(name);
  if (!DirectoryExists(Parent(key))) AddDirectoryKey(Parent(key), 0);
  if (directories_.count(key) != 0) Remove(key);  // one entry to a name
  std::shared_ptr<File>& file = files_[key];
  if (!file) file = std::make_shared<File>();
  return *file;
}

void MemoryPlatform::PutFile(std::string_view name, std::string_view bytes) {
  File& file = FileAt(name);
  // Emptying first keeps the tail of longer old contents from surviving. The File object, its
  // attributes and its refusals stay, and open handles see the new bytes.
  file.Resize(0);
  file.Write(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void MemoryPlatform::PatchFile(std::string_view name, uint64_t position, std::string_view bytes) {
  FileAt(name).Write(position, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void MemoryPlatform::SetLength(std::string_view name, uint64_t length) {
  FileAt(name).Resize(length);
}

// The directory bit follows what the entry is, whatever the caller passes, and an unknown name is
// ignored.
void MemoryPlatform::SetAttributes(std::string_view name, uint8_t attributes) {
  std::string key = Canonical(name);
  auto file = files_.find(key);
  if (file != files_.end()) {
    file->second->attributes = static_cast<uint8_t>(attributes & ~kAttrDirectory);
  } else if (directories_.count(key) != 0) {
    directories_[key] = static_cast<uint8_t>(attributes | kAttrDirectory);
  }
}

void MemoryPlatform::RefuseAccess(std::string_view name, Access access) {
  // A file that does not exist yet is created empty; refusals for several kinds of access add up.
  File& file = FileAt(name);
  file.refused = static_cast<uint8_t>(file.refused | AccessBit(access));
}

void MemoryPlatform::Remove(std::string_view name) {
  std::string key = Canonical(name);
  files_.erase(key);
  if (directories_.erase(key) == 0) return;
  // The closing backslash keeps C:\BBS2 in place when C:\BBS is removed. A handle still open on a
  // removed file keeps its contents alive.
  const std::string inside = key + "\\";
  auto under = [&inside](const std::string& entry) { return entry.rfind(inside, 0) == 0; };
  std::erase_if(files_, [&under](const auto& entry) { return under(entry.first); });
  std::erase_if(directories_, [&under](const auto& entry) { return under(entry.first); });
}

bool MemoryPlatform::HasFile(std::string_view name) const {
  return files_.count(Canonical(name)) != 0;
}

bool MemoryPlatform::HasDirectory(std::string_view name) const {
  return DirectoryExists(Canonical(name));
}

std::string MemoryPlatform::GetFile(std::string_view name) const {
  auto found = files_.find(Canonical(name));
  // A missing file and an empty one both give an empty string; HasFile tells them apart.
  if (found == files_.end()) return {};
  std::string bytes(found->second->length, '\0');
  found->second->Read(0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  return bytes;
}

int MemoryPlatform::OpenFiles() const {
  int open = 0;
  for (const Slot& slot : slots_) open += slot.file ? 1 : 0;
  return open;
}

void MemoryPlatform::Inject(const Failure& failure) {
  Armed armed{failure, 0};
  // The name is resolved against the directory current now, not at the time of the call that it
  // should hit. An empty name fits any file.
  if (!armed.failure.name.empty()) armed.failure.name = Canonical(armed.failure.name);
  armed_.push_back(armed);
}

void MemoryPlatform::ClearFailures() {
  armed_.clear();
  // The running call count is at least 1 when compared, so 0 switches this failure off. The counts
  // themselves are kept.
  failAt_ = 0;
}

const MemoryPlatform::Failure* MemoryPlatform::Strikes(Call call, const std::string& name) {
  // Runs before the failures are looked through, and before Open and Delete look up their file, so
  // a test can change the tree in the middle of a call.
  if (onCall) onCall(call, name);
  ++calls_[static_cast<size_t>(call)];
  const Failure* struck = nullptr;
  for (Armed& armed : armed_) {
    const Failure& failure = armed.failure;
    if (failure.call != call || (!failure.name.empty() && failure.name != name)) continue;
    // Counted even when an earlier failure has already struck, so each one keeps its own tally.
    // With nth = 2 the second matching call fails, and a persistent one fails from there on.
    ++armed.seen;
    bool strikes = armed.seen == failure.nth || (failure.persistent && armed.seen > failure.nth);
    if (strikes && struck == nullptr) struck = &failure;
  }
  // Counts calls of all kinds together; a failure armed for the particular call takes precedence.
  if (++allCalls_ == failAt_ && struck == nullptr) struck = &anyCall_;
  return struck;
}

MemoryPlatform::Slot* MemoryPlatform::Find(FileHandle handle) {
  // A handle outside the table or already closed gives null, which the callers turn into "invalid
  // handle".
  int index = handle - kFirstHandle;
  if (index < 0 || index >= kHandles) return nullptr;
  Slot& slot = slots_[index];
  return slot.file ? &slot : nullptr;
}

Status MemoryPlatform::Open(const char* path, Access access, Sharing, Disposition disposition,
                            FileHandle* handle) {
  *handle = kNoFile;
  std::string key = Canonical(path);
  // An injected failure comes ahead of the path checks and replaces whatever error they would
  // give.
  if (const Failure* failure = Strikes(Call::kOpen, key)) return failure->error;
  if (EndsInSeparator(path)) return kDosPathNotFound;
  if (DirectoryExists(key)) return kDosAccessDenied;  // DOS opens no directory
  if (!DirectoryExists(Parent(key))) return kDosPathNotFound;
  auto found = files_.find(key);
  const bool exists = found != files_.end();
  // Other dispositions open an existing file with its contents kept, or create it further down.
  if (disposition == Disposition::kOpenExisting && !exists) return kDosFileNotFound;
  if (disposition == Disposition::kCreateExclusive && exists) return kDosFileExists;
  if (exists) {
    const File& file = *found->second;
    bool writes = access != Access::kReadOnly;
    if ((writes && (file.attributes & kAttrReadOnly) != 0) ||
        (file.refused & AccessBit(access)) != 0) {
      return kDosAccessDenied;
    }
  }
  auto free = std::find_if(std::begin(slots_), std::end(slots_),
                           [](const Slot& slot) { return !slot.file; });
  // Checked before the file is created, so running out of handles leaves no new file behind.
  if (free == std::end(slots_)) return kDosTooManyOpenFiles;
  if (!exists) {
    found = files_.emplace(key, std::make_shared<File>()).first;
    created.push_back(key);
  }
  free->file = found->second;
  free->name = key;
  free->access = access;
  *handle = static_cast<FileHandle>(kFirstHandle + (free - std::begin(slots_)));
  return kOk;
}

Status MemoryPlatform::ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer,
                              uint32_t count, uint32_t* got) {
  *got = 0;
  Slot* slot = Find(handle);
  const Failure* failure = Strikes(Call::kRead, slot != nullptr ? slot->name : std::string());
  // A full failure ends the call here; a partial one goes on, to deliver some bytes along with its
  // error.
  if (failure != nullptr && !failure->partial) return failure->error;
  if (slot == nullptr) return kDosInvalidHandle;
  if (slot->access == Access::kWriteOnly || position < 0) return kDosAccessDenied;
  const File& file = *slot->file;
  auto at = static_cast<uint64_t>(position);
  // A read at or past the end gets 0 bytes and still succeeds.
  uint64_t n = at < file.length ? std::min<uint64_t>(count, file.length - at) : 0;
  // A partial failure hands over at most half the request: of 10 bytes asked for, 5 arrive with
  // the error.
  if (failure != nullptr) n = std::min<uint64_t>(n, count / 2);
  file.Read(at, buffer, n);
  *got = static_cast<uint32_t>(n);
  return failure != nullptr ? failure->error : kOk;
}

Status MemoryPlatform::WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                               uint32_t count) {
  Slot* slot = Find(handle);
  const Failure* failure = Strikes(Call::kWrite, slot != nullptr ? slot->name : std::string());
  if (failure != nullptr && !failure->partial) return failure->error;
  if (slot == nullptr) return kDosInvalidHandle;
  if (slot->access == Access::kReadOnly || position < 0) return kDosAccessDenied;
  File& file = *slot->file;
  auto at = static_cast<uint64_t>(position);
  if (failure != nullptr) {
    // The first half reaches the file; an extension is cut back, as the
    // platforms do, so only the part inside the old length stays.
    uint64_t inside = at < file.length ? std::min<uint64_t>(file.length - at, count / 2) : 0;
    // With a length of 100, a failed write of 20 bytes at 96 has a half of 10, of which 4 lie
    // inside and are written.
    if (inside > 0) {
      file.Write(at, buffer, inside);
      written.insert(slot->name);
    }
    return failure->error;
  }
  // An empty write neither lengthens the file nor lists it in written.
  if (count == 0) return kOk;
  // Too large an end refuses the whole write, leaving the file as it was.
  if (at + count > kLargestFile) return kDosDiskFull;
  file.Write(at, buffer, count);
  written.insert(slot->name);
  return kOk;
}

Status MemoryPlatform::Length(FileHandle handle, FilePosition* length) {
  *length = 0;
  Slot* slot = Find(handle);
  if (const Failure* failure =
          Strikes(Call::kLength, slot != nullptr ? slot->name : std::string())) {
    return failure->error;
  }
  if (slot == nullptr) return kDosInvalidHandle;
  *length = static_cast<FilePosition>(slot->file->length);
  return kOk;
}

Status MemoryPlatform::Close(FileHandle handle) {
  Slot* slot = Find(handle);
  const Failure* failure = Strikes(Call::kClose, slot != nullptr ? slot->name : std::string());
  if (slot == nullptr) return kDosInvalidHandle;
  // A failed close lets the handle go all the same.
  slot->file.reset();
  return failure != nullptr ? failure->error : kOk;
}

Status MemoryPlatform::Delete(const char* path) {
  std::string key = Canonical(path);
  if (const Failure* failure = Strikes(Call::kDelete, key)) return failure->error;
  if (EndsInSeparator(path)) return kDosPathNotFound;
  if (DirectoryExists(key)) return kDosAccessDenied;
  if (!DirectoryExists(Parent(key))) return kDosPathNotFound;
  auto found = files_.find(key);
  if (found == files_.end()) return kDosFileNotFound;
  if ((found->second->attributes & kAttrReadOnly) != 0) return kDosAccessDenied;
  // Compares contents objects rather than names, so a file removed and put back under the same
  // name is not held by the old handle.
  for (const Slot& slot : slots_) {
    if (slot.file == found->second) return kDosSharingViolation;
  }
  files_.erase(found);
  deleted.push_back(key);
  return kOk;
}

Status MemoryPlatform::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
  *found = false;
  std::string key = Canonical(pattern);
  if (const Failure* failure = Strikes(Call::kSearch, key)) return failure->error;
  // Taken from the pattern as given, because Canonical has already resolved "." and ".." away.
  std::string_view last = LastComponent(pattern);
  if (EndsInSeparator(pattern) || last.empty() || last == "." || last == ".." || IsRoot(key)) {
    return kOk;  // no name to look for
  }
  const std::string directory = Parent(key);
  const std::string name = Leaf(key);
  // Finding nothing is reported through found, not as an error.
  if (!DirectoryExists(directory)) return kOk;  // DOS: "no more files"
  const bool wildcard = name.find_first_of("*?") != std::string::npos;
  const std::string prefix = IsRoot(directory) ? directory : directory + "\\";
  // The keys are sorted, so the entries under the directory lie together and the scan can stop at
  // the first one without the prefix. Serves both maps, which differ in how attributes are
  // reached.
  auto search = [&](const auto& entries, auto attributesOf) {
    for (auto entry = entries.lower_bound(prefix);
         entry != entries.end() && entry->first.rfind(prefix, 0) == 0; ++entry) {
      // Skips what lies in deeper directories, which shares the prefix.
      if (Parent(entry->first) != directory) continue;
      std::string leaf = Leaf(entry->first);
      bool matches = wildcard ? DosWildcardMatch(name, leaf) : leaf == name;
      if (matches && FitsMask(attributesOf(entry->second), attributes)) return true;
    }
    return false;
  };
  *found = search(files_, [](const std::shared_ptr<File>& file) { return file->attributes; }) ||
           search(directories_, [](uint8_t directoryAttributes) { return directoryAttributes; });
  return kOk;
}

const char* MemoryPlatform::FileName(FileHandle handle) {
  int index = handle - kFirstHandle;
  // Close leaves the name in its slot, so a closed handle can still be named in a message until
  // the slot is used again.
  if (index < 0 || index >= kHandles || slots_[index].name.empty()) return "(no file)";
  return slots_[index].name.c_str();
}

const char* MemoryPlatform::DisplayPath(const char* path) {
  // The result points into display_ and changes with the next call.
  display_ = Canonical(path);
  return display_.c_str();
}

const char* MemoryPlatform::DescribeError(Status status) {
  switch (status) {
    case kOk:
      return "no error";
    case kDosFileNotFound:
      return "file not found";
    case kDosPathNotFound:
      return "path not found";
    case kDosTooManyOpenFiles:
      return "too many open files";
    case kDosAccessDenied:
      return "access denied";
    case kDosInvalidHandle:
      return "invalid handle";
    case kDosWriteFault:
      return "write fault";
    case kDosReadFault:
      return "read fault";
    case kDosGeneralFailure:
      return "general failure";
    case kDosSharingViolation:
      return "sharing violation";
    case kDosDiskFull:
      return "disk full";
    case kDosFileExists:
      return "file exists";
    default:
      return "error";
  }
}

bool MemoryPlatform::StopRequested() {
  // With stopAfter = 2 the answers are no, no, yes, and yes from then on, as the count rests at 0.
  // A negative value means no stop.
  ++stopQueries;
  if (stopAfter < 0) return false;
  if (stopAfter == 0) return true;
  --stopAfter;
  return false;
}

Status MemoryPlatform::StillAtName(FileHandle handle, bool* same) {
  *same = false;
  Slot* slot = Find(handle);
  if (slot == nullptr) return kDosInvalidHandle;
  // Looks for the same contents object, so a new file under the old name does not count as the
  // same.
  auto found = files_.find(slot->name);
  *same = found != files_.end() && found->second == slot->file;
  return kOk;
}

int MemoryPlatform::PollKey() {
  if (keys.empty()) return kNoKey;
  int key = keys.front();
  keys.pop_front();
  return key;
}

VideoMode MemoryPlatform::GetVideoMode() {
  return emulated_ ? console_.GetVideoMode() : VideoMode{bios_.mode, bios_.columns, bios_.page};
}

void MemoryPlatform::GetCursor(uint8_t page, uint8_t* row, uint8_t* column) {
  cursorPageAsked = page;
  if (emulated_) {
    console_.GetCursor(row, column);
    return;
  }
  *row = bios_.cursorRow;
  *column = bios_.cursorColumn;
}

uint8_t MemoryPlatform::GetAttributeAtCursor(uint8_t) {
  return emulated_ ? console_.GetAttributeAtCursor() : bios_.attribute;
}

uint16_t MemoryPlatform::BiosDataWord(uint16_t offset) {
  if (emulated_) return console_.BiosDataWord(offset);
  // Without the console only this word has a value; other offsets read as 0.
  return offset == 0x4E ? bios_.pageStart : 0;
}

uint8_t MemoryPlatform::BiosDataByte(uint16_t offset) {
  if (emulated_) return console_.BiosDataByte(offset);
  return offset == 0x84 ? bios_.rowsMinusOne : 0;
}

FarMemory MemoryPlatform::VideoMemory(uint16_t segment) {
  videoSegmentAsked = segment;
  if (emulated_) return FarMemory(console_.Cells(), static_cast<uint32_t>(TextScreen::kBytes));
  if (!bios_.offersVideo || bios_.videoBytes == 0) return FarMemory();
  // The size leaves out the guard bytes, which lie past the end that the caller is told.
  return FarMemory(video_.data(), bios_.videoBytes);
}

uint8_t* MemoryPlatform::Video() {
  return emulated_ ? console_.Cells() : video_.data();
}

size_t MemoryPlatform::VideoSize() const {
  return emulated_ ? TextScreen::kBytes : bios_.videoBytes;
}

long MemoryPlatform::FirstVideoByteTouchedOutside(size_t first, size_t last) const {
  // Searches the guard bytes as well; last is the first index past the permitted range. A stray
  // write of the sentinel value itself cannot be noticed.
  for (size_t i = 0; i < video_.size(); ++i) {
    if ((i < first || i >= last) && video_[i] != kVideoSentinel) return static_cast<long>(i);
  }
  return -1;
}

void* MemoryPlatform::Allocate(size_t bytes) {
  // The limit is for a single block, not the sum of them. A limit of 0 refuses even a request for
  // 0 bytes.
  return bytes > nearLimit_ || nearLimit_ == 0 ? nullptr : std::malloc(bytes);
}

void MemoryPlatform::Release(void* block) {
  std::free(block);
}

FarMemory MemoryPlatform::AllocateFar(uint32_t bytes) {
  // Here a block must fit both the limit for one block and what is left of the total.
  if (bytes > farLimit_ || farLimit_ == 0 || farInUse_ + bytes > farTotal_) return FarMemory();
  void* block = std::malloc(bytes);
  if (block == nullptr) return FarMemory();
  farInUse_ += bytes;
  return FarMemory(static_cast<uint8_t*>(block), bytes);
}

void MemoryPlatform::ReleaseFar(FarMemory block) {
  // Size and address come from the block itself, so it must be returned whole, as AllocateFar gave
  // it.
  farInUse_ -= block.size();
  std::free(block.base());
}

uint16_t MemoryPlatform::AllocateExtended(uint32_t bytes) {
  // 0 is the answer for no memory; the handle is counted up before use, so the first block does
  // not start from the old value.
  if (extendedInUse_ + bytes > extendedTotal_) return 0;
  extendedInUse_ += bytes;
  extended_[++lastHandle_].assign(bytes, 0xA5);  // not zeros: what a driver hands out
  return lastHandle_;
}

void MemoryPlatform::ReleaseExtended(uint16_t handle) {
  auto block = extended_.find(handle);
  // Releasing an unknown handle, or one twice, stops the test program at once.
  if (block == extended_.end()) std::abort();
  extendedInUse_ -= block->second.size();
  extended_.erase(block);
}

// Checks the range for both copy directions. The sum is made in 64 bits, so a large offset cannot
// wrap round to a small one.
std::vector<uint8_t>& MemoryPlatform::ExtendedAt(uint16_t handle, uint32_t offset, uint32_t bytes) {
  auto block = extended_.find(handle);
  // A driver refuses a copy outside the block: the DOS program's run would end there.
  if (block == extended_.end() || uint64_t{offset} + bytes > block->second.size()) std::abort();
  return block->second;
}

void MemoryPlatform::CopyToExtended(uint16_t handle, uint32_t offset, const void* from,
                                    uint32_t bytes) {
  std::memcpy(ExtendedAt(handle, offset, bytes).data() + offset, from, bytes);
}

void MemoryPlatform::CopyFromExtended(uint16_t handle, uint32_t offset, void* to, uint32_t bytes) {
  std::memcpy(to, ExtendedAt(handle, offset, bytes).data() + offset, bytes);
}

void MemoryPlatform::Exit(int status) {
  endStatus = status;
  // The jump goes back to where the test set ending and runs no destructors on the way. Without it
  // the process ends for real, and stdout is flushed first because _Exit need not do so.
  if (ending != nullptr) std::longjmp(*ending, 1);
  std::fflush(stdout);
  std::_Exit(status);
}

void MemoryPlatform::Fatal(const char* message) {
  // Status and message are stored before the jump, since nothing after it runs and the test reads
  // them afterwards.
  endStatus = kExitFatal;
  fatalMessage = message;
  if (ending != nullptr) std::longjmp(*ending, 1);
  std::fflush(stdout);
  std::fprintf(stderr, "pellum: %s\n", message);
  std::fflush(stderr);
  std::_Exit(kExitFatal);
}

}  // namespace pellum::testing
