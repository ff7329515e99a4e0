// The operator's slips, end to end on real trees with the built program:
// each is refused before the first write (the tree's bytes as they were, one
// line on standard error), or is made harmless; and the lines that say why
// the usage screen came and what a run did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "e2e/operator_records.h"
#include "hosted/report.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

namespace fs = std::filesystem;

// How the program is started: the descriptors it finds, its environment, a
// file size limit.
struct Launch {
  Launch(std::vector<std::string> a, std::string c,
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

Started Start(const Launch& l) {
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

ProcessResult RunWith(const Launch& l) {
  Started s = Start(l);
  ProcessResult r;
  r.out = Drain(s.out);
  r.err = Drain(s.err);
  r.status = Wait(s.pid);
  return r;
}

// Every file under dir, with its bytes (a link as its target's text).
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = fs::relative(it->path(), dir).string();
    struct stat st {};
    lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      files[relative] = "link to " + fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode) && st.st_size > (64 << 20)) {
      // A huge sparse file: its length and what it takes on disk.
      files[relative] =
          "size " + std::to_string(st.st_size) + " blocks " + std::to_string(st.st_blocks);
    } else if (S_ISREG(st.st_mode)) {
      files[relative] = ReadFile(it->path().string());
    } else {
      files[relative] = S_ISDIR(st.st_mode) ? "directory" : "special";
    }
  }
  return files;
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The program's own lines, where the screen shares standard error.
std::string PellumLines(const std::string& text) {
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, 8, "pellum: ") == 0) lines += text.substr(at, end - at);
    at = end;
  }
  return lines;
}

// Three users and two conferences with work in both; the current directory
// (work) beside the tree.
struct Base {
  TempDir dir;
  Tree tree;
  std::string cwd;
  std::string original;  // USERS.SPM as made
  Base() : tree(MakeTree(dir / "bbs")), cwd(dir / "work") {
    MakeDir(cwd);
    tree.Put("MCONF.DAT", ConferenceRecord(110) + ConferenceRecord(50));
    tree.Put("USERS.DAT", UserRecord("JOHN DOE", "") + UserRecord("MARY ANN", "NIGHTOWL") +
                              UserRecord("SYSOP", ""));
    tree.Put("M0001.HDR",
             HeaderRecord(100, "JOHN DOE", true) + HeaderRecord(105, "JOHN DOE", false) +
                 HeaderRecord(107, "NIGHTOWL", true) + HeaderRecord(110, "MARY ANN", false));
    tree.Put("M0002.HDR", HeaderRecord(40, "SYSOP", false));
    for (int u = 0; u < 3; ++u) original += Entry(900, 7, 9, 1, 3) + Entry(45, 0, 0, 0, 2);
    tree.Put("USERS.SPM", original);
  }
  std::string M(const std::string& name) const { return tree.mwork() + "/" + name; }
};

// ---------------------------------------------------------------------------
// Refused before the first write: nothing in the tree or the current
// directory changes, and one line says why.

struct Refusal {
  const char* what;
  std::function<void(Base&)> prepare;
  std::function<std::vector<std::string>(const Base&)> args;
  int status;
  const char* says;  // a part of the one line on standard error
  std::vector<std::pair<std::string, std::string>> env = {};
  bool stdoutIntoUsersSpm = false;
};

