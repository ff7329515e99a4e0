// pellum_bench: how a big BBS fares, as ratios measured in one run.
//
//   1. the name-table scan against the literal scan of HDR.TMP (one index);
//   2. a run's time when the users double, and when the messages double;
//   3. the whole /ALL run against reading every file of the base once;
//   4. the run's peak resident memory;
//   5. the run drawn live on a pseudo-terminal against the same run headless;
//   6. --undo of an /ALL run from its report, against the run itself;
//   7. /ALL on the big bases against cat of their files, interleaved rounds,
//      with --jobs=1 and one CPU (and another build, --baseline) beside it;
//      with --changing, USERS.SPM is put back as generated before each run.
//
// The bases come from the project's generator and are written under --work
// (default ./bench-work), which is removed at the end unless --keep is given.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bbsgen.h"
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/work_threads.h"
#include "records/header_file.h"
#include "records/header_index.h"
#include "records/user_file.h"
#include "repair/name_table.h"
#include "repair/user_repair.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Settings {
  std::string work = "bench-work";
  int conferences = 100;
  int messages = 3000;
  int users = 5000;
  int scalingConferences = 25;  // conferences of the bases whose users or messages double
  int repeats = 3;              // timed runs of each kind; the median counts
  bool keep = false;
  // 7: the whole runs on the big bases, against cat, in interleaved rounds.
  std::string sizes = "100x3000x5000,400x3000x20000";
  int rounds = 5;
  std::string baseline;    // another build of pellum to compare with (today's)
  bool onlyWhole = false;  // only section 7
  // 7: USERS.SPM put back as generated before every run, so that the runs
  // change entries (a warm run of a repaired base changes none).
  bool changing = false;
};

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Generate(const Settings& s, const std::string& name, int conferences, int messages,
                     int users) {
  // The sizes in the name: a kept work directory never serves a base of other sizes.
  std::string root = s.work + "/" + name + "-" + std::to_string(conferences) + "x" +
                     std::to_string(messages) + "x" + std::to_string(users);
  if (!fs::exists(root)) {
    pellum::bbsgen::Options options;
    options.seed = 7;
    options.conferences = conferences;
    options.messagesPerConference = messages;
    options.users = users;
    pellum::bbsgen::Generate(root, options);
  }
  return root;
}

struct RunResult {
  double seconds = 0;
  long peakKb = 0;
  long peakPrivateKb = 0;  // RssAnon at its highest: memory no file backs
  int status = -1;
};

// The program with args in the work directory, headless (output to
// /dev/null) or on a pseudo-terminal of 80 x 25 whose output is drained,
// standard input and error on it too, as in a sysop's terminal.
RunResult RunProgram(const Settings& s, const char* binary, const std::vector<std::string>& args,
                     bool live, int cpu);

RunResult RunPellum(const Settings& s, const std::vector<std::string>& args, bool live) {
  return RunProgram(s, PELLUM_BINARY, args, live, -1);
}

// The same for binary, pinned to one CPU when cpu is not -1 (as taskset -c).
RunResult RunProgram(const Settings& s, const char* binary, const std::vector<std::string>& args,
                     bool live, int cpu) {
  int master = -1;
  int slave = -1;
  if (live) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  }
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(s.work.c_str()) != 0) _exit(126);
    if (cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<size_t>(cpu), &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
    }
    if (live) {
      // A terminal that takes sequences and a UTF-8 locale, wherever the
      // benchmark runs: the panel drawn live with its glyphs, as a sysop sees it.
      setenv("TERM", "xterm", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      close(slave);
    } else {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);  // its summary line, once per run, would bury the figures
      close(null);
    }
    std::vector<char*> argv = {const_cast<char*>(binary)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(127);
  }
  if (live) close(slave);
  // The peak of the program itself: its VmHWM, sampled until it ends (the
  // rusage of a forked child would count this process's pages as well).
  std::string statusPath = "/proc/" + std::to_string(pid) + "/status";
  RunResult result;
  int status = 0;
  char buffer[65536];
  for (;;) {
    if (FILE* f = std::fopen(statusPath.c_str(), "r")) {
      // Until the exec the child is a copy of this process: only the program's lines count.
      bool program = false;
      char line[256];
      while (std::fgets(line, sizeof line, f) != nullptr) {
        long kb = 0;
        if (std::strncmp(line, "Name:", 5) == 0)
          program = std::strstr(line, "pellum") != nullptr &&
                    std::strstr(line, "pellum_bench") == nullptr;
        if (program && std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) {
          result.peakKb = std::max(result.peakKb, kb);
        }
        if (program && std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) {
          result.peakPrivateKb = std::max(result.peakPrivateKb, kb);
        }
      }
      std::fclose(f);
    }
    if (live) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 5) > 0) {
        while (read(master, buffer, sizeof buffer) > 0) {
          if (poll(&ready, 1, 0) <= 0) break;
        }
      }
    } else {
      usleep(500);  // the end is seen within half a millisecond
    }
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
  }
  if (live) {
    // What the terminal still holds.
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    while (read(master, buffer, sizeof buffer) > 0) {
    }
  }
  result.seconds = Seconds(Clock::now() - start);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (live) close(master);
  if (result.status != 0) {
    throw std::runtime_error("pellum ended with status " + std::to_string(result.status));
  }
  return result;
}

