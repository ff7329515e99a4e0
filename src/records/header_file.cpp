#include "records/header_file.h"

#include <cstring>
#include <limits>

#include "platform/files.h"

namespace pellum {

bool FileExists(const char* path) {
  return FindFirstFile(path, kAttrReadOnly | kAttrDirectory);
}

bool FormHeaderFileName(int16_t n, PathText* relativeName) {
  if (n < 1 || n > 9999) return false;
  std::string_view prefix = n < 10     ? "\\MWORK\\M000"
                            : n < 100  ? "\\MWORK\\M00"
                            : n < 1000 ? "\\MWORK\\M0"
                                       : "\\MWORK\\M";
  relativeName->Clear();
  relativeName->Append(prefix).AppendNumber(n).Append(".HDR");
  return true;
}

void HeaderFile::SetRoot(std::string_view bbsRoot) {
  root_.Clear();
  root_.Append(bbsRoot);
  // Every header file name has the same length: one that fits means all fit.
  file_.SetPath(bbsRoot, "\\MWORK\\M0000.HDR");
  file_.SetPlainPath("");
}

int16_t HeaderFile::OpenHeaderFile(int16_t n) {
  PathText relative;
  if (!FormHeaderFileName(n, &relative)) return 0;
  file_.SetPath(root_.view(), relative.view());
  if (!FileExists(file_.Path())) return 0;
  file_.OpenExisting();
  return 1;
}

void HeaderFile::NotOpen(std::string_view operation) {
  MessageText message("cannot ");
  message.Append(operation).Append(" the header file: it is not open");
  FatalError(message.view());
}

int32_t HeaderFile::CountHeaders() {
  RequireOpen("measure");
  return file_.Count(kRecordLength, "header");
}

void HeaderFile::ReadHeader(int32_t i) {
  if (i < 1) return;
  RequireOpen("read");
  ReadAt(file_.Handle(), file_.PositionOf(static_cast<uint32_t>(i), kRecordLength), record_,
         kRecordLength);
}

void HeaderFile::ReadUsedFields(int32_t i) {
  if (i < 1) return;
  RequireOpen("read");
  // A quarter of the record: the other bytes are never looked at while indexing.
  ReadAt(file_.Handle(), file_.PositionOf(static_cast<uint32_t>(i), kRecordLength, kToNameOffset),
         record_ + kToNameOffset, kUsedLength);
}

int32_t HeaderFile::GetMessageNumber() const {
  return GetInt32(record_ + kMessageNumberOffset);
}

std::string_view HeaderFile::GetToName() {
  char* s = reinterpret_cast<char*>(record_ + kToNameOffset);
  // p1: the first space (from 1), 0 for none.
  size_t p1 = FindByte(s, kToNameLength, ' ');
  p1 = p1 == kToNameLength ? 0 : p1 + 1;
  // p2: the first NUL after position p1, counted from there; 0 for none.
  size_t p2 = FindByte(s + p1, kToNameLength - p1, '\0');
  p2 = p1 + p2 == kToNameLength ? 0 : p2 + 1;
  size_t length = p1 + p2;
  FillBytes(s + length, kToNameLength - length, ' ');
  // Everything from length on is a space now. Before it the name ends in
  // its NUL or its first space, and rarely in more: one byte a step.
  while (length > 0 && (s[length - 1] == ' ' || s[length - 1] == '\0')) --length;
  return {s, length};
}

int16_t HeaderFile::GetReceived() const {
  return (record_[kFlagsOffset] & kReceivedBit) != 0 ? 1 : 0;
}

void HeaderFile::CloseHeaderFile() {
  file_.Close();
}

}  // namespace pellum
