// BBS nodes writing USERS.SPM while the built program repairs every
// conference: each writer process stamps a value of its own into the flag
// bytes of entries (bytes the run never changes), each entry once a run, at
// moments spread evenly over the run. Afterwards every entry must hold its
// stamp, except where a stamp landed in the instant between the run's
// compare of an entry it changes and its store; entries the run leaves as
// they are must all hold theirs. Prints the lost node writes per million.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

constexpr int kConferences = 60;
constexpr int kUsers = 4000;
constexpr int kEntries = kConferences * kUsers;
constexpr int kWriters = 3;
constexpr int kRuns = 30;

// What the writers and the test share, across the fork.
struct Shared {
  std::atomic<int> phase;         // kWrite, kPause (acknowledged in paused), kStop
  std::atomic<int> paused;        // writers that are pausing
  std::atomic<int> counting;      // 1 while a run is under way
  std::atomic<int64_t> start;     // when the round's writes begin (CLOCK_MONOTONIC, ns)
  std::atomic<int64_t> duration;  // over how long they are spread
  std::atomic<uint64_t> writesDuringRuns[kWriters];
  uint32_t stamp[kEntries];  // 0: not stamped since the reset; each entry has one writer
};
constexpr int kWrite = 0, kPause = 1, kStop = 2;

int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

uint32_t FlagsOf(const std::string& spm, int entry) {
  const auto* b = reinterpret_cast<const uint8_t*>(spm.data() + static_cast<size_t>(entry) * 13);
  return static_cast<uint32_t>(b[10]) | static_cast<uint32_t>(b[11]) << 8 |
         static_cast<uint32_t>(b[12]) << 16;
}

