// XMSHOG.EXE: with /FREE prints the largest block of extended memory the XMS
// driver could give now, in KB (0 without a driver), so that a test can see
// that a run gave back all it took; without it takes every block the driver
// gives and keeps them past its exit, so that the runs after it find none.
#include <string_view>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"
#include "platform/dos/xms.h"
#include "print.h"

extern "C" int DosMain(const char* tail, uint8_t length) {
  using namespace pellum::dos;
  Xms xms;
  if (std::string_view(tail, length).find("/FREE") != std::string_view::npos) {
    PrintNumber(xms.LargestFreeKb());
    Print("\r\n");
    return 0;
  }
  for (uint32_t kb = xms.LargestFreeKb(); kb > 1; kb = xms.LargestFreeKb()) {
    if (xms.Allocate((kb - 1) * 1024) == 0) break;
  }
  return 0;
}
