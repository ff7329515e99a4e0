// MWORK\USERS.DAT: the BBS's user records, only read.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/bbs_tree.h"
#include "records/record_file.h"

namespace pellum {

// One current UserRecord and one handle slot for the count.
class UserFile {
 public:
  static constexpr uint32_t kRecordLength = kBbsRecordLength;
  static constexpr uint32_t kUserNameOffset = 0;
  static constexpr uint32_t kAltNameOffset = 61;
  static constexpr uint32_t kNameLength = 61;
  // The bytes of a record the program uses: the two names.
  static constexpr uint32_t kNamesLength = kAltNameOffset + kNameLength;

  constexpr UserFile() = default;
  explicit UserFile(std::string_view bbsRoot) { SetRoot(bbsRoot); }
  void SetRoot(std::string_view bbsRoot);

  void OpenUserFile();
  // Whole records of the open file; a trailing partial record is not counted.
  int32_t CountUserRecords();
  // The count CountUserRecords last gave: a record within it that can no
  // longer be read whole means another program cut the file down meanwhile,
  // and ends the run (its names would read as empty).
  void CloseUserFile();
  // Record n (from 1) into the current record, opening and closing the file
  // itself; 0 touches neither the file nor the record. Between BeginPass and
  // EndPass one handle serves every read, and only the two name fields are
  // read (the rest of the current record keeps what it held).
  void ReadUserRecord(uint32_t n);
  // Within a pass, for a user whose names were read beforehand: ends the run
  // as ReadUserRecord(n) would when the file no longer holds them whole.
  void RequireNames(uint32_t n);
  void BeginPass();
  void EndPass();
  // USERS.DAT as opened by BeginPass; kNoFile outside a pass.
  FileHandle PassHandle() const { return passHandle_; }
  // Trailing spaces and NULs (in any mix) removed, then leading spaces; an
  // inner NUL stays. The views live until the next read.
  std::string_view GetUserName() const { return Name(0); }
  std::string_view GetAltName() const { return Name(1); }

  const uint8_t* Record() const { return record_; }
  const char* Path() const { return file_.Path(); }

  // The trimming of GetUserName and GetAltName on a name field anywhere: the
  // name's start in the field and its length.
  static void TrimName(const char* field, uint8_t* start, uint8_t* length);

 private:
  // The names are trimmed once per read, not at every look: both are wanted
  // more than once per user.
  void TrimNames();
  std::string_view Name(int which) const {
    const char* field =
        reinterpret_cast<const char*>(record_) + (which == 0 ? kUserNameOffset : kAltNameOffset);
    return {field + nameStart_[which], nameLength_[which]};
  }

  [[noreturn]] void Shrunk(uint32_t n) const;

  RecordFile file_;
  FileHandle passHandle_ = kNoFile;
  int32_t counted_ = 0;
  uint8_t record_[kRecordLength] = {};
  // Where each name starts in its field and how long it is (zeros: the empty
  // names of a record never read).
  uint8_t nameStart_[2] = {};
  uint8_t nameLength_[2] = {};
};

}  // namespace pellum
