// The operator's slips that are about POSIX itself, end to end: symbolic
// links, fifos, sockets and devices, closed descriptors, a file size limit,
// directory permissions. Each is refused before the first write, or made
// harmless, as in operator_safety_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/bbs_fixture.h"
#include "e2e/operator_fixture.h"
#include "e2e/operator_records.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

namespace fs = std::filesystem;

// How the program is started here: the descriptors it finds, its
// environment, a file size limit.
struct PosixLaunch {
  PosixLaunch(std::vector<std::string> a, std::string c,
              std::vector<std::pair<std::string, std::string>> e = {})
      : args(std::move(a)), cwd(std::move(c)), env(std::move(e)) {}
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;  // set (an empty value stays empty)
  std::set<int> closed;                                  // of 0, 1, 2: closed before exec
  int stdoutFd = -1;    // given as standard output instead of a pipe (then out is empty)
  int stdoutFlags = 0;  // O_APPEND: standard output opened for appending at stdoutPath
  std::string stdoutPath;
  rlim_t fileLimit = RLIM_INFINITY;
};

// Starts the program; the pid, and the read ends of its output and error
// pipes (-1 where not piped).
struct Started {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Started Start(const PosixLaunch& l) {
  int out[2] = {-1, -1}, err[2];
  if ((l.stdoutFd < 0 && l.stdoutPath.empty() && pipe(out) != 0) || pipe(err) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    close(in);
    if (!l.stdoutPath.empty()) {
      int fd = open(l.stdoutPath.c_str(), O_WRONLY | O_CREAT | l.stdoutFlags, 0644);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(l.stdoutFd >= 0 ? l.stdoutFd : out[1], 1);
    }
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], l.stdoutFd}) {
      if (fd > 2) close(fd);
    }
    for (int fd : l.closed) close(fd);
    if (chdir(l.cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : l.env) setenv(name.c_str(), value.c_str(), 1);
    rlimit limit{l.fileLimit, l.fileLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::vector<char*> argv{const_cast<char*>(PELLUM_BINARY)};
    for (const std::string& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PELLUM_BINARY, argv.data());
    _exit(127);
  }
  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

std::string Drain(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProcessResult RunWith(const PosixLaunch& l) {
  Started s = Start(l);
  ProcessResult r;
  r.out = Drain(s.out);
  r.err = Drain(s.err);
  r.status = Wait(s.pid);
  return r;
}

std::vector<Refusal> PosixRefusals() {
  auto root = [](const Base& b) { return b.tree.root; };
  return {
      {"a report through a link to USERS.SPM",
       [](Base& b) { fs::create_symlink(b.M("USERS.SPM"), b.cwd + "/r.csv"); },
       [=](const Base& b) {
         return std::vector<std::string>{"--report=r.csv", root(b), "/1"};
       },
       3,
       {"would write over"}},
      {"USERS.SPM a symbolic link to USERS.DAT",
       [](Base& b) {
         fs::remove(b.M("USERS.SPM"));
         fs::create_symlink("USERS.DAT", b.M("USERS.SPM"));
       },
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/ALL"};
       },
       3,
       {"are the same file"}},
      {"a header file that is a FIFO",
       [](Base& b) {
         fs::remove(b.M("M0002.HDR"));
         mkfifo(b.M("M0002.HDR").c_str(), 0644);
       },
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/ALL"};
       },
       3,
       {"not an ordinary file"}},
      {"a header file that is a socket",
       [](Base& b) {
         fs::remove(b.M("M0002.HDR"));
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = b.M("M0002.HDR");
         std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
         if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
           throw std::runtime_error("bind " + path);
         }
         close(s);
       },
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/2"};
       },
       3,
       {"not an ordinary file"}},
      {"a header file that is a device",
       [](Base& b) {
         fs::remove(b.M("M0002.HDR"));
         fs::create_symlink("/dev/null", b.M("M0002.HDR"));
       },
       [=](const Base& b) {
         return std::vector<std::string>{"--backup", root(b), "/ALL"};
       },
       3,
       {"not an ordinary file"}},
      {"a report to a full device",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--report=/dev/full", root(b), "/ALL"};
       },
       3,
       {"cannot write report /dev/full"}},
      {"TMPDIR naming a missing directory, in a dry run",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--dry-run", root(b), "/1"};
       },
       3,
       {"TMPDIR names /nonexistent/pellum-tmp", "No such file or directory"},
       {{"TMPDIR", "/nonexistent/pellum-tmp"}}},
      {"TMPDIR naming a file, in a dry run",
       [](Base& b) { WriteFile(b.cwd + "/tmpfile", "x"); },
       [=](const Base& b) {
         return std::vector<std::string>{"--dry-run", root(b), "/ALL"};
       },
       3,
       {"Not a directory"},
       {{"TMPDIR", "tmpfile"}}},
  };
}

TEST(OperatorSafety, EachPosixSlipIsRefusedBeforeTheFirstWrite) {
  ExpectEachRefusedBeforeTheFirstWrite(PosixRefusals());
}

