#include "repair/name_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace pellum {
namespace {

constexpr uint32_t kNameLength = HeaderIndex::kNameLength;
constexpr uint64_t kMinBuckets = 16;

// Only the table's layout depends on the hash, never a result. Whole words
// of the name, the last one overlapping the one before; names are short.
uint64_t Load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
uint32_t Load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

uint32_t HashName(std::string_view name) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  const char* p = name.data();
  size_t n = name.size();
  uint64_t hash = n * kMultiplier;
  auto mix = [&hash](uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  };
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8) mix(Load64(p + at));
    mix(Load64(p + n - 8));
  } else if (n >= 4) {
    mix(uint64_t{Load32(p)} << 32 | Load32(p + n - 4));
  } else if (n > 0) {
    mix(uint64_t{static_cast<uint8_t>(p[0])} << 16 | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
        static_cast<uint8_t>(p[n - 1]));
  }
  return static_cast<uint32_t>(hash >> 32);
}

}  // namespace

struct NameTable::Node {
  uint32_t hash;
  uint8_t length;
  char name[kNameLength];
  int32_t waiting;             // entries with received 0; never above the entry count
  int32_t firstWaitingIndex;   // index record number of the first of them; 0 = none
  int32_t firstWaitingNumber;  // its messageNumber
  int32_t lastIndex;           // index record number of the name's last entry
  int32_t lastNumber;          // its messageNumber
};

bool NameTable::Reset(int32_t headerCount) {
  usable_ = false;
  added_ = 0;
  names_ = 0;
  capacity_ = 0;
  if (headerCount < 0) return false;

  // At most one name per entry; twice as many buckets keep the probes short.
  uint64_t buckets = kMinBuckets;
  while (buckets < 2 * static_cast<uint64_t>(headerCount)) buckets *= 2;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(buckets, uint64_t{sizeof(uint32_t)}, &bytes)) return false;
  uint64_t nodeBytes = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(headerCount), uint64_t{sizeof(Node)},
                             &nodeBytes) ||
      __builtin_add_overflow(bytes, nodeBytes, &bytes) ||
      bytes > std::numeric_limits<size_t>::max() || buckets > uint64_t{UINT32_MAX}) {
    return false;
  }
  auto need = static_cast<size_t>(bytes);
  if (need > blockBytes_) {
    ReleaseMemory();
    block_ = Sys().Allocate(need);
    if (block_ == nullptr) return false;
    blockBytes_ = need;
  }
  buckets_ = static_cast<uint32_t*>(block_);
  nodes_ = reinterpret_cast<Node*>(static_cast<uint8_t*>(block_) + buckets * sizeof(uint32_t));
  bucketMask_ = static_cast<uint32_t>(buckets - 1);
  std::fill(buckets_, buckets_ + buckets, 0u);
  capacity_ = headerCount;
  usable_ = true;
  return true;
}

void NameTable::ReleaseMemory() {
  if (block_ != nullptr) Sys().Release(block_);
  block_ = nullptr;
  blockBytes_ = 0;
  buckets_ = nullptr;
  nodes_ = nullptr;
  usable_ = false;
}

bool NameTable::Complete() const {
  return usable_ && added_ == capacity_;
}

void NameTable::Add(int32_t messageNumber, std::string_view toName60, int16_t received) {
  if (!usable_) return;
  // More entries than announced would overrun the nodes: the literal scan takes over.
  if (added_ == capacity_) {
    usable_ = false;
    return;
  }
  int32_t index = ++added_;

  // The scan compares the field with its trailing spaces removed.
  size_t length =
      TrimmedLength(toName60.data(), std::min<size_t>(toName60.size(), kNameLength), false);
  std::string_view name = toName60.substr(0, length);

  uint32_t hash = HashName(name);
  uint32_t at = hash & bucketMask_;
  Node* node = nullptr;
  while (buckets_[at] != 0) {
    Node* candidate = &nodes_[buckets_[at] - 1];
    if (candidate->hash == hash && candidate->length == length &&
        std::memcmp(candidate->name, name.data(), length) == 0) {
      node = candidate;
      break;
    }
    at = (at + 1) & bucketMask_;
  }
  if (node == nullptr) {
    node = &nodes_[names_];
    buckets_[at] = static_cast<uint32_t>(++names_);
    node->hash = hash;
    node->length = static_cast<uint8_t>(length);
    std::memcpy(node->name, name.data(), length);
    node->waiting = 0;
    node->firstWaitingIndex = 0;
    node->firstWaitingNumber = 0;
  }
  if (received == 0) {
    if (node->waiting == 0) {
      node->firstWaitingIndex = index;
      node->firstWaitingNumber = messageNumber;
    }
    ++node->waiting;
  }
  node->lastIndex = index;
  node->lastNumber = messageNumber;
}

const NameTable::Node* NameTable::Find(std::string_view name) const {
  if (name.size() > kNameLength) return nullptr;  // longer than any index name
  uint32_t hash = HashName(name);
  uint32_t at = hash & bucketMask_;
  while (buckets_[at] != 0) {
    const Node* node = &nodes_[buckets_[at] - 1];
    if (node->hash == hash && node->length == name.size() &&
        std::memcmp(node->name, name.data(), name.size()) == 0) {
      return node;
    }
    at = (at + 1) & bucketMask_;
  }
  return nullptr;
}

ScanResult NameTable::Scan(std::string_view name, std::string_view altName) const {
  // The literal scan counts an entry once when both names are the same.
  const Node* nodes[2] = {Find(name), altName == name ? nullptr : Find(altName)};

  // The two names' entries are disjoint; merged in index order, the first
  // waiting entry is the earlier of the two first ones, and without any
  // waiting entry R comes from the later of the two last ones.
  int64_t waiting = 0;
  const Node* first = nullptr;
  const Node* last = nullptr;
  for (const Node* node : nodes) {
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
  ScanResult result;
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
  return result;
}

IndexSink* FastScannerFactory::BeginIndex(int32_t headerCount) {
  building_ = table_.Reset(headerCount);
  return building_ ? &table_ : nullptr;
}

PersonalMailScanner& FastScannerFactory::Scanner(HeaderIndex& index, int32_t headerCount) {
  usedTable_ = building_ && table_.Complete();
  building_ = false;
  if (usedTable_) return tableScanner_;
  literal_.emplace(index, headerCount);
  return *literal_;
}

ScannerFactory& FastScanners() {
  // Its memory goes with the program's exit.
  static FastScannerFactory factory;
  return factory;
}

}  // namespace pellum