// The /ALL run of root.
std::vector<std::string> AllOf(const std::string& root) {
  return {fs::absolute(root).string(), "/ALL"};
}

// Median of the timed runs after one that warms the page cache.
RunResult TimeRuns(const Settings& s, const std::string& root, bool live) {
  RunPellum(s, AllOf(root), live);
  std::vector<double> times;
  RunResult last;
  for (int i = 0; i < s.repeats; ++i) {
    last = RunPellum(s, AllOf(root), live);
    times.push_back(last.seconds);
  }
  last.seconds = Median(times);
  return last;
}

struct UndoFigures {
  double run = 0;   // the /ALL run with its report
  double undo = 0;  // the undo from that report
  long peakKb = 0;
  uintmax_t reportBytes = 0;
  size_t entries = 0;
};

// Each round: the /ALL run of root with a report, then the undo from it,
// which brings root back to its generated bytes for the next round.
UndoFigures TimeUndo(const Settings& s, const std::string& root) {
  const std::string report = fs::absolute(s.work + "/undo-bench.csv").string();
  const std::string rootArg = fs::absolute(root).string();
  std::vector<double> runs, undos;
  UndoFigures figures;
  for (int i = 0; i < s.repeats; ++i) {
    runs.push_back(RunPellum(s, {"--report=" + report, rootArg, "/ALL"}, false).seconds);
    RunResult undo = RunPellum(s, {"--undo=" + report, rootArg}, false);
    undos.push_back(undo.seconds);
    figures.peakKb = std::max(figures.peakKb, undo.peakKb);
  }
  figures.run = Median(runs);
  figures.undo = Median(undos);
  figures.reportBytes = fs::file_size(report);
  if (FILE* f = std::fopen(report.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      figures.entries += std::strncmp(line, "entry,", 6) == 0;
    }
    std::fclose(f);
  }
  fs::remove(report);
  return figures;
}

// Every file of the base read once, as cat does it, with the page cache warm.
double TimeReadingBase(const Settings& s, const std::string& root) {
  std::vector<char> buffer(128 * 1024);
  auto once = [&] {
    uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      int fd = open(entry.path().c_str(), O_RDONLY);
      ssize_t n = 0;
      while ((n = read(fd, buffer.data(), buffer.size())) > 0) bytes += static_cast<uint64_t>(n);
      close(fd);
    }
    return bytes;
  };
  once();
  std::vector<double> times;
  for (int i = 0; i < std::max(s.repeats, 5); ++i) {
    auto start = Clock::now();
    once();
    times.push_back(Seconds(Clock::now() - start));
  }
  return Median(times);
}

// A whole file mapped for reading; nullptr when it cannot be.
const uint8_t* MapWhole(const std::string& path, size_t* size) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st {};
  fstat(fd, &st);
  *size = static_cast<size_t>(st.st_size);
  void* base = *size == 0 ? MAP_FAILED : mmap(nullptr, *size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  return base == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(base);
}

// Two yardsticks for the whole run, on the same base and pass by pass as a
// run goes, with none of the program's own structure:
//  - touching: every header file mapped and the bytes of each record that the
//    index takes touched, then every user's names and entry touched; nothing
//    is done with them;
//  - bare work: the same, plus the least a pass must do with them: each
//    header's addressee trimmed into a hash map and its 66-byte index entry
//    written to a new index file, then for each user both names trimmed and
//    looked up, the entry copied out and back, and the counter's five cells
//    stored.
struct Yardsticks {
  double touching = 0;
  double bareWork = 0;
};

