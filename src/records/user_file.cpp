#include "records/user_file.h"

#include "platform/files.h"

namespace pellum {

void UserFile::SetRoot(std::string_view bbsRoot) {
  file_.SetPath(bbsRoot, "\\MWORK\\USERS.DAT");
}

void UserFile::OpenUserFile() {
  file_.Open();
}

int32_t UserFile::CountUserRecords() {
  return file_.Count(kRecordLength, "user");
}

void UserFile::CloseUserFile() {
  file_.Close();
}

// The records are read afresh for every user, through a handle kept for the
// pass: the host's in-place changes to USERS.DAT are seen as a new open would
// see them, and a user's names are never taken from an earlier read.
void UserFile::BeginPass() {
  if (passHandle_ == kNoFile) passHandle_ = OpenHostFile(file_.Path());
}

void UserFile::EndPass() {
  if (passHandle_ == kNoFile) return;
  CloseFile(passHandle_);
  passHandle_ = kNoFile;
}

void UserFile::ReadUserRecord(uint32_t n) {
  if (n == 0) return;
  if (passHandle_ != kNoFile) {
    ReadAt(passHandle_, file_.PositionOf(n, kRecordLength), record_, kNamesLength);
  } else {
    FileHandle handle = OpenHostFile(file_.Path());
    ReadAt(handle, file_.PositionOf(n, kRecordLength), record_, kRecordLength);
    CloseFile(handle);
  }
  TrimNames();
}

void UserFile::TrimNames() {
  for (int which = 0; which < 2; ++which) {
    const char* field =
        reinterpret_cast<const char*>(record_) + (which == 0 ? kUserNameOffset : kAltNameOffset);
    size_t end = TrimmedLength(field, kNameLength, true);
    size_t begin = 0;
    while (begin < end && field[begin] == ' ') ++begin;
    nameStart_[which] = static_cast<uint8_t>(begin);
    nameLength_[which] = static_cast<uint8_t>(end - begin);
  }
}

}  // namespace pellum
