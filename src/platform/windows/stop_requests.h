// Requests to stop the process (Ctrl+C, Ctrl+Break, the console window
// closed, a logoff or a shutdown), noted by a console control handler
// instead of ending the process, for everything that asks: the hosted
// program's checks before the platform starts, the platform's keyboard
// (KeyboardService::StopRequested and the poll between two users) once it
// has. One flag for the whole process, so that a request that came before
// the platform started still stands once it has.
#pragma once

#include <cstdint>

namespace pellum::windows {

enum class ControlAction : uint8_t {
  kPassOn,       // not ours: the next handler decides
  kStop,         // the run stops at its next look, as on ESC between two users
  kStopAndHold,  // the same, and the handler holds the process until the run has ended
};

// What a console control event does to the run. Ctrl+C and Ctrl+Break stop
// it; so do the closing of the window, a logoff and a shutdown, after which
// Windows ends the process as soon as the handler returns (or after a few
// seconds): the handler holds on until the run's own ending ends it.
ControlAction ActionOf(uint32_t controlEvent);

// Installs the noting handler, taking Ctrl+C as a request whatever the
// parent passed on (a parent that ignores Ctrl+C makes its children ignore
// it too). Once is enough; again does nothing.
void CatchStopRequests();
// Takes the handler away again and forgets a request (a test's platform).
void StopCatchingStopRequests();
bool StopRequested();

}  // namespace pellum::windows
