/*
 * Finds, reads and writes single 13-byte entries in a file of one block per user, where the block
 * size is not stored but worked out from the lengths of three files. Locate does this from lengths
 * measured afresh, kept for the pass or fixed for the run. A read leaves two copies of the entry:
 * the caller changes one, and the other tells the store whether anything differs and what the file
 * should still hold. OpenEntryFile comes before any access or FixRunLayout, and BeginPass before a
 * read whose position the following write is to reuse.
 */
#include "records/user_entry_file.h"

#include <algorithm>
#include <cstring>

#include "platform/compiler.h"
#include "platform/files.h"

namespace pellum {
namespace {

// The records of MCONF.DAT and USERS.DAT, by whose length the blocks are laid out.
constexpr FilePosition kRecordLength = kBbsRecordLength;

}  // namespace

void UserEntryFile::SetRoot(std::string_view bbsRoot) {
  FormBbsPath(bbsRoot, kConferenceFilePath, &conferencesPath_);
  FormBbsPath(bbsRoot, kUserFilePath, &usersPath_);
  FormBbsPath(bbsRoot, kEntryFilePath, &entriesPath_);
}

void UserEntryFile::OpenEntryFile() {
  handle_ = OpenBbsFile(entriesPath_.c_str(), &writeRefusal_);
}

bool UserEntryFile::NameStillHoldsFile() const {
  // With no file open there is nothing that could have been replaced, so the answer is true.
  if (handle_ == kNoFile) return true;
  bool same = true;
  Status status = Files().StillAtName(handle_, &same);
  if (status != kOk) FatalFileError("look at", Files().FileName(handle_), status);
  return same;
}

void UserEntryFile::CloseEntryFile() {
  if (handle_ == kNoFile) return;
  CloseFile(handle_);
  handle_ = kNoFile;
}

// Clears what the pass before left behind: the kept lengths, the reusable read position and the
// store count. With layoutChecked_ false again, the first Locate of this pass compares a fixed
// layout with the files.
void UserEntryFile::BeginPass(FileHandle usersHandle, FileHandle conferencesHandle) {
  inPass_ = true;
  usersHandle_ = usersHandle;
  conferencesHandle_ = conferencesHandle;
  layoutChecked_ = false;
  readUser_ = 0;
  passStores_ = 0;
  for (bool& taken : taken_) taken = false;
}

// The two handles are only forgotten here, not closed: they stay with the caller that lent them. A
// layout fixed for the run outlives the pass.
void UserEntryFile::EndPass() {
  inPass_ = false;
  usersHandle_ = kNoFile;
  conferencesHandle_ = kNoFile;
  readUser_ = 0;
}

FilePosition UserEntryFile::TakeLength(Measured file) {
  if (!inPass_) return MeasureLength(file);
  const auto i = static_cast<size_t>(file);
  // Each file has its own flag, because a length of 0 is a valid measurement and could not mark a
  // missing one.
  if (!taken_[i]) {
    keptLength_[i] = MeasureLength(file);
    taken_[i] = true;
  }
  return keptLength_[i];
}

FilePosition UserEntryFile::MeasureLength(Measured file) {
  if (file == Measured::kEntries) {
    if (handle_ == kNoFile) {
      MessageText message("cannot measure ");
      message.Append(Files().DisplayPath(entriesPath_.c_str())).Append(": the file is not open");
      FatalError(message.view());
    }
    return FileLength(handle_);
  }
  // A lent handle is measured and left open; without one, the file is opened just for its length
  // and closed again below.
  if (inPass_) {
    const FileHandle kept = file == Measured::kUsers ? usersHandle_ : conferencesHandle_;
    if (kept != kNoFile) return FileLength(kept);
  }
  const PathText& path = file == Measured::kConferences ? conferencesPath_ : usersPath_;
  FileHandle handle = OpenBbsFile(path.c_str());
  FilePosition length = FileLength(handle);
  CloseFile(handle);
  return length;
}

void UserEntryFile::PositionOverflow(uint32_t u, int16_t k) {
  MessageText message("USERS.SPM (");
  message.Append(Files().DisplayPath(entriesPath_.c_str())).Append("): the position of user ");
  message.AppendNumber(u).Append("'s entry for conference ").AppendNumber(k);
  message.Append(" does not fit 32 bits");
  FatalError(message.view());
}

// Measures directly instead of through TakeLength, so that a length kept earlier in a pass cannot
// enter the run's layout. The layout counts as fixed even when the position test further down is
// skipped.
void UserEntryFile::FixRunLayout(uint32_t userBound, int16_t firstK, int16_t lastK) {
  runConferences_ = DivideRoundHalfEven(MeasureLength(Measured::kConferences), kRecordLength);
  runUsers_ = DivideRoundHalfEven(MeasureLength(Measured::kUsers), kRecordLength);
  runEntriesLength_ = MeasureLength(Measured::kEntries);
  layoutFixed_ = true;

  // Only entries that some access reaches can fail to fit; a block too short
  // for the highest conference is left to the access that meets it.
  const FilePosition lowK = std::max<FilePosition>(firstK, 1);
  const FilePosition highK = std::min<FilePosition>(lastK, runConferences_);
  const FilePosition highU =
      std::min<FilePosition>(static_cast<FilePosition>(userBound), runUsers_);
  if (lowK > highK || highU < 1) return;
  const FilePosition block = block_.Of(runEntriesLength_, runUsers_);
  // With a single user no block follows, so the block size sets no limit on the conference.
  if (runUsers_ > 1 && highK * static_cast<FilePosition>(kUserEntryLength) > block) return;
  if constexpr (sizeof(FilePosition) > sizeof(int32_t)) {
    if (block > INT32_MAX) PositionOverflow(1, static_cast<int16_t>(lowK));
  }
  int32_t blockStart = 0;
  int32_t entryOffset = 0;
  int32_t p = 0;
  // The position grows with both user and conference, so if the highest pair fits, every lower
  // pair does. With 10 users and 1300 bytes, B is 130 and the entry of user 10 for conference 10
  // lies at 9 * 130 + 9 * 13 = 1287.
  if (MulOverflows(highU - 1, block, &blockStart) ||
      MulOverflows(highK - 1, static_cast<FilePosition>(kUserEntryLength), &entryOffset) ||
      AddOverflows(blockStart, entryOffset, &p)) {
    PositionOverflow(static_cast<uint32_t>(highU), static_cast<int16_t>(highK));
  }
}

void UserEntryFile::LayoutChanged(const PathText& path) {
  MessageText message;
  message.Append(Files().DisplayPath(path.c_str()));
  message.Append(" changed length during the run: run again when the BBS is idle");
  FatalError(message.view());
}

// Compares the rounded quotients and not the lengths, since only the quotients move entries. With
// 10 users, growth from 1300 to 1304 bytes still gives blocks of 130 and passes, while 1400 bytes
// gives 140 and ends the run.
void UserEntryFile::CheckRunLayout() {
  layoutChecked_ = true;
  if (DivideRoundHalfEven(MeasureLength(Measured::kConferences), kRecordLength) !=
      runConferences_) {
    LayoutChanged(conferencesPath_);
  }
  if (DivideRoundHalfEven(MeasureLength(Measured::kUsers), kRecordLength) != runUsers_) {
    LayoutChanged(usersPath_);
  }
  const FilePosition length = MeasureLength(Measured::kEntries);
  if (runUsers_ > 0 &&
      DivideRoundHalfEven(length, runUsers_) != block_.Of(runEntriesLength_, runUsers_)) {
    LayoutChanged(entriesPath_);
  }
  // The same layout: the length as it is now is the one a fresh measure gives.
  runEntriesLength_ = length;
}

// Callers ask only with a divisor of at least 1, which cannot match the initial 0, so the first
// call always divides.
FilePosition UserEntryFile::Quotient::Of(FilePosition length, FilePosition divisor) {
  if (length != length_ || divisor != divisor_) {
    length_ = length;
    divisor_ = divisor;
    quotient_ = DivideRoundHalfEven(length, divisor);
  }
  return quotient_;
}

bool UserEntryFile::Locate(uint32_t u, int16_t k, FilePosition* position,
                           FilePosition* fileLength) {
  FilePosition users = 0;
  FilePosition entriesLength = 0;
  if (layoutFixed_) {
    if (inPass_ && !layoutChecked_) CheckRunLayout();
    if (k < 1 || k > runConferences_) return false;
    users = runUsers_;
    if (u < 1 || static_cast<FilePosition>(u) > users) return false;
    entriesLength = runEntriesLength_;
  } else {
    FilePosition conferences = conferences_.Of(TakeLength(Measured::kConferences), kRecordLength);
    if (k < 1 || k > conferences) return false;
    users = users_.Of(TakeLength(Measured::kUsers), kRecordLength);
    if (u < 1 || static_cast<FilePosition>(u) > users) return false;
    entriesLength = TakeLength(Measured::kEntries);
  }
  FilePosition block = block_.Of(entriesLength, users);

  // A block too small for the entry would put it into the next user's block;
  // only the last block overlaps nothing and may grow past the end.
  if (static_cast<FilePosition>(u) < users &&
      static_cast<FilePosition>(k) * static_cast<FilePosition>(kUserEntryLength) > block) {
    MessageText message("USERS.SPM (");
    message.Append(Files().DisplayPath(entriesPath_.c_str())).Append(") is ");
    message.AppendNumber(entriesLength).Append(" bytes, too short for ").AppendNumber(users);
    message.Append(" users: its blocks of ").AppendNumber(block);
    message.Append(" bytes cannot hold conference ").AppendNumber(k);
    FatalError(message.view());
  }

  // The positions are signed 32-bit in the file's own arithmetic; what does
  // not fit is an error, never a wrapped position.
  if constexpr (sizeof(FilePosition) > sizeof(int32_t)) {
    if (block > INT32_MAX) PositionOverflow(u, k);  // B itself is a signed 32-bit number
  }
  int32_t blockStart = 0;
  int32_t entryOffset = 0;
  int32_t p = 0;
  // Users and conferences count from 1, hence both subtractions. With blocks of 130 bytes, user
  // 3's entry for conference 2 lies at 2 * 130 + 1 * 13 = 273.
  if (MulOverflows(u - 1, block, &blockStart) ||
      MulOverflows(k - 1, kUserEntryLength, &entryOffset) ||
      AddOverflows(blockStart, entryOffset, &p)) {
    PositionOverflow(u, k);
  }
  *position = p;
  if (fileLength != nullptr) *fileLength = entriesLength;
  return true;
}

bool UserEntryFile::ReadConferenceEntry(uint32_t u, int16_t k) {
  // Forgotten before Locate, so that a read out of range leaves no earlier position for a write to
  // reuse.
  readUser_ = 0;
  FilePosition position = 0;
  if (!Locate(u, k, &position, &readFileLength_)) return false;
  ReadAt(handle_, position, entry_, kUserEntryLength);
  std::memcpy(readEntry_, entry_, kUserEntryLength);
  readPosition_ = position;
  haveRead_ = true;
  // Outside a pass the lengths may differ at the next access, so 0 is stored and the write locates
  // its entry again.
  readUser_ = inPass_ ? u : 0;
  readConference_ = k;
  return true;
}

bool UserEntryFile::WriteConferenceEntry(uint32_t u, int16_t k) {
  FilePosition position = readPosition_;
  // readUser_ is 0 when no position may be reused, so user 0 must not match it and has to reach
  // the range check in Locate.
  const bool located = inPass_ && u != 0 && u == readUser_ && k == readConference_;
  // The position serves one write only: that write may lengthen the file and so change B, and a
  // later one has to locate its entry anew.
  readUser_ = 0;
  if (!located && !Locate(u, k, &position)) return false;
  // Written over the bytes read for it, a failed write can put those back.
  if (haveRead_ && position == readPosition_) {
    WriteAtRestoring(handle_, position, entry_, readEntry_, kUserEntryLength);
  } else {
    WriteAt(handle_, position, entry_, kUserEntryLength);
  }
  Wrote(position);
  return true;
}

void UserEntryFile::Wrote(FilePosition position) {
  // A write past the end grew the file; B follows the length as it is now.
  const auto entries = static_cast<size_t>(Measured::kEntries);
  // Only growth counts, hence the maximum: in a file of 1300 bytes, an entry written at 1300
  // raises the length to 1313, and one at 273 changes nothing.
  const FilePosition end = position + static_cast<FilePosition>(kUserEntryLength);
  if (layoutFixed_) runEntriesLength_ = std::max(runEntriesLength_, end);
  if (inPass_ && taken_[entries]) keptLength_[entries] = std::max(keptLength_[entries], end);
}

UserEntryFile::Stored UserEntryFile::StoreRepairedEntry(uint32_t u, int16_t k) {
  const bool located = inPass_ && u != 0 && u == readUser_ && k == readConference_;
  FilePosition position = readPosition_;
  FilePosition fileLength = readFileLength_;
  if (!located && !Locate(u, k, &position, &fileLength)) return Stored::kOutOfRange;
  // The whole entry must lie within the length taken for the read: in 1300 bytes, position 1287 is
  // inside and 1288 is not. Only then did the file hold all 13 bytes that the comparisons below
  // rely on.
  const bool inside = haveRead_ && position == readPosition_ &&
                      position <= fileLength - static_cast<FilePosition>(kUserEntryLength);
  if (!inside) {
    readUser_ = 0;
    WriteAtRestoring(handle_, position, entry_, readEntry_, kUserEntryLength);
    Wrote(position);
    ++passStores_;
    return Stored::kStored;
  }
  // Nothing was written, so the read position stays valid for another store of this entry.
  if (std::memcmp(entry_, readEntry_, kUserEntryLength) == 0) return Stored::kUnchanged;
  uint8_t now[kUserEntryLength];
  if (WriteIfUnchanged(handle_, position, entry_, readEntry_, kUserEntryLength, now)) {
    readUser_ = 0;
    ++passStores_;
    return Stored::kStored;
  }
  // Repaired again from what the BBS wrote: the read is now that, here.
  std::memcpy(readEntry_, now, kUserEntryLength);
  // The caller's repair is discarded with this copy. Both copies are now equal, so storing again
  // without a new repair gives kUnchanged, and readUser_ is kept so that the next attempt goes to
  // the same position.
  std::memcpy(entry_, now, kUserEntryLength);
  return Stored::kChangedMeanwhile;
}

}  // namespace pellum
