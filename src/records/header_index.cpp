#include "records/header_index.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"

namespace pellum {

HeaderIndex::HeaderIndex(const char* path) : path_(path) {
  if (!path_.Fits()) {
    MessageText message("path too long: ");
    message.Append(path);
    FatalError(message.view());
  }
}

void HeaderIndex::RemoveOld() {
  if (FindFirstFile(path_.c_str(), 0)) DeletePath(path_.c_str());
}

void HeaderIndex::Create() {
  handle_ = CreateOwnFile(path_.c_str());
}

void HeaderIndex::RequireOpen(std::string_view operation) const {
  if (handle_ != kNoFile) return;
  MessageText message("cannot ");
  message.Append(operation).Append(' ').Append(Sys().DisplayPath(path_.c_str()));
  message.Append(": the file is not open");
  FatalError(message.view());
}

void HeaderIndex::WriteBatch(const uint8_t* batch, int64_t firstEntry, uint32_t entries) {
  int64_t position = 0;
  if (__builtin_mul_overflow(firstEntry - 1, int64_t{kEntryLength}, &position)) {
    MessageText message("index position out of range in ");
    message.Append(Sys().DisplayPath(path_.c_str()));
    FatalError(message.view());
  }
  WriteAt(handle_, position, batch, entries * kEntryLength);
}

// Few large writes instead of many small ones: a new file's pages then come
// from the system in large pieces, which is most of what writing it costs.
uint8_t* HeaderIndex::TakeBatch(int32_t headerCount, uint32_t* capacity) {
  const uint32_t wanted =
      std::min<uint32_t>(static_cast<uint32_t>(std::max(headerCount, 0)), kLargeBatchEntries);
  if (wanted > kBatchEntries && wanted > largeBatchEntries_) {
    ReleaseMemory();
    largeBatch_ = static_cast<uint8_t*>(Sys().Allocate(size_t{wanted} * kEntryLength));
    if (largeBatch_ != nullptr) largeBatchEntries_ = wanted;
  }
  if (largeBatch_ != nullptr && wanted > kBatchEntries) {
    *capacity = largeBatchEntries_;
    return largeBatch_;
  }
  *capacity = kBatchEntries;
  return batch_;
}

void HeaderIndex::ReleaseMemory() {
  if (largeBatch_ != nullptr) Sys().Release(largeBatch_);
  largeBatch_ = nullptr;
  largeBatchEntries_ = 0;
}

void HeaderIndex::BuildHeaderIndex(HeaderFile& headers, int32_t headerCount, int16_t /*k*/,
                                   IndexSink* sink) {
  RequireOpen("write");
  uint32_t capacity = 0;
  uint8_t* batch = TakeBatch(headerCount, &capacity);
  uint32_t pending = 0;
  int64_t firstPending = 1;
  // A 64-bit counter, so that a count of INT32_MAX cannot step past its width.
  for (int64_t i = 1; i <= headerCount; ++i) {
    headers.ReadUsedFields(static_cast<int32_t>(i));
    int32_t number = headers.GetMessageNumber();
    std::string_view name = headers.GetToName();
    int16_t received = headers.GetReceived();

    uint8_t* entry = batch + pending * kEntryLength;
    PutInt32(entry, number);
    size_t kept = std::min<size_t>(name.size(), kNameLength);
    std::memcpy(entry + kNameOffset, name.data(), kept);
    std::memset(entry + kNameOffset + kept, ' ', kNameLength - kept);
    PutInt16(entry + kReceivedOffset, received);
    if (sink != nullptr) {
      sink->Add(number, {reinterpret_cast<const char*>(entry + kNameOffset), kNameLength},
                received);
    }
    if (++pending == capacity) {
      WriteBatch(batch, firstPending, pending);
      firstPending = i + 1;
      pending = 0;
    }
  }
  if (pending > 0) WriteBatch(batch, firstPending, pending);
}

void HeaderIndex::ReadEntry(int32_t i) {
  if (i < 1) return;
  RequireOpen("read");
  ReadAt(handle_, (int64_t{i} - 1) * kEntryLength, entry_, kEntryLength);
}

int32_t HeaderIndex::EntryMessageNumber() const {
  return GetInt32(entry_);
}

std::string_view HeaderIndex::EntryToName() const {
  const char* name = reinterpret_cast<const char*>(entry_ + kNameOffset);
  return {name, TrimmedLength(name, kNameLength, false)};
}

int16_t HeaderIndex::EntryReceived() const {
  return GetInt16(entry_ + kReceivedOffset);
}

void HeaderIndex::Close() {
  if (handle_ == kNoFile) return;
  CloseFile(handle_);
  handle_ = kNoFile;
}

}  // namespace pellum
