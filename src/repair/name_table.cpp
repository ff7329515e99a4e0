#include "repair/name_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/compiler.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace pellum {
namespace {

constexpr uint32_t kNameLength = HeaderIndex::kNameLength;
constexpr uint32_t kMinBuckets = 16;

// Only the table's layout depends on the hash, never a result. Whole words
// of the name, as wide as the machine multiplies in one instruction, the
// last one overlapping the one before; names are short.
template <typename Word>
Word Load(const char* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

uint32_t HashName(std::string_view name) {
  using Word = MachineWord;
  constexpr bool kWide = sizeof(Word) == 8;
  const Word multiplier =
      Opaque(kWide ? static_cast<Word>(0x9E3779B97F4A7C15u) : static_cast<Word>(0x9E3779B9u));
  constexpr int kShift = kWide ? 29 : 15;
  const char* p = name.data();
  size_t n = name.size();
  Word hash = static_cast<Word>(n) * multiplier;
  auto mix = [&hash, multiplier](Word word) {
    hash = (hash ^ word) * multiplier;
    hash ^= hash >> kShift;
  };
  if (n >= sizeof(Word)) {
    for (size_t at = 0; at + sizeof(Word) < n; at += sizeof(Word)) mix(Load<Word>(p + at));
    mix(Load<Word>(p + n - sizeof(Word)));
  } else if (kWide && n >= 4) {
    mix(static_cast<Word>(uint64_t{Load<uint32_t>(p)} << 32 | Load<uint32_t>(p + n - 4)));
  } else if (n > 0) {
    mix(static_cast<Word>(uint32_t{static_cast<uint8_t>(p[0])} << 16 |
                          uint32_t{static_cast<uint8_t>(p[n / 2])} << 8 |
                          static_cast<uint8_t>(p[n - 1])));
  }
  if constexpr (kWide) {
    return static_cast<uint32_t>(hash >> 32);
  } else {
    return static_cast<uint32_t>(hash);
  }
}

}  // namespace

uint32_t IndexNameHash(std::string_view name) {
  return HashName(name);
}

// A node: the name's hash (4 bytes), its length (1), its Counts, then the
// name. A probe reads only the hash and the length, and the name on a match.
constexpr uint32_t kHashAt = 0;
constexpr uint32_t kLengthAt = 4;
constexpr uint32_t kCountsAt = 5;
constexpr uint32_t kNameAt = 25;
constexpr uint32_t kLargestNode = kNameAt + kNameLength;
// Below this the names of an index seldom fit: not worth a try.
constexpr uint32_t kSmallestWithin = 0x2000;

namespace {

// A block reached by copies reads a node's whole key and name at once, the
// name as long as the one looked for: a node that short at the end is
// followed by a node's size more.
template <class Block>
constexpr bool kByCopy = false;
template <>
constexpr bool kByCopy<ExtendedBlock> = true;

void Allocate(FarMemory& block, uint32_t bytes) {
  block = Memory().AllocateFar(bytes);
}
void Allocate(ExtendedBlock& block, uint32_t bytes) {
  uint32_t padded = 0;
  block = AddOverflows(bytes, kLargestNode, &padded)
              ? ExtendedBlock()
              : ExtendedBlock(Memory().AllocateExtended(padded));
}
void Release(FarMemory& block) {
  if (!block.empty()) Memory().ReleaseFar(block);
  block = FarMemory();
}
void Release(ExtendedBlock& block) {
  if (!block.empty()) Memory().ReleaseExtended(block.handle());
  block = ExtendedBlock();
}

}  // namespace

uint32_t ExtendedBlock::Get32(uint32_t offset) const {
  uint32_t value = 0;
  Memory().CopyFromExtended(handle_, offset, &value, sizeof value);
  return value;
}

void ExtendedBlock::Put32(uint32_t offset, uint32_t value) {
  Memory().CopyToExtended(handle_, offset, &value, sizeof value);
}

void ExtendedBlock::Read(uint32_t offset, void* out, uint32_t bytes) const {
  Memory().CopyFromExtended(handle_, offset, out, bytes);
}

void ExtendedBlock::Write(uint32_t offset, const void* in, uint32_t bytes) {
  Memory().CopyToExtended(handle_, offset, in, bytes);
}

void ExtendedBlock::Fill(uint32_t offset, uint32_t bytes, uint8_t value) {
  uint8_t piece[256];
  std::memset(piece, value, sizeof piece);
  while (bytes > 0) {
    const uint32_t count = bytes < sizeof piece ? bytes : sizeof piece;
    Write(offset, piece, count);
    offset += count;
    bytes -= count;
  }
}

namespace {

// W, R and F from the counts of a user's one or two names (none: not in the index).
void MergeCounts(const NameCounts* const (&nodes)[2], ScanResult& result) {
  // The two names' entries are disjoint; merged in index order, the first
  // waiting entry is the earlier of the two first ones, and without any
  // waiting entry R comes from the later of the two last ones.
  int64_t waiting = 0;
  const NameCounts* first = nullptr;
  const NameCounts* last = nullptr;
  for (const NameCounts* node : nodes) {
    if (node == nullptr) continue;
    waiting += node->waiting;
    if (node->waiting > 0 &&
        (first == nullptr || node->firstWaitingIndex < first->firstWaitingIndex)) {
      first = node;
    }
    if (last == nullptr || node->lastIndex > last->lastIndex) last = node;
  }

  // The entries that decide R and F go through the one step of every scan,
  // with its checks, in the order the literal scan meets them.
  bool found = false;
  const char* overflow = nullptr;
  if (first != nullptr) {
    overflow = CountPersonalMessage(result, found, first->firstWaitingNumber, 0);
    if (overflow == nullptr && waiting > std::numeric_limits<int16_t>::max()) {
      // Where the literal scan stops: at the waiting entry after the 32767th.
      result.waiting = std::numeric_limits<int16_t>::max();
      overflow = CountPersonalMessage(result, found, first->firstWaitingNumber, 0);
    }
    if (overflow != nullptr) FatalError(overflow);
    result.waiting = static_cast<int16_t>(waiting);
  } else if (last != nullptr) {
    CountPersonalMessage(result, found, last->lastNumber, 1);
  }
}

}  // namespace

template <class Block>
bool BasicNameTable<Block>::Take(uint32_t bytes) {
  if (bytes <= blockBytes_) return true;
  ReleaseMemory();
  Allocate(block_, bytes);
  if (block_.empty()) return false;
  blockBytes_ = bytes;
  return true;
}

template <class Block>
void BasicNameTable<Block>::Lay(int32_t headerCount, uint32_t buckets, uint32_t bytes) {
  nodesOffset_ = buckets * sizeof(uint32_t);
  nodesUsed_ = 0;
  nodesEnd_ = bytes;
  bucketMask_ = buckets - 1;
  block_.Fill(0, nodesOffset_, 0);
  capacity_ = headerCount;
  usable_ = true;
  outOfRoom_ = false;
}

template <class Block>
bool BasicNameTable<Block>::Reset(int32_t headerCount) {
  usable_ = false;
  added_ = 0;
  names_ = 0;
  capacity_ = 0;
  if (headerCount < 0) return false;

  // At most one name per entry; twice as many buckets keep the probes short.
  uint32_t buckets = kMinBuckets;
  while (buckets < 2 * static_cast<uint64_t>(headerCount)) {
    if (MulOverflows(buckets, 2u, &buckets)) return false;
  }
  uint32_t bucketBytes = 0;
  uint32_t nodeBytes = 0;
  uint32_t need = 0;
  if (MulOverflows(buckets, sizeof(uint32_t), &bucketBytes) ||
      MulOverflows(headerCount, kLargestNode, &nodeBytes) ||
      AddOverflows(bucketBytes, nodeBytes, &need)) {
    return false;
  }
  if (!Take(need)) return false;
  Lay(headerCount, buckets, need);
  return true;
}

template <class Block>
bool BasicNameTable<Block>::ResetWithin(int32_t headerCount) {
  usable_ = false;
  added_ = 0;
  names_ = 0;
  capacity_ = 0;
  if (headerCount < 0) return false;
  // From three quarters of what every name its own would take, smaller
  // by a quarter each time, until a block is had and the reserve after it.
  uint64_t bytes = 2ull * kMinBuckets * sizeof(uint32_t) +
                   static_cast<uint64_t>(headerCount) * (kLargestNode + 8);
  for (bytes = bytes * 3 / 4; bytes >= kSmallestWithin; bytes = bytes * 3 / 4) {
    if (bytes > UINT32_MAX) continue;
    const auto size = static_cast<uint32_t>(bytes);
    if (!Take(size)) continue;
    if (FarMemory reserve = Memory().AllocateFar(kReserveBytes); !reserve.empty()) {
      Memory().ReleaseFar(reserve);
    } else {
      ReleaseMemory();
      continue;
    }
    // A quarter of the block for the buckets: with nodes of 26 bytes or
    // more, under one name for every two buckets.
    uint32_t buckets = kMinBuckets;
    while (buckets * 2 * sizeof(uint32_t) <= size / 4 &&
           buckets < 2 * static_cast<uint64_t>(headerCount)) {
      buckets *= 2;
    }
    Lay(headerCount, buckets, size);
    return true;
  }
  return false;
}

template <class Block>
void BasicNameTable<Block>::ReleaseMemory() {
  Release(block_);
  blockBytes_ = 0;
  usable_ = false;
}

template <class Block>
bool BasicNameTable<Block>::Complete() const {
  return usable_ && added_ == capacity_;
}

template <class Block>
uint32_t BasicNameTable<Block>::Bucket(uint32_t at) const {
  return block_.Get32(at * sizeof(uint32_t));
}

// Within the block that Reset sized, so none of these sums can wrap.
template <class Block>
uint32_t BasicNameTable<Block>::NodeOffset(uint32_t node) const {
  static_assert(kNameAt >= kCountsAt + sizeof(Counts));
  return nodesOffset_ + node - 1;
}

template <class Block>
typename BasicNameTable<Block>::Counts BasicNameTable<Block>::ReadCounts(uint32_t node) const {
  Counts counts;
  block_.Read(NodeOffset(node) + kCountsAt, &counts, sizeof counts);
  return counts;
}

// Inline in both callers: a probe is a few far loads, the call was as many.
template <class Block>
inline uint32_t BasicNameTable<Block>::Find(std::string_view name, uint32_t hash, uint32_t* bucket,
                                            Counts* counts) const {
  uint32_t at = hash & bucketMask_;
  for (;;) {
    const uint32_t candidate = Bucket(at);
    if (candidate == 0) {
      *bucket = at;
      return 0;
    }
    const uint32_t node = NodeOffset(candidate);
    if constexpr (kByCopy<Block>) {
      uint8_t key[kLargestNode];
      block_.Read(node, key, kNameAt + static_cast<uint32_t>(name.size()));
      if (static_cast<uint32_t>(GetInt32(key + kHashAt)) == hash && key[kLengthAt] == name.size() &&
          std::memcmp(key + kNameAt, name.data(), name.size()) == 0) {
        std::memcpy(counts, key + kCountsAt, sizeof *counts);
        return candidate;
      }
    } else if (block_.Get32(node + kHashAt) == hash &&
               block_.Get(node + kLengthAt) == name.size() &&
               block_.Equal(node + kNameAt, name.data(), static_cast<uint32_t>(name.size()))) {
      return candidate;
    }
    at = (at + 1) & bucketMask_;
  }
}

template <class Block>
void BasicNameTable<Block>::Count(Counts& counts, int32_t index, int32_t messageNumber,
                                  int16_t received) {
  if (received == 0) {
    if (counts.waiting++ == 0) {
      counts.firstWaitingIndex = index;
      counts.firstWaitingNumber = messageNumber;
    }
  }
  counts.lastIndex = index;
  counts.lastNumber = messageNumber;
}

template <class Block>
void BasicNameTable<Block>::Add(int32_t messageNumber, std::string_view name, int16_t received) {
  if (!usable_) return;
  // More entries than announced would overrun the nodes: the literal scan takes over.
  if (added_ == capacity_) {
    usable_ = false;
    return;
  }
  int32_t index = ++added_;
  const size_t length = std::min<size_t>(name.size(), kNameLength);
  name = {name.data(), length};

  const uint32_t hash = HashName(name);
  uint32_t bucket = 0;
  Counts copy{};
  uint32_t number = Find(name, hash, &bucket, &copy);
  if (number == 0) {
    const uint32_t bytes = kNameAt + static_cast<uint32_t>(length);
    // Only a table laid out within less than every name its own can run out,
    // of nodes or of buckets (kept at most half full, for short probes).
    if (bytes > nodesEnd_ - nodesOffset_ - nodesUsed_ ||
        static_cast<uint32_t>(names_) >= (bucketMask_ + 1) / 2) {
      usable_ = false;
      outOfRoom_ = true;
      return;
    }
    ++names_;
    number = nodesUsed_ + 1;
    nodesUsed_ += bytes;
    block_.Put32(bucket * sizeof(uint32_t), number);
    // The key, counts of nothing waiting, the name.
    uint8_t key[kLargestNode] = {};
    PutUint32(key + kHashAt, hash);
    key[kLengthAt] = static_cast<uint8_t>(length);
    std::memcpy(key + kNameAt, name.data(), length);
    if constexpr (kByCopy<Block>) {
      // With its counts: one copy.
      Count(copy, index, messageNumber, received);
      std::memcpy(key + kCountsAt, &copy, sizeof copy);
      block_.Write(NodeOffset(number), key, bytes);
      return;
    }
    block_.Write(NodeOffset(number), key, bytes);
  }
  if constexpr (kByCopy<Block>) {
    Count(copy, index, messageNumber, received);
    block_.Write(NodeOffset(number) + kCountsAt, &copy, sizeof copy);
    return;
  }
  // Only the counts that change, each one far load or store.
  const uint32_t counts = NodeOffset(number) + kCountsAt;
  if (received == 0) {
    const uint32_t waiting = block_.Get32(counts + offsetof(Counts, waiting));
    if (waiting == 0) {
      block_.Put32(counts + offsetof(Counts, firstWaitingIndex), static_cast<uint32_t>(index));
      block_.Put32(counts + offsetof(Counts, firstWaitingNumber),
                   static_cast<uint32_t>(messageNumber));
    }
    block_.Put32(counts + offsetof(Counts, waiting), waiting + 1);
  }
  block_.Put32(counts + offsetof(Counts, lastIndex), static_cast<uint32_t>(index));
  block_.Put32(counts + offsetof(Counts, lastNumber), static_cast<uint32_t>(messageNumber));
}

template <class Block>
void BasicNameTable<Block>::Scan(std::string_view name, std::string_view altName,
                                 ScanResult& result) const {
  // The literal scan counts an entry once when both names are the same.
  Counts copies[2];
  const Counts* nodes[2] = {nullptr, nullptr};
  uint32_t bucket = 0;
  // A name longer than any index name cannot be one.
  if (name.size() <= kNameLength) {
    if (uint32_t number = Find(name, HashName(name), &bucket, &copies[0]); number != 0) {
      if constexpr (!kByCopy<Block>) copies[0] = ReadCounts(number);
      nodes[0] = &copies[0];
    }
  }
  if (altName != name && altName.size() <= kNameLength) {
    if (uint32_t number = Find(altName, HashName(altName), &bucket, &copies[1]); number != 0) {
      if constexpr (!kByCopy<Block>) copies[1] = ReadCounts(number);
      nodes[1] = &copies[1];
    }
  }

  MergeCounts(nodes, result);
}

template <class Block>
bool BasicNameTable<Block>::Adopt(std::string_view name, uint32_t hash, const NameCounts& counts) {
  uint32_t bucket = 0;
  Counts copy{};
  const auto length = static_cast<uint32_t>(name.size());
  const uint32_t bytes = kNameAt + length;
  if (Find(name, hash, &bucket, &copy) != 0 || bytes > nodesEnd_ - nodesOffset_ - nodesUsed_ ||
      static_cast<uint32_t>(names_) >= (bucketMask_ + 1) / 2) {
    usable_ = false;
    return false;
  }
  ++names_;
  const uint32_t number = nodesUsed_ + 1;
  nodesUsed_ += bytes;
  block_.Put32(bucket * sizeof(uint32_t), number);
  uint8_t key[kLargestNode] = {};
  PutUint32(key + kHashAt, hash);
  key[kLengthAt] = static_cast<uint8_t>(length);
  std::memcpy(key + kCountsAt, &counts, sizeof counts);
  std::memcpy(key + kNameAt, name.data(), length);
  block_.Write(NodeOffset(number), key, bytes);
  return true;
}

template <class Block>
template <class Other>
void BasicNameTable<Block>::HandOver(BasicNameTable<Other>& to) const {
  // The nodes lie one after another, each as long as its name.
  for (uint32_t at = 0; at < nodesUsed_;) {
    uint8_t key[kLargestNode];
    block_.Read(nodesOffset_ + at, key, kNameAt);
    const uint32_t length = key[kLengthAt];
    char name[kNameLength];
    block_.Read(nodesOffset_ + at + kNameAt, name, length);
    NameCounts counts;
    std::memcpy(&counts, key + kCountsAt, sizeof counts);
    if (!to.Adopt({name, length}, static_cast<uint32_t>(GetInt32(key + kHashAt)), counts)) return;
    at += kNameAt + length;
  }
  // The entry that did not fit is taken again.
  to.SetAdded(added_ - 1);
}

template class BasicNameTable<FarMemory>;
template void BasicNameTable<ExtendedBlock>::ReleaseMemory();
template bool BasicNameTable<ExtendedBlock>::Reset(int32_t);
template bool BasicNameTable<ExtendedBlock>::Complete() const;
template void BasicNameTable<ExtendedBlock>::Add(int32_t, std::string_view, int16_t);
template void BasicNameTable<ExtendedBlock>::Scan(std::string_view, std::string_view,
                                                  ScanResult&) const;

void FastScannerFactory::Spill::Add(int32_t messageNumber, std::string_view name,
                                    int16_t received) {
  if (!spilled_) {
    first_.Add(messageNumber, name, received);
    if (first_.Usable()) return;
    spilled_ = true;
    // Only a table out of room hands over; one fed too many entries is done.
    if (first_.OutOfRoom()) {
      first_.HandOver(then_);
    } else {
      then_.Abandon();
    }
  }
  then_.Add(messageNumber, name, received);
}

uint32_t ChainTable::BytesFor(int32_t headerCount) {
  if (headerCount < 0) return 0;
  // A bucket per entry or more: most chains hold one name.
  uint32_t buckets = kMinBuckets;
  while (buckets < static_cast<uint32_t>(headerCount)) {
    if (MulOverflows(buckets, 2u, &buckets)) return 0;
  }
  uint32_t bucketBytes = 0;
  uint32_t entryBytes = 0;
  uint32_t need = 0;
  if (MulOverflows(buckets, 4u, &bucketBytes) || MulOverflows(headerCount, 8u, &entryBytes) ||
      AddOverflows(bucketBytes, entryBytes, &need)) {
    return 0;
  }
  return need;
}

bool ChainTable::Reset(int32_t headerCount) {
  usable_ = false;
  ordered_ = false;
  added_ = 0;
  capacity_ = 0;
  const uint32_t need = BytesFor(headerCount);
  if (need == 0) return false;
  if (need > blockBytes_) {
    ReleaseMemory();
    block_ = Memory().AllocateFar(need);
    if (block_.empty()) return false;
    blockBytes_ = need;
  }
  uint32_t buckets = kMinBuckets;
  while (buckets < static_cast<uint32_t>(headerCount)) buckets *= 2;
  nodesOffset_ = buckets * 4;
  bucketMask_ = buckets - 1;
  block_.Fill(0, nodesOffset_, 0);
  capacity_ = headerCount;
  usable_ = true;
  return true;
}

void ChainTable::ReleaseMemory() {
  if (!block_.empty()) Memory().ReleaseFar(block_);
  block_ = FarMemory();
  blockBytes_ = 0;
  usable_ = false;
}

void ChainTable::Add(int32_t /*messageNumber*/, std::string_view name, int16_t /*received*/) {
  if (!usable_) return;
  if (added_ == capacity_) {
    usable_ = false;
    return;
  }
  const auto i = static_cast<uint32_t>(++added_);
  const uint32_t hash = HashName(name.substr(0, kNameLength));
  const uint32_t bucket = (hash & bucketMask_) * 4;
  // In front of its chain; Complete turns the chains round.
  const uint32_t at = EntryOffset(i);
  block_.Put32(at, hash);
  block_.Put32(at + 4, block_.Get32(bucket));
  block_.Put32(bucket, i);
}

bool ChainTable::Complete() {
  if (!usable_ || added_ != capacity_) return false;
  if (!ordered_) {
    for (uint32_t bucket = 0; bucket <= bucketMask_; ++bucket) {
      uint32_t previous = 0;
      for (uint32_t i = Head(bucket); i != 0;) {
        const uint32_t next = block_.Get32(EntryOffset(i) + 4);
        block_.Put32(EntryOffset(i) + 4, previous);
        previous = i;
        i = next;
      }
      block_.Put32(bucket * 4, previous);
    }
    ordered_ = true;
  }
  return true;
}

void ChainTable::Scan(HeaderIndex& index, std::string_view name, std::string_view altName,
                      ScanResult& result) const {
  // A name longer than the field, or ending in a space, is no entry's.
  auto usable = [](std::string_view n) {
    return n.size() <= kNameLength && (n.empty() || n.back() != ' ');
  };
  const bool useName = usable(name);
  const bool useAlt = altName != name && usable(altName);
  const uint32_t nameHash = useName ? HashName(name) : 0;
  const uint32_t altHash = useAlt ? HashName(altName) : 0;
  uint32_t a = useName ? Head(nameHash & bucketMask_) : 0;
  uint32_t b = useAlt ? Head(altHash & bucketMask_) : 0;
  // Both in one chain: walked once.
  if (useName && useAlt && (nameHash & bucketMask_) == (altHash & bucketMask_)) b = 0;

  bool found = false;
  uint32_t steps = 0;
  // The two chains merged in index order, as the literal scan meets their entries.
  while (a != 0 || b != 0) {
    uint32_t i = 0;
    if (b == 0 || (a != 0 && a < b)) {
      i = a;
      a = block_.Get32(EntryOffset(i) + 4);
    } else {
      i = b;
      b = block_.Get32(EntryOffset(i) + 4);
    }
    const uint32_t hash = block_.Get32(EntryOffset(i));
    const bool maybeName = useName && hash == nameHash;
    const bool maybeAlt = useAlt && hash == altHash;
    if (maybeName || maybeAlt) {
      index.ReadIndexEntry(static_cast<int32_t>(i));
      if ((maybeName && index.IndexNameIs(name)) || (maybeAlt && index.IndexNameIs(altName))) {
        const char* overflow =
            CountPersonalMessage(result, found, index.IndexMessageNumber(), index.IndexReceived());
        if (overflow != nullptr) FatalError(overflow);
      }
    }
    if ((++steps & 4095) == 0) PollForStop();  // one name may own a huge index
  }
}

IndexSink* FastScannerFactory::BeginIndex(int32_t headerCount) {
  chained_ = false;
  teeing_ = false;
  extending_ = false;
  spilling_ = false;
  building_ = names_.Reset(headerCount);
  if (building_) {
    // What the chains held goes back to the machine's other uses.
    chains_.ReleaseMemory();
    extended_.ReleaseMemory();
    return &names_;
  }
  if (kind_ == Table::kNames) return nullptr;
  // Extended memory, where a driver gives it: the whole table, every entry
  // with room for a name of its own, which takes over from the names' table
  // in conventional memory if that runs out of room.
  if (extended_.Reset(headerCount)) {
    chains_.ReleaseMemory();
    building_ = extending_ = true;
    spilling_ = names_.ResetWithin(headerCount);
    spill_.spilled_ = false;
    return spilling_ ? static_cast<IndexSink*>(&spill_) : &extended_;
  }
  // The chains, and the names in what is left: where those fit, they serve.
  chained_ = chains_.Reset(headerCount);
  building_ = names_.ResetWithin(headerCount);
  if (chained_ && building_) {
    teeing_ = true;
    return &tee_;
  }
  if (chained_) {
    building_ = true;
    return &chains_;
  }
  return building_ ? &names_ : nullptr;
}

PersonalMailScanner& FastScannerFactory::Scanner(HeaderIndex& index, int32_t headerCount) {
  const bool built = building_;
  building_ = false;
  usedChains_ = false;
  usedTable_ = false;
  usedExtended_ = false;
  if (built && extending_) {
    if (spilling_ && !spill_.spilled_ && names_.Complete()) {
      usedTable_ = true;
      return namesScanner_;
    }
    if (extended_.Complete()) {
      usedTable_ = usedExtended_ = true;
      return extendedScanner_;
    }
  } else if (built && (teeing_ || !chained_) && names_.Complete()) {
    usedTable_ = true;
    return namesScanner_;
  }
  if (built && chained_ && chains_.Complete()) {
    usedTable_ = usedChains_ = true;
    chainScanner_.index_ = &index;
    return chainScanner_;
  }
  literal_.emplace(index, headerCount);
  return *literal_;
}

namespace {
// Its memory goes with the program's exit. DOS has the memory of a PC:
// the chains; the hosted machines the names, which read nothing per user.
#if defined(PELLUM_TARGET_DOS)
constinit FastScannerFactory fastScanners{FastScannerFactory::Table::kChains};
#else
constinit FastScannerFactory fastScanners{FastScannerFactory::Table::kNames};
#endif
}  // namespace

ScannerFactory& FastScanners() {
  return fastScanners;
}

}  // namespace pellum
