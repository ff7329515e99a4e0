/*
 * Holds a path and one handle slot, opens the file in one of three ways, and turns its length into
 * a count of whole records. A path has to be set before an open, and each open stores its handle
 * over the slot's old value, so Close comes before a second open. The failures tested here end the
 * run with a message naming the file.
 */
#include "records/record_file.h"

#include <limits>

#include "platform/compiler.h"
#include "platform/files.h"
#include "records/bbs_tree.h"

namespace pellum {

void RecordBeyondFile(uint32_t n, const char* path) {
  MessageText message("record ");
  message.AppendNumber(n).Append(" of ").Append(Files().DisplayPath(path));
  message.Append(" lies beyond the largest file position");
  FatalError(message.view());
}

void RecordFile::SetPath(std::string_view bbsRoot, std::string_view relativeName) {
  FormBbsPath(bbsRoot, relativeName, &path_);
}

void RecordFile::SetPlainPath(std::string_view path) {
  path_.Clear();
  path_.Append(path);
  if (path_.Fits()) return;
  MessageText message("path too long: ");
  message.Append(path);
  FatalError(message.view());
}

void RecordFile::Open() {
  handle_ = OpenBbsFile(path_.c_str());
}

void RecordFile::OpenExisting() {
  handle_ = OpenExistingBbsFile(path_.c_str());
}

void RecordFile::CreateNew() {
  handle_ = CreateOwnFile(path_.c_str());
}

int32_t RecordFile::Count(uint32_t recordLength, const char* recordKind) const {
  if (handle_ == kNoFile) {
    MessageText message("cannot measure ");
    message.Append(Files().DisplayPath(path_.c_str())).Append(": the file is not open");
    FatalError(message.view());
  }
  // Integer division drops a trailing partial record: 1000 bytes in records of 400 count as 2.
  const FilePosition count = FileLength(handle_) / static_cast<FilePosition>(recordLength);
  if constexpr (sizeof(FilePosition) > sizeof(int32_t)) {
    if (count > std::numeric_limits<int32_t>::max()) {
      MessageText message("too many ");
      message.Append(recordKind).Append(" records in ").Append(Files().DisplayPath(path_.c_str()));
      FatalError(message.view());
    }
  }
  return static_cast<int32_t>(count);
}

void RecordFile::Close() {
  // A second Close does nothing, because the first one empties the slot.
  if (handle_ == kNoFile) return;
  CloseFile(handle_);
  handle_ = kNoFile;
}

}  // namespace pellum
