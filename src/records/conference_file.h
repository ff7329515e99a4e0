// MWORK\MCONF.DAT: the BBS's conference configuration records, only read.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/bbs_tree.h"
#include "records/record_file.h"

namespace pellum {

// One current ConferenceRecord and one handle slot for the count.
class ConferenceFile {
 public:
  static constexpr uint32_t kRecordLength = kBbsRecordLength;
  static constexpr uint32_t kHighMessageOffset = 47;

  constexpr ConferenceFile() = default;
  explicit ConferenceFile(std::string_view bbsRoot) { SetRoot(bbsRoot); }
  void SetRoot(std::string_view bbsRoot);

  void OpenConferenceFile();
  // Whole records of the open file; a trailing partial record is not counted.
  int32_t CountConferences();
  void CloseConferenceFile();
  // Record n (from 1) into the current record, through a handle of its own;
  // n < 1 touches neither the file nor the record.
  void LoadConference(int16_t n);
  // The same for a conference pass, the handle kept until EndPass: the
  // pass's layout check measures MCONF.DAT through it.
  void BeginPass(int16_t n);
  void EndPass();
  FileHandle PassHandle() const { return passHandle_; }
  int32_t GetHighMessage() const { return GetInt32(record_ + kHighMessageOffset); }

  const uint8_t* Record() const { return record_; }
  const char* Path() const { return file_.Path(); }

 private:
  RecordFile file_;
  FileHandle passHandle_ = kNoFile;
  uint8_t record_[kRecordLength] = {};
};

}  // namespace pellum
