// A run beside a busy BBS: another process rewrites entries of every user and
// conference, adds messages, conferences and users while one conference is
// repaired. Nothing that process wrote is lost: an entry the run leaves as it
// is is not written, and a changed one is stored only while the file holds
// the bytes last read (here, with the fault platform in front, a read just
// before the write), so only a write that falls between that read and the
// store can be lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bbsgen.h"
#include "reliability/harness.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

constexpr int kConferences = 3;
constexpr int kUsers = 300;
constexpr int kRepaired = 2;

// One 13-byte transfer of either side, with the moments around it.
struct Transfer {
  int32_t user;  // from 1
  int32_t conference;
  uint8_t bytes[13];
  int64_t startNs;
  int64_t endNs;
  bool read;
};

void Append(int fd, const Transfer& t) {
  ssize_t n = write(fd, &t, sizeof t);
  (void)n;
}

std::vector<Transfer> Load(const std::string& path) {
  std::string bytes = ReadFile(path);
  std::vector<Transfer> all(bytes.size() / sizeof(Transfer));
  if (!all.empty()) std::memcpy(all.data(), bytes.data(), all.size() * sizeof(Transfer));
  return all;
}

// The BBS: rewrites random entries of the first users, and once the run has
// begun also appends messages, a conference and new users, until told to stop.
[[noreturn]] void BusyBbs(const std::string& mwork, int started, int stop, int log) {
  int entries = open((mwork + "/USERS.SPM").c_str(), O_RDWR);
  std::mt19937 rng(99);
  bool appending = false;
  int newUsers = 0;
  for (uint64_t i = 0;; ++i) {
    pollfd fds[2] = {{stop, POLLIN, 0}, {started, POLLIN, 0}};
    if (poll(fds, appending ? 1 : 2, 0) > 0) {
      if (fds[0].revents != 0) break;
      if (!appending && fds[1].revents != 0) appending = true;
    }
    Transfer t{};
    t.user = 1 + static_cast<int32_t>(rng() % kUsers);
    t.conference = 1 + static_cast<int32_t>(rng() % kConferences);
    for (uint8_t& b : t.bytes) b = static_cast<uint8_t>(rng());
    t.startNs = MonotonicNs();
    off_t at = ((t.user - 1) * kConferences + (t.conference - 1)) * 13;
    if (pwrite(entries, t.bytes, 13, at) != 13) _exit(2);
    t.endNs = MonotonicNs();
    Append(log, t);
    if (appending && i % 64 == 0 && newUsers < 20) {
      // A new user signs on: the record, then the entries; messages arrive.
      ++newUsers;
      int users = open((mwork + "/USERS.DAT").c_str(), O_WRONLY | O_APPEND);
      int headers = open((mwork + "/M0002.HDR").c_str(), O_WRONLY | O_APPEND);
      int conferences = open((mwork + "/MCONF.DAT").c_str(), O_WRONLY | O_APPEND);
      std::string record = UserRecord("NEW USER " + std::to_string(newUsers), "");
      std::string block = Entry(1, 2, 3) + Entry(4, 5, 6) + Entry(7, 8, 9);
      std::string header = HeaderRecord(9000 + newUsers, "JOHN SMITH", false);
      bool ok = write(users, record.data(), record.size()) == 1024 &&
                pwrite(entries, block.data(), block.size(),
                       static_cast<off_t>(kUsers + newUsers - 1) * kConferences * 13) == 39 &&
                write(headers, header.data(), header.size()) == 1024 &&
                (newUsers > 1 || write(conferences, std::string(1024, '\0').data(), 1024) == 1024);
      close(users);
      close(headers);
      close(conferences);
      if (!ok) _exit(3);
    }
  }
  close(entries);
  _exit(0);
}

