#include "repair/literal_scan.h"

#include <optional>

#include "platform/files.h"
#include "platform/text.h"

namespace pellum {
namespace {

class LiteralScannerFactory final : public ScannerFactory {
 public:
  constexpr LiteralScannerFactory() = default;
  IndexSink* BeginIndex(int32_t) override { return nullptr; }
  PersonalMailScanner& Scanner(HeaderIndex& index, int32_t headerCount) override {
    // Replaces the scanner of the previous pass, so a reference from an earlier call is no longer
    // valid.
    scanner_.emplace(index, headerCount);
    return *scanner_;
  }

 private:
  std::optional<IndexFileScanner> scanner_;
};

constinit LiteralScannerFactory literalScanners;

}  // namespace

const char* CountPersonalMessage(ScanResult& result, bool& found, int32_t messageNumber,
                                 int16_t received) {
  if (received == 0) {
    if (result.waiting == INT16_MAX) {
      return "more than 32767 waiting personal messages for one user in HDR.TMP";
    }
    ++result.waiting;
    if (!found) {
      result.firstWaiting = messageNumber;
      // The message number is signed 32-bit; one below the smallest does not fit.
      if (messageNumber == INT32_MIN) {
        return "message number -2147483648 in HDR.TMP leaves no room for the read position";
      }
      result.personalRead = messageNumber - 1;
      found = true;
    }
  } else if (!found) {
    // Received messages move the read position only until one waits: received 5 and 8, waiting 10,
    // received 12 give personalRead 9, firstWaiting 10, waiting 1.
    result.personalRead = messageNumber;
  }
  return nullptr;
}

void IndexFileScanner::Scan(std::string_view name, std::string_view altName, ScanResult& result) {
  bool found = false;
  // Every entry in index order as before, a batch of them per read: one
  // transfer for many, and the entries looked at where they were read to.
  for (int32_t first = 1; first <= headerCount_;) {
    const auto left = static_cast<uint32_t>(headerCount_ - first) + 1;
    const uint32_t count = left < HeaderIndex::kBatchEntries ? left : HeaderIndex::kBatchEntries;
    const uint8_t* entry = index_.ReadIndexEntries(first, count);
    for (uint32_t j = 0; j < count; ++j, entry += HeaderIndex::kIndexEntryLength) {
      if (HeaderIndex::EntryNameIs(entry, name) || HeaderIndex::EntryNameIs(entry, altName)) {
        const char* overflow = CountPersonalMessage(result, found, GetInt32(entry),
                                                    GetInt16(entry + HeaderIndex::kReceivedOffset));
        if (overflow != nullptr) FatalError(overflow);
      }
    }
    // A huge index takes long even for one user; a batch never spans two polls.
    const int32_t last = first + static_cast<int32_t>(count - 1);
    if ((last & ~4095) != ((first - 1) & ~4095)) PollForStop();
    if (last == headerCount_) break;  // first + count would step past the largest count
    first = last + 1;
  }
}

ScannerFactory& LiteralScanners() {
  return literalScanners;
}

}  // namespace pellum
