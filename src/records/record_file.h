// What the BBS's files of fixed-length records share: a path formed under
// the BBS root (bbs_tree.h), one handle slot, the open with its retries, the count of
// whole records, and checked record positions.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/compiler.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace pellum {

// Ends the run: record n of path lies beyond the largest file position.
[[noreturn]] void RecordBeyondFile(uint32_t n, const char* path);

// The byte at offset within record n (from 1) of recordLength bytes; a
// position that does not fit a file position ends the run naming the file.
// Inline: it is taken for every record the program reads.
inline FilePosition RecordPosition(uint32_t n, uint32_t recordLength, uint32_t offset,
                                   const char* path) {
  FilePosition start = 0;
  FilePosition position = 0;
  if (n == 0 || MulOverflows(n - 1, recordLength, &start) ||
      AddOverflows(start, offset, &position)) {
    RecordBeyondFile(n, path);
  }
  return position;
}

// All zero until its path is set, so that it can sit in static storage
// without taking room in the program file.
class RecordFile {
 public:
  constexpr RecordFile() = default;

  void SetPath(std::string_view bbsRoot, std::string_view relativeName);
  // A path used as it is (the program's own file in the current directory).
  void SetPlainPath(std::string_view path);
  const char* Path() const { return path_.c_str(); }

  // Read/write, sharing deny-none, created empty when missing from an
  // existing directory; a refused open is retried write-only, then read-only.
  void Open();
  // The same for a file that must exist (tested first).
  void OpenExisting();
  // The program's own file: created new, read/write, compatibility mode.
  void CreateNew();
  bool IsOpen() const { return handle_ != kNoFile; }
  FileHandle Handle() const { return handle_; }
  // Whole records of recordLength bytes in the open file, a trailing partial
  // record not counted; a file that is not open, or a count beyond signed 32
  // bits, ends the run. recordKind names the records in the message.
  int32_t Count(uint32_t recordLength, const char* recordKind) const;
  void Close();

  FilePosition PositionOf(uint32_t n, uint32_t recordLength, uint32_t offset = 0) const {
    return RecordPosition(n, recordLength, offset, path_.c_str());
  }

 private:
  PathText path_;
  FileHandle handle_ = kNoFile;
};

}  // namespace pellum
