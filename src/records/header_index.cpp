#include "records/header_index.h"

#include <algorithm>
#include <cstring>

#include "platform/compiler.h"
#include "platform/files.h"

namespace pellum {

void HeaderIndex::TakeDefaultPath() {
  if (*file_.Path() == '\0') file_.SetPlainPath(kDefaultPath);
}

void HeaderIndex::RemoveOld() {
  TakeDefaultPath();
  if (kept_) {
    kept_ = false;
    file_.Close();
  }
  if (FindFirstFile(file_.Path(), 0)) DeletePath(file_.Path());
}

void HeaderIndex::Create() {
  TakeDefaultPath();
  file_.CreateNew();
}

void HeaderIndex::RequireOpen(std::string_view operation) const {
  if (file_.IsOpen()) return;
  MessageText message("cannot ");
  message.Append(operation).Append(' ').Append(Files().DisplayPath(Path()));
  message.Append(": the file is not open");
  FatalError(message.view());
}

void HeaderIndex::WriteBatch(const uint8_t* batch, int32_t firstEntry, uint32_t entries) {
  WriteAt(file_.Handle(), file_.PositionOf(static_cast<uint32_t>(firstEntry), kIndexEntryLength),
          batch, entries * kIndexEntryLength);
}

// Few large writes instead of many small ones: a new file's pages then come
// from the system in large pieces, which is most of what writing it costs.
uint8_t* HeaderIndex::TakeBatch(int32_t headerCount, uint32_t* capacity) {
  // A negative count asks for nothing; 20000 headers ask for the ceiling of 16384 entries, which
  // is 1081344 bytes.
  const uint32_t wanted =
      std::min<uint32_t>(static_cast<uint32_t>(std::max(headerCount, 0)), kLargeBatchEntries);
  size_t bytes = 0;
  if (wanted > kBatchEntries && wanted > largeBatchEntries_ &&
      !MulOverflows(wanted, kIndexEntryLength, &bytes)) {
    // The smaller batch goes first, so the two are not held together. If the allocation then
    // fails, both fields are already cleared and the index falls back on batch_.
    ReleaseMemory();
    largeBatch_ = static_cast<uint8_t*>(Memory().Allocate(bytes));
    if (largeBatch_ != nullptr) largeBatchEntries_ = wanted;
  }
  // A small index uses the built-in batch even while a large one is kept.
  if (largeBatch_ != nullptr && wanted > kBatchEntries) {
    *capacity = largeBatchEntries_;
    return largeBatch_;
  }
  *capacity = kBatchEntries;
  return batch_;
}

void HeaderIndex::ReleaseMemory() {
  if (largeBatch_ != nullptr) Memory().Release(largeBatch_);
  largeBatch_ = nullptr;
  largeBatchEntries_ = 0;
}

void HeaderIndex::BuildHeaderIndex(HeaderFile& headers, int32_t headerCount, int16_t /*k*/,
                                   IndexSink* sink) {
  RequireOpen("write");
  uint32_t capacity = 0;
  uint8_t* batch = TakeBatch(headerCount, &capacity);
  uint32_t pending = 0;
  for (int32_t i = 1; i <= headerCount; ++i) {
    headers.ReadUsedFields(i);
    int32_t number = headers.GetMessageNumber();
    std::string_view name = headers.GetToName();
    int16_t received = headers.GetReceived();

    uint8_t* entry = batch + pending * kIndexEntryLength;
    PutInt32(entry, number);
    size_t kept = std::min<size_t>(name.size(), kNameLength);
    std::memcpy(entry + kNameOffset, name.data(), kept);
    FillBytes(reinterpret_cast<char*>(entry + kNameOffset + kept), kNameLength - kept, ' ');
    PutInt16(entry + kReceivedOffset, received);
    // The cleaned name fits the field and ends in neither a space nor a NUL:
    // it is the field without its trailing spaces.
    if (sink != nullptr) sink->Add(number, name, received);
    if (++pending == capacity) {
      WriteBatch(batch, i - static_cast<int32_t>(pending) + 1, pending);
      pending = 0;
    }
    // A damaged header file may be gigabytes of holes: a stop request must
    // not wait for all of them.
    if ((i & 255) == 0) PollForStop();
    if (i == headerCount) break;  // ++i would step past the largest count
  }
  if (pending > 0) WriteBatch(batch, headerCount - static_cast<int32_t>(pending) + 1, pending);
}

void HeaderIndex::WriteEntries(const uint8_t* entries, int32_t count) {
  RequireOpen("write");
  for (int32_t first = 1; first <= count; first += static_cast<int32_t>(kLargeBatchEntries)) {
    const auto n = static_cast<uint32_t>(
        std::min<int32_t>(count - first + 1, static_cast<int32_t>(kLargeBatchEntries)));
    WriteBatch(entries + static_cast<size_t>(first - 1) * kIndexEntryLength, first, n);
    PollForStop();
    if (count - first < static_cast<int32_t>(kLargeBatchEntries)) break;
  }
}

void HeaderIndex::Keep() {
  kept_ = file_.IsOpen();
}

void HeaderIndex::Rewrite(const uint8_t* entries, int32_t count) {
  if (kept_) {
    kept_ = false;
    bool same = false;
    const FileHandle handle = file_.Handle();
    const uint32_t bytes = static_cast<uint32_t>(count) * kIndexEntryLength;
    // Cut first: a service that cannot cut is known before anything is written.
    if (Files().StillAtName(handle, &same) == kOk && same &&
        Files().CutTo(handle, static_cast<FilePosition>(bytes)) &&
        (bytes == 0 || Files().WriteAt(handle, 0, entries, bytes) == kOk)) {
      PollForStop();
      return;
    }
    // Anything unusual: the index made anew, as every pass does without this.
    file_.Close();
  }
  RemoveOld();
  Create();
  WriteEntries(entries, count);
}

void HeaderIndex::ReadIndexEntry(int32_t i) {
  if (i < 1) return;
  RequireOpen("read");
  ReadAt(file_.Handle(), file_.PositionOf(static_cast<uint32_t>(i), kIndexEntryLength), entry_,
         kIndexEntryLength);
}

int32_t HeaderIndex::IndexMessageNumber() const {
  return GetInt32(entry_);
}

std::string_view HeaderIndex::IndexToName() const {
  const char* name = reinterpret_cast<const char*>(entry_ + kNameOffset);
  return {name, TrimmedLength(name, kNameLength, false)};
}

bool HeaderIndex::IndexNameIs(std::string_view name) const {
  // A name with a trailing space is never the field with its spaces removed.
  const size_t n = name.size();
  if (n > kNameLength || (n > 0 && name[n - 1] == ' ')) return false;
  const auto* field = reinterpret_cast<const char*>(entry_ + kNameOffset);
  if (std::memcmp(field, name.data(), n) != 0) return false;
  // The rest of the field must be blank, or JOHN would also match a field holding JOHN SMITH.
  for (size_t i = n; i < kNameLength; ++i) {
    if (field[i] != ' ') return false;
  }
  return true;
}

int16_t HeaderIndex::IndexReceived() const {
  return GetInt16(entry_ + kReceivedOffset);
}

void HeaderIndex::Close() {
  kept_ = false;
  file_.Close();
}

}  // namespace pellum
