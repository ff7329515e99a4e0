/*
 * Plays every service of the machine from containers in memory. A path is turned into a key for
 * the file and directory sets, and Open ties a handle to that key, through which reads, writes and
 * length find the bytes. One counter runs through the file operations so that a chosen call can be
 * made to fail. The caller must point ending at a live setjmp buffer before running code that may
 * end, since both endings record their result and then jump there.
 */
#include "support/memory_machine.h"

#include <cerrno>
#include <cstdlib>

#include "platform/dos_names.h"

namespace pellum::testing {

// The installed Machine points at this object, so the destructor puts an empty one in its place
// before the object goes.
MemoryMachine::MemoryMachine(const Bios& bios) : bios_(bios), video_(bios.videoBytes) {
  InstallMachine(AsMachine());
}

MemoryMachine::~MemoryMachine() {
  InstallMachine(Machine{});
}

// c:\data\\x.txt becomes C:/DATA/X.TXT. A leading separator stays, and dot components are not
// resolved.
std::string MemoryMachine::Key(const char* path) {
  // Separators of either kind, doubled or not, become one '/'; letters upper case.
  std::string key;
  for (const char* p = path; *p != '\0'; ++p) {
    char c = *p == '\\' ? '/' : AsciiUpper(*p);
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key.push_back(c);
  }
  return key;
}

void MemoryMachine::AddDirectory(const std::string& name) {
  std::string key = Key(name.c_str());
  while (!key.empty() && key.back() == '/') key.pop_back();
  directories_.insert(key);
}

// Replaces any earlier contents, needs no directory to exist and does not count as a file call.
void MemoryMachine::PutFile(const std::string& name, const std::string& bytes) {
  files_[Key(name.c_str())] = std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool MemoryMachine::HasFile(const std::string& name) const {
  return files_.count(Key(name.c_str())) != 0;
}

std::string MemoryMachine::GetFile(const std::string& name) const {
  auto found = files_.find(Key(name.c_str()));
  if (found == files_.end()) return {};
  return std::string(found->second.begin(), found->second.end());
}

// Counts from construction, and FailCall does not reset it: FailCall(3) fails the third call ever
// made, and just that one. The count is at least 1 when compared, so 0 matches nothing.
bool MemoryMachine::Fails() {
  return ++calls_ == failAt_;
}

// The empty key is the root, which exists without being added.
bool MemoryMachine::DirectoryExists(const std::string& key) const {
  return key.empty() || directories_.count(key) != 0;
}

Status MemoryMachine::Open(const char* path, Access access, Sharing, Disposition disposition,
                            FileHandle* handle) {
  *handle = kNoFile;
  if (Fails()) return EIO;
  std::string key = Key(path);
  if (directories_.count(key) != 0) return EISDIR;
  size_t slash = key.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : key.substr(0, slash);
  bool exists = files_.count(key) != 0;
  switch (disposition) {
    case Disposition::kOpenExisting:
      if (!exists) return ENOENT;
      break;
    case Disposition::kCreateIfMissing:
      if (!exists && !DirectoryExists(directory)) return ENOENT;
      // Indexing makes an empty file when there is none and leaves existing contents alone.
      files_[key];
      break;
    case Disposition::kCreateExclusive:
      if (exists) return EEXIST;
      if (!DirectoryExists(directory)) return ENOENT;
      files_[key];
      break;
  }
  // Sixteen handles may be open at once; the seventeenth gets EMFILE.
  if (handles_.size() >= 16) return EMFILE;
  *handle = next_++;
  // Handle numbers go up from 5 and Close does not give them back, so a stale handle meets EBADF
  // and not another file.
  handles_[*handle] = Handle{key, access};
  return kOk;
}

Status MemoryMachine::ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                              uint32_t* got) {
  *got = 0;
  if (Fails()) return EIO;
  auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  if (h->second.access == Access::kWriteOnly || position < 0) return EACCES;
  const std::vector<uint8_t>& file = files_[h->second.key];
  // Stops at the end of the file and still succeeds: 5 bytes asked at position 8 of a 10-byte file
  // give 2, and a position past the end gives 0.
  for (uint32_t i = 0; i < count && static_cast<uint64_t>(position) + i < file.size(); ++i) {
    buffer[i] = file[static_cast<size_t>(position) + i];
    ++*got;
  }
  return kOk;
}

Status MemoryMachine::WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                               uint32_t count) {
  if (Fails()) return ENOSPC;
  auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  if (h->second.access == Access::kReadOnly || position < 0) return EACCES;
  // Nothing beyond a few megabytes is plausible for a tiny tree.
  if (position + count > (int64_t{1} << 24)) return EFBIG;
  std::vector<uint8_t>& file = files_[h->second.key];
  auto end = static_cast<size_t>(position) + count;
  // A gap is filled with zeros: 2 bytes written at 10 into a 4-byte file make it 12 long, with 4
  // to 9 zero. A count of 0 beyond the end also extends the file, up to position.
  if (file.size() < end) file.resize(end, 0);
  for (uint32_t i = 0; i < count; ++i) file[static_cast<size_t>(position) + i] = buffer[i];
  return kOk;
}

