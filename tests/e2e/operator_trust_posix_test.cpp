// What someone trying to break the built program meets on POSIX, end to
// end: outputs checked by the file they open at any depth, standard streams
// redirected into the tree, links planted by the BBS's account when root
// runs the job, files replaced or cut down beside a run held at a known
// point, stop signals at every stage, a report cut off mid-record, and what
// a run leaves: no unfinished backup, no report wider than USERS.SPM. Each
// case looks at the tree's bytes, the outside file's bytes, the exit status
// and the one line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/operator_fixture.h"
#include "e2e/operator_records.h"
#include "e2e/posix_launch.h"
#include "hosted/report.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

namespace fs = std::filesystem;

bool Root() {
  return geteuid() == 0;
}

// The one line pellum says on stream, as a test compares it.
std::string OneLine(const std::string& text) {
  return Lines(text) == 1 ? text : "(not one line) " + text;
}

// Waits (a minute at most) until ready() holds; false when it never did.
bool AwaitTrue(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// ---------------------------------------------------------------------------
// Outputs are taken by the file their handle opens: a tree deeper than
// PATH_MAX, reached only by relative steps, is checked like any other.

// A directory handle's files, read by *at calls: no path of the deep tree
// is ever handed to the system whole.
std::string ReadAt(int directory, const std::string& name) {
  int fd = openat(directory, name.c_str(), O_RDONLY);
  if (fd < 0) return "(missing)";
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

std::vector<std::string> NamesAt(int directory, const std::string& name) {
  std::vector<std::string> names;
  int fd = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) return {"(missing)"};
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The base moved to the bottom of a chain of directories longer than PATH_MAX.
struct DeepBase {
  Base base;
  std::string deep;  // relative to base.dir: the chain
  int bottom = -1;   // a handle on its last directory
  ExpectedRun model;
  DeepBase() {
    model = ModelRun(base.tree, {1, 2});
    int at = open(base.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    const std::string step(200, 'd');
    for (int i = 0; i < 24; ++i) {  // 24 x 201 bytes: past PATH_MAX (4096)
      mkdirat(at, step.c_str(), 0755);
      int next = openat(at, step.c_str(), O_RDONLY | O_DIRECTORY);
      close(at);
      at = next;
      deep += (deep.empty() ? "" : "/") + step;
    }
    bottom = at;
    renameat(AT_FDCWD, base.tree.root.c_str(), bottom, "bbs");
    renameat(AT_FDCWD, base.cwd.c_str(), bottom, "work");
  }
  ~DeepBase() {
    // Back to where TempDir removes it from.
    renameat(bottom, "bbs", AT_FDCWD, base.tree.root.c_str());
    renameat(bottom, "work", AT_FDCWD, base.cwd.c_str());
    close(bottom);
  }
  std::string Work() const { return base.dir / deep + "/work"; }
  int Mwork() const { return openat(bottom, "bbs/MWORK", O_RDONLY | O_DIRECTORY); }
};

TEST(OperatorTrust, AnOutputIntoTheTreeIsRefusedAtADepthBeyondPathMax) {
  ASSERT_GT(std::string(24 * 201, 'x').size(), static_cast<size_t>(PATH_MAX));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"a report over USERS.SPM",
       {"--report=../bbs/MWORK/USERS.SPM", "../bbs", "/ALL"},
       "--report=../bbs/MWORK/USERS.SPM would write over ../bbs/MWORK/USERS.SPM, inside the "
       "BBS's MWORK directory: name a file outside the BBS tree"},
      {"a screen dump over USERS.SPM",
       {"--dump-screen=../bbs/MWORK/USERS.SPM", "../bbs", "/ALL"},
       "inside the BBS's MWORK directory"},
      {"a screen dump over USERS.SPM in a dry run",
       {"--dry-run", "--dump-screen=../bbs/MWORK/USERS.SPM", "../bbs", "/1"},
       "inside the BBS's MWORK directory"},
      {"a report through a link to USERS.SPM",
       {"--report=r.csv", "../bbs", "/ALL"},
       "--report=r.csv would write over ../bbs/MWORK/USERS.SPM, inside the BBS's MWORK "
       "directory"},
      {"a new report in MWORK",
       {"--report=../bbs/MWORK/new.csv", "../bbs", "/ALL"},
       "inside the BBS's MWORK directory"},
      {"a report named HDR.TMP here",
       {"--report=hdr.tmp", "../bbs", "/ALL"},
       "HDR.TMP, the header index this run makes in the current directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeepBase d;
    int work = openat(d.bottom, "work", O_RDONLY | O_DIRECTORY);
    if (c.args[0] == "--report=r.csv") symlinkat("../bbs/MWORK/USERS.SPM", work, "r.csv");
    int mwork = d.Mwork();
    const std::vector<std::string> before = NamesAt(mwork, ".");
    const std::vector<std::string> workBefore = NamesAt(work, ".");
    ProcessResult r = RunWith({c.args, d.Work()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(OneLine(r.err).find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadAt(mwork, "USERS.SPM"), d.base.original);
    EXPECT_EQ(NamesAt(mwork, "."), before);
    EXPECT_EQ(NamesAt(work, "."), workBefore);
    close(mwork);
    close(work);
  }

  // The same tree repairs as any other, its report outside MWORK.
  DeepBase d;
  ProcessResult r =
      RunWith({{"--report=r.csv", "--dump-screen=screen", "../bbs", "/ALL"}, d.Work()});
  EXPECT_EQ(r.status, 0) << r.err;
  int mwork = d.Mwork();
  EXPECT_EQ(ReadAt(mwork, "USERS.SPM"), d.model.usersSpm);
  close(mwork);
  int work = openat(d.bottom, "work", O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(ReadAt(work, "r.csv").rfind(ReportHeader(ReportFormat::kCsv), 0), 0u);
  EXPECT_EQ(ReadAt(work, "screen").size(), 4000u);
  close(work);
}

// ---------------------------------------------------------------------------
// Standard output and error: nothing at all goes into one that is a file of
// the run, the usage screen and --help included; the reason goes to the
// other stream when that one is safe.

TEST(OperatorTrust, AStandardStreamIntoAFileOfTheRunGetsNothingAndTheOtherSaysWhy) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the root, or in place of it (--help)
    bool output, error;             // which streams are appended to USERS.SPM
    bool saidOnOutput;              // where the line goes ("": neither)
  } cases[] = {
      {"2>> USERS.SPM", {"/ALL"}, false, true, true},
      {">> USERS.SPM", {"/ALL"}, true, false, false},
      {"--help >> USERS.SPM", {"--help"}, true, false, false},
      {"--version 2>> USERS.SPM, a usage ending's stream", {"--version"}, false, true, true},
      {"no switch, 2>> USERS.SPM", {}, false, true, true},
      {"both", {"/1"}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    std::vector<std::string> args;
    if (c.args.empty() || c.args[0][0] == '/') args.push_back(b.tree.root);
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (c.args.size() == 1 && c.args[0][0] == '-') args.push_back(b.tree.root);
    PosixLaunch l{args, b.cwd};
    if (c.output) {
      l.stdoutPath = b.M("USERS.SPM");
      l.stdoutFlags = O_APPEND;
    }
    if (c.error) {
      l.stderrPath = b.M("USERS.SPM");
      l.stderrFlags = O_APPEND;
    }
    auto before = Snapshot(b.dir.path());
    ProcessResult r = RunWith(l);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(b.tree.Get("USERS.SPM"), b.original) << "a byte reached USERS.SPM";
    EXPECT_EQ(Snapshot(b.dir.path()), before);
    const std::string said = c.saidOnOutput ? r.out : r.err;
    const std::string stream = c.error ? "standard error" : "standard output";
    if (c.output && c.error) {
      EXPECT_EQ(r.out + r.err, "");
    } else {
      EXPECT_EQ(said, "pellum: " + stream + " is " + b.M("USERS.SPM") +
                          ", a file this run reads or writes: redirect it elsewhere\n");
    }
  }
}

// Other names of USERS.SPM in MWORK (hard links) listed before it or after
// it: the file is the run's whichever name the listing gives first.
TEST(OperatorTrust, AStandardStreamIntoAFileOfTheRunByAnotherNameInMworkGetsNothing) {
  Base b;
  for (char c = 'A'; c <= 'P'; ++c) {
    ASSERT_EQ(link(b.M("USERS.SPM").c_str(), b.M(std::string(1, c) + ".TXT").c_str()), 0);
  }
  for (const char* name : {"A.TXT", "H.TXT", "P.TXT"}) {
    SCOPED_TRACE(name);
    PosixLaunch l{{b.tree.root, "/ALL"}, b.cwd};
    l.stdoutPath = b.M(name);
    l.stdoutFlags = O_APPEND;
    auto before = Snapshot(b.dir.path());
    ProcessResult r = RunWith(l);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(b.tree.Get("USERS.SPM"), b.original) << "a byte reached USERS.SPM";
    EXPECT_EQ(Snapshot(b.dir.path()), before);
    EXPECT_EQ(r.err, "pellum: standard output is " + b.M("USERS.SPM") +
                         ", a file this run reads or writes: redirect it elsewhere\n");
  }
}

TEST(OperatorTrust, AReportOnAStandardOutputClosedAtStartIsRefused) {
  Base b;
  auto before = Snapshot(b.dir.path());
  PosixLaunch l{{"--report=-", b.tree.root, "/ALL"}, b.cwd};
  l.closed = {1};
  ProcessResult r = RunWith(l);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "pellum: --report=- asks for standard output, which was closed when pellum started: "
            "give the report a file, or leave standard output open\n");
  EXPECT_EQ(Snapshot(b.dir.path()), before);
}

// ---------------------------------------------------------------------------
// Root runs the job over a tree whose MWORK the BBS's account can write:
// that account plants links to a file outside. Each is refused before the
// first write, naming the link and its target; the outside file is never
// read into the report or a backup, and never written.

// Runs body as nobody, in a child; false when it failed.
bool AsNobody(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!BecomeNobody()) _exit(2);
    body();
    _exit(0);
  }
  return Wait(pid) == 0;
}

void GiveTreeToNobody(const Base& b) {
  for (const std::string& path : {b.dir.path(), b.tree.root, b.tree.mwork(), b.cwd}) {
    chown(path.c_str(), kNobody, kNobody);
  }
  for (const auto& entry : fs::directory_iterator(b.tree.mwork())) {
    chown(entry.path().c_str(), kNobody, kNobody);
  }
}

TEST(OperatorTrust, LinksTheBbsAccountPlantsAreRefusedWhenRootRunsTheJob) {
  if (!Root()) GTEST_SKIP() << "the case is root's run over a tree another user can write";
  for (const char* name : {"USERS.SPM", "USERS.DAT", "MCONF.DAT", "M0002.HDR"}) {
    SCOPED_TRACE(name);
    Base b;
    TempDir outside;
    const std::string secret = outside / "secret";
    WriteFile(secret, std::string(3000, 's'));
    chmod(secret.c_str(), 0600);  // root's, readable by root alone
    GiveTreeToNobody(b);
    ASSERT_TRUE(AsNobody([&] {
      unlink(b.M(name).c_str());
      if (symlink(secret.c_str(), b.M(name).c_str()) != 0) _exit(3);
    }));
    auto before = Snapshot(b.dir.path());
    ProcessResult r =
        RunWith({{"--backup", "--report=" + b.cwd + "/r.csv", b.tree.root, "/ALL"}, b.cwd});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "pellum: cannot open " + b.M(name) + ": a symbolic link to " + secret +
                         ": the BBS's files are opened only as ordinary files, never through a "
                         "link\n");
    EXPECT_EQ(ReadFile(secret), std::string(3000, 's'));
    EXPECT_EQ(Snapshot(b.dir.path()), before) << "a backup, a report or an entry was made";
  }
}

