// The POSIX machine's threads for the core's jobs (WorkService): a few
// workers that take jobs in the order they were queued. They run with every
// signal blocked, so that the signals the platform handles still reach the
// run's own thread, and they touch no mapping: a job reads by pread.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pellum::posix {

// The CPUs this process may run on (sched_getaffinity); at least 1.
uint32_t CpusAvailable();

class WorkThreads final : public WorkService {
 public:
  // workers: how many jobs may run at once; 0 for none (Start then refuses).
  explicit WorkThreads(uint32_t workers);
  ~WorkThreads();
  WorkThreads(const WorkThreads&) = delete;
  WorkThreads& operator=(const WorkThreads&) = delete;

  uint32_t Workers() override { return workers_; }
  bool Start(Job& job) override;
  void Wait(Job& job) override;
  uint32_t Milliseconds() override;

  // At an ending: the jobs not yet begun are dropped and the running ones
  // waited for, so that nothing reads a file while the process exits.
  void Quiesce();

 private:
  struct State;
  void Work();

  uint32_t workers_;
  State* state_ = nullptr;  // made at the first Start
};

}  // namespace pellum::posix
