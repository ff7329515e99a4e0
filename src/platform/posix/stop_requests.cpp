/*
 * Turns the stop signals into one flag that ordinary code polls; the handler only stores to it,
 * which is async-signal-safe.
 */
#include "platform/posix/stop_requests.h"

namespace pellum::posix {
namespace {

volatile sig_atomic_t stopRequested = 0;
bool caught = false;

void OnStop(int) {
  NoteStopRequest();
}

}  // namespace

void CatchStopRequests() {
  if (caught) return;
  caught = true;
  for (int signal : kStopSignals) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    // sa_handler may share storage with sa_sigaction, so it means something only when SA_SIGINFO
    // is clear.
    if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStop;
    sigaction(signal, &action, nullptr);
  }
}

void NoteStopRequest() {
  stopRequested = 1;
}

bool StopRequested() {
  return stopRequested != 0;
}

void ForgetStopRequest() {
  stopRequested = 0;
}

}  // namespace pellum::posix
