#include "records/user_file.h"

#include "platform/files.h"

namespace pellum {

void UserFile::SetRoot(std::string_view bbsRoot) {
  file_.SetPath(bbsRoot, kUserFilePath);
}

void UserFile::OpenUserFile() {
  file_.Open();
}

int32_t UserFile::CountUserRecords() {
  counted_ = file_.Count(kRecordLength, "user");
  return counted_;
}

void UserFile::Shrunk(uint32_t n) const {
  MessageText message;
  message.Append(Files().DisplayPath(file_.Path())).Append(" is shorter than the ");
  message.AppendNumber(counted_).Append(" user records the run counted: record ").AppendNumber(n);
  message.Append(" cannot be read whole (another program is rewriting the file?); run again");
  message.Append(" when the BBS is idle");
  FatalError(message.view());
}

void UserFile::CloseUserFile() {
  file_.Close();
}

// The records are read afresh for every user, through a handle kept for the
// pass: the BBS's in-place changes to USERS.DAT are seen as a new open would
// see them, and a user's names are never taken from an earlier read.
void UserFile::BeginPass() {
  // Opened afresh: a handle still stored is one a run that ended mid-pass
  // left behind (in a process that runs again, such as a test's).
  passHandle_ = OpenBbsFile(file_.Path());
}

void UserFile::EndPass() {
  if (passHandle_ == kNoFile) return;
  CloseFile(passHandle_);
  passHandle_ = kNoFile;
}

void UserFile::ReadUserRecord(uint32_t n) {
  if (n == 0) return;
  uint32_t wanted = kNamesLength;
  uint32_t got = 0;
  if (passHandle_ != kNoFile) {
    got = ReadAtCounted(passHandle_, file_.PositionOf(n, kRecordLength), record_, kNamesLength);
  } else {
    FileHandle handle = OpenBbsFile(file_.Path());
    wanted = kRecordLength;
    got = ReadAtCounted(handle, file_.PositionOf(n, kRecordLength), record_, kRecordLength);
    CloseFile(handle);
  }
  if (got < wanted && n <= static_cast<uint32_t>(counted_)) Shrunk(n);
  TrimNames();
}

void UserFile::RequireNames(uint32_t n) {
  if (n == 0 || passHandle_ == kNoFile) return;
  uint8_t last = 0;
  // The names' last byte: the file holds them whole when it holds that.
  if (ReadAtCounted(passHandle_, file_.PositionOf(n, kRecordLength, kNamesLength - 1), &last, 1) <
          1 &&
      n <= static_cast<uint32_t>(counted_)) {
    Shrunk(n);
  }
}

void UserFile::TrimName(const char* field, uint8_t* start, uint8_t* length) {
  size_t end = TrimmedLength(field, kNameLength, true);
  size_t begin = 0;
  while (begin < end && field[begin] == ' ') ++begin;
  *start = static_cast<uint8_t>(begin);
  *length = static_cast<uint8_t>(end - begin);
}

void UserFile::TrimNames() {
  for (int which = 0; which < 2; ++which) {
    const char* field =
        reinterpret_cast<const char*>(record_) + (which == 0 ? kUserNameOffset : kAltNameOffset);
    TrimName(field, &nameStart_[which], &nameLength_[which]);
  }
}

}  // namespace pellum