std::vector<Refusal> Refusals() {
  auto root = [](const Base& b) { return b.tree.root; };
  return {
      {"a report named USERS.SPM", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--report=" + b.M("USERS.SPM"), root(b), "/1"};
       },
       3, "would write over"},
      {"a report named USERS.DAT, in a dry run", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--dry-run", "--report=" + b.M("USERS.DAT"), root(b),
                                         "/1"};
       },
       3, "inside the BBS's MWORK directory"},
      {"a screen dump named MCONF.DAT", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--dump-screen=" + b.M("MCONF.DAT"), root(b), "/1"};
       },
       3, "would write over"},
      {"a report named a header file, with --backup", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--backup", "--report=" + b.M("M0001.HDR"), root(b),
                                         "/ALL"};
       },
       3, "would write over"},
      {"a report named an older backup",
       [](Base& b) { b.tree.Put("USERS.SPM.BAK", "an older copy"); },
       [=](const Base& b) {
         return std::vector<std::string>{"--report=" + b.M("USERS.SPM.BAK"), root(b), "/1"};
       },
       3, "would write over"},
      {"a new file inside MWORK", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--report=" + b.M("changes.csv"), root(b), "/1"};
       },
       3, "inside the BBS's MWORK directory"},
      {"a report through a link to USERS.SPM",
       [](Base& b) { fs::create_symlink(b.M("USERS.SPM"), b.cwd + "/r.csv"); },
       [=](const Base& b) {
         return std::vector<std::string>{"--report=r.csv", root(b), "/1"};
       },
       3, "would write over"},
      {"a report that is a hard link to USERS.SPM",
       [](Base& b) { fs::create_hard_link(b.M("USERS.SPM"), b.cwd + "/r.csv"); },
       [=](const Base& b) {
         return std::vector<std::string>{"--report=r.csv", root(b), "/1"};
       },
       3, "USERS.SPM"},
      {"a report named HDR.TMP, in a dry run",
       [](Base& b) { WriteFile(b.cwd + "/HDR.TMP", "an index of an earlier run"); },
       [=](const Base& b) {
         return std::vector<std::string>{"--dry-run", "--report=hdr.tmp", root(b), "/1"};
       },
       3, "HDR.TMP"},
      {"the report and the dump the same file", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--report=out", "--dump-screen=./out", root(b), "/1"};
       },
       3, "name the same file"},
      {"a dump over USERS.SPM with a usage ending (no switch)", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--dump-screen=" + b.M("USERS.SPM"), root(b)};
       },
       3, "would write over"},
      {"standard output appended to USERS.SPM",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/1"};
       },
       3,
       "standard output is",
       {},
       true},
      {"USERS.SPM a symbolic link to USERS.DAT",
       [](Base& b) {
         fs::remove(b.M("USERS.SPM"));
         fs::create_symlink("USERS.DAT", b.M("USERS.SPM"));
       },
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/ALL"};
       },
       3, "are the same file"},
      {"USERS.SPM a hard link to MCONF.DAT",
       [](Base& b) {
         fs::remove(b.M("USERS.SPM"));
         fs::create_hard_link(b.M("MCONF.DAT"), b.M("USERS.SPM"));
       },
       [=](const Base& b) {
         return std::vector<std::string>{"--dry-run", root(b), "/1"};
       },
       3, "are the same file"},
      {"a header file that is a FIFO",
       [](Base& b) {
         fs::remove(b.M("M0002.HDR"));
         mkfifo(b.M("M0002.HDR").c_str(), 0644);
       },
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/ALL"};
       },
       3, "not an ordinary file"},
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
       3, "not an ordinary file"},
      {"a header file that is a device",
       [](Base& b) {
         fs::remove(b.M("M0002.HDR"));
         fs::create_symlink("/dev/null", b.M("M0002.HDR"));
       },
       [=](const Base& b) {
         return std::vector<std::string>{"--backup", root(b), "/ALL"};
       },
       3, "not an ordinary file"},
      {"a header file that is a directory",
       [](Base& b) {
         fs::remove(b.M("M0002.HDR"));
         MakeDir(b.M("M0002.HDR"));
       },
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/ALL"};
       },
       3, "is a directory"},
      {"a USERS.SPM of 2 GiB whose block does not fit 32 bits",
       [](Base& b) {
         b.tree.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
         fs::resize_file(b.M("USERS.SPM"), (int64_t{1} << 31) + 4096);
       },
       [=](const Base& b) {
         return std::vector<std::string>{"--report=r.csv", root(b), "/ALL"};
       },
       3, "does not fit 32 bits"},
      {"a screen dump into a directory that does not exist", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--dump-screen=" + b.cwd + "/no/such/screen.bin", root(b),
                                         "/1"};
       },
       3, "cannot write screen dump"},
      {"a report to a full device", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--report=/dev/full", root(b), "/ALL"};
       },
       3, "cannot write report /dev/full"},
      {"TMPDIR naming a missing directory, in a dry run",
       nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{"--dry-run", root(b), "/1"};
       },
       3,
       "TMPDIR names /nonexistent/pellum-tmp",
       {{"TMPDIR", "/nonexistent/pellum-tmp"}}},
      {"TMPDIR naming a file, in a dry run",
       [](Base& b) { WriteFile(b.cwd + "/tmpfile", "x"); },
       [=](const Base& b) {
         return std::vector<std::string>{"--dry-run", root(b), "/ALL"};
       },
       3,
       "Not a directory",
       {{"TMPDIR", "tmpfile"}}},
      {"an unknown option after the switch", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/1", "--dry-rn"};
       },
       1, "unknown option --dry-rn (did you mean --dry-run?); see pellum --help"},
      {"an option that needs a value given none", nullptr,
       [=](const Base& b) {
         return std::vector<std::string>{root(b), "/1", "--report"};
       },
       1, "option --report needs a value"},
  };
}