Yardsticks TimeYardsticks(const Settings& s, const std::string& root) {
  const std::string mwork = root + "/MWORK/";
  size_t usersSize = 0;
  size_t entriesSize = 0;
  const uint8_t* users = MapWhole(mwork + "USERS.DAT", &usersSize);
  const uint8_t* entries = MapWhole(mwork + "USERS.SPM", &entriesSize);
  if (users == nullptr || entries == nullptr) throw std::runtime_error("cannot map the user files");
  const size_t userCount = usersSize / 1024;
  const size_t block = entriesSize / userCount;
  const std::string indexPath = s.work + "/BARE.TMP";
  auto trimmed = [](const uint8_t* field, size_t length) {
    while (length > 0 && (field[length - 1] == ' ' || field[length - 1] == 0)) --length;
    return std::string_view(reinterpret_cast<const char*>(field), length);
  };
  volatile uint32_t sink = 0;
  auto once = [&](bool work) {
    uint32_t sum = 0;
    std::unordered_map<std::string_view, uint32_t> names;
    std::vector<uint8_t> index;
    std::vector<uint8_t> copy(entriesSize);  // the entries written back go here
    uint8_t cells[2 * 80 * 25] = {};
    for (int k = 1; k <= s.conferences; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "M%04d.HDR", k);
      size_t size = 0;
      const uint8_t* headers = MapWhole(mwork + name, &size);
      names.clear();
      index.clear();
      for (size_t at = 0; headers != nullptr && at + 1024 <= size; at += 1024) {
        if (!work) {
          sum += uint32_t{headers[at + 61]} + headers[at + 121] + headers[at + 303] +
                 headers[at + 319];
          continue;
        }
        std::string_view to = trimmed(headers + at + 61, 61);
        names[to] += (headers[at + 319] & 0x10) == 0 ? 1u : 0u;
        index.insert(index.end(), headers + at + 303, headers + at + 307);
        index.insert(index.end(), headers + at + 61, headers + at + 121);
        index.push_back(headers[at + 319]);
        index.push_back(0);
      }
      if (work) {
        unlink(indexPath.c_str());
        int fd = open(indexPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || write(fd, index.data(), index.size()) < 0) {
          throw std::runtime_error("cannot write " + indexPath);
        }
        close(fd);
      }
      for (size_t u = 0; u < userCount; ++u) {
        const uint8_t* record = users + u * 1024;
        const size_t entry = u * block + size_t(k - 1) * 13;
        if (!work) {
          sum += uint32_t{record[0]} + record[121] + entries[entry];
          continue;
        }
        auto one = names.find(trimmed(record, 61));
        auto two = names.find(trimmed(record + 61, 61));
        uint8_t bytes[13];
        std::memcpy(bytes, entries + entry, 13);
        bytes[8] = static_cast<uint8_t>((one == names.end() ? 0 : one->second) +
                                        (two == names.end() ? 0 : two->second));
        std::memcpy(copy.data() + entry, bytes, 13);
        uint32_t value = static_cast<uint32_t>(u + 1);
        for (int digit = 4; digit >= 0; --digit, value /= 10) {
          cells[2 * (14 * 80 + 69 + digit)] = static_cast<uint8_t>('0' + value % 10);
        }
      }
      if (headers != nullptr) munmap(const_cast<uint8_t*>(headers), size);
    }
    sink = sink + sum + copy[0] + cells[2 * (14 * 80 + 73)];
  };
  Yardsticks result;
  for (bool work : {false, true}) {
    once(work);
    std::vector<double> times;
    for (int i = 0; i < std::max(s.repeats, 5); ++i) {
      auto start = Clock::now();
      once(work);
      times.push_back(Seconds(Clock::now() - start));
    }
    (work ? result.bareWork : result.touching) = Median(times);
  }
  unlink(indexPath.c_str());
  munmap(const_cast<uint8_t*>(users), usersSize);
  munmap(const_cast<uint8_t*>(entries), entriesSize);
  return result;
}

struct ScanFigures {
  double fastPerUser = 0;
  double literalPerUser = 0;
  int literalUsers = 0;
};