TEST(OperatorTrust, ARootOrMworkThatIsALinkIsTakenOnceAsItsTarget) {
  for (bool mwork : {false, true}) {
    SCOPED_TRACE(mwork ? "MWORK a link" : "the root a link");
    Base b;
    ExpectedRun model = ModelRun(b.tree, {1, 2});
    std::string root = b.tree.root;
    if (mwork) {
      fs::rename(b.tree.mwork(), b.dir / "elsewhere");
      fs::create_directory_symlink(b.dir / "elsewhere", b.tree.mwork());
    } else {
      fs::create_directory_symlink(b.tree.root, b.dir / "link");
      root = b.dir / "link";
    }
    ProcessResult r = RunWith({{"--backup", root, "/ALL"}, b.cwd});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.tree.Get("USERS.SPM"), model.usersSpm);
    EXPECT_EQ(b.tree.Get("USERS.SPM.BAK"), b.original);
  }
}

// ---------------------------------------------------------------------------
// Beside a run held at a known point (in a write of its report to a full
// pipe), another program changes a file of the run.

size_t HeaderBytes() {
  return ReportHeader(ReportFormat::kCsv).size();
}

TEST(OperatorTrust, AHeaderFileReplacedByAFifoOrADeviceAfterTheChecksStopsItsPass) {
  std::vector<std::string> kinds = {"fifo"};
  if (Root()) kinds.push_back("device");
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    Base b;
    ExpectedRun first = ModelRun(b.tree, {1});
    HeldRun held({"--report=-", b.tree.root, "/ALL"}, b.cwd, 0);  // checks passed
    fs::remove(b.M("M0002.HDR"));
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(b.M("M0002.HDR").c_str(), 0644), 0);
    } else {
      ASSERT_EQ(mknod(b.M("M0002.HDR").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);  // /dev/zero
    }
    ProcessResult r = held.Release();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(PellumLines(r.err),
              "pellum: cannot search " + b.M("M0002.HDR") +
                  ": not an ordinary file (a fifo, socket or device): the BBS's files are ordinary "
                  "files; conference 1 was completed before this\n");
    EXPECT_EQ(b.tree.Get("USERS.SPM"), first.usersSpm) << "conference 2 was written";
  }
}

