// The personal-mail scan from memory. While HDR.TMP is written, every
// addressee name gets a summary of its entries in index order; a user's scan
// then combines the summaries of the user's one or two names, so a pass costs
// one look-up per name instead of a read of the whole index per user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/far_memory.h"
#include "records/header_index.h"
#include "repair/literal_scan.h"
#include "repair/scanner.h"

namespace pellum {

// The addressee names of one index and what a scan needs of each: how many of
// its entries wait, the first waiting one and the last one, in index order.
// Memory comes from the platform's far memory (beyond the data segment on
// DOS), sized from the entry count, and is kept for the next index when it is
// large enough. Each name takes as many bytes as it is long.
// What a scan needs of one name's entries, kept in the name's node after
// its key. Its fields are 32-bit numbers in the machine's own order.
struct NameCounts {
  int32_t waiting;             // entries with received 0; never above the entry count
  int32_t firstWaitingIndex;   // index record number of the first of them; 0 = none
  int32_t firstWaitingNumber;  // its messageNumber
  int32_t lastIndex;           // index record number of the name's last entry
  int32_t lastNumber;          // its messageNumber
};

// Block is FarMemory, or ExtendedBlock for a table in extended memory.
template <class Block>
class BasicNameTable final : public IndexSink {
 public:
  constexpr BasicNameTable() = default;
  BasicNameTable(const BasicNameTable&) = delete;
  BasicNameTable& operator=(const BasicNameTable&) = delete;

  // Empties the table for an index of headerCount entries, with room for
  // every entry to have a name of its own. False when the memory for it
  // cannot be had; the table then stays unusable until the next successful
  // Reset.
  bool Reset(int32_t headerCount);
  // The same in as much memory as the machine has, leaving it kReserveBytes
  // (most indexes have far fewer names than entries). When the names turn
  // out not to fit, the table becomes unusable and Complete says so.
  bool ResetWithin(int32_t headerCount);
  static constexpr uint32_t kReserveBytes = 0x8000;
  // The next index entry, in index order.
  void Add(int32_t messageNumber, std::string_view name, int16_t received) override;
  // True when exactly the announced number of entries has been added.
  bool Complete() const;
  // W, R and F of the user whose names these are, as a scan of every entry in
  // index order gives them; the same overflows end the run the same way.
  void Scan(std::string_view name, std::string_view altName, ScanResult& result) const;
  // Gives the memory back (the run leaves it to the program's exit).
  void ReleaseMemory();

  int32_t Names() const { return names_; }
  bool Usable() const { return usable_; }
  // Unusable because the names outgrew the room it was laid out within.
  bool OutOfRoom() const { return outOfRoom_; }
  void Abandon() { usable_ = false; }

  // A table laid out within too little memory that ran out at its last
  // entry hands over the names it has, with their counts, to a table reset
  // for the same index, which then takes that entry and the rest.
  template <class Other>
  void HandOver(BasicNameTable<Other>& to) const;
  // One name with its counts so far, for HandOver; false when it does not fit.
  bool Adopt(std::string_view name, uint32_t hash, const NameCounts& counts);
  void SetAdded(int32_t added) { added_ = added; }
  int32_t Added() const { return added_; }

 private:
  using Counts = NameCounts;
  // The node of name (whose hash is given), or 0 when there is none; *bucket
  // is then the empty bucket where it would go. A node is named by where it
  // starts among the nodes, plus 1.
  // A block reached by copies reads the whole node at once: its counts then
  // go to *counts.
  uint32_t Find(std::string_view name, uint32_t hash, uint32_t* bucket, Counts* counts) const;
  uint32_t Bucket(uint32_t at) const;
  uint32_t NodeOffset(uint32_t node) const;
  Counts ReadCounts(uint32_t node) const;
  // One more entry of the name, at index record number index.
  static void Count(Counts& counts, int32_t index, int32_t messageNumber, int16_t received);
  // Takes a block of at least bytes (the one held when large enough).
  bool Take(uint32_t bytes);
  void Lay(int32_t headerCount, uint32_t buckets, uint32_t bytes);

  Block block_;
  uint32_t blockBytes_ = 0;
  // The block: the buckets (a node each; 0 = empty), then the nodes up to nodesEnd_.
  uint32_t nodesOffset_ = 0;
  uint32_t nodesUsed_ = 0;  // from nodesOffset_
  uint32_t nodesEnd_ = 0;
  uint32_t bucketMask_ = 0;
  int32_t capacity_ = 0;  // entries announced by Reset
  int32_t added_ = 0;
  int32_t names_ = 0;
  bool usable_ = false;
  bool outOfRoom_ = false;
};

// A block of extended memory (XMS on DOS) with the calls of FarMemory the
// names' table makes, each a copy through the platform.
class ExtendedBlock {
 public:
  constexpr ExtendedBlock() = default;
  constexpr explicit ExtendedBlock(uint16_t handle) : handle_(handle) {}
  bool empty() const { return handle_ == 0; }
  uint16_t handle() const { return handle_; }

  uint32_t Get32(uint32_t offset) const;
  void Put32(uint32_t offset, uint32_t value);
  void Read(uint32_t offset, void* out, uint32_t bytes) const;
  void Write(uint32_t offset, const void* in, uint32_t bytes);
  void Fill(uint32_t offset, uint32_t bytes, uint8_t value);

 private:
  uint16_t handle_ = 0;
};

using NameTable = BasicNameTable<FarMemory>;
using ExtendedNameTable = BasicNameTable<ExtendedBlock>;

// The same scan in a third of the memory or less, for a machine that has
// little: no names are kept, only each entry's name hash in chains of the
// entries whose hashes share a bucket, in index order. A user's scan walks
// the chains of the user's names and reads from HDR.TMP just the entries
// whose hash is a name's: there the name is confirmed, and the number and
// the received flag taken. 8 bytes an entry and 4 to 8 for its bucket.
class ChainTable final : public IndexSink {
 public:
  constexpr ChainTable() = default;
  ChainTable(const ChainTable&) = delete;
  ChainTable& operator=(const ChainTable&) = delete;

