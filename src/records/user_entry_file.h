// MWORK\USERS.SPM: one block per user record, one 13-byte user entry (the
// user's ConferenceEntry) per conference in each block, rewritten entry by
// entry in place.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"
#include "records/bbs_tree.h"
#include "records/record_file.h"

namespace pellum {

class UserEntryFile {
 public:
  static constexpr uint32_t kUserEntryLength = 13;
  static constexpr uint32_t kLastReadOffset = 0;
  static constexpr uint32_t kPersonalReadOffset = 4;
  static constexpr uint32_t kPersonalWaitingOffset = 8;
  static constexpr uint32_t kFlagWordOffset = 10;
  static constexpr uint32_t kFlagBitsOffset = 12;

  constexpr UserEntryFile() = default;
  explicit UserEntryFile(std::string_view bbsRoot) { SetRoot(bbsRoot); }
  void SetRoot(std::string_view bbsRoot);

  // Opens USERS.SPM for the rest of the program.
  void OpenEntryFile();
  // Why the read/write open was refused when the file could only be opened
  // with less access (a read-only USERS.SPM, one that another program holds
  // without letting others write); kOk when it opened for reading and writing.
  Status WriteRefusal() const { return writeRefusal_; }
  // The run leaves the closing to the program's exit; tests and tools that
  // open many BBS trees in one process close it here.
  void CloseEntryFile();
  bool IsOpen() const { return handle_ != kNoFile; }
  // Between BeginPass and EndPass each length the layout depends on is taken
  // once, at its first use, instead of at every access: the program never
  // writes MCONF.DAT or USERS.DAT, and the kept length of USERS.SPM follows
  // the program's own writes past its end. Outside a pass every access
  // measures afresh. usersHandle, conferencesHandle: USERS.DAT and MCONF.DAT
  // as opened for the pass (just before), which then measure them, where an
  // open and a close of their own would only find the same files again.
  void BeginPass(FileHandle usersHandle = kNoFile, FileHandle conferencesHandle = kNoFile);
  void EndPass();
  // From now on entries are located with the run's own layout: C′, N′ and
  // B as they are now, B following only the program's own writes past the
  // end. The first access of every pass measures the three lengths again;
  // a layout that another program has changed ends the run there, before
  // that pass reads or writes an entry. An entry of users 1..userBound in
  // conferences firstK..lastK whose position would not fit 32 bits ends
  // the run at once.
  void FixRunLayout(uint32_t userBound, int16_t firstK, int16_t lastK);
  // The run's layout as FixRunLayout fixed it, the length as the run's own
  // writes past the end have grown it since; zeros before.
  struct Layout {
    FilePosition conferences = 0;  // C′
    FilePosition users = 0;        // N′
    FilePosition blockSize = 0;    // B; 0 without users
    FilePosition entriesLength = 0;
  };
  Layout RunLayout() {
    Layout layout{runConferences_, runUsers_, 0, runEntriesLength_};
    if (runUsers_ > 0) layout.blockSize = block_.Of(runEntriesLength_, runUsers_);
    return layout;
  }
  // Entry (u, k) into / from the current entry. False when u or k is out of
  // range: nothing is transferred and the current entry stays as it is.
  bool ReadConferenceEntry(uint32_t u, int16_t k);
  bool WriteConferenceEntry(uint32_t u, int16_t k);

  // How StoreRepairedEntry ended.
  enum class Stored : uint8_t {
    kOutOfRange,  // nothing transferred
    kUnchanged,   // inside the file, the bytes read: not written
    kStored,
    // Inside the file, which no longer held the bytes read: nothing was
    // written, and the current entry and the entry as read are now what the
    // file holds (another program wrote it meanwhile), to be repaired again.
    kChangedMeanwhile,
  };
  // The current entry as entry (u, k), right after ReadConferenceEntry(u, k)
  // and the repair of what it read. An entry inside the file is written only
  // when its bytes changed, and only while the file still holds the bytes
  // that were read, compared immediately before the store: a BBS node's
  // write of the entry since then is never overwritten. An entry reaching
  // past the file's end is written as it is, extending the file.
  Stored StoreRepairedEntry(uint32_t u, int16_t k);
  // The entry as the last read (or a kChangedMeanwhile store) found it.
  const uint8_t* EntryAsRead() const { return readEntry_; }