TEST(OperatorTrust, AUsersSpmReplacedUnderItsNameEndsTheRunNamingTheConferenceToRunAgain) {
  struct Case {
    const char* what;
    bool afterFirstWrite;  // held in the first entry's record, else in the report's header
    std::string says;
  } cases[] = {
      {"before the first write", false,
       " was replaced by another file (a restore, or a program saving a new copy under its "
       "name) before conference 1 wrote to it: nothing of conference 1 was written; run it "
       "again\n"},
      {"after the pass's first write", true,
       " was replaced by another file (a restore, or a program saving a new copy under its "
       "name) during the pass over conference 1: its entries for conference 1 (3 stored) went "
       "into the old file, not into USERS.SPM; run conference 1 again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    const std::string restored = std::string(b.original.size(), 'R');
    const std::vector<std::string> args = {"--report=-", b.tree.root, "/ALL"};
    HeldRun held(args, b.cwd,
                 c.afterFirstWrite ? HeaderBytes() + RealRunStartLength(args, b.cwd) : 0);
    // A restore as rsync makes it: a new file renamed over the old.
    WriteFile(b.M(".USERS.SPM.restore"), restored);
    fs::rename(b.M(".USERS.SPM.restore"), b.M("USERS.SPM"));
    ProcessResult r = held.Release();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(PellumLines(r.err), "pellum: " + b.M("USERS.SPM") + c.says);
    EXPECT_EQ(b.tree.Get("USERS.SPM"), restored) << "the live file was written";
    std::vector<Row> report = ParseCsv(WithoutRunRecords(r.out));
    ASSERT_FALSE(report.empty());
    if (!c.afterFirstWrite) {
      EXPECT_EQ(report.size(), 1u) << r.out;  // the header alone
    } else {
      // The entries listed for conference 1, then the record that takes them back.
      ASSERT_EQ(report.size(), 5u) << r.out;
      EXPECT_EQ(report.back(), (Row{"replaced", "1", "", "", "", "", "", "", "", "", "3", "3"}));
    }
  }
}

TEST(OperatorTrust, AUsersDatCutDownDuringAPassStopsItBeforeTheNextUsersEntry) {
  Base b;
  ExpectedRun model = ModelRun(b.tree, {1});
  const std::string users = b.tree.Get("USERS.DAT");
  const std::vector<std::string> args = {"--report=-", b.tree.root, "/ALL"};
  HeldRun held(args, b.cwd, HeaderBytes() + RealRunStartLength(args, b.cwd));  // user 1 stored
  b.tree.Put("USERS.DAT", users.substr(0, 1024 + 30));  // a tool rewriting it
  ProcessResult r = held.Release();
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(PellumLines(r.err),
            "pellum: " + b.M("USERS.DAT") +
                " is shorter than the 3 user records the run counted: record 2 cannot be read "
                "whole (another program is rewriting the file?); run again when the BBS is idle\n");
  // User 1's entry for conference 1 written, nothing of user 2 or later.
  std::string expected = b.original;
  expected.replace(0, 13, model.usersSpm.substr(0, 13));
  EXPECT_EQ(b.tree.Get("USERS.SPM"), expected);
}

// ---------------------------------------------------------------------------
// A stop signal ends the run at once, whatever stage it is in, with status 2.

TEST(OperatorTrust, AStopSignalEndsTheIndexingOfAHugeDamagedHeaderFileAtOnce) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Base b;
    fs::resize_file(b.M("M0001.HDR"), uintmax_t{1} << 34);  // holes, 16 million headers
    Started s = Start({{b.tree.root, "/1"}, b.cwd});
    const std::string index = b.cwd + "/HDR.TMP";
    const bool indexing = AwaitTrue([&] {
      struct stat st {};
      return stat(index.c_str(), &st) == 0 && st.st_size > 0;
    });
    kill(s.pid, signal);
    const std::string out = Drain(s.out), err = Drain(s.err);
    const int status = Wait(s.pid);
    ASSERT_TRUE(indexing) << "the index never began";
    EXPECT_EQ(status, 2) << err;
    EXPECT_NE(out.find("Process Terminated!"), std::string::npos);
    EXPECT_EQ(PellumLines(err),
              "pellum: terminated in conference 1: conference 1 not completed, 0 user entries "
              "processed, 0 entries changed\n");
    EXPECT_LT(fs::file_size(index), (uintmax_t{1} << 24) * 66) << "indexed to the end";
    EXPECT_EQ(b.tree.Get("USERS.SPM"), b.original);
    fs::remove(index);
  }
}

