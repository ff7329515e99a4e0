// MWORK\MCONF.DAT: the host's conference configuration records, only read.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/text.h"

namespace pellum {

// bbsRoot + relativeName (which begins with a backslash) into *path; a path
// that does not fit ends the run naming it.
void FormBbsPath(std::string_view bbsRoot, std::string_view relativeName, PathText* path);

// The whole records of recordLength bytes in the open file at path (the
// remainder dropped); a file that is not open, or more records than a signed
// 32-bit count holds, ends the run naming the file and the kind of record.
int32_t CountWholeRecords(FileHandle handle, const PathText& path, uint32_t recordLength,
                          std::string_view recordKind);

// One current ConferenceRecord and one handle slot for the count.
class ConferenceFile {
 public:
  static constexpr uint32_t kRecordLength = 1024;
  static constexpr uint32_t kHighMessageOffset = 47;

  explicit ConferenceFile(std::string_view bbsRoot);

  void OpenConferenceFile();
  // Whole records of the open file; a trailing partial record is not counted.
  int32_t CountConferences();
  void CloseConferenceFile();
  // Record n (from 1) into the current record, through a handle of its own;
  // n < 1 touches neither the file nor the record.
  void LoadConference(int16_t n);
  int32_t GetHighMessage() const;

  const uint8_t* Record() const { return record_; }
  const char* Path() const { return path_.c_str(); }

 private:
  PathText path_;
  FileHandle handle_ = kNoFile;
  uint8_t record_[kRecordLength] = {};
};

}  // namespace pellum
