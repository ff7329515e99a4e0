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

}  // namespace pellum