  // The block an index of headerCount entries needs; 0 when it cannot be had.
  static uint32_t BytesFor(int32_t headerCount);
  // As NameTable's.
  bool Reset(int32_t headerCount);
  void Add(int32_t messageNumber, std::string_view name, int16_t received) override;
  // True when exactly the announced number of entries has been added; the
  // chains are then put in index order (once).
  bool Complete();
  // W, R and F as the literal scan of index gives them, index being the
  // HDR.TMP the table was fed from.
  void Scan(HeaderIndex& index, std::string_view name, std::string_view altName,
            ScanResult& result) const;
  void ReleaseMemory();

 private:
  uint32_t Head(uint32_t bucket) const { return block_.Get32(bucket * 4); }
  uint32_t EntryOffset(uint32_t i) const { return nodesOffset_ + (i - 1) * 8; }

  FarMemory block_;
  uint32_t blockBytes_ = 0;
  // The block: the buckets (the first entry of each chain; 0 = none), then
  // per entry its name's hash and the next entry of its chain.
  uint32_t nodesOffset_ = 0;
  uint32_t bucketMask_ = 0;
  int32_t capacity_ = 0;
  int32_t added_ = 0;
  bool usable_ = false;
  bool ordered_ = false;  // the chains run in index order
};

// The scan of a table that needs nothing else per user. Outside the
// factory, so that the factory's constant initialisation can use its
// constructor (a member template is not yet defined there for clang).
template <class Names>
class TableScanner final : public PersonalMailScanner {
 public:
  constexpr explicit TableScanner(const Names& table) : table_(table) {}
  void Scan(std::string_view name, std::string_view altName, ScanResult& result) override {
    table_.Scan(name, altName, result);
  }

 private:
  const Names& table_;
};

// Uses a table when it could be built, and the literal scan of HDR.TMP when
// there was no memory for it: the results are the same. kNames: the names'
// table or none; kChains (a machine with little memory): the names' table
// where it fits with room for every entry's own name; else the chains, which
// read HDR.TMP for a user's likely entries and so are slower but need a fifth
// of the memory or less, and beside them the names' table in what is left,
// which serves when the index's names turned out to fit.
class FastScannerFactory final : public ScannerFactory {
 public:
  enum class Table : uint8_t { kNames, kChains };
  constexpr explicit FastScannerFactory(Table table = Table::kNames) : kind_(table) {}
  FastScannerFactory(const FastScannerFactory&) = delete;
  FastScannerFactory& operator=(const FastScannerFactory&) = delete;

  IndexSink* BeginIndex(int32_t headerCount) override;
  PersonalMailScanner& Scanner(HeaderIndex& index, int32_t headerCount) override;
  // True when the last Scanner() handed out a table rather than the literal scan.
  bool UsedTable() const { return usedTable_; }
  // True when that table was the chains.
  bool UsedChains() const { return usedChains_; }
  // True when it was the names' table in extended memory.
  bool UsedExtended() const { return usedExtended_; }
  void ReleaseMemory() {
    names_.ReleaseMemory();
    chains_.ReleaseMemory();
    extended_.ReleaseMemory();
  }

 private:
  class ChainScanner final : public PersonalMailScanner {
   public:
    constexpr explicit ChainScanner(const ChainTable& table) : table_(table) {}
    void Scan(std::string_view name, std::string_view altName, ScanResult& result) override {
      table_.Scan(*index_, name, altName, result);
    }
    HeaderIndex* index_ = nullptr;

   private:
    const ChainTable& table_;
  };

  // The names' table in conventional memory, until its room runs out: then
  // in extended memory, from the names it had.
  class Spill final : public IndexSink {
   public:
    constexpr Spill(NameTable& first, ExtendedNameTable& then) : first_(first), then_(then) {}
    void Add(int32_t messageNumber, std::string_view name, int16_t received) override;
    bool spilled_ = false;

   private:
    NameTable& first_;
    ExtendedNameTable& then_;
  };

  // Both tables fed while the index is built.
  class Tee final : public IndexSink {
   public:
    constexpr Tee(IndexSink& first, IndexSink& second) : first_(first), second_(second) {}
    void Add(int32_t messageNumber, std::string_view name, int16_t received) override {
      first_.Add(messageNumber, name, received);
      second_.Add(messageNumber, name, received);
    }

   private:
    IndexSink& first_;
    IndexSink& second_;
  };

  Table kind_;
  NameTable names_;
  ChainTable chains_;
  ExtendedNameTable extended_;
  Tee tee_{names_, chains_};
  Spill spill_{names_, extended_};
  TableScanner<NameTable> namesScanner_{names_};
  TableScanner<ExtendedNameTable> extendedScanner_{extended_};
  ChainScanner chainScanner_{chains_};
  std::optional<IndexFileScanner> literal_;
  bool building_ = false;
  bool chained_ = false;    // the chains are being built
  bool teeing_ = false;     // and the names beside them, in what memory was left
  bool extending_ = false;  // the names' table in extended memory is at hand
  bool spilling_ = false;   // and the names' table in conventional memory first
  bool usedTable_ = false;
  bool usedChains_ = false;
  bool usedExtended_ = false;
};

// The hash both tables file a name under (the name as the index holds it).
uint32_t IndexNameHash(std::string_view name);

// The scanner factory of the run.
ScannerFactory& FastScanners();

}  // namespace pellum
