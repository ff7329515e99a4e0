#include "platform/windows/work_threads.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/windows_files.h"
#include "windows/process_threads.h"
#include "windows/win_temp_dir.h"

namespace pellum::windows {
namespace {

// A job that records when it ran, and may be held inside Run until let go.
class Probe final : public Job {
 public:
  explicit Probe(HANDLE hold = nullptr) : hold_(hold) {}
  void Run() override {
    began.store(true);
    if (hold_ != nullptr) WaitForSingleObject(hold_, INFINITE);
    Sleep(1);
    result = 42;  // a plain store: Wait must make it visible
    ran.fetch_add(1);
  }
  std::atomic<bool> began{false};
  std::atomic<int> ran{0};
  int result = 0;

 private:
  HANDLE hold_;
};

TEST(WorkThreads, EveryJobRunsOnceAndIsDoneWhenWaitReturns) {
  WorkThreads work(3);
  EXPECT_EQ(work.Workers(), 3u);
  std::vector<std::unique_ptr<Probe>> jobs;
  for (int i = 0; i < 40; ++i) {
    jobs.push_back(std::make_unique<Probe>());
    ASSERT_TRUE(work.Start(*jobs.back())) << i;
  }
  // Waited for in another order than started.
  for (int i = 39; i >= 0; --i) {
    work.Wait(*jobs[i]);
    EXPECT_EQ(jobs[i]->ran.load(), 1) << i;
    EXPECT_EQ(jobs[i]->result, 42) << i;
  }
  // A job done and waited for may be started again.
  ASSERT_TRUE(work.Start(*jobs[0]));
  work.Wait(*jobs[0]);
  EXPECT_EQ(jobs[0]->ran.load(), 2);
}

TEST(WorkThreads, WithoutWorkersOrRoomNothingIsQueued) {
  WorkThreads none(0);
  Probe idle;
  EXPECT_FALSE(none.Start(idle));
  none.Wait(idle);  // nothing to wait for
  EXPECT_EQ(idle.ran.load(), 0);

  HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WorkThreads work(2);
  std::vector<std::unique_ptr<Probe>> jobs;
  for (uint32_t i = 0; i < WorkThreads::kMaxInFlight; ++i) {
    jobs.push_back(std::make_unique<Probe>(hold));
    ASSERT_TRUE(work.Start(*jobs.back())) << i;
  }
  Probe extra;
  EXPECT_FALSE(work.Start(extra)) << "every place taken by a job not yet waited for";
  SetEvent(hold);
  for (auto& job : jobs) work.Wait(*job);
  EXPECT_TRUE(work.Start(extra));
  work.Wait(extra);
  EXPECT_EQ(extra.ran.load(), 1);
  CloseHandle(hold);
}

TEST(WorkThreads, AnEndingWaitsForTheRunningJobsAndDropsTheQueuedOnes) {
  HANDLE hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const int threadsBefore = ThreadsOfThisProcess();
  WorkThreads work(2);
  Probe running[2] = {Probe(hold), Probe(hold)};
  Probe queued[3];
  for (Probe& job : running) ASSERT_TRUE(work.Start(job));
  for (Probe& job : queued) ASSERT_TRUE(work.Start(job));
  while (!running[0].began.load() || !running[1].began.load()) Sleep(1);
  std::thread release([&] {
    Sleep(50);
    SetEvent(hold);
  });
  work.Quiesce();
  // Both running jobs had finished by then; the queued never began.
  for (Probe& job : running) EXPECT_EQ(job.ran.load(), 1);
  for (Probe& job : queued) EXPECT_FALSE(job.began.load());
  release.join();
  // No worker is left to meet the process's end.
  EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
  Probe late;
  EXPECT_FALSE(work.Start(late));
  for (Probe& job : queued) work.Wait(job);  // dropped: returns at once
  Sleep(20);
  for (Probe& job : queued) EXPECT_FALSE(job.began.load());
  CloseHandle(hold);
}

// Jobs reading one file at once by ReadFromAnyThread while the run's thread
// goes on opening, writing and closing others.
TEST(WindowsFilesFromJobs, ReadsOfOneHandleFromManyThreadsBesideTheRunsOwnCalls) {
  testing::TempDir dir;
  std::string users(256 * 1024, '\0');
  for (size_t i = 0; i < users.size(); ++i) users[i] = static_cast<char>(i * 31 + i / 977);
  ASSERT_TRUE(dir.MakeFile(L"USERS.DAT", users));
  WindowsFiles files(437);
  FileHandle handle = kNoFile;
  ASSERT_EQ(files.Open(dir.Dos("USERS.DAT").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                       Disposition::kOpenExisting, &handle),
            kOk);
  class Reader final : public Job {
   public:
    Reader(WindowsFiles& files, FileHandle handle, const std::string& expected, int seed)
        : files_(files), handle_(handle), expected_(expected), seed_(seed) {}
    void Run() override {
      uint8_t buffer[1024];
      for (int i = 0; i < 300; ++i) {
        const uint32_t at = static_cast<uint32_t>((seed_ * 7919 + i * 104729) % expected_.size());
        uint32_t got = 0;
        if (!files_.ReadFromAnyThread(handle_, at, buffer, sizeof buffer, &got) ||
            got != std::min<size_t>(sizeof buffer, expected_.size() - at) ||
            std::memcmp(buffer, expected_.data() + at, got) != 0) {
          ++wrong;
        }
      }
      uint32_t got = 1;
      // The end of the file, and past it: what a short file gives.
      if (!files_.ReadFromAnyThread(handle_, expected_.size() - 3, buffer, 16, &got) || got != 3) {
        ++wrong;
      }
      if (!files_.ReadFromAnyThread(handle_, expected_.size() + 10, buffer, 16, &got) || got != 0) {
        ++wrong;
      }
    }
    int wrong = 0;

   private:
    WindowsFiles& files_;
    FileHandle handle_;
    const std::string& expected_;
    int seed_;
  };
  WorkThreads work(4);
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(std::make_unique<Reader>(files, handle, users, i));
    ASSERT_TRUE(work.Start(*readers.back()));
  }
  for (int i = 0; i < 40; ++i) {
    FileHandle other = kNoFile;
    std::string name = "F" + std::to_string(i % 4);
    ASSERT_EQ(files.Open(dir.Dos(name).c_str(), Access::kReadWrite, Sharing::kDenyNone,
                         Disposition::kCreateIfMissing, &other),
              kOk);
    const uint8_t bytes[13] = {1, 2, 3};
    EXPECT_EQ(files.WriteAt(other, i * 13, bytes, sizeof bytes), kOk);
    EXPECT_EQ(files.Close(other), kOk);
  }
  for (auto& reader : readers) {
    work.Wait(*reader);
    EXPECT_EQ(reader->wrong, 0);
  }
  // A handle that is not open, or a write-only one, reads nothing.
  uint8_t byte = 0;
  uint32_t got = 9;
  EXPECT_FALSE(files.ReadFromAnyThread(kNoFile, 0, &byte, 1, &got));
  EXPECT_EQ(got, 0u);
  FileHandle writer = kNoFile;
  ASSERT_EQ(files.Open(dir.Dos("USERS.DAT").c_str(), Access::kWriteOnly, Sharing::kDenyNone,
                       Disposition::kOpenExisting, &writer),
            kOk);
  EXPECT_FALSE(files.ReadFromAnyThread(writer, 0, &byte, 1, &got));
  EXPECT_EQ(files.Close(writer), kOk);
  EXPECT_EQ(files.Close(handle), kOk);
}

}  // namespace
}  // namespace pellum::windows