TEST(OperatorSafety, EachSlipIsRefusedBeforeTheFirstWrite) {
  for (const Refusal& c : Refusals()) {
    SCOPED_TRACE(c.what);
    Base b;
    if (c.prepare) c.prepare(b);
    Launch l{c.args(b), b.cwd, c.env};
    if (c.stdoutIntoUsersSpm) {
      l.stdoutPath = b.M("USERS.SPM");
      l.stdoutFlags = O_APPEND;
    }
    auto before = Snapshot(b.dir.path());
    ProcessResult r = RunWith(l);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(Snapshot(b.dir.path()), before) << "the tree or the current directory changed";
  }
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
// Options wherever they stand, the root exactly as given.

TEST(OperatorSafety, OptionsAfterTheRootAndRootsWithBlanksDoWhatTheySay) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const std::string& root)> args;
    std::vector<int> repaired;  // conferences a real run repairs; empty: nothing written
    std::string made;           // a file the run makes beside the tree ("" for none)
  } cases[] = {
      {"--dry-run after the switch",
       [](const std::string& r) {
         return std::vector<std::string>{r, "/2", "--dry-run"};
       },
       {},
       ""},
      {"--dry-run between root and switch",
       [](const std::string& r) {
         return std::vector<std::string>{r, "--dry-run", "/2"};
       },
       {},
       ""},
      {"--backup after the switch",
       [](const std::string& r) {
         return std::vector<std::string>{r, "/1", "--backup"};
       },
       {1},
       "bbs/MWORK/USERS.SPM.BAK"},
      {"--report after the switch",
       [](const std::string& r) {
         return std::vector<std::string>{r, "/ALL", "--report=r.csv"};
       },
       {1, 2},
       "work/r.csv"},
      {"a switch spread over arguments",
       [](const std::string& r) {
         return std::vector<std::string>{r, "/", "2"};
       },
       {2},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    ExpectedRun expected = ModelRun(b.tree, c.repaired);
    ProcessResult r = RunWith({c.args(b.tree.root), b.cwd});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.tree.Get("USERS.SPM"), c.repaired.empty() ? b.original : expected.usersSpm);
    if (!c.made.empty()) {
      EXPECT_TRUE(PathExists(b.dir / c.made)) << c.made;
    }
    if (c.repaired.empty()) {
      EXPECT_NE(r.err.find("dry run, nothing was written"), std::string::npos) << r.err;
    }
    if (c.made.find("BAK") != std::string::npos) {
      EXPECT_EQ(ReadFile(b.dir / c.made), b.original);
    }
  }

  // A root with a blank is that root, not the tree named by its first word.
  Base b;
  fs::rename(b.tree.root, b.dir / "bbs copy");
  Tree copy{b.dir / "bbs copy"};
  Tree other = MakeTree(b.dir / "bbs");
  other.Put("MCONF.DAT", ConferenceRecord(110));
  other.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  other.Put("USERS.SPM", Entry(900, 7, 9));
  ExpectedRun expected = ModelRun(copy, {1});
  ProcessResult r = RunWith({{b.dir / "bbs copy", "/1"}, b.cwd});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(copy.Get("USERS.SPM"), expected.usersSpm);
  EXPECT_EQ(other.Get("USERS.SPM"), Entry(900, 7, 9)) << "the tree of the root's first word";

  // A root that begins with dashes, after "--".
  MakeDir(b.cwd + "/--x");
  fs::rename(b.dir / "bbs copy", b.cwd + "/--x/bbs");
  Tree dashed{b.cwd + "/--x/bbs"};
  std::string before = dashed.Get("USERS.SPM");
  ProcessResult refused = RunWith({{"--x/bbs", "/1"}, b.cwd});
  EXPECT_EQ(refused.status, 1) << "--x/bbs is an option";
  EXPECT_NE(refused.err.find("unknown option --x/bbs"), std::string::npos) << refused.err;
  EXPECT_EQ(dashed.Get("USERS.SPM"), before);
  ProcessResult taken = RunWith({{"--dry-run", "--", "--x/bbs", "/1"}, b.cwd});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(dashed.Get("USERS.SPM"), before);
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
    Launch l{{b.tree.root, "/ALL"}, b.cwd};
    l.closed = closed;
    ProcessResult r = RunWith(l);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.tree.Get("USERS.SPM"), expected.usersSpm);

    // A fatal ending with them closed: its line goes nowhere, not into a file.
    Base f;
    f.tree.Put("USERS.SPM", std::string(20, 'x'));  // too short for three users
    Launch fatal{{f.tree.root, "/ALL"}, f.cwd};
    fatal.closed = closed;
    ProcessResult e = RunWith(fatal);
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(f.tree.Get("USERS.SPM"), std::string(20, 'x'));
  }
}

