#include "records/conference_file.h"

#include "platform/files.h"

namespace pellum {

void ConferenceFile::SetRoot(std::string_view bbsRoot) {
  file_.SetPath(bbsRoot, kConferenceFilePath);
}

void ConferenceFile::OpenConferenceFile() {
  file_.Open();
}

int32_t ConferenceFile::CountConferences() {
  return file_.Count(kRecordLength, "conference");
}

void ConferenceFile::CloseConferenceFile() {
  file_.Close();
}

void ConferenceFile::LoadConference(int16_t n) {
  if (n < 1) return;
  // A handle of its own, so that a count in progress keeps its slot.
  FileHandle handle = OpenBbsFile(file_.Path());
  ReadAt(handle, file_.PositionOf(static_cast<uint32_t>(n), kRecordLength), record_, kRecordLength);
  CloseFile(handle);
}

void ConferenceFile::BeginPass(int16_t n) {
  // A handle still stored is one a run that ended mid-pass left behind (in
  // a process that runs again, such as a test's): never used again.
  passHandle_ = kNoFile;
  if (n < 1) return;  // as LoadConference: no file touched, measured afresh
  passHandle_ = OpenBbsFile(file_.Path());
  ReadAt(passHandle_, file_.PositionOf(static_cast<uint32_t>(n), kRecordLength), record_,
         kRecordLength);
}

void ConferenceFile::EndPass() {
  if (passHandle_ == kNoFile) return;
  CloseFile(passHandle_);
  passHandle_ = kNoFile;
}

}  // namespace pellum
