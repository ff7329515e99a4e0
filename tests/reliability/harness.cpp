/*
 * Runs the program in a forked child, so that an ending that exits takes down only the child, and
 * judges the files it leaves. One pipe brings back the child's error text, the other a short
 * report written by the fault platform's ending hook. The parent reads both until they close or
 * the deadline passes, then reaps the child and parses the report. The tree functions stand apart:
 * they copy a tree, snapshot it and compare USERS.SPM in 13-byte entries.
 */
#include "reliability/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/posix/posix_platform.h"
#include "repair/literal_scan.h"
#include "repair/name_table.h"
#include "run/run.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

void WriteAllTo(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The platforms live on the heap behind static pointers and are not deleted here, so the ending
// hook can use fault without capturing it. Status 126 means the working directory could not be
// entered.
[[noreturn]] void ChildMain(const ChildSetup& setup, int errFd, int reportFd) {
  if (chdir(setup.cwd.c_str()) != 0) _exit(126);
  static posix::PosixPlatform* posix = nullptr;
  static FaultPlatform* fault = nullptr;
  // Its keys are read only where the screen is drawn: on a terminal that takes sequences.
  if (setup.terminalFd >= 0) setenv("TERM", "xterm", 1);
  posix = new posix::PosixPlatform(posix::PosixOptions{
      .keyboardFd = setup.terminalFd, .screenFd = setup.terminalFd, .errorFd = errFd});
  fault = new FaultPlatform(posix->AsPlatform());
  fault->Arm(setup.fault);
  // Three lines: the counts, struck as 0 or 1, and the struck file's name. ParseReport reads
  // exactly this layout, so the two must change together.
  fault->onEnd = [reportFd](int, const char*) {
    std::ostringstream report;
    report << "calls";
    for (uint64_t n : fault->AllCalls()) report << ' ' << n;
    report << "\nstruck " << (fault->Struck() ? 1 : 0) << '\n' << fault->StruckName() << '\n';
    WriteAllTo(reportFd, report.str());
  };
  if (setup.prepare) setup.prepare(*fault);
  InstallPlatform(fault->InFrontOf(posix->AsPlatform()));
  posix->Start();
  RunProgram(setup.tail, setup.literalScan ? LiteralScanners() : FastScanners());
}

// A child that dies before its ending sends no report; the first word is then missing and reported
// stays false.
void ParseReport(const std::string& text, ChildRun* run) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word) || word != "calls") return;
  for (uint64_t& n : run->calls) in >> n;
  int struck = 0;
  in >> word >> struck;
  run->struck = struck != 0;
  // Takes the newline after the digit; otherwise getline would stop at once with an empty name.
  in.get();
  std::getline(in, run->struckName);
  run->reported = true;
}

}  // namespace

ChildRun RunCoreInChild(const ChildSetup& setup) {
  int err[2], report[2];
  if (pipe(err) != 0 || pipe(report) != 0) return {};
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(err[0]);
    close(report[0]);
    ChildMain(setup, err[1], report[1]);
  }
  // While the parent held these write ends, read would never see the end of the pipes and each run
  // would last until the deadline.
  close(err[1]);
  close(report[1]);
  ChildRun run;
  std::string reportText;
  int reading[2] = {err[0], report[0]};  // -1 once the child closed its end
  // One deadline for the whole run. The 64-bit factor matters: 20000 ms is 20000000000 ns, more
  // than a 32-bit int holds.
  int64_t deadline = MonotonicNs() + int64_t{setup.timeoutMs} * 1000000;
  while (reading[0] >= 0 || reading[1] >= 0) {
    int64_t left = (deadline - MonotonicNs()) / 1000000;
    if (left <= 0) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{reading[0], POLLIN, 0}, {reading[1], POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // A hang-up still needs a read, since bytes may be left in the pipe.
      if (reading[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = read(reading[i], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(reading[i]);
        reading[i] = -1;
      } else {
        (i == 0 ? run.err : reportText).append(buffer, static_cast<size_t>(got));
      }
    }
  }
  for (int fd : reading) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the deadline gives 128 + 9 = 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ParseReport(reportText, &run);
  return run;
}

Snapshot TakeSnapshot(const std::string& root) {
  Snapshot files;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
      files[std::filesystem::relative(it->path(), root).string()] = ReadFile(it->path().string());
    }
  }
  return files;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The old target goes first, so files left by an earlier run cannot survive into the next.
void CopyTree(const std::string& from, const std::string& to) {
  RemoveTree(to);
  std::filesystem::copy(
      from, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

// With before at 73 bytes and after at 78, the last entry starts at 65: its old form is 8 bytes,
// its new one 13, and a piece of 10 bytes there matches neither.
std::string EntriesOldOrNew(const std::string& before, const std::string& after,
                            const std::string& now) {
  constexpr size_t kEntry = 13;
  size_t longest = std::max(before.size(), after.size());
  if (now.size() > longest) {
    return "USERS.SPM grew to " + std::to_string(now.size()) + " bytes, past " +
           std::to_string(longest);
  }
  for (size_t at = 0; at < now.size(); at += kEntry) {
    std::string piece = now.substr(at, kEntry);
    std::string old = at < before.size() ? before.substr(at, kEntry) : std::string();
    std::string fresh = at < after.size() ? after.substr(at, kEntry) : std::string();
    // A piece cut short by the end of the file must be the whole old tail.
    if (piece == old || piece == fresh) continue;
    return "entry at byte " + std::to_string(at) + " is neither old nor new (length " +
           std::to_string(piece.size()) + ")";
  }
  // The file may end early only where the old one ended (an extension cut back).
  if (now.size() < longest && now.size() != before.size() && now.size() % kEntry != 0) {
    return "USERS.SPM ends at " + std::to_string(now.size()) + ", inside an entry";
  }
  return {};
}

std::string ReadOnlyFilesUnchanged(const Snapshot& before, const Snapshot& now,
                                   const std::string& entriesName) {
  // Only names in before are looked up, so a file the run added is not reported.
  for (const auto& [name, bytes] : before) {
    if (name.size() >= entriesName.size() &&
        name.compare(name.size() - entriesName.size(), entriesName.size(), entriesName) == 0) {
      continue;
    }
    auto found = now.find(name);
    if (found == now.end()) return name + " is gone";
    if (found->second != bytes) return name + " was changed";
  }
  return {};
}

// The file lies user by user while the run goes conference by conference: with 2 conferences, user
// 3's entry for conference 2 is at (2 * 2 + 1) * 13 = 65. All three strings must reach that far,
// as substr throws on a start past the end.
std::string StoppedAtOneBoundary(const std::string& before, const std::string& after,
                                 const std::string& now, int conferences, int users) {
  bool stopped = false;
  for (int k = 0; k < conferences; ++k) {
    for (int u = 0; u < users; ++u) {
      size_t at = (static_cast<size_t>(u) * conferences + k) * 13;
      std::string piece = now.substr(at, 13), old = before.substr(at, 13),
                  fresh = after.substr(at, 13);
      // An entry the repair does not alter cannot show where the run stopped.
      if (old == fresh) continue;
      if (!stopped && piece == fresh) continue;
      stopped = true;
      if (piece != old) {
        return "user " + std::to_string(u + 1) + ", conference " + std::to_string(k + 1) +
               " is new after the run had stopped";
      }
    }
  }
  return stopped ? "" : "the run was not stopped";
}

}  // namespace pellum::testing
