/*
 * Runs jobs on a pool of Win32 threads that is made at the first Start. A job takes a slot in a
 * fixed table: Start queues it, a worker runs it in Work and marks it done, and Wait frees the
 * slot, so a started job holds its place until it is waited for. One lock guards the table, and
 * two condition variables carry the news between the caller and the workers. Quiesce ends the
 * workers for good but keeps the table, so later calls to Start and Wait still get an answer.
 */
#include "platform/windows/work_threads.h"

#include <windows.h>

#include <new>

namespace pellum::windows {

// The lock covers the entries, the order counter and the flags. The thread handles and their count
// are used without it, by Start, Quiesce and the destructor but not by the workers.
struct WorkThreads::State {
  static constexpr uint32_t kLimit = 64;  // threads
  enum class Phase : uint8_t { kFree, kQueued, kRunning, kDone };
  struct Entry {
    Job* job = nullptr;
    Phase phase = Phase::kFree;
    uint64_t order = 0;  // when it was queued: the oldest is begun first
  };
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE queued = CONDITION_VARIABLE_INIT;  // a job was queued, or the workers leave
  CONDITION_VARIABLE done = CONDITION_VARIABLE_INIT;    // a job has run
  Entry entries[kMaxInFlight];
  uint64_t nextOrder = 0;
  uint32_t running = 0;
  bool stopping = false;   // the destructor: the workers leave
  bool quiescent = false;  // an ending: nothing more is begun
  HANDLE threads[kLimit] = {};
  uint32_t threadCount = 0;
};

WorkThreads::WorkThreads(uint32_t workers) : workers_(workers) {}

WorkThreads::~WorkThreads() {
  if (state_ == nullptr) return;
  AcquireSRWLockExclusive(&state_->lock);
  state_->stopping = true;
  ReleaseSRWLockExclusive(&state_->lock);
  WakeAllConditionVariable(&state_->queued);
  // A worker finishes the job it is running before it leaves, and the state it uses must outlive
  // it, so the delete comes after these waits.
  for (uint32_t i = 0; i < state_->threadCount; ++i) {
    WaitForSingleObject(state_->threads[i], INFINITE);
    CloseHandle(state_->threads[i]);
  }
  delete state_;
}

bool WorkThreads::Start(Job& job) {
  if (workers_ == 0) return false;
  if (state_ == nullptr) {
    state_ = new (std::nothrow) State;
    if (state_ == nullptr) {
      // With the count at zero, later calls refuse at once instead of trying again.
      workers_ = 0;
      return false;
    }
    const uint32_t wanted = workers_ < State::kLimit ? workers_ : State::kLimit;
    for (uint32_t i = 0; i < wanted; ++i) {
      HANDLE thread = CreateThread(
          nullptr, 0,
          [](void* self) -> DWORD {
            static_cast<WorkThreads*>(self)->Work();
            return 0;
          },
          this, 0, nullptr);
      // Fewer threads than wanted will do; only none at all makes Start refuse.
      if (thread == nullptr) break;
      state_->threads[state_->threadCount++] = thread;
    }
    if (state_->threadCount == 0) {
      delete state_;
      state_ = nullptr;
      workers_ = 0;
      return false;
    }
  }
  AcquireSRWLockExclusive(&state_->lock);
  State::Entry* free = nullptr;
  if (!state_->quiescent) {
    for (State::Entry& entry : state_->entries) {
      if (entry.phase == State::Phase::kFree) {
        free = &entry;
        break;
      }
    }
  }
  if (free != nullptr) {
    free->job = &job;
    free->phase = State::Phase::kQueued;
    free->order = state_->nextOrder++;
  }
  ReleaseSRWLockExclusive(&state_->lock);
  if (free == nullptr) return false;
  WakeConditionVariable(&state_->queued);
  return true;
}

void WorkThreads::Wait(Job& job) {
  if (state_ == nullptr) return;
  AcquireSRWLockExclusive(&state_->lock);
  for (;;) {
    State::Entry* found = nullptr;
    for (State::Entry& entry : state_->entries) {
      if (entry.job == &job && entry.phase != State::Phase::kFree) found = &entry;
    }
    // Not queued (or dropped at an ending): nothing to wait for.
    if (found == nullptr) break;
    if (found->phase == State::Phase::kDone) {
      *found = State::Entry{};
      break;
    }
    // The sleep gives up the lock and takes it back. The wake is sent for any finished job, so the
    // table is searched again.
    SleepConditionVariableSRW(&state_->done, &state_->lock, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&state_->lock);
}

void WorkThreads::Work() {
  AcquireSRWLockExclusive(&state_->lock);
  for (;;) {
    State::Entry* next = nullptr;
    if (!state_->stopping && !state_->quiescent) {
      for (State::Entry& entry : state_->entries) {
        // Slots are reused, so their position says nothing about age: with order 64 in slot 0 and
        // order 1 in slot 1, slot 1 goes first.
        if (entry.phase == State::Phase::kQueued &&
            (next == nullptr || entry.order < next->order)) {
          next = &entry;
        }
      }
    }
    if (state_->stopping) break;
    if (next == nullptr) {
      SleepConditionVariableSRW(&state_->queued, &state_->lock, INFINITE, 0);
      continue;
    }
    next->phase = State::Phase::kRunning;
    ++state_->running;
    Job* job = next->job;
    // Jobs run outside the lock, so others can be queued or finished meanwhile. The entry stays
    // put: neither Start, Wait nor Quiesce touches a running one.
    ReleaseSRWLockExclusive(&state_->lock);
    job->Run();
    AcquireSRWLockExclusive(&state_->lock);
    --state_->running;
    next->phase = State::Phase::kDone;
    WakeAllConditionVariable(&state_->done);
  }
  ReleaseSRWLockExclusive(&state_->lock);
}

void WorkThreads::Quiesce() {
  if (state_ == nullptr) return;
  AcquireSRWLockExclusive(&state_->lock);
  state_->quiescent = true;
  state_->stopping = true;
  for (State::Entry& entry : state_->entries) {
    if (entry.phase == State::Phase::kQueued) entry = State::Entry{};
  }
  ReleaseSRWLockExclusive(&state_->lock);
  WakeAllConditionVariable(&state_->queued);
  // The running jobs end first; then every worker leaves, so that no thread
  // of ours meets ExitProcess (wine may then end the process otherwise).
  for (uint32_t i = 0; i < state_->threadCount; ++i) {
    WaitForSingleObject(state_->threads[i], INFINITE);
    CloseHandle(state_->threads[i]);
  }
  // The destructor then finds no handle to wait for or close a second time.
  state_->threadCount = 0;
}

uint32_t WorkThreads::Milliseconds() {
  return static_cast<uint32_t>(GetTickCount64());
}

}  // namespace pellum::windows