TEST(RunningBbs, NothingTheBbsWroteOutsideAnEntrysOwnReadAndWriteIsLost) {
  TempDir dir;
  const std::string root = dir / "bbs";
  const std::string mwork = root + "/MWORK";
  bbsgen::Generate(root, bbsgen::Options{.seed = 31,
                                         .conferences = kConferences,
                                         .messagesPerConference = 40,
                                         .users = kUsers,
                                         .drift = 0.5});
  MakeDir(dir / "cwd");
  const std::string original = ReadFile(mwork + "/USERS.SPM");

  int started[2], stop[2];
  ASSERT_EQ(pipe(started), 0);
  ASSERT_EQ(pipe(stop), 0);
  const std::string bbsLog = dir / "bbs.log", runLog = dir / "run.log";
  int bbsLogFd = open(bbsLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int runLogFd = open(runLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::fflush(stdout);
  pid_t bbs = fork();
  if (bbs == 0) {
    close(started[1]);
    close(stop[1]);
    BusyBbs(mwork, started[0], stop[0], bbsLogFd);
  }
  close(started[0]);
  close(stop[0]);

  ChildSetup setup;
  setup.cwd = dir / "cwd";
  setup.tail = root + " /" + std::to_string(kRepaired);
  const int startedFd = started[1];
  setup.prepare = [runLogFd, startedFd](FaultPlatform& platform) {
    platform.onCall = [runLogFd, startedFd](const FileCall& call) {
      if (call.count != 13 || call.status != kOk ||
          call.name.find("USERS.SPM") == std::string::npos)
        return;
      if (call.op != FileOp::kRead && call.op != FileOp::kWrite) return;
      Transfer t{};
      auto entry = call.position / 13;
      t.user = static_cast<int32_t>(entry / kConferences + 1);
      t.conference = static_cast<int32_t>(entry % kConferences + 1);
      std::memcpy(t.bytes, call.bytes, 13);
      t.startNs = call.startNs;
      t.endNs = call.endNs;
      t.read = call.op == FileOp::kRead;
      Append(runLogFd, t);
      if (t.read && t.user == 1) {
        ssize_t n = write(startedFd, "s", 1);
        (void)n;
      }
      usleep(40);  // a slower sysop's machine: the BBS gets between the transfers
    };
  };
  ChildRun run = RunCoreInChild(setup);
  ssize_t n = write(stop[1], "x", 1);
  (void)n;
  int status = 0;
  waitpid(bbs, &status, 0);
  close(started[1]);
  close(stop[1]);
  close(bbsLogFd);
  close(runLogFd);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the BBS process failed";

  // The last BBS write of each entry, and the run's read and write of it.
  std::map<std::pair<int, int>, Transfer> lastBbs;
  std::vector<Transfer> bbsWrites = Load(bbsLog);
  for (const Transfer& t : bbsWrites) lastBbs[{t.user, t.conference}] = t;
  std::map<int, Transfer> runRead, runWrite;
  for (const Transfer& t : Load(runLog)) {
    ASSERT_EQ(t.conference, kRepaired)
        << "the run touched user " << t.user << "'s entry for " << t.conference;
    (t.read ? runRead : runWrite)[t.user] = t;
  }
  // Most entries of the drifted base change; the others are not written.
  ASSERT_GT(runWrite.size(), 0u);

  const std::string now = ReadFile(mwork + "/USERS.SPM");
  int inside = 0, afterWrite = 0, beforeRead = 0, untouched = 0, notWritten = 0;
  for (int u = 1; u <= kUsers; ++u) {
    for (int k = 1; k <= kConferences; ++k) {
      std::string final = now.substr(static_cast<size_t>((u - 1) * kConferences + k - 1) * 13, 13);
      auto found = lastBbs.find({u, k});
      std::string bbsValue =
          found == lastBbs.end()
              ? original.substr(static_cast<size_t>((u - 1) * kConferences + k - 1) * 13, 13)
              : std::string(reinterpret_cast<const char*>(found->second.bytes), 13);
      const std::string where = "user " + std::to_string(u) + " conference " + std::to_string(k);
      if (k != kRepaired) {
        ++untouched;
        EXPECT_EQ(final, bbsValue) << where << ": a BBS write was lost";
        continue;
      }
      const Transfer& read = runRead.at(u);  // the last read: before the store, if any
      auto write = runWrite.find(u);
      if (write == runWrite.end()) {
        ++notWritten;
        EXPECT_EQ(final, bbsValue) << where << ": not written by the run, yet changed";
        continue;
      }
      const Transfer& written = write->second;
      std::string ours(reinterpret_cast<const char*>(written.bytes), 13);
      if (found != lastBbs.end() && found->second.startNs > written.endNs) {
        ++afterWrite;
        EXPECT_EQ(final, bbsValue) << where << ": written after the run's write, then lost";
      } else if (found == lastBbs.end() || found->second.endNs < read.startNs) {
        ++beforeRead;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.bytes), 13), bbsValue)
            << where << ": the run did not read what the BBS had written";
        EXPECT_EQ(final, ours) << where;
      } else {
        ++inside;  // between the run's read and write: either may stand
        EXPECT_TRUE(final == ours || final == bbsValue) << where;
      }
    }
  }
  // The new users' entries stay as the BBS wrote them.
  for (size_t at = static_cast<size_t>(kUsers) * kConferences * 13; at < now.size(); at += 39) {
    EXPECT_EQ(now.substr(at, 39), Entry(1, 2, 3) + Entry(4, 5, 6) + Entry(7, 8, 9));
  }
  std::printf(
      "[ figures  ] %zu BBS writes beside one pass; repaired entries: %d not written, %d "
      "rewritten by the BBS after the run's write, %d before its last read, %d inside the "
      "moment; %d entries of other conferences; %zu bytes of new users\n",
      bbsWrites.size(), notWritten, afterWrite, beforeRead, inside, untouched,
      now.size() - static_cast<size_t>(kUsers) * kConferences * 13);
  EXPECT_GT(afterWrite, 0);
  EXPECT_GT(now.size(), original.size()) << "no user was added during the run";
}