// One index of the base's conference 1, scanned for every user by the name
// table and for a sample of the users by the literal scan.
ScanFigures TimeScans(const Settings& s, const std::string& root) {
  pellum::posix::PosixPlatform platform(pellum::posix::PosixOptions{
      .dumpScreenPath = "", .keyboardFd = -1, .screenFd = -1, .errorFd = 2});
  pellum::InstallPlatform(platform.AsPlatform());
  std::string bbsRoot = fs::absolute(root).string() + "/";
  fs::path previous = fs::current_path();
  fs::current_path(s.work);  // HDR.TMP goes where the runs put it

  pellum::HeaderFile headers(bbsRoot);
  if (headers.OpenHeaderFile(1) != 1) throw std::runtime_error("no header file for conference 1");
  int32_t count = headers.CountHeaders();
  pellum::HeaderIndex index;
  index.RemoveOld();
  index.Create();
  pellum::FastScannerFactory factory;
  index.BuildHeaderIndex(headers, count, 1, factory.BeginIndex(count));
  pellum::PersonalMailScanner& fast = factory.Scanner(index, count);
  if (!factory.UsedTable()) throw std::runtime_error("the name table could not be built");
  pellum::IndexFileScanner literal(index, count);

  std::vector<std::pair<std::string, std::string>> names;
  pellum::UserFile users(bbsRoot);
  users.OpenUserFile();
  int32_t userCount = users.CountUserRecords();
  users.CloseUserFile();
  for (int32_t u = 1; u <= userCount; ++u) {
    users.ReadUserRecord(static_cast<uint32_t>(u));
    names.emplace_back(users.GetUserName(), users.GetAltName());
  }

  ScanFigures figures;
  volatile int64_t check = 0;  // keeps the results in use
  int rounds = 0;
  auto start = Clock::now();
  do {
    for (const auto& [name, alt] : names) {
      pellum::ScanResult result;
      fast.Scan(name, alt, result);
      check = check + result.waiting;
    }
    ++rounds;
  } while (Seconds(Clock::now() - start) < 0.5);
  figures.fastPerUser = Seconds(Clock::now() - start) / (double(rounds) * double(names.size()));

  // Every tenth user: the literal scan reads the whole index for each.
  start = Clock::now();
  for (size_t i = 0; i < names.size(); i += 10) {
    pellum::ScanResult result;
    literal.Scan(names[i].first, names[i].second, result);
    check = check + result.waiting;
    ++figures.literalUsers;
  }
  figures.literalPerUser = Seconds(Clock::now() - start) / figures.literalUsers;

  index.Close();
  headers.CloseHeaderFile();
  factory.ReleaseMemory();
  fs::current_path(previous);
  pellum::InstallPlatform(pellum::Platform{});
  return figures;
}

