// MWORK\USERS.DAT: the host's user records, only read.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/record_file.h"

namespace pellum {

// One current UserRecord and one handle slot for the count.
class UserFile {
 public:
  static constexpr uint32_t kRecordLength = 1024;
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
  void CloseUserFile();
  // Record n (from 1) into the current record, opening and closing the file
  // itself; 0 touches neither the file nor the record. Between BeginPass and
  // EndPass one handle serves every read, and only the two name fields are
  // read (the rest of the current record keeps what it held).
  void ReadUserRecord(uint32_t n);
  void BeginPass();
  void EndPass();
  // Trailing spaces and NULs (in any mix) removed, then leading spaces; an
  // inner NUL stays. The views live until the next read.
  std::string_view GetUserName() const;
  std::string_view GetAltName() const;

  const uint8_t* Record() const { return record_; }
  const char* Path() const { return file_.Path(); }

 private:
  std::string_view NameAt(uint32_t offset) const;

  RecordFile file_;
  FileHandle passHandle_ = kNoFile;
  uint8_t record_[kRecordLength] = {};
};

}  // namespace pellum
