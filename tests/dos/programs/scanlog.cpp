// SCANLOG.EXE: PELLUM.EXE with one addition for the tests. After each pass's
// index is built it appends T (the names' table serves the pass), X (the
// names' table in extended memory), C (there was memory only for the chains)
// or L (not even for those: the literal scan of HDR.TMP) to SCANS.TXT in the
// current directory, so that a test can tell which path a run took.
#include <string_view>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"
#include "platform/dos/dos_platform.h"
#include "repair/name_table.h"
#include "run/run.h"

namespace {

using namespace pellum;

void Log(char path) {
  int32_t handle = dos::DosOpen("SCANS.TXT", 1);
  if (handle < 0) handle = dos::DosCreate("SCANS.TXT");
  if (handle < 0) dos::DosFatal("cannot write SCANS.TXT");
  dos::Registers r;
  r.ax = 0x4202;  // to the end
  r.bx = static_cast<uint16_t>(handle);
  dos::Int21(r);
  dos::DosWrite(static_cast<uint16_t>(handle), &path, 1);
  dos::DosClose(static_cast<uint16_t>(handle));
}

class LoggingScanners final : public ScannerFactory {
 public:
  IndexSink* BeginIndex(int32_t headerCount) override {
    return FastScanners().BeginIndex(headerCount);
  }
  PersonalMailScanner& Scanner(HeaderIndex& index, int32_t headerCount) override {
    PersonalMailScanner& scanner = FastScanners().Scanner(index, headerCount);
    const auto& fast = static_cast<FastScannerFactory&>(FastScanners());
    Log(fast.UsedChains() ? 'C' : (fast.UsedExtended() ? 'X' : (fast.UsedTable() ? 'T' : 'L')));
    return scanner;
  }
};

constinit LoggingScanners scanners;

}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  dos::DosPlatform& machine = dos::TheDosPlatform();
  InstallPlatform(machine.AsPlatform());
  machine.Start();
  RunProgram(std::string_view(tail, length), scanners);
}