double Min(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// cat of every file of root, to /dev/null, as a sysop would time it.
double TimeCat(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv = {const_cast<char*>("cat")};
    for (const std::string& f : files) argv.push_back(const_cast<char*>(f.c_str()));
    argv.push_back(nullptr);
    execvp("cat", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cat failed");
  return Seconds(Clock::now() - start);
}

// /ALL on a base of each size against cat of its files, with the page cache
// warm, in rounds that run every command once in turn; min and median of each
// ratio. With a baseline (another build), --jobs=1 and one CPU against it.
void TimeWholeRuns(const Settings& s) {
  std::printf("7. whole /ALL runs against cat, %d interleaved rounds, %u CPUs available%s\n",
              s.rounds, pellum::posix::CpusAvailable(),
              s.changing ? ", USERS.SPM as generated before each run" : "");
  size_t from = 0;
  while (from < s.sizes.size()) {
    size_t comma = s.sizes.find(',', from);
    std::string size = s.sizes.substr(from, comma == std::string::npos ? comma : comma - from);
    from = comma == std::string::npos ? s.sizes.size() : comma + 1;
    int k = 0, m = 0, u = 0;
    if (std::sscanf(size.c_str(), "%dx%dx%d", &k, &m, &u) != 3) {
      throw std::runtime_error("a size is KxMxU: " + size);
    }
    std::string root = Generate(s, s.changing ? "changing" : "whole", k, m, u);
    // As generated, beside the base (never inside it, where cat would read it).
    const std::string entries = root + "/MWORK/USERS.SPM";
    const std::string pristine = root + ".USERS.SPM";
    if (s.changing && !fs::exists(pristine)) {
      fs::remove_all(root);
      root = Generate(s, "changing", k, m, u);
      fs::copy_file(entries, pristine);
    }
    // Outside the timed part: the entries back as generated, their pages warm.
    auto restore = [&] {
      if (s.changing) fs::copy_file(pristine, entries, fs::copy_options::overwrite_existing);
    };
    const std::vector<std::string> all = AllOf(root);
    std::vector<std::string> one = {"--jobs=1"};
    one.insert(one.end(), all.begin(), all.end());
    struct Kind {
      std::string name;
      const char* binary;
      std::vector<std::string> args;
      int cpu;
      std::vector<double> times;
      long privateKb = 0;
    };
    std::vector<Kind> kinds = {{"pellum", PELLUM_BINARY, all, -1, {}}};
    kinds.push_back({"pellum --jobs=1", PELLUM_BINARY, one, -1, {}});
    kinds.push_back({"pellum on CPU 0", PELLUM_BINARY, all, 0, {}});
    if (!s.baseline.empty()) {
      kinds.push_back({"baseline", s.baseline.c_str(), all, -1, {}});
      kinds.push_back({"baseline on CPU 0", s.baseline.c_str(), all, 0, {}});
    }
    // Warm: the page cache, and the entries repaired once, as a nightly run finds them.
    TimeCat(root);
    for (Kind& kind : kinds) {
      restore();
      RunProgram(s, kind.binary, kind.args, false, kind.cpu);
    }
    std::vector<double> cat;
    for (int round = 0; round < s.rounds; ++round) {
      restore();
      cat.push_back(TimeCat(root));
      for (Kind& kind : kinds) {
        restore();
        RunResult r = RunProgram(s, kind.binary, kind.args, false, kind.cpu);
        kind.times.push_back(r.seconds);
        kind.privateKb = std::max(kind.privateKb, r.peakPrivateKb);
      }
    }
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    std::printf("   %d x %d x %d (%.0f MB): cat min %.3f s, median %.3f s\n", k, m, u,
                double(bytes) / 1e6, Min(cat), Median(cat));
    auto ratios = [&](const std::vector<double>& a, const std::vector<double>& b) {
      std::vector<double> r;
      for (size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
      return r;
    };
    for (const Kind& kind : kinds) {
      std::vector<double> r = ratios(kind.times, cat);
      std::printf(
          "   %-18s min %.3f s, median %.3f s; against cat min %.2fx, median %.2fx; peak "
          "private memory %.1f MB\n",
          kind.name.c_str(), Min(kind.times), Median(kind.times), Min(r), Median(r),
          double(kind.privateKb) / 1024.0);
    }
    if (!s.baseline.empty()) {
      std::vector<double> jobs1 = ratios(kinds[1].times, kinds[3].times);
      std::vector<double> cpu0 = ratios(kinds[2].times, kinds[4].times);
      std::vector<double> all = ratios(kinds[0].times, kinds[3].times);
      std::printf(
          "   against the baseline: all CPUs min %.2fx median %.2fx; --jobs=1 min %.2fx "
          "median %.2fx; on CPU 0 min %.2fx median %.2fx\n",
          Min(all), Median(all), Min(jobs1), Median(jobs1), Min(cpu0), Median(cpu0));
    }
    std::fflush(stdout);
  }
}

void Usage() {
  std::fprintf(stderr,
               "usage: pellum_bench [--work=DIR] [--conferences=N] [--messages=N] [--users=N]\n"
               "                    [--scaling-conferences=N] [--repeats=N] [--keep]\n"
               "                    [--sizes=KxMxU,...] [--rounds=N] [--baseline=PELLUM]\n"
               "                    [--only-whole] [--changing]\n");
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* prefix) -> const char* {
      return arg.rfind(prefix, 0) == 0 ? argv[i] + std::strlen(prefix) : nullptr;
    };
    if (const char* v = value("--work=")) {
      s.work = v;
    } else if (const char* c = value("--conferences=")) {
      s.conferences = std::atoi(c);
    } else if (const char* m = value("--messages=")) {
      s.messages = std::atoi(m);
    } else if (const char* u = value("--users=")) {
      s.users = std::atoi(u);
    } else if (const char* k = value("--scaling-conferences=")) {
      s.scalingConferences = std::atoi(k);
    } else if (const char* r = value("--repeats=")) {
      s.repeats = std::max(1, std::atoi(r));
    } else if (const char* z = value("--sizes=")) {
      s.sizes = z;
    } else if (const char* n = value("--rounds=")) {
      s.rounds = std::max(1, std::atoi(n));
    } else if (const char* b = value("--baseline=")) {
      s.baseline = fs::absolute(b).string();
    } else if (arg == "--changing") {
      s.changing = true;
    } else if (arg == "--only-whole") {
      s.onlyWhole = true;
    } else if (arg == "--keep") {
      s.keep = true;
    } else if (arg == "--help") {
      Usage();
      return 0;
    } else {
      Usage();
      return 1;
    }
  }
  try {
    fs::create_directories(s.work);
    std::printf("base: %d conferences x %d messages x %d users, work directory %s\n", s.conferences,
                s.messages, s.users, s.work.c_str());
    std::fflush(stdout);
    if (s.onlyWhole) {
      TimeWholeRuns(s);
      if (!s.keep) fs::remove_all(s.work);
      return 0;
    }

    // 1. The scan.
    std::string one = Generate(s, "one", 1, s.messages, s.users);
    ScanFigures scan = TimeScans(s, one);
    std::printf(
        "1. scan of one index (%d messages) per user: name table %.1f ns, literal %.1f us "
        "(%d users sampled): %.0fx faster\n",
        s.messages, scan.fastPerUser * 1e9, scan.literalPerUser * 1e6, scan.literalUsers,
        scan.literalPerUser / scan.fastPerUser);
    std::fflush(stdout);

    // 2. Scaling, on smaller bases of the same shape.
    int k = s.scalingConferences;
    double base = TimeRuns(s, Generate(s, "scale", k, s.messages, s.users), false).seconds;
    double users2 = TimeRuns(s, Generate(s, "scale-2u", k, s.messages, 2 * s.users), false).seconds;
    double messages2 =
        TimeRuns(s, Generate(s, "scale-2m", k, 2 * s.messages, s.users), false).seconds;
    std::printf(
        "2. /ALL of %d conferences: %.3f s; users doubled %.3f s (%.2fx); messages doubled "
        "%.3f s (%.2fx)\n",
        k, base, users2, users2 / base, messages2, messages2 / base);
    std::fflush(stdout);

    // 3. and 4. The whole run on the big base.
    std::string big = Generate(s, "big", s.conferences, s.messages, s.users);
    double reading = TimeReadingBase(s, big);
    RunResult run = TimeRuns(s, big, false);
    uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(big)) {
      if (entry.is_regular_file()) bytes += entry.file_size();
    }
    std::printf("3. /ALL run %.3f s; reading every file once (%.0f MB) %.3f s: %.1fx\n",
                run.seconds, double(bytes) / 1e6, reading, run.seconds / reading);
    Yardsticks yardsticks = TimeYardsticks(s, big);
    std::printf(
        "   for scale, pass by pass: touching only the bytes a run uses %.3f s (%.1fx reading);\n"
        "   a bare loop doing the least work a run does with them %.3f s (%.1fx reading)\n",
        yardsticks.touching, yardsticks.touching / reading, yardsticks.bareWork,
        yardsticks.bareWork / reading);
    std::printf("4. peak resident memory of the run: %.1f MB\n", double(run.peakKb) / 1024.0);
    std::fflush(stdout);

    // 5. Live on a terminal against headless.
    RunResult live = TimeRuns(s, big, true);
    std::printf("5. /ALL drawn live on a pseudo-terminal %.3f s; headless %.3f s: %.3fx\n",
                live.seconds, run.seconds, live.seconds / run.seconds);
    std::fflush(stdout);

    // 6. The undo of a run from its report, on a base of the same sizes that
    // no run has repaired yet (the big one is, by now).
    UndoFigures undo = TimeUndo(s, Generate(s, "undo", s.conferences, s.messages, s.users));
    std::printf(
        "6. --undo of the /ALL run (%zu entries, a report of %.1f MB) %.3f s; the run with its "
        "report %.3f s: %.2fx; undo's peak resident memory %.1f MB\n",
        undo.entries, double(undo.reportBytes) / 1e6, undo.undo, undo.run, undo.undo / undo.run,
        double(undo.peakKb) / 1024.0);
    std::fflush(stdout);

    // 7. The whole runs on the big bases, against cat.
    TimeWholeRuns(s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellum_bench: %s\n", e.what());
    return 1;
  }
  if (!s.keep) fs::remove_all(s.work);
  return 0;
}
