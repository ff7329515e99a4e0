// The message header files MWORK\Mnnnn.HDR (bbs_tree.h names them), only
// read, one per conference.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "records/bbs_tree.h"
#include "records/record_file.h"

namespace pellum {

// Whether a directory search finds path as a plain or read-only file or a
// directory; hidden and system files count as missing.
bool FileExists(const char* path);

// The open header file: one current MessageHeader and one handle slot.
class HeaderFile {
 public:
  static constexpr uint32_t kRecordLength = kBbsRecordLength;
  static constexpr uint32_t kToNameOffset = 61;
  static constexpr uint32_t kToNameLength = 61;
  static constexpr uint32_t kMessageNumberOffset = 303;
  static constexpr uint32_t kFlagsOffset = 319;
  static constexpr uint8_t kReceivedBit = 0x10;
  static constexpr uint32_t kUsedLength = kFlagsOffset + 1 - kToNameOffset;

  constexpr HeaderFile() = default;
  explicit HeaderFile(std::string_view bbsRoot) { SetRoot(bbsRoot); }
  void SetRoot(std::string_view bbsRoot);

  // 0 when n has no header file name or the file does not exist (nothing is
  // opened or created); 1 with the file open.
  int16_t OpenHeaderFile(int16_t n);
  bool IsOpen() const { return file_.IsOpen(); }
  // Whole records; a trailing partial record is not counted.
  int32_t CountHeaders();
  // Record i (from 1) into the current header; i < 1 does nothing. Record
  // numbers are 32-bit so that files of more than 32767 headers index whole.
  void ReadHeader(int32_t i);
  // The same for the bytes the index uses (toName up to and including the
  // flags byte) only: one read of kUsedLength bytes, zeros past the end of
  // the file as above. The bytes before kToNameOffset and after kFlagsOffset
  // keep what they held, so Record() shows the whole record only after
  // ReadHeader.
  void ReadUsedFields(int32_t i);
  int32_t GetMessageNumber() const;
  // The addressee, cleaned as the BBS's own tools clean it; the in-memory
  // field is rewritten to the cleaned form. At most 60 characters, the last
  // neither a space nor a NUL. The view lives until the next read.
  std::string_view GetToName();
  int16_t GetReceived() const;
  void CloseHeaderFile();
  // GetToName on the kToNameLength bytes of a toName field anywhere: the
  // field rewritten, the cleaned name's length returned.
  static size_t CleanToName(char* field);

  const uint8_t* Record() const { return record_; }
  // The path formed by the last OpenHeaderFile that had a name.
  const char* Path() const { return file_.Path(); }

 private:
  // Inline: every header read passes it.
  void RequireOpen(std::string_view operation) const {
    if (!file_.IsOpen()) NotOpen(operation);
  }
  [[noreturn]] static void NotOpen(std::string_view operation);

  PathText root_;
  RecordFile file_;
  uint8_t record_[kRecordLength] = {};
};

// Inline: the index build reads every header of every pass through them.

inline void HeaderFile::ReadUsedFields(int32_t i) {
  if (i < 1) return;
  RequireOpen("read");
  // A quarter of the record: the other bytes are never looked at while indexing.
  ReadAt(file_.Handle(), file_.PositionOf(static_cast<uint32_t>(i), kRecordLength, kToNameOffset),
         record_ + kToNameOffset, kUsedLength);
}

inline int32_t HeaderFile::GetMessageNumber() const {
  return GetInt32(record_ + kMessageNumberOffset);
}

inline std::string_view HeaderFile::GetToName() {
  char* s = reinterpret_cast<char*>(record_ + kToNameOffset);
  return {s, CleanToName(s)};
}

inline size_t HeaderFile::CleanToName(char* s) {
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
  return length;
}

inline int16_t HeaderFile::GetReceived() const {
  return (record_[kFlagsOffset] & kReceivedBit) != 0 ? 1 : 0;
}

}  // namespace pellum
