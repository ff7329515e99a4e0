#include "records/conference_file.h"

#include <limits>

#include "platform/files.h"

namespace pellum {

void FormBbsPath(std::string_view bbsRoot, std::string_view relativeName, PathText* path) {
  path->Clear();
  path->Append(bbsRoot).Append(relativeName);
  if (path->Fits()) return;
  MessageText message("path too long: ");
  message.Append(bbsRoot).Append(relativeName);
  FatalError(message.view());
}

ConferenceFile::ConferenceFile(std::string_view bbsRoot) {
  FormBbsPath(bbsRoot, "\\MWORK\\MCONF.DAT", &path_);
}

void ConferenceFile::OpenConferenceFile() {
  handle_ = OpenHostFile(path_.c_str());
}

int32_t CountWholeRecords(FileHandle handle, const PathText& path, uint32_t recordLength,
                          std::string_view recordKind) {
  if (handle == kNoFile) {
    MessageText message("cannot measure ");
    message.Append(Sys().DisplayPath(path.c_str())).Append(": the file is not open");
    FatalError(message.view());
  }
  int64_t count = FileLength(handle) / recordLength;
  if (count > std::numeric_limits<int32_t>::max()) {
    MessageText message("too many ");
    message.Append(recordKind).Append(" records in ").Append(Sys().DisplayPath(path.c_str()));
    FatalError(message.view());
  }
  return static_cast<int32_t>(count);
}

int32_t ConferenceFile::CountConferences() {
  return CountWholeRecords(handle_, path_, kRecordLength, "conference");
}

void ConferenceFile::CloseConferenceFile() {
  if (handle_ == kNoFile) return;
  CloseFile(handle_);
  handle_ = kNoFile;
}

void ConferenceFile::LoadConference(int16_t n) {
  if (n < 1) return;
  // A handle of its own, so that a count in progress keeps its slot.
  FileHandle handle = OpenHostFile(path_.c_str());
  ReadAt(handle, int64_t{n - 1} * kRecordLength, record_, kRecordLength);
  CloseFile(handle);
}

int32_t ConferenceFile::GetHighMessage() const {
  return GetInt32(record_ + kHighMessageOffset);
}

}  // namespace pellum
