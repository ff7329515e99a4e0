#include "records/header_file.h"

#include <cstring>
#include <limits>

#include "records/conference_file.h"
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

HeaderFile::HeaderFile(std::string_view bbsRoot) : root_(bbsRoot) {
  // Every header file name has the same length: one that fits means all fit.
  FormBbsPath(bbsRoot, "\\MWORK\\M0000.HDR", &path_);
  path_.Clear();
}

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
  return CountWholeRecords(handle_, path_, kRecordLength, "header");
}

void HeaderFile::ReadHeader(int32_t i) {
  if (i < 1) return;
  RequireOpen("read");
  ReadAt(handle_, (int64_t{i} - 1) * kRecordLength, record_, kRecordLength);
}

void HeaderFile::ReadUsedFields(int32_t i) {
  if (i < 1) return;
  RequireOpen("read");
  // A quarter of the record: the other bytes are never looked at while indexing.
  ReadAt(handle_, (int64_t{i} - 1) * kRecordLength + kToNameOffset, record_ + kToNameOffset,
         kUsedLength);
}

int32_t HeaderFile::GetMessageNumber() const {
  return GetInt32(record_ + kMessageNumberOffset);
}

std::string_view HeaderFile::GetToName() {
  uint8_t* s = record_ + kToNameOffset;
  // p1: the first space (from 1), 0 for none.
  auto* space = static_cast<uint8_t*>(std::memchr(s, ' ', kToNameLength));
  auto p1 = space == nullptr ? 0 : static_cast<uint32_t>(space - s) + 1;
  // p2: the first NUL after position p1, counted from there; 0 for none.
  auto* nul = static_cast<uint8_t*>(std::memchr(s + p1, 0, kToNameLength - p1));
  auto p2 = nul == nullptr ? 0 : static_cast<uint32_t>(nul - (s + p1)) + 1;
  uint32_t length = p1 + p2;
  std::memset(s + length, ' ', kToNameLength - length);
  // Everything from length on is a space now.
  const char* name = reinterpret_cast<const char*>(s);
  return {name, TrimmedLength(name, length, true)};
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
