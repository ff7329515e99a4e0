#include "records/user_entry_file.h"

#include <algorithm>
#include <limits>

#include "records/conference_file.h"
#include "platform/files.h"

namespace pellum {

EntryFile::EntryFile(std::string_view bbsRoot) {
  FormBbsPath(bbsRoot, "\\MWORK\\MCONF.DAT", &conferencesPath_);
  FormBbsPath(bbsRoot, "\\MWORK\\USERS.DAT", &usersPath_);
  FormBbsPath(bbsRoot, "\\MWORK\\USERS.SPM", &entriesPath_);
}

void EntryFile::OpenEntryFile() {
  handle_ = OpenHostFile(entriesPath_.c_str());
}

void EntryFile::CloseEntryFile() {
  if (handle_ == kNoFile) return;
  CloseFile(handle_);
  handle_ = kNoFile;
}

void EntryFile::BeginPass() {
  inPass_ = true;
  readUser_ = 0;
  for (int64_t& length : keptLength_) length = -1;
}

void EntryFile::EndPass() {
  inPass_ = false;
  readUser_ = 0;
}

int64_t EntryFile::TakeLength(Measured file) {
  if (!inPass_) return MeasureLength(file);
  int64_t& kept = keptLength_[static_cast<size_t>(file)];
  if (kept < 0) kept = MeasureLength(file);
  return kept;
}

int64_t EntryFile::MeasureLength(Measured file) {
  if (file == Measured::kEntries) {
    if (handle_ == kNoFile) {
      MessageText message("cannot measure ");
      message.Append(Sys().DisplayPath(entriesPath_.c_str())).Append(": the file is not open");
      FatalError(message.view());
    }
    return FileLength(handle_);
  }
  const PathText& path = file == Measured::kConferences ? conferencesPath_ : usersPath_;
  FileHandle handle = OpenHostFile(path.c_str());
  int64_t length = FileLength(handle);
  CloseFile(handle);
  return length;
}

void EntryFile::PositionOverflow(uint32_t u, int16_t k) {
  MessageText message("USERS.SPM (");
  message.Append(Sys().DisplayPath(entriesPath_.c_str())).Append("): the position of user ");
  message.AppendNumber(u).Append("'s entry for conference ").AppendNumber(k);
  message.Append(" does not fit 32 bits");
  FatalError(message.view());
}

int64_t EntryFile::Quotient::Of(int64_t length, int64_t divisor) {
  if (length != length_ || divisor != divisor_) {
    length_ = length;
    divisor_ = divisor;
    quotient_ = DivideRoundHalfEven(length, divisor);
  }
  return quotient_;
}

bool EntryFile::Locate(uint32_t u, int16_t k, int64_t* position) {
  int64_t conferences = conferences_.Of(TakeLength(Measured::kConferences), kHostRecordLength);
  if (k < 1 || k > conferences) return false;
  int64_t users = users_.Of(TakeLength(Measured::kUsers), kHostRecordLength);
  if (u < 1 || u > users) return false;
  int64_t entriesLength = TakeLength(Measured::kEntries);
  int64_t block = block_.Of(entriesLength, users);

  // A block too small for the entry would put it into the next user's block;
  // only the last block overlaps nothing and may grow past the end.
  if (u < users && int64_t{k} * kEntryLength > block) {
    MessageText message("USERS.SPM (");
    message.Append(Sys().DisplayPath(entriesPath_.c_str())).Append(") is ");
    message.AppendNumber(entriesLength).Append(" bytes, too short for ").AppendNumber(users);
    message.Append(" users: its blocks of ").AppendNumber(block);
    message.Append(" bytes cannot hold conference ").AppendNumber(k);
    FatalError(message.view());
  }

  // The positions are signed 32-bit in the file's own arithmetic; what does
  // not fit is an error, never a wrapped position.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (block > kMax || int64_t{u} - 1 > kMax) PositionOverflow(u, k);
  int32_t blockStart = 0;
  int32_t entryOffset = 0;
  int32_t p = 0;
  if (__builtin_mul_overflow(static_cast<int32_t>(u - 1), static_cast<int32_t>(block),
                             &blockStart) ||
      __builtin_mul_overflow(static_cast<int32_t>(k - 1), static_cast<int32_t>(kEntryLength),
                             &entryOffset) ||
      __builtin_add_overflow(blockStart, entryOffset, &p)) {
    PositionOverflow(u, k);
  }
  *position = p;
  return true;
}

bool EntryFile::ReadConferenceEntry(uint32_t u, int16_t k) {
  readUser_ = 0;
  int64_t position = 0;
  if (!Locate(u, k, &position)) return false;
  ReadAt(handle_, position, entry_, kEntryLength);
  std::copy(entry_, entry_ + kEntryLength, readEntry_);
  readPosition_ = position;
  readUser_ = inPass_ ? u : 0;
  readConference_ = k;
  return true;
}

bool EntryFile::WriteConferenceEntry(uint32_t u, int16_t k) {
  int64_t position = readPosition_;
  const bool located = inPass_ && u != 0 && u == readUser_ && k == readConference_;
  readUser_ = 0;
  if (!located && !Locate(u, k, &position)) return false;
  // Written over the bytes read for it, a failed write can put those back.
  if (position == readPosition_) {
    WriteAtRestoring(handle_, position, entry_, readEntry_, kEntryLength);
  } else {
    WriteAt(handle_, position, entry_, kEntryLength);
  }
  // A write past the end grew the file; B follows the length as it is now.
  int64_t& kept = keptLength_[static_cast<size_t>(Measured::kEntries)];
  if (inPass_ && kept >= 0) kept = std::max(kept, position + int64_t{kEntryLength});
  return true;
}

int32_t EntryFile::GetLastRead() const {
  return GetInt32(entry_ + kLastReadOffset);
}
void EntryFile::SetLastRead(int32_t value) {
  PutInt32(entry_ + kLastReadOffset, value);
}
int32_t EntryFile::GetPersonalRead() const {
  return GetInt32(entry_ + kPersonalReadOffset);
}
void EntryFile::SetPersonalRead(int32_t value) {
  PutInt32(entry_ + kPersonalReadOffset, value);
}
int16_t EntryFile::GetPersonalWaiting() const {
  return GetInt16(entry_ + kPersonalWaitingOffset);
}
void EntryFile::SetPersonalWaiting(int16_t value) {
  PutInt16(entry_ + kPersonalWaitingOffset, value);
}
uint16_t EntryFile::GetFlagWord() const {
  return static_cast<uint16_t>(GetInt16(entry_ + kFlagWordOffset));
}
uint8_t EntryFile::GetFlagBits() const {
  return entry_[kFlagBitsOffset];
}

}  // namespace pellum
