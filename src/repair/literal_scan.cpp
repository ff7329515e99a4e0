#include "repair/literal_scan.h"

#include <optional>

#include "platform/files.h"

namespace pellum {
namespace {

class LiteralScannerFactory final : public ScannerFactory {
 public:
  constexpr LiteralScannerFactory() = default;
  IndexSink* BeginIndex(int32_t) override { return nullptr; }
  PersonalMailScanner& Scanner(HeaderIndex& index, int32_t headerCount) override {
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
    result.personalRead = messageNumber;
  }
  return nullptr;
}

void IndexFileScanner::Scan(std::string_view name, std::string_view altName, ScanResult& result) {
  bool found = false;
  for (int32_t i = 1; i <= headerCount_; ++i) {
    index_.ReadIndexEntry(i);
    if (index_.IndexNameIs(name) || index_.IndexNameIs(altName)) {
      const char* overflow =
          CountPersonalMessage(result, found, index_.IndexMessageNumber(), index_.IndexReceived());
      if (overflow != nullptr) FatalError(overflow);
    }
    if ((i & 4095) == 0) PollForStop();  // a huge index takes long even for one user
    if (i == INT32_MAX) break;
  }
}

ScannerFactory& LiteralScanners() {
  return literalScanners;
}

}  // namespace pellum
