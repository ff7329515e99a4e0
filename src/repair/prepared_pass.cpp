#include "repair/prepared_pass.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "records/bbs_tree.h"
#include "records/header_file.h"
#include "records/header_index.h"
#include "records/user_file.h"

namespace pellum {
namespace {

constexpr uint32_t kRecordLength = kBbsRecordLength;
// Records read in one transfer by a job.
constexpr uint32_t kChunkRecords = 64;
constexpr uint32_t kChunkBytes = kChunkRecords * kRecordLength;
// Above this a user's waiting count could overflow: such a pass reads for itself.
constexpr int32_t kMaxPreparedHeaders = INT16_MAX;

// Where record index (from 0) starts; within a file whose length fitted.
FilePosition RecordAt(uint32_t index) {
  return static_cast<FilePosition>(index) * static_cast<FilePosition>(kRecordLength);
}

template <typename T>
T* Take(size_t count) {
  return static_cast<T*>(Memory().Allocate(count * sizeof(T)));
}

}  // namespace

std::string_view PreparedPass::UserName(uint32_t u) const {
  const uint32_t begin = u == 1 ? 0 : nameEnds_[u - 2];
  return {names_ + begin, nameEnds_[u - 1] - begin};
}

void PreparedPass::Release() {
  if (index_ != nullptr) Memory().Release(index_);
  if (results_ != nullptr) Memory().Release(results_);
  if (nameEnds_ != nullptr) Memory().Release(nameEnds_);
  if (names_ != nullptr) Memory().Release(names_);
  index_ = nullptr;
  results_ = nullptr;
  nameEnds_ = nullptr;
  names_ = nullptr;
  table_.ReleaseMemory();
}

void PreparedPass::Run() {
  ok_ = false;
  uint8_t* buffer = Take<uint8_t>(kChunkBytes);
  if (buffer == nullptr) return;
  ok_ = IndexHeaders(buffer) && ScanUsers(buffer);
  Memory().Release(buffer);
  table_.ReleaseMemory();
}

// As the index build does it, from the header file's records read in chunks.
bool PreparedPass::IndexHeaders(uint8_t* buffer) {
  if (headerCount_ > kMaxPreparedHeaders || !table_.Reset(headerCount_)) return false;
  if (headerCount_ == 0) return true;
  index_ = Take<uint8_t>(static_cast<size_t>(headerCount_) * HeaderIndex::kIndexEntryLength);
  if (index_ == nullptr) return false;
  const auto count = static_cast<uint32_t>(headerCount_);
  uint8_t* entry = index_;
  for (uint32_t first = 0; first < count; first += kChunkRecords) {
    const uint32_t records = std::min(kChunkRecords, count - first);
    const uint32_t wanted = records * kRecordLength;
    uint32_t got = 0;
    if (!Files().ReadFromAnyThread(headerHandle_, RecordAt(first), buffer, wanted, &got) ||
        got != wanted) {
      return false;  // cut down since it was counted
    }
    for (uint32_t r = 0; r < records; ++r) {
      uint8_t* record = buffer + r * kRecordLength;
      const int32_t number = GetInt32(record + HeaderFile::kMessageNumberOffset);
      // No read position lies below it: the rules end the run there, in order.
      if (number == INT32_MIN) return false;
      char* field = reinterpret_cast<char*>(record + HeaderFile::kToNameOffset);
      const size_t length = HeaderFile::CleanToName(field);
      const int16_t received =
          (record[HeaderFile::kFlagsOffset] & HeaderFile::kReceivedBit) != 0 ? 1 : 0;
      PutInt32(entry, number);
      const size_t kept = std::min<size_t>(length, HeaderIndex::kNameLength);
      std::memcpy(entry + HeaderIndex::kNameOffset, field, kept);
      std::memset(entry + HeaderIndex::kNameOffset + kept, ' ', HeaderIndex::kNameLength - kept);
      PutInt16(entry + HeaderIndex::kReceivedOffset, received);
      table_.Add(number, {field, length}, received);
      entry += HeaderIndex::kIndexEntryLength;
    }
  }
  return table_.Complete();
}

// Every user's names as the pass reads them, and the table's scan of them.
bool PreparedPass::ScanUsers(uint8_t* buffer) {
  results_ = Take<ScanResult>(userBound_);
  nameEnds_ = Take<uint32_t>(userBound_);
  names_ = Take<char>(static_cast<size_t>(userBound_) * UserFile::kNameLength);
  if (results_ == nullptr || nameEnds_ == nullptr || names_ == nullptr) return false;
  uint32_t used = 0;
  for (uint32_t first = 0; first < userBound_; first += kChunkRecords) {
    const uint32_t records = std::min(kChunkRecords, userBound_ - first);
    uint32_t got = 0;
    if (!Files().ReadFromAnyThread(usersHandle_, RecordAt(first), buffer, records * kRecordLength,
                                   &got)) {
      return false;
    }
    // Every user counted must have both names whole: one that does not, the
    // pass meets at its turn and ends the run on.
    if (got < (records - 1) * kRecordLength + UserFile::kNamesLength) return false;
    for (uint32_t r = 0; r < records; ++r) {
      const char* record = reinterpret_cast<const char*>(buffer + r * kRecordLength);
      uint8_t start[2];
      uint8_t length[2];
      UserFile::TrimName(record + UserFile::kUserNameOffset, &start[0], &length[0]);
      UserFile::TrimName(record + UserFile::kAltNameOffset, &start[1], &length[1]);
      const std::string_view name(record + UserFile::kUserNameOffset + start[0], length[0]);
      const std::string_view alt(record + UserFile::kAltNameOffset + start[1], length[1]);
      ScanResult& result = results_[first + r];
      result = ScanResult{};
      table_.Scan(name, alt, result);
      std::memcpy(names_ + used, name.data(), name.size());
      used += static_cast<uint32_t>(name.size());
      nameEnds_[first + r] = used;
    }
  }
  return true;
}

void PassPreparation::Begin(std::string_view bbsRoot, const char* usersPath, uint32_t userBound,
                            int16_t first, int16_t last) {
  // What a run that ended midway left (a process that runs again, as a
  // test's): its handles went with that run.
  for (PreparedPass& pass : passes_) {
    pass.Release();
    pass.headerHandle_ = kNoFile;
    pass.started_ = false;
    pass.ok_ = false;
    pass.k_ = 0;
  }
  active_ = false;
  usersHandle_ = kNoFile;
  const uint32_t workers = Work().Workers();
  if (workers == 0 || first > last || userBound == 0) return;
  root_.Clear();
  root_.Append(bbsRoot);
  if (Files().Open(usersPath, Access::kReadOnly, Sharing::kDenyNone, Disposition::kOpenExisting,
                   &usersHandle_) != kOk) {
    usersHandle_ = kNoFile;
    return;
  }
  userBound_ = userBound;
  next_ = first;
  last_ = last;
  window_ = std::min<uint32_t>(2 * workers, kMaxAhead);
  inFlight_ = 0;
  bytesInFlight_ = 0;
  active_ = true;
  StartAhead();
}

uint64_t PassPreparation::Estimate(const PreparedPass& pass) const {
  const uint64_t headers = static_cast<uint64_t>(pass.headerCount_);
  // The index, the name table, the users' results and names, the chunk.
  return headers * (HeaderIndex::kIndexEntryLength + 96) +
         uint64_t{userBound_} * (sizeof(ScanResult) + 4 + UserFile::kNameLength) + kChunkBytes;
}

bool PassPreparation::StartOne(PreparedPass& pass, int16_t k) {
  pass.k_ = k;
  pass.headerHandle_ = kNoFile;
  pass.headerLength_ = 0;
  pass.headerCount_ = 0;
  pass.ok_ = false;
  pass.started_ = false;
  // The header file as the pass finds it: an existing plain or read-only
  // file; anything unusual is left to the pass, in order.
  PathText relative;
  if (FormHeaderFilePath(k, &relative)) {
    PathText path;
    path.Append(root_.view()).Append(relative.view());
    bool found = false;
    if (!path.Fits() ||
        Files().FindFirst(path.c_str(), kAttrReadOnly | kAttrDirectory, &found) != kOk) {
      return false;
    }
    if (found) {
      FileHandle handle = kNoFile;
      if (Files().Open(path.c_str(), Access::kReadOnly, Sharing::kDenyNone,
                       Disposition::kOpenExisting, &handle) != kOk) {
        return false;
      }
      FilePosition length = 0;
      if (Files().Length(handle, &length) != kOk ||
          length / static_cast<FilePosition>(kRecordLength) > FilePosition{INT32_MAX}) {
        Files().Close(handle);
        return false;
      }
      pass.headerHandle_ = handle;
      pass.headerLength_ = length;
      pass.headerCount_ = static_cast<int32_t>(length / static_cast<FilePosition>(kRecordLength));
    }
  }
  if (Files().Length(usersHandle_, &pass.usersLength_) != kOk) {
    Drop(pass);
    return false;
  }
  pass.usersHandle_ = usersHandle_;
  pass.userBound_ = userBound_;
  pass.startedAt_ = Work().Milliseconds();
  pass.started_ = true;
  ++inFlight_;
  bytesInFlight_ += Estimate(pass);
  if (!Work().Start(pass)) {
    Drop(pass);       // as counted in flight: it was never queued, so nothing waits for it
    active_ = false;  // the workers take no more (the run is ending)
    return false;
  }
  return true;
}

void PassPreparation::StartAhead() {
  while (active_ && next_ != 0 && inFlight_ < window_) {
    PreparedPass* free = nullptr;
    for (PreparedPass& pass : passes_) {
      if (pass.k_ == 0) {
        free = &pass;
        break;
      }
    }
    if (free == nullptr) return;
    const int16_t k = next_;
    next_ = k == last_ ? 0 : static_cast<int16_t>(k + 1);
    // Within the memory bound, unless nothing else is in flight.
    if (!StartOne(*free, k)) {
      free->k_ = 0;
      continue;
    }
    if (inFlight_ > 1 && bytesInFlight_ > kMemoryBudget) return;
  }
}

void PassPreparation::Drop(PreparedPass& pass) {
  if (pass.started_) {
    --inFlight_;
    bytesInFlight_ -= Estimate(pass);
  }
  pass.Release();
  if (pass.headerHandle_ != kNoFile) Files().Close(pass.headerHandle_);
  pass.headerHandle_ = kNoFile;
  pass.started_ = false;
  pass.ok_ = false;
  pass.k_ = 0;
}

bool PassPreparation::StillHolds(const PreparedPass& pass, bool headerFile, int32_t headerCount) {
  if (!pass.ok_ || headerFile != (pass.headerHandle_ != kNoFile)) return false;
  if (static_cast<uint32_t>(Work().Milliseconds() - pass.startedAt_) > kMaxPreparedAge) {
    return false;
  }
  auto same = [](FileHandle handle, FilePosition length) {
    bool there = false;
    FilePosition now = 0;
    return Files().StillAtName(handle, &there) == kOk && there &&
           Files().Length(handle, &now) == kOk && now == length;
  };
  if (headerFile &&
      (headerCount != pass.headerCount_ || !same(pass.headerHandle_, pass.headerLength_))) {
    return false;
  }
  return same(pass.usersHandle_, pass.usersLength_);
}

PreparedPass* PassPreparation::Take(int16_t k, bool headerFile, int32_t headerCount) {
  // Started passes are waited for even once no more are started.
  PreparedPass* found = nullptr;
  for (PreparedPass& pass : passes_) {
    if (pass.k_ == k && pass.started_) found = &pass;
  }
  if (found != nullptr) {
    Work().Wait(*found);
    if (!StillHolds(*found, headerFile, headerCount)) {
      Drop(*found);
      found = nullptr;
    }
  }
  StartAhead();
  return found;
}

void PassPreparation::Finished(PreparedPass* pass) {
  if (pass == nullptr) return;
  Drop(*pass);
  StartAhead();
}

}  // namespace pellum
