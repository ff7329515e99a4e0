#include "platform/windows/stop_requests.h"

#include <windows.h>

namespace pellum::windows {
namespace {

// Set by the control handler (a thread of its own), read by the main flow.
volatile LONG stopRequested = 0;
bool caught = false;

BOOL WINAPI OnControl(DWORD event) {
  ControlAction action = ActionOf(event);
  if (action == ControlAction::kPassOn) return FALSE;
  InterlockedExchange(&stopRequested, 1);
  // The process would end when this returns. The run stops at its next
  // look and ends the process itself, having given the console back.
  if (action == ControlAction::kStopAndHold) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

ControlAction ActionOf(uint32_t controlEvent) {
  switch (controlEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return ControlAction::kStop;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return ControlAction::kStopAndHold;
    default:
      return ControlAction::kPassOn;
  }
}

void CatchStopRequests() {
  if (caught) return;
  SetConsoleCtrlHandler(nullptr, FALSE);
  caught = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

void StopCatchingStopRequests() {
  if (caught) SetConsoleCtrlHandler(OnControl, FALSE);
  caught = false;
  InterlockedExchange(&stopRequested, 0);
}

bool StopRequested() {
  return stopRequested != 0;
}

}  // namespace pellum::windows