TEST(OperatorSafety, ACurrentDirectoryWhereHdrTmpCannotBeMadeIsNamedBeforeTheFirstWrite) {
  Base b;
  // Root writes wherever permissions forbid others: a directory of the
  // kernel's that nobody may create files in stands in for a read-only one.
  std::string cwd = b.dir / "locked";
  MakeDir(cwd);
  chmod(cwd.c_str(), 0555);
  if (access(cwd.c_str(), W_OK) == 0) cwd = "/proc/sys";
  if (access(cwd.c_str(), W_OK) == 0) GTEST_SKIP() << "no directory here refuses new files";
  auto before = Snapshot(b.tree.root);
  ProcessResult r = RunWith({{b.tree.root, "/ALL"}, cwd});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("cannot make HDR.TMP in " + cwd), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("run pellum from another directory"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(Snapshot(b.tree.root), before);
}

// ---------------------------------------------------------------------------
// Closed standard descriptors get /dev/null: no file the run opens takes
// their numbers, so neither the screen nor the fatal line lands in
// USERS.SPM and none of its bytes is read as a key.

TEST(OperatorSafety, ClosedStandardDescriptorsNeverBecomeTheBbsFiles) {
  for (std::set<int> closed : std::vector<std::set<int>>{{0}, {1}, {2}, {1, 2}, {0, 1, 2}}) {
    std::string shown;
    for (int fd : closed) shown += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + shown);
    Base b;
    // ESC bytes in every entry: read as keys, they would stop the run.
    std::string spm;
    for (int u = 0; u < 3; ++u) spm += Entry(0x1b1b1b1b, 7, 9, 1, 3) + Entry(45, 0, 0, 0, 2);
    b.tree.Put("USERS.SPM", spm);
    ExpectedRun expected = ModelRun(b.tree, {1, 2});
    PosixLaunch l{{b.tree.root, "/ALL"}, b.cwd};
    l.closed = closed;
    ProcessResult r = RunWith(l);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.tree.Get("USERS.SPM"), expected.usersSpm);

    // A fatal ending with them closed: its line goes nowhere, not into a file.
    Base f;
    f.tree.Put("USERS.SPM", std::string(20, 'x'));  // too short for three users
    PosixLaunch fatal{{f.tree.root, "/ALL"}, f.cwd};
    fatal.closed = closed;
    ProcessResult e = RunWith(fatal);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(f.tree.Get("USERS.SPM"), std::string(20, 'x'));
  }
}

// ---------------------------------------------------------------------------
// A report that cannot be written stops the run at once.

TEST(OperatorSafety, AReportThatFillsTheDiskStopsTheRunWithOneEntryUnlisted) {
  Base b;
  const std::vector<std::string> report = {"--report-format=jsonl", b.tree.root, "/ALL"};
  std::vector<std::string> args = {"--dry-run", "--report=-"};
  args.insert(args.end(), report.begin(), report.end());
  ProcessResult dry = RunWith({args, b.cwd});
  ASSERT_EQ(dry.status, 0) << dry.err;
  std::vector<std::map<std::string, std::string>> listed = ParseJsonLines(dry.out);
  ASSERT_GE(listed.size(), 5u);
  ASSERT_EQ(listed[0].at("record"), "run_start");
  ASSERT_EQ(listed[3].at("record"), "entry");
  // The run record and the first two entries fit below the file size limit;
  // the third entry's does not. The real run's first record says "real" for
  // "dry-run", its time as long.
  size_t second = dry.out.find('\n', dry.out.find('\n', dry.out.find('\n') + 1) + 1) + 1;
  std::string fits = dry.out.substr(0, second);
  const std::string dryMode = "\"mode\":\"dry-run\"";
  ASSERT_NE(fits.find(dryMode), std::string::npos);
  fits.replace(fits.find(dryMode), dryMode.size(), "\"mode\":\"real\"");
  ASSERT_GT(fits.size(), 4u * 66) << "HDR.TMP must fit below the limit";

  args = {"--report=r.jsonl"};
  args.insert(args.end(), report.begin(), report.end());
  PosixLaunch l{args, b.cwd};
  l.fileLimit = static_cast<rlim_t>(fits.size());
  ProcessResult r = RunWith(l);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  const std::string user = listed[3].at("user"), conference = listed[3].at("conference");
  EXPECT_NE(r.err.find("the entry of user " + user + " for conference " + conference +
                       " was written to USERS.SPM but is missing from the report"),
            std::string::npos)
      << r.err;
  const std::string written = ReadFile(b.cwd + "/r.jsonl");
  EXPECT_EQ(written.size(), fits.size());
  EXPECT_EQ(WithoutRunRecords(written), WithoutRunRecords(fits));
  // USERS.SPM: the three entries written, the others as they were.
  std::string now = b.tree.Get("USERS.SPM");
  std::string model = ModelRun(b.tree, {1, 2}).usersSpm;
  for (int u = 1; u <= 3; ++u) {
    for (int k = 1; k <= 2; ++k) {
      size_t at = static_cast<size_t>((u - 1) * 2 + (k - 1)) * 13;
      bool written = false;
      for (size_t i = 1; i <= 3; ++i) {
        written = written || (listed[i].at("user") == std::to_string(u) &&
                              listed[i].at("conference") == std::to_string(k));
      }
      EXPECT_EQ(now.substr(at, 13), (written ? model : b.original).substr(at, 13))
          << "user " << u << " conference " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// The same tree through a symbolic link is the same tree.

TEST(OperatorSafety, ASecondPellumOnTheTreeThroughALinkIsRefused) {
  Base b;
  Base other;
  fs::create_directory_symlink(b.tree.root, b.dir / "link");
  // Held before its first entry write, in the report's header: the lock is taken.
  HeldRun held({"--report=-", b.tree.root, "/ALL"}, b.cwd, 0);
  auto before = Snapshot(b.tree.root);
  ProcessResult r = RunWith({{b.dir / "link", "/2"}, other.cwd});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("another pellum is repairing this BBS"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(Snapshot(b.tree.root), before);
  EXPECT_EQ(held.Release().status, 0);
}

}  // namespace
}  // namespace pellum::testing
