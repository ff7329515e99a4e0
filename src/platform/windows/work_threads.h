// The Windows machine's threads for the core's jobs (WorkService): a few
// Win32 threads that take jobs in the order they were queued. A job reads
// only through the file service's ReadFromAnyThread (a system call that
// carries its position), never a view; the console's control events reach
// the handler the system starts a thread of its own for, whatever these do.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pellum::windows {

class WorkThreads final : public WorkService {
 public:
  // Jobs queued or run and not yet waited for, at most: the core keeps far
  // fewer in flight; one more is refused (the core then reads for itself).
  static constexpr uint32_t kMaxInFlight = 64;

  // workers: how many jobs may run at once; 0 for none (Start then refuses).
  explicit WorkThreads(uint32_t workers);
  ~WorkThreads();
  WorkThreads(const WorkThreads&) = delete;
  WorkThreads& operator=(const WorkThreads&) = delete;

  uint32_t Workers() override { return workers_; }
  bool Start(Job& job) override;
  void Wait(Job& job) override;
  uint32_t Milliseconds() override;

  // At an ending: the jobs not yet begun are dropped, the running ones
  // waited for and the workers ended, so that no thread of ours is inside a
  // read or the heap, or alive at all, while the process ends.
  void Quiesce();

 private:
  struct State;
  void Work();

  uint32_t workers_;
  State* state_ = nullptr;  // made at the first Start
};

}  // namespace pellum::windows