Status MemoryMachine::Length(FileHandle handle, FilePosition* length) {
  *length = 0;
  if (Fails()) return EIO;
  auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  *length = static_cast<int64_t>(files_[h->second.key].size());
  return kOk;
}

Status MemoryMachine::Close(FileHandle handle) {
  auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  // The handle is given up before the failure is decided, so a Close that fails with EIO has still
  // released it. A bad handle returns earlier and is not counted.
  handles_.erase(h);
  return Fails() ? EIO : kOk;
}

Status MemoryMachine::Delete(const char* path) {
  if (Fails()) return EACCES;
  std::string key = Key(path);
  if (directories_.count(key) != 0) return EISDIR;
  return files_.erase(key) == 1 ? kOk : ENOENT;
}

// Answers only whether something matches; no match is kOk with found false. For DIR\*.* the
// directory is DIR and the name *.*. Directories take part only when the attributes ask for them.
Status MemoryMachine::FindFirst(const char* pattern, uint8_t attributes, bool* found) {
  *found = false;
  if (Fails()) return EIO;
  std::string key = Key(pattern);
  size_t slash = key.rfind('/');
  std::string directory = slash == std::string::npos ? std::string() : key.substr(0, slash);
  std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  // Compares the whole parent, so only direct children match: DIR/SUB/F belongs to DIR/SUB, not to
  // DIR.
  auto inDirectory = [&](const std::string& entry, std::string* leaf) {
    size_t at = entry.rfind('/');
    std::string parent = at == std::string::npos ? std::string() : entry.substr(0, at);
    *leaf = at == std::string::npos ? entry : entry.substr(at + 1);
    return parent == directory;
  };
  std::string leaf;
  for (const auto& [entry, bytes] : files_) {
    if (inDirectory(entry, &leaf) && DosWildcardMatch(name.c_str(), leaf.c_str())) *found = true;
  }
  if ((attributes & kAttrDirectory) != 0) {
    for (const std::string& entry : directories_) {
      if (inDirectory(entry, &leaf) && DosWildcardMatch(name.c_str(), leaf.c_str())) *found = true;
    }
  }
  return kOk;
}

// Gives the normalized key, not the path as opened. The pointer goes stale when the handle is
// closed.
const char* MemoryMachine::FileName(FileHandle handle) {
  auto h = handles_.find(handle);
  return h == handles_.end() ? "(no file)" : h->second.key.c_str();
}

void MemoryMachine::GetCursor(uint8_t, uint8_t* row, uint8_t* column) {
  *row = bios_.cursorRow;
  *column = bios_.cursorColumn;
}

uint16_t MemoryMachine::BiosDataWord(uint16_t offset) {
  return offset == 0x4E ? bios_.pageStart : 0;
}

uint8_t MemoryMachine::BiosDataByte(uint16_t offset) {
  return offset == 0x84 ? bios_.rowsMinusOne : 0;
}

// Whatever the segment, this is the buffer Video() shows, so a test can read back what was drawn.
FarMemory MemoryMachine::VideoMemory(uint16_t) {
  return video_.empty() ? FarMemory()
                        : FarMemory(video_.data(), static_cast<uint32_t>(video_.size()));
}

// Requests above 64 MiB are refused outright, so an absurd size takes the out-of-memory path
// without reaching malloc.
void* MemoryMachine::Allocate(size_t bytes) {
  return bytes > (size_t{64} << 20) ? nullptr : std::malloc(bytes);
}

void MemoryMachine::Release(void* block) {
  std::free(block);
}

FarMemory MemoryMachine::AllocateFar(uint32_t bytes) {
  void* block = Allocate(bytes);
  return block == nullptr ? FarMemory() : FarMemory(static_cast<uint8_t*>(block), bytes);
}

// Takes only blocks from AllocateFar; video memory belongs to a vector and must not come here.
void MemoryMachine::ReleaseFar(FarMemory block) {
  std::free(block.base());
}

void MemoryMachine::Exit(int status) {
  endStatus = status;
  // The function may not return, so without a place to jump to the process ends. longjmp runs no
  // destructors on the way.
  if (ending == nullptr) std::abort();
  std::longjmp(*ending, 1);
}

void MemoryMachine::Fatal(const char* message) {
  endStatus = kExitFatal;
  // Copied into a string before the jump, because the message may live in a frame that the jump
  // discards.
  fatalMessage = message;
  if (ending == nullptr) std::abort();
  std::longjmp(*ending, 1);
}

}  // namespace pellum::testing
