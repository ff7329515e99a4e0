/*
 * Finds, opens, counts and reads the header file of one conference at a time, holding the last
 * record read. SetRoot comes first, since OpenHeaderFile builds each path from the root kept
 * there.
 */
#include "records/header_file.h"

#include <cstring>
#include <limits>

#include "platform/files.h"

namespace pellum {

bool FileExists(const char* path) {
  return FindFirstFile(path, kAttrReadOnly | kAttrDirectory);
}

void HeaderFile::SetRoot(std::string_view bbsRoot) {
  root_.Clear();
  root_.Append(bbsRoot);
  // Every header file name has the same length: one that fits means all fit.
  file_.SetPath(bbsRoot, kHeaderFilePathPattern);
  file_.SetPlainPath("");
}

int16_t HeaderFile::OpenHeaderFile(int16_t n) {
  PathText relative;
  // A number outside 1 to 9999 has no header file and gets the same 0 as a missing one.
  if (!FormHeaderFilePath(n, &relative)) return 0;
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
  // Tested before the open check, so an index below 1 leaves the record as it was even with no
  // file open.
  if (i < 1) return;
  RequireOpen("read");
  ReadAt(file_.Handle(), file_.PositionOf(static_cast<uint32_t>(i), kRecordLength), record_,
         kRecordLength);
}

void HeaderFile::CloseHeaderFile() {
  file_.Close();
}

}  // namespace pellum
