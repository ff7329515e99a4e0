// HDR.TMP: the condensed header file of the conference being repaired, one
// 66-byte entry per header record, in the current directory.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/bbs_tree.h"
#include "records/header_file.h"
#include "records/record_file.h"

namespace pellum {

// Receives every entry as it is written (for a fast scan). The name is the
// entry's 60-character field without its trailing spaces, what the literal
// scan compares; the view lives only during the call.
class IndexSink {
 public:
  virtual void Add(int32_t messageNumber, std::string_view name, int16_t received) = 0;

 protected:
  ~IndexSink() = default;
};

class HeaderIndex {
 public:
  // HDR.TMP, a literal's text: its NUL follows it.
  static constexpr const char* kDefaultPath = kIndexFileName.data();
  static constexpr uint32_t kIndexEntryLength = 66;
  static constexpr uint32_t kNameOffset = 4;
  static constexpr uint32_t kNameLength = 60;
  static constexpr uint32_t kReceivedOffset = 64;
  // Entries written to the file in one transfer while building: as many as
  // kLargeBatchEntries when Memory().Allocate has room for them, else the
  // kBatchEntries the index holds itself. The file's bytes are the same.
  static constexpr uint32_t kBatchEntries = 64;
  static constexpr uint32_t kLargeBatchEntries = 16384;

  // HDR.TMP in the current directory, or the index at another path.
  constexpr HeaderIndex() = default;
  explicit HeaderIndex(const char* path) { file_.SetPlainPath(path); }

  // Deletes an old index when a search for ordinary files finds it.
  void RemoveOld();
  // Creates the index new and empty; anything already at the name is an error.
  void Create();
  // One entry per header record 1..headerCount, in order. k is not used.
  void BuildHeaderIndex(HeaderFile& headers, int32_t headerCount, int16_t k,
                        IndexSink* sink = nullptr);
  // The same index made beforehand: count entries of kIndexEntryLength bytes.
  void WriteEntries(const uint8_t* entries, int32_t count);
  // RemoveOld, Create and WriteEntries in one: where the index of the pass
  // before was kept open (Keep) and its name still holds it, written over
  // in place and cut to its new length, which leaves the same bytes as a
  // new file without giving the old one's pages back and taking new ones.
  void Rewrite(const uint8_t* entries, int32_t count);
  // Close, leaving the file open for the next pass's Rewrite.
  void Keep();
  // Index record i (from 1) into the current entry; i < 1 does nothing.
  void ReadIndexEntry(int32_t i);
  int32_t IndexMessageNumber() const;
  // The 60-character field with trailing spaces removed.
  std::string_view IndexToName() const;
  // Whether IndexToName() is name, without trimming the field first.
  bool IndexNameIs(std::string_view name) const;
  int16_t IndexReceived() const;
  bool IsOpen() const { return file_.IsOpen(); }
  void Close();

  // Gives back the large batch (the run leaves it to the program's exit).
  void ReleaseMemory();

  const uint8_t* IndexEntry() const { return entry_; }
  const char* Path() const { return *file_.Path() == '\0' ? kDefaultPath : file_.Path(); }

 private:
  void RequireOpen(std::string_view operation) const;
  void TakeDefaultPath();
  void WriteBatch(const uint8_t* batch, int32_t firstEntry, uint32_t entries);
  // The batch for an index of headerCount entries, and its capacity in entries.
  uint8_t* TakeBatch(int32_t headerCount, uint32_t* capacity);

  // Its path is set at the first use when none was given: a path set here
  // would take the whole run's state out of zeroed storage.
  RecordFile file_;
  uint8_t entry_[kIndexEntryLength] = {};
  uint8_t batch_[kBatchEntries * kIndexEntryLength] = {};
  uint8_t* largeBatch_ = nullptr;  // from Memory().Allocate, kept for the next pass
  bool kept_ = false;              // closed with Keep: the file is still open
  uint32_t largeBatchEntries_ = 0;
};

}  // namespace pellum
