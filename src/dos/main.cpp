// The entry point under DOS: the machine installed, then the run with the
// command tail exactly as DOS passed it in the PSP.
#include <string_view>

#include "dos/runtime/process.h"
#include "platform/dos/dos_machine.h"
#include "repair/name_table.h"
#include "run/run.h"

extern "C" int DosMain(const char* tail, uint8_t length) {
  pellum::DosMachine& machine = pellum::TheDosMachine();
  pellum::InstallMachine(machine.AsMachine());
  machine.Start();
  pellum::RunProgram(std::string_view(tail, length), pellum::FastScanners());
}