TEST(OperatorTrust, AStopSignalDuringTheBackupRemovesItsPartialCopy) {
  Base b;
  // Blocks of 400 MB of holes: a copy that takes a while.
  fs::resize_file(b.M("USERS.SPM"), uintmax_t{1200} << 20);
  const std::string name = "USERS.SPM.BAK.partial";
  Started s = Start({{"--backup", b.tree.root, "/ALL"}, b.cwd});
  const bool copying = AwaitTrue([&] { return PathExists(b.M(name)); });
  kill(s.pid, SIGTERM);
  Drain(s.out);
  const std::string err = Drain(s.err);
  const int status = Wait(s.pid);
  ASSERT_TRUE(copying) << err;
  EXPECT_EQ(status, 2) << err;
  EXPECT_EQ(PellumLines(err),
            "pellum: terminated before the first conference: 0 conferences of 2 completed, 0 "
            "user entries processed, 0 entries changed\n");
  EXPECT_EQ(MworkNames(b.tree), (std::vector<std::string>{"M0001.HDR", "M0002.HDR", "MCONF.DAT",
                                                          "USERS.DAT", "USERS.SPM"}));
  EXPECT_EQ(fs::file_size(b.M("USERS.SPM")), uintmax_t{1200} << 20);
}

TEST(OperatorTrust, AStopSignalDuringTheChecksEndsTheRunBeforeAnyWrite) {
  Base b;
  // A report to a fifo that no one reads yet: the open waits in the checks.
  const std::string fifo = b.dir / "report.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto before = Snapshot(b.tree.root);
  Started s = Start({{"--report=" + fifo, b.tree.root, "/ALL"}, b.cwd});
  const std::string wchan = "/proc/" + std::to_string(s.pid) + "/wchan";
  // Asleep in the fifo's open, waiting for a reader.
  const bool waiting = AwaitTrue([&] { return ReadFile(wchan) == "wait_for_partner"; });
  kill(s.pid, SIGTERM);
  const std::string out = Drain(s.out), err = Drain(s.err);
  const int status = Wait(s.pid);
  ASSERT_TRUE(waiting) << ReadFile(wchan);
  EXPECT_EQ(status, 2) << err;
  EXPECT_EQ(err, "pellum: terminated before the run began: nothing was written\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(Snapshot(b.tree.root), before);
  EXPECT_EQ(NamesIn(b.cwd), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// What a run leaves and what it refuses to begin with.

TEST(OperatorTrust, AReportCutOffMidRecordEndsWithItsLastWholeRecord) {
  for (const char* format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    Base b;
    const std::vector<std::string> tail = {std::string("--report-format=") + format, b.tree.root,
                                           "/ALL"};
    std::vector<std::string> args = {"--dry-run", "--report=-"};
    args.insert(args.end(), tail.begin(), tail.end());
    ProcessResult dry = RunWith({args, b.cwd});
    ASSERT_EQ(dry.status, 0) << dry.err;
    // Room for the header (if any), the run's first record and conference
    // 1's records (HDR.TMP must fit too), and half of conference 2's first
    // entry record. A real run's first record says "real" where the dry
    // run's says "dry-run".
    const size_t dryLonger = std::string("dry-run").size() - std::string("real").size();
    size_t cut = 0;
    for (int n = 0; n < (std::string(format) == "csv" ? 6 : 5); ++n) {
      cut = dry.out.find('\n', cut) + 1;
    }
    const std::string whole = dry.out.substr(0, cut);
    const size_t next = dry.out.find('\n', cut) + 1;
    args = {"--report=r.out"};
    args.insert(args.end(), tail.begin(), tail.end());
    PosixLaunch l{args, b.cwd};
    l.fileLimit = static_cast<rlim_t>(cut - dryLonger + (next - cut) / 2);
    ProcessResult r = RunWith(l);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("was written to USERS.SPM but is missing from the report"),
              std::string::npos)
        << r.err;
    const std::string written = ReadFile(b.cwd + "/r.out");
    EXPECT_EQ(WithoutRunRecords(written), WithoutRunRecords(whole)) << "a torn record";
    EXPECT_EQ(written.size(), whole.size() - dryLonger) << "a torn record";
  }
}

TEST(OperatorTrust, AUsersSpmTheRunCanOnlyReadIsRefusedBeforeTheBackupAndTheReport) {
  Base b;
  chmod(b.M("USERS.SPM").c_str(), 0444);
  PosixLaunch l{{"--backup", "--report=r.csv", b.tree.root, "/ALL"}, b.cwd};
  if (Root()) {
    GiveTreeToNobody(b);
    l.nobody = true;
  }
  auto before = Snapshot(b.dir.path());
  ProcessResult r = RunWith(l);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(PellumLines(r.err),
            "pellum: cannot open " + b.M("USERS.SPM") + " for writing: Permission denied\n");
  EXPECT_EQ(Snapshot(b.dir.path()), before) << "a backup or a report was left behind";
}

TEST(OperatorTrust, TheNextRealRunRemovesWhatAKilledBackupLeftWhateverItsOptions) {
  for (bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "a dry run" : "a run without --backup");
    Base b;
    b.tree.Put("USERS.SPM.BAK.partial", "half a copy");
    b.tree.Put("users.spm.bak.4.partial", "half another");
    b.tree.Put("NOTES.partial", "the sysop's");
    std::vector<std::string> args = {b.tree.root, "/1"};
    if (dry) args.insert(args.begin(), "--dry-run");
    ProcessResult r = RunWith({args, b.cwd});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> left = {"M0001.HDR",     "M0002.HDR", "MCONF.DAT",
                                     "NOTES.partial", "USERS.DAT", "USERS.SPM"};
    if (dry) {
      // A dry run writes nothing in the tree, removals included.
      left.push_back("USERS.SPM.BAK.partial");
      left.push_back("users.spm.bak.4.partial");
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(MworkNames(b.tree), left);
  }
}

TEST(OperatorTrust, AReportIsMadeNoWiderThanUsersSpm) {
  for (mode_t mode : {0600, 0640, 0644}) {
    SCOPED_TRACE(mode);
    Base b;
    chmod(b.M("USERS.SPM").c_str(), mode);
    PosixLaunch l{{"--report=r.csv", b.tree.root, "/ALL"}, b.cwd};
    l.umask = 0;
    ProcessResult r = RunWith(l);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((b.cwd + "/r.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode & 0666);
  }
}

}  // namespace
}  // namespace pellum::testing