// The BBS packs its files while a run reads them: each is cut to a fraction
// of its length and written back whole, over and over. Reads past the end
// are short, never a crash: every run ends through one of its endings.
TEST(RunningBbs, FilesShrunkAndRegrownDuringARunNeverCrashIt) {
  TempDir dir;
  const std::string root = dir / "bbs";
  const std::string mwork = root + "/MWORK";
  bbsgen::Generate(
      root,
      bbsgen::Options{
          .seed = 41, .conferences = 2, .messagesPerConference = 3000, .users = 200, .drift = 0.5});
  MakeDir(dir / "cwd");
  const char* const kPacked[] = {"M0001.HDR", "M0002.HDR", "USERS.DAT", "USERS.SPM"};
  std::vector<std::string> contents;
  for (const char* name : kPacked) contents.push_back(ReadFile(mwork + "/" + name));

  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  std::fflush(stdout);
  pid_t bbs = fork();
  if (bbs == 0) {
    close(stop[1]);
    std::mt19937 rng(5);
    for (;;) {
      pollfd ready{stop[0], POLLIN, 0};
      if (poll(&ready, 1, 0) > 0) break;
      size_t which = rng() % 4;
      int fd = open((mwork + "/" + kPacked[which]).c_str(), O_WRONLY);
      const std::string& whole = contents[which];
      if (fd < 0 || ftruncate(fd, static_cast<off_t>(rng() % (whole.size() + 1))) != 0) _exit(2);
      usleep(static_cast<useconds_t>(rng() % 200));
      if (pwrite(fd, whole.data(), whole.size(), 0) != static_cast<ssize_t>(whole.size())) _exit(3);
      close(fd);
    }
    _exit(0);
  }
  close(stop[0]);

  ChildSetup setup;
  setup.cwd = dir / "cwd";
  setup.tail = root + " /ALL";
  int endings[4] = {};
  constexpr int kRuns = 100;
  for (int i = 0; i < kRuns; ++i) {
    ChildRun run = RunCoreInChild(setup);
    ASSERT_FALSE(run.timedOut) << "run " << i << " hangs";
    // A run that counts USERS.DAT while the BBS has it cut below one record
    // rightly ends on the usage screen.
    ASSERT_TRUE(run.status == 0 || run.status == 1 || run.status == 3)
        << "run " << i << " ended with " << run.status << ": " << run.err;
    ++endings[run.status];
  }
  ssize_t n = write(stop[1], "x", 1);
  (void)n;
  int status = 0;
  waitpid(bbs, &status, 0);
  close(stop[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the BBS process failed";
  std::printf(
      "[ figures  ] %d runs beside a BBS packing its files: %d successful, %d on the usage "
      "screen, %d on the fatal path, none crashed\n",
      kRuns, endings[0], endings[1], endings[3]);
}

}  // namespace
}  // namespace pellum::testing