  // Whether USERS.SPM's name still holds the file this run opened (and
  // writes): false once another file has been put in its place.
  bool NameStillHoldsFile() const;
  // Entries this pass stored.
  uint32_t PassStores() const { return passStores_; }
  // Inline: the rules of every user read and set them.
  int32_t GetLastRead() const { return GetInt32(entry_ + kLastReadOffset); }
  void SetLastRead(int32_t value) { PutInt32(entry_ + kLastReadOffset, value); }
  int32_t GetPersonalRead() const { return GetInt32(entry_ + kPersonalReadOffset); }
  void SetPersonalRead(int32_t value) { PutInt32(entry_ + kPersonalReadOffset, value); }
  int16_t GetPersonalWaiting() const { return GetInt16(entry_ + kPersonalWaitingOffset); }
  void SetPersonalWaiting(int16_t value) { PutInt16(entry_ + kPersonalWaitingOffset, value); }
  uint16_t GetFlagWord() const { return static_cast<uint16_t>(GetInt16(entry_ + kFlagWordOffset)); }
  uint8_t GetFlagBits() const { return entry_[kFlagBitsOffset]; }

  const uint8_t* UserEntry() const { return entry_; }
  uint8_t* MutableUserEntry() { return entry_; }
  const char* Path() const { return entriesPath_.c_str(); }

 private:
  enum class Measured : uint8_t { kConferences, kUsers, kEntries };
  // Every file length the layout depends on is taken here: afresh, or once
  // per pass.
  FilePosition TakeLength(Measured file);
  FilePosition MeasureLength(Measured file);
  // The byte position of entry (u, k), or false when it is out of range;
  // *fileLength: the length of USERS.SPM the layout takes.
  bool Locate(uint32_t u, int16_t k, FilePosition* position, FilePosition* fileLength = nullptr);
  // After a write of an entry at position: the lengths follow the file's growth.
  void Wrote(FilePosition position);
  [[noreturn]] void PositionOverflow(uint32_t u, int16_t k);
  // At the first access of a pass: the lengths still give the run's layout.
  void CheckRunLayout();
  [[noreturn]] void LayoutChanged(const PathText& path);

  // DivideRoundHalfEven of the last operands asked for, worked out again only
  // when they change: two entry accesses per user would otherwise divide six times.
  class Quotient {
   public:
    FilePosition Of(FilePosition length, FilePosition divisor);

   private:
    FilePosition length_ = 0;  // with divisor_ 0: none asked for yet
    FilePosition divisor_ = 0;
    FilePosition quotient_ = 0;
  };

  PathText conferencesPath_;
  PathText usersPath_;
  PathText entriesPath_;
  FileHandle handle_ = kNoFile;
  Status writeRefusal_ = kOk;
  uint32_t passStores_ = 0;
  bool inPass_ = false;
  FileHandle usersHandle_ = kNoFile;        // USERS.DAT open for the pass, when given
  FileHandle conferencesHandle_ = kNoFile;  // MCONF.DAT, the same
  bool layoutFixed_ = false;
  bool layoutChecked_ = false;         // in this pass
  FilePosition runConferences_ = 0;    // C′
  FilePosition runUsers_ = 0;          // N′
  FilePosition runEntriesLength_ = 0;  // as measured, raised by the program's own writes
  // By Measured; taken in this pass, and as taken. Zero for none, like
  // everything else here, so that the object needs no room in the program file.
  bool taken_[3] = {};
  FilePosition keptLength_[3] = {};
  uint8_t entry_[kUserEntryLength] = {};
  // The entry as last read, and where: the bytes a failed write puts back.
  uint8_t readEntry_[kUserEntryLength] = {};
  FilePosition readPosition_ = 0;
  FilePosition readFileLength_ = 0;  // of USERS.SPM, as the layout took it for that read
  bool haveRead_ = false;
  // Within a pass, the entry last read: its write goes to the same place, as
  // the lengths kept for the pass have not changed in between.
  uint32_t readUser_ = 0;
  int16_t readConference_ = 0;
  Quotient conferences_;
  Quotient users_;
  Quotient block_;
};

}  // namespace pellum