// ---------------------------------------------------------------------------
// What the program says after the screen: why the usage screen came, a
// conference treated as having no messages, and what the run did.

TEST(OperatorSafety, EveryEndingSaysWhyOrWhatWasDone) {
  struct Case {
    const char* what;
    std::function<void(Base&)> prepare;
    std::function<std::vector<std::string>(const Base&)> args;
    int status;
    std::vector<const char*> says;   // one line each, in order
    std::vector<int> repaired = {};  // the model of what USERS.SPM must hold; {} unchanged
    std::string keys = "";
  } cases[] = {
      {"no command line",
       nullptr,
       [](const Base&) { return std::vector<std::string>{}; },
       1,
       {"no BBS root directory given"}},
      {"a root that does not exist",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.dir / "nowhere", "/1"};
       },
       1,
       {"does not exist; see pellum --help"}},
      {"a root that is a file",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.M("USERS.DAT"), "/1"};
       },
       1,
       {"is not a directory; see pellum --help"}},
      {"a root without an ordinary file",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.cwd, "/1"};
       },
       1,
       {"holds no ordinary file"}},
      {"no switch",
       nullptr,
       [](const Base& b) { return std::vector<std::string>{b.tree.root}; },
       1,
       {"no switch after the root"}},
      {"nothing after the slash",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/"};
       },
       1,
       {"nothing after the slash"}},
      {"a switch that reads as 0",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/X"};
       },
       1,
       {"the switch /X reads as conference 0"}},
      {"ALL with a blank after it",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/ALL "};
       },
       1,
       {"is there a blank after ALL?"}},
      {"a number beyond 16 bits",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/40000"};
       },
       1,
       {"outside -32768 to 32767"}},
      {"no user record",
       [](Base& b) { b.tree.Put("USERS.DAT", std::string(1000, 'x')); },
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/1"};
       },
       1,
       {"holds no user record"}},
      {"a conference beyond MCONF.DAT",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/7"};
       },
       0,
       {"conference 7 lies beyond the 2 records of MCONF.DAT",
        "conference 7 completed, 3 user entries processed, 0 entries changed"}},
      {"a conference without its header file",
       [](Base& b) { fs::remove(b.M("M0002.HDR")); },
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/2"};
       },
       0,
       {"conference 2 has no header file (MWORK/M0002.HDR): it was treated as having no "
        "messages; so every user's waiting personal mail was set to 0",
        "conference 2 completed, 3 user entries processed, 0 entries changed"},
       {2}},
      {"a run over all conferences with a backup",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{"--backup", b.tree.root, "/ALL"};
       },
       0,
       {"2 conferences of 2 completed, 6 user entries processed, 4 entries changed; backup "},
       {1, 2}},
      {"a dry run",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{"--dry-run", b.tree.root, "/ALL"};
       },
       0,
       {"dry run, nothing was written: 2 conferences of 2 completed, 6 user entries processed, 4 "
        "entries would change"}},
      {"a run stopped with ESC",
       nullptr,
       [](const Base& b) {
         return std::vector<std::string>{b.tree.root, "/ALL"};
       },
       2,
       {"terminated in conference 1: 0 conferences of 2 completed, 1 user entry processed, 1 "
        "entry changed"},
       {},
       "x\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    if (c.prepare) c.prepare(b);
    std::string expectedSpm =
        c.repaired.empty() ? b.tree.Get("USERS.SPM") : ModelRun(b.tree, c.repaired).usersSpm;
    ProcessResult r = RunPellum(c.args(b), b.cwd, c.keys);
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_EQ(Lines(r.err), c.says.size()) << r.err;
    size_t at = 0;
    for (const char* line : c.says) {
      size_t end = r.err.find('\n', at);
      std::string got = r.err.substr(at, end - at);
      EXPECT_EQ(got.rfind("pellum: ", 0), 0u) << got;
      EXPECT_NE(got.find(line), std::string::npos) << got;
      at = end + 1;
    }
    if (c.status == 2) {
      // The first user's entry of conference 1 was written, the others not.
      std::string now = b.tree.Get("USERS.SPM");
      EXPECT_EQ(now.substr(0, 13), ModelRun(b.tree, {1}).usersSpm.substr(0, 13));
      EXPECT_EQ(now.substr(13), b.original.substr(13));
    } else {
      EXPECT_EQ(b.tree.Get("USERS.SPM"), expectedSpm);
    }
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
  ASSERT_GE(listed.size(), 4u);
  ASSERT_EQ(listed[2].at("record"), "entry");
  // The first two records fit below the file size limit; the third entry's does not.
  size_t second = dry.out.find('\n', dry.out.find('\n') + 1) + 1;
  std::string fits = dry.out.substr(0, second);
  ASSERT_GT(fits.size(), 4u * 66) << "HDR.TMP must fit below the limit";

  args = {"--report=r.jsonl"};
  args.insert(args.end(), report.begin(), report.end());
  Launch l{args, b.cwd};
  l.fileLimit = static_cast<rlim_t>(fits.size());
  ProcessResult r = RunWith(l);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  const std::string user = listed[2].at("user"), conference = listed[2].at("conference");
  EXPECT_NE(r.err.find("the entry of user " + user + " for conference " + conference +
                       " was written to USERS.SPM but is missing from the report"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(b.cwd + "/r.jsonl"), fits);
  // USERS.SPM: the three entries written, the others as they were.
  std::string now = b.tree.Get("USERS.SPM");
  std::string model = ModelRun(b.tree, {1, 2}).usersSpm;
  for (int u = 1; u <= 3; ++u) {
    for (int k = 1; k <= 2; ++k) {
      size_t at = static_cast<size_t>((u - 1) * 2 + (k - 1)) * 13;
      bool written = false;
      for (size_t i = 0; i < 3; ++i) {
        written = written || (listed[i].at("user") == std::to_string(u) &&
                              listed[i].at("conference") == std::to_string(k));
      }
      EXPECT_EQ(now.substr(at, 13), (written ? model : b.original).substr(at, 13))
          << "user " << u << " conference " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// A run held still inside its report write, by a pipe that is full: what
// another program (or another pellum) does meanwhile meets a run that is
// known to be between two given writes.

class HeldRun {
 public:
  // Starts pellum with its report on standard output into a full pipe that
  // leaves room for exactly `room` bytes, and waits until it is held in a
  // write there.
  HeldRun(const std::vector<std::string>& args, const std::string& cwd, size_t room) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int size = fcntl(fds[1], F_SETPIPE_SZ, 4096);
    if (size < 0) throw std::runtime_error("F_SETPIPE_SZ");
    std::string filler(static_cast<size_t>(size) - room, '#');
    if (write(fds[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
      throw std::runtime_error("filler");
    }
    filler_ = filler.size();
    Launch l{args, cwd};
    l.stdoutFd = fds[1];
    started_ = Start(l);
    close(fds[1]);
    read_ = fds[0];
    // Held: asleep in write(2) on its standard output because the pipe is full.
    const std::string proc = "/proc/" + std::to_string(started_.pid);
    for (int i = 0; i < 200000; ++i) {
      // Inside write(2) on descriptor 1 and asleep there: only a full pipe
      // puts a write to sleep.
      auto inWrite = [&] { return ReadFile(proc + "/syscall").rfind("1 0x1 ", 0) == 0; };
      if (inWrite()) {
        std::string stat = ReadFile(proc + "/stat");
        size_t comm = stat.rfind(')');
        bool asleep = comm != std::string::npos && stat.compare(comm, 3, ") S") == 0;
        if (asleep && inWrite()) return;
      }
      usleep(100);
    }
    throw std::runtime_error("the run never reached its report write");
  }
  ~HeldRun() {
    if (read_ >= 0) Release();
  }
  // Lets it go on, and waits for its end; the report as it came.
  ProcessResult Release() {
    std::string out = Drain(read_);
    read_ = -1;
    ProcessResult r;
    r.err = Drain(started_.err);
    r.status = Wait(started_.pid);
    r.out = out.substr(std::min(filler_, out.size()));
    return r;
  }

 private:
  Started started_;
  int read_ = -1;
  size_t filler_ = 0;
};

TEST(OperatorSafety, AUsersDatShrunkBetweenTwoPassesStopsTheRunBeforeTheNextWrites) {
  Base b;
  // Conference 1 repaired once already: the next /ALL changes nothing in it,
  // so its report holds only the header and, after the pass, its summary.
  ASSERT_EQ(RunWith({{b.tree.root, "/1"}, b.cwd}).status, 0);
  const std::string afterFirst = b.tree.Get("USERS.SPM");
  const std::string usersDat = b.tree.Get("USERS.DAT");
  {
    HeldRun held({"--report=-", b.tree.root, "/ALL"}, b.cwd,
                 ReportHeader(ReportFormat::kCsv).size());
    // Held in the summary of conference 1: pass 1 is over, pass 2 not begun.
    ASSERT_EQ(truncate(b.M("USERS.DAT").c_str(), 1024), 0);
    ProcessResult r = held.Release();
    WriteFile(b.M("USERS.DAT"), usersDat);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("USERS.DAT changed length during the run: run again when the BBS is idle"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("conference 1 was completed"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(PellumLines(r.err)), 1u) << r.err;
    EXPECT_EQ(r.out, ReportHeader(ReportFormat::kCsv) + "conference,1,,,,,,,,,3,0\n");
  }
  EXPECT_EQ(b.tree.Get("USERS.SPM"), afterFirst) << "pass 2 wrote with another layout";
}

TEST(OperatorSafety, ASecondPellumOnTheTreeOrInTheDirectoryIsRefused) {
  Base b;
  Base other;
  const std::string original = b.tree.Get("USERS.SPM");
  // Held before its first entry write, in the report's header: the lock is taken.
  HeldRun held({"--report=-", b.tree.root, "/ALL"}, b.cwd, 0);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string cwd;
    int status;
    const char* says;
    const Tree* tree;
  } cases[] = {
      {"a real run on the same tree from elsewhere",
       {b.tree.root, "/1"},
       other.cwd,
       3,
       "another pellum is repairing this BBS",
       &b.tree},
      {"a dry run on the same tree",
       {"--dry-run", b.tree.root, "/ALL"},
       other.cwd,
       3,
       "another pellum is repairing this BBS",
       &b.tree},
      {"the same tree through a link",
       {b.dir / "link", "/2"},
       other.cwd,
       3,
       "another pellum is repairing this BBS",
       &b.tree},
      {"another tree from the same directory",
       {other.tree.root, "/ALL"},
       b.cwd,
       3,
       "another pellum is using HDR.TMP in",
       &other.tree},
  };
  fs::create_directory_symlink(b.tree.root, b.dir / "link");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = Snapshot(c.tree->root);
    auto cwdBefore = Snapshot(c.cwd);
    ProcessResult r = RunWith({c.args, c.cwd});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(Snapshot(c.tree->root), before);
    EXPECT_EQ(Snapshot(c.cwd), cwdBefore);
  }
  // A dry run of another tree in the same directory leaves HDR.TMP alone: allowed.
  ProcessResult dry = RunWith({{"--dry-run", other.tree.root, "/ALL"}, b.cwd});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(other.tree.Get("USERS.SPM"), other.original);

  ProcessResult first = held.Release();
  EXPECT_EQ(first.status, 0) << first.err;
  Base fresh;
  EXPECT_EQ(b.tree.Get("USERS.SPM"), ModelRun(fresh.tree, {1, 2}).usersSpm);
  EXPECT_EQ(original, fresh.original);
}

TEST(OperatorSafety, ARunFromInsideMworkIsNotItsOwnRival) {
  Base b;
  ExpectedRun expected = ModelRun(b.tree, {1, 2});
  ProcessResult r = RunWith({{"..", "/ALL"}, b.tree.mwork()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(b.tree.Get("USERS.SPM"), expected.usersSpm);
}

// ---------------------------------------------------------------------------
// A backup killed part-way leaves no partial copy under a backup's name, and
// the numbers go on after the highest.

TEST(OperatorSafety, AKilledBackupLeavesNoPartialCopyUnderABackupsName) {
  Base b;
  b.tree.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  std::string big(96 << 20, '\0');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i / 4093);
  b.tree.Put("USERS.SPM", big);
  b.tree.Put("USERS.SPM.BAK", "the oldest copy");
  b.tree.Put("USERS.SPM.BAK.2", "a newer copy");  // .BAK.1 was removed by the sysop

  Launch l{{"--backup", b.tree.root, "/1"}, b.cwd};
  l.stdoutPath = "/dev/null";
  Started s = Start(l);
  const std::string partial = b.M("USERS.SPM.BAK.3.partial");
  for (int i = 0; i < 200000 && !PathExists(partial); ++i) usleep(50);
  kill(s.pid, SIGKILL);
  Drain(s.err);
  Wait(s.pid);

  auto backups = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(b.tree.mwork())) {
      std::string name = entry.path().filename().string();
      if (name.rfind("USERS.SPM.BAK", 0) == 0 && name.find("partial") == std::string::npos) {
        found[name] = ReadFile(entry.path().string());
      }
    }
    return found;
  };
  auto found = backups();
  EXPECT_EQ(found.at("USERS.SPM.BAK"), "the oldest copy");
  EXPECT_EQ(found.at("USERS.SPM.BAK.2"), "a newer copy");
  EXPECT_EQ(found.count("USERS.SPM.BAK.1"), 0u) << "a gap was filled";
  if (found.count("USERS.SPM.BAK.3") != 0) {
    EXPECT_TRUE(found.at("USERS.SPM.BAK.3") == big) << "a partial copy under a backup's name";
  }

  // The next run backs up what is there now, under the next number.
  std::string now = b.tree.Get("USERS.SPM");
  ProcessResult again = RunWith({{"--backup", b.tree.root, "/1"}, b.cwd});
  EXPECT_EQ(again.status, 0) << again.err;
  std::string next = found.count("USERS.SPM.BAK.3") != 0 ? "USERS.SPM.BAK.4" : "USERS.SPM.BAK.3";
  EXPECT_EQ(b.tree.Get(next), now);
  EXPECT_NE(again.err.find("backup " + b.M(next)), std::string::npos) << again.err;
  EXPECT_FALSE(PathExists(partial));
  EXPECT_FALSE(PathExists(b.M(next + ".partial")));
}

// ---------------------------------------------------------------------------
// An empty TMPDIR is the usual default.

TEST(OperatorSafety, AnEmptyTmpdirIsTheDefault) {
  Base b;
  Launch l{{"--dry-run", b.tree.root, "/ALL"}, b.cwd, {{"TMPDIR", ""}}};
  auto before = Snapshot(b.dir.path());
  ProcessResult r = RunWith(l);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Snapshot(b.dir.path()), before);
}

}  // namespace
}  // namespace pellum::testing