// Each round: stamps every entry of its own (entry % kWriters == id) once,
// in a random order, at moments spread evenly over the round, through a
// shared mapping of the file as a node's write lands in its pages; then
// pauses while the test looks at the file and resets it.
[[noreturn]] void Writer(const std::string& spm, Shared* shared, int id) {
  const int fd = open(spm.c_str(), O_RDWR);
  if (fd < 0) _exit(2);
  auto* file = static_cast<uint8_t*>(
      mmap(nullptr, size_t{kEntries} * 13, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (file == MAP_FAILED) _exit(3);
  std::vector<int> mine;
  for (int e = id; e < kEntries; e += kWriters) mine.push_back(e);
  std::mt19937 rng(static_cast<uint32_t>(id + 1));
  uint32_t counter = 0;
  for (;;) {
    shared->paused.fetch_add(1);
    int phase;
    while ((phase = shared->phase.load(std::memory_order_acquire)) == kPause) usleep(100);
    shared->paused.fetch_sub(1);
    if (phase == kStop) break;
    std::shuffle(mine.begin(), mine.end(), rng);
    const int64_t start = shared->start.load(), duration = shared->duration.load();
    uint64_t during = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
      const int64_t at =
          start + duration * static_cast<int64_t>(i) / static_cast<int64_t>(mine.size());
      while (Now() < at) {
      }
      const uint32_t stamp = (++counter % 0xFFFFFE) + 1;  // never 0
      uint8_t* flags = file + static_cast<size_t>(mine[i]) * 13 + 10;
      flags[0] = static_cast<uint8_t>(stamp);
      flags[1] = static_cast<uint8_t>(stamp >> 8);
      flags[2] = static_cast<uint8_t>(stamp >> 16);
      shared->stamp[mine[i]] = stamp;
      if (shared->counting.load(std::memory_order_relaxed) != 0) ++during;
    }
    shared->writesDuringRuns[id].fetch_add(during);
    while (shared->phase.load(std::memory_order_acquire) == kWrite) usleep(100);
  }
  munmap(file, size_t{kEntries} * 13);
  close(fd);
  _exit(0);
}

// Holds the writers still until every one of them has stopped writing.
void Pause(Shared* shared) {
  shared->phase.store(kPause, std::memory_order_release);
  while (shared->paused.load() != kWriters) usleep(100);
}

TEST(ConcurrentWriters, NoNodesWriteIsLostOutsideTheInstantOfAChangedEntrysStore) {
  TempDir dir;
  const std::string root = dir / "bbs";
  const std::string spm = root + "/MWORK/USERS.SPM";
  bbsgen::Generate(root, bbsgen::Options{.seed = 77,
                                         .conferences = kConferences,
                                         .messagesPerConference = 6,
                                         .users = kUsers,
                                         .drift = 0.3});
  MakeDir(dir / "cwd");
  const std::string original = ReadFile(spm);
  ASSERT_EQ(original.size(), static_cast<size_t>(kEntries) * 13);

  // The clean run: which entries change, and to what, and how long it takes.
  const int64_t cleanStart = Now();
  ProcessResult clean = RunPellum({root, "/ALL"}, dir / "cwd");
  const int64_t cleanTime = Now() - cleanStart;
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string repaired = ReadFile(spm);
  std::vector<bool> changes(kEntries);
  int changing = 0;
  for (int e = 0; e < kEntries; ++e) {
    changes[static_cast<size_t>(e)] = repaired.compare(static_cast<size_t>(e) * 13, 10, original,
                                                       static_cast<size_t>(e) * 13, 10) != 0;
    changing += changes[static_cast<size_t>(e)] ? 1 : 0;
  }
  ASSERT_GT(changing, kEntries / 10);

  auto* shared = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::memset(static_cast<void*>(shared), 0, sizeof(Shared));
  shared->phase.store(kPause);
  std::fflush(stdout);
  std::vector<pid_t> writers;
  for (int id = 0; id < kWriters; ++id) {
    pid_t pid = fork();
    if (pid == 0) Writer(spm, shared, id);
    writers.push_back(pid);
  }
  uint64_t lostChanging = 0, lostUnchanged = 0, checked = 0;
  for (int round = 0; round < kRuns; ++round) {
    Pause(shared);
    WriteFile(spm, original);
    std::memset(shared->stamp, 0, sizeof shared->stamp);
    shared->start.store(Now());
    shared->duration.store(cleanTime);
    shared->counting.store(1);
    shared->phase.store(kWrite, std::memory_order_release);
    ProcessResult run = RunPellum({root, "/ALL"}, dir / "cwd");
    shared->counting.store(0);
    Pause(shared);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string now = ReadFile(spm);
    for (int e = 0; e < kEntries; ++e) {
      const size_t at = static_cast<size_t>(e) * 13;
      // The values are the run's, whatever the nodes did to the flags.
      ASSERT_EQ(now.compare(at, 10, repaired, at, 10), 0) << "entry " << e;
      const uint32_t stamp = shared->stamp[e];
      if (stamp == 0) continue;
      ++checked;
      if (FlagsOf(now, e) == stamp) continue;
      ++(changes[static_cast<size_t>(e)] ? lostChanging : lostUnchanged);
    }
  }
  shared->phase.store(kStop);
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  uint64_t writes = 0;
  for (const auto& count : shared->writesDuringRuns) writes += count.load();
  munmap(shared, sizeof(Shared));

  std::printf(
      "[ figures  ] %d runs beside %d writers: %llu node writes during the runs, %llu entries "
      "checked for their stamp; lost: %llu in entries the run changes, %llu in entries it "
      "leaves; %.2f lost node writes per million\n",
      kRuns, kWriters, static_cast<unsigned long long>(writes),
      static_cast<unsigned long long>(checked), static_cast<unsigned long long>(lostChanging),
      static_cast<unsigned long long>(lostUnchanged),
      writes == 0
          ? 0.0
          : 1e6 * static_cast<double>(lostChanging + lostUnchanged) / static_cast<double>(writes));
  EXPECT_GT(writes, 0u);
  // An entry the run leaves as it is, it never writes: no stamp there is lost.
  EXPECT_EQ(lostUnchanged, 0u);
}

}  // namespace
}  // namespace pellum::testing
