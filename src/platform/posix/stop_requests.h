// Requests to stop the process (SIGINT, SIGTERM, SIGHUP), noted by a signal
// handler instead of ending the process, for everything that asks: the
// hosted program's checks before the platform starts, the platform's
// keyboard (KeyboardService::StopRequested and the poll between two users)
// once it has. A signal ignored when the process started stays ignored.
#pragma once

#include <signal.h>

namespace pellum::posix {

inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the noting handler for each stop signal not ignored now; its
// calls are not restarted, so that a wait in one (an output's open) can look
// at the request. Once is enough; again does nothing.
void CatchStopRequests();

// From a signal handler: a request came.
void NoteStopRequest();
bool StopRequested();
// A test's next platform starts without the last one's request.
void ForgetStopRequest();

}  // namespace pellum::posix
