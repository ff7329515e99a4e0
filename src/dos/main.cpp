// The entry point under DOS: the platform installed, then the run with the
// command tail exactly as DOS passed it in the PSP.
#include <string_view>

#include "dos/runtime/process.h"
#include "platform/dos/dos_platform.h"
#include "repair/name_table.h"
#include "run/run.h"

extern "C" int DosMain(const char* tail, uint8_t length) {
  pellum::dos::DosPlatform& platform = pellum::dos::TheDosPlatform();
  pellum::InstallPlatform(platform.AsPlatform());
  platform.Start();
  pellum::RunProgram(std::string_view(tail, length), pellum::FastScanners());
}
