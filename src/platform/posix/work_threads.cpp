/*
 * Runs jobs on worker threads that are made at the first Start. Start queues a job, a worker takes
 * it in order and runs it outside the lock, and Wait blocks until that job is in the finished set.
 * Quiesce ends the taking of jobs but leaves the threads idle; the destructor joins them. One
 * mutex guards the queue, the set and the counters.
 */
#include "platform/posix/work_threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace pellum::posix {

uint32_t CpusAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the CPUs this process may run on, not those installed: bound to 4 of 16, it gives 4.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<uint32_t>(count) : 1u;
}

struct WorkThreads::State {
  std::mutex mutex;
  std::condition_variable queued;  // a job was queued, or the workers must stop
  std::condition_variable done;    // a job has run
  std::deque<Job*> queue;
  // Known by address, so a Job must stay in place until its Wait returns.
  std::unordered_set<Job*> finished;
  uint32_t running = 0;
  bool stopping = false;   // the destructor: the workers leave
  bool quiescent = false;  // an ending: nothing more is begun
  std::vector<std::thread> threads;
};

WorkThreads::WorkThreads(uint32_t workers) : workers_(workers) {}

WorkThreads::~WorkThreads() {
  if (state_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    // Queued jobs are dropped; one already running completes before its thread is joined.
    state_->queue.clear();
  }
  state_->queued.notify_all();
  for (std::thread& thread : state_->threads) thread.join();
  delete state_;
}

bool WorkThreads::Start(Job& job) {
  if (workers_ == 0) return false;
  // Tested without the lock, so calls to Start must come from one thread.
  if (state_ == nullptr) {
    state_ = new State;
    // Made with every signal blocked: they inherit the mask.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    for (uint32_t i = 0; i < workers_; ++i) state_->threads.emplace_back([this] { Work(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->quiescent) return false;
    state_->queue.push_back(&job);
  }
  state_->queued.notify_one();
  return true;
}

void WorkThreads::Wait(Job& job) {
  if (state_ == nullptr) return;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->done.wait(lock, [&] { return state_->finished.count(&job) != 0; });
  // Taken out so that the same Job can be started and waited for again.
  state_->finished.erase(&job);
}

void WorkThreads::Work() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  for (;;) {
    state_->queued.wait(lock, [&] { return state_->stopping || !state_->queue.empty(); });
    if (state_->stopping) return;
    Job* job = state_->queue.front();
    state_->queue.pop_front();
    ++state_->running;
    // Run goes without the lock, so that other jobs can be queued and run meanwhile.
    lock.unlock();
    job->Run();
    lock.lock();
    --state_->running;
    state_->finished.insert(job);
    // Wait and Quiesce sleep on the same condition for different reasons; waking only one could
    // wake the wrong one.
    state_->done.notify_all();
  }
}

void WorkThreads::Quiesce() {
  if (state_ == nullptr) return;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->quiescent = true;
  state_->queue.clear();
  state_->done.wait(lock, [&] { return state_->running == 0; });
}

uint32_t WorkThreads::Milliseconds() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Wraps after 2^32 ms, about 49.7 days; the unsigned difference of two readings stays right
  // across one wrap.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace pellum::posix
