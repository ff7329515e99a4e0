// The personal-mail scan from memory. While HDR.TMP is written, every
// addressee name gets a summary of its entries in index order; a user's scan
// then combines the summaries of the user's one or two names, so a pass costs
// one look-up per name instead of a read of the whole index per user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/header_index.h"
#include "repair/conference_pass.h"
#include "repair/user_repair.h"

namespace pellum {

// The addressee names of one index and what a scan needs of each: how many of
// its entries wait, the first waiting one and the last one, in index order.
// Memory comes from Sys().Allocate, sized from the entry count, and is kept
// for the next index when it is large enough.
class NameTable final : public IndexSink {
 public:
  NameTable() = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // Empties the table for an index of headerCount entries. False when the
  // memory for it cannot be had; the table then stays unusable until the next
  // successful Reset.
  bool Reset(int32_t headerCount);
  // The next index entry, in index order; the name is the 60-character field.
  void Add(int32_t messageNumber, std::string_view toName60, int16_t received) override;
  // True when exactly the announced number of entries has been added.
  bool Complete() const;
  // W, R and F of the user whose names these are, as a scan of every entry in
  // index order gives them; the same overflows end the run the same way.
  ScanResult Scan(std::string_view name, std::string_view altName) const;
  // Gives the memory back (the run leaves it to the program's exit).
  void ReleaseMemory();

  int32_t Names() const { return names_; }

 private:
  struct Node;
  const Node* Find(std::string_view name) const;

  void* block_ = nullptr;
  size_t blockBytes_ = 0;
  uint32_t* buckets_ = nullptr;  // node number + 1; 0 = empty
  uint32_t bucketMask_ = 0;
  Node* nodes_ = nullptr;
  int32_t capacity_ = 0;  // entries announced by Reset
  int32_t added_ = 0;
  int32_t names_ = 0;
  bool usable_ = false;
};

// Uses the name table when it could be built, and the literal scan of
// HDR.TMP when there was no memory for it: the results are the same.
class FastScannerFactory final : public ScannerFactory {
 public:
  FastScannerFactory() = default;
  FastScannerFactory(const FastScannerFactory&) = delete;
  FastScannerFactory& operator=(const FastScannerFactory&) = delete;

  IndexSink* BeginIndex(int32_t headerCount) override;
  PersonalMailScanner& Scanner(HeaderIndex& index, int32_t headerCount) override;
  // True when the last Scanner() handed out the table rather than the literal scan.
  bool UsedTable() const { return usedTable_; }
  void ReleaseMemory() { table_.ReleaseMemory(); }

 private:
  class TableScanner final : public PersonalMailScanner {
   public:
    explicit TableScanner(const NameTable& table) : table_(table) {}
    ScanResult Scan(std::string_view name, std::string_view altName) override {
      return table_.Scan(name, altName);
    }

   private:
    const NameTable& table_;
  };

  NameTable table_;
  TableScanner tableScanner_{table_};
  std::optional<IndexFileScanner> literal_;
  bool building_ = false;
  bool usedTable_ = false;
};

// The scanner factory of the run.
ScannerFactory& FastScanners();

}  // namespace pellum
