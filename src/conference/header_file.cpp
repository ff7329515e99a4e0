/*
 * Finds, opens and reads the numbered message header files under a BBS root. A HeaderFile holds
 * one open handle and one record buffer: OpenHeaderFile sets the handle, ReadHeader fills the
 * buffer, and the getters decode whatever record was read last. Counting and reading need an open
 * file and end in FatalError without one.
 */
#include "conference/header_file.h"

#include <limits>

#include "conference/conference_file.h"
#include "platform/files.h"

namespace pellum {

bool FileExists(const char* path) {
  return FindFirstFile(path, kAttrReadOnly | kAttrDirectory);
}

bool FormHeaderFileName(int16_t n, PathText* relativeName) {
  // Four digits are all the name has room for. The prefix supplies the leading zeros, so 42 gives
  // \MWORK\M0042.HDR.
  if (n < 1 || n > 9999) return false;
  std::string_view prefix = n < 10     ? "\\MWORK\\M000"
                            : n < 100  ? "\\MWORK\\M00"
                            : n < 1000 ? "\\MWORK\\M0"
                                       : "\\MWORK\\M";
  relativeName->Clear();
  relativeName->Append(prefix).AppendNumber(n).Append(".HDR");
  return true;
}

HeaderFile::HeaderFile(std::string_view bbsRoot) : root_(bbsRoot) {
  // Every header file name has the same length: one that fits means all fit.
  FormBbsPath(bbsRoot, "\\MWORK\\M0000.HDR", &path_);
  path_.Clear();
}

// Returns 0 for a number out of range or a file not found, leaving handle_ as it was. Close the
// previous file first, because success overwrites its handle.
int16_t HeaderFile::OpenHeaderFile(int16_t n) {
  PathText relative;
  if (!FormHeaderFileName(n, &relative)) return 0;
  FormBbsPath(root_.view(), relative.view(), &path_);
  if (!FileExists(path_.c_str())) return 0;
  handle_ = OpenExistingHostFile(path_.c_str());
  return 1;
}

void HeaderFile::RequireOpen(std::string_view operation) const {
  if (handle_ != kNoFile) return;
  MessageText message("cannot ");
  message.Append(operation).Append(" the header file: it is not open");
  FatalError(message.view());
}

int32_t HeaderFile::CountHeaders() {
  RequireOpen("measure");
  // The division drops a partial record at the end.
  int64_t count = FileLength(handle_) / kRecordLength;
  if (count > std::numeric_limits<int32_t>::max()) {
    MessageText message("too many header records in ");
    message.Append(Sys().FileName(handle_));
    FatalError(message.view());
  }
  return static_cast<int32_t>(count);
}

void HeaderFile::ReadHeader(int32_t i) {
  if (i < 1) return;
  RequireOpen("read");
  // Records count from 1. Widening before the multiplication keeps large offsets from overflowing
  // 32 bits.
  ReadAt(handle_, (int64_t{i} - 1) * kRecordLength, record_, kRecordLength);
}

int32_t HeaderFile::GetMessageNumber() const {
  return GetInt32(record_ + kMessageNumberOffset);
}

// Cleans the name inside record_, so the view lasts only until the next read. "JOHN DOE", NUL,
// junk gives p1 = 5 and p2 = 4; the junk is blanked and trimming leaves 8 characters. With a space
// but no NUL after it, only the first word remains.
std::string_view HeaderFile::GetToName() {
  uint8_t* s = record_ + kToNameOffset;
  // p1: the first space (from 1), 0 for none.
  uint32_t p1 = 0;
  for (uint32_t i = 0; i < kToNameLength; ++i) {
    if (s[i] == ' ') {
      p1 = i + 1;
      break;
    }
  }
  // p2: the first NUL after position p1, counted from there; 0 for none.
  uint32_t p2 = 0;
  for (uint32_t i = p1; i < kToNameLength; ++i) {
    if (s[i] == 0) {
      p2 = i - p1 + 1;
      break;
    }
  }
  uint32_t length = p1 + p2;
  for (uint32_t i = length; i < kToNameLength; ++i) s[i] = ' ';
  while (length > 0 && (s[length - 1] == ' ' || s[length - 1] == 0)) --length;
  return {reinterpret_cast<const char*>(s), length};
}

int16_t HeaderFile::GetReceived() const {
  return (record_[kFlagsOffset] & kReceivedBit) != 0 ? 1 : 0;
}

void HeaderFile::CloseHeaderFile() {
  if (handle_ == kNoFile) return;
  CloseFile(handle_);
  handle_ = kNoFile;
}

}  // namespace pellum
