/*
 * Starts child programs with their streams on pipes, gathers what they print, and offers small
 * helpers for temporary directories, files and environment variables. Spawn forks and connects the
 * streams; Collect then feeds the remaining input, drains the outputs and reaps the child. A
 * Spawned carries the descriptors and the pid between the two, and Collect sets its pid back to -1
 * once the child is reaped. The plain run helpers call both at once, while RunningPellum and
 * HeldRun keep the Spawned in between. HeldRun empties its own full pipe before it calls Collect,
 * because the child cannot end while its write is asleep.
 */
#include "support/fs_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/posix/posix_io.h"
#include "platform/posix/posix_platform.h"

#ifndef PELLUM_BINARY
// Handed to execv after the change of directory and without a PATH search, so a relative value is
// looked up from the child's directory.
#define PELLUM_BINARY "pellum"
#endif

namespace pellum::testing {
namespace {

// A program started with its standard streams on pipes (or standard output
// on a file); -1 for a stream that is not piped.
struct Spawned {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
  size_t preloaded = 0;  // bytes of the input already in the pipe
};

// Starts program. stdoutFd >= 0: that descriptor is its standard output.
Spawned Spawn(const std::string& program, const Launch& l, int stdoutFd = -1) {
  // A program that stops reading its keys early must not take the test with it.
  signal(SIGPIPE, SIG_IGN);
  // Output starts as -1 because its pipe is optional; the closing steps below and Collect take a
  // negative descriptor as absent.
  int in[2], out[2] = {-1, -1}, err[2];
  const bool pipedOut = stdoutFd < 0 && l.stdoutPath.empty();
  if (pipe(in) != 0 || (pipedOut && pipe(out) != 0) || pipe(err) != 0) {
    throw std::runtime_error("pipe");
  }
  // Keys typed before the run: whatever fits the pipe is waiting before the program starts,
  // so its first poll sees them.
  Spawned s;
  // Nobody reads yet, so this blocking write must fit a pipe's usual 65536 bytes or it would never
  // return. An input of 40000 bytes is therefore not preloaded at all, and Collect writes the
  // whole of it.
  if (!l.input.empty() && l.input.size() <= 32768) {
    while (s.preloaded < l.input.size()) {
      ssize_t put = write(in[1], l.input.data() + s.preloaded, l.input.size() - s.preloaded);
      if (put <= 0) break;
      s.preloaded += static_cast<size_t>(put);
    }
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    if (!l.stdoutPath.empty()) {
      int fd = open(l.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(pipedOut ? out[1] : stdoutFd, 1);
    }
    dup2(err[1], 2);
    // The guard spares the standard streams and skips entries that are -1. If the child kept
    // in[1], it would hold its own input open and never read an end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], stdoutFd}) {
      if (fd > 2) close(fd);
    }
    // Status 126 means the directory could not be entered, 127 that the program could not be
    // started. _exit leaves the exit handlers and stdio buffers inherited from the test untouched.
    if (!l.cwd.empty() && chdir(l.cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : l.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent gives up the child's ends, since Collect sees the end of an output only when no
  // write end is left open.
  close(in[0]);
  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  s.pid = pid;
  s.in = in[1];
  s.out = out[0];
  s.err = err[0];
  return s;
}

int Wait(pid_t pid) {
  int status = 0;
  RetryOnInterrupt([&] { return waitpid(pid, &status, 0); });
  // A child ended by SIGKILL, signal 9, is reported as 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Feeds the rest of the input, takes what comes on the pipes, and waits.
ProcessResult Collect(Spawned& s, const std::string& input) {
  ProcessResult result;
  size_t written = s.preloaded;
  int inFd = s.in;
  s.in = -1;
  // Closing is what tells the child its input is over; empty input gets here at once, as 0 == 0.
  if (written == input.size()) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write of a large input could stall here while the child is itself stalled on a
    // full output pipe that this loop should be emptying.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = s.out >= 0, errOpen = s.err >= 0;
  while (outOpen || errOpen) {
    // poll skips negative descriptors and clears their revents, so each stream keeps its index
    // after it closes.
    pollfd fds[3] = {
        {outOpen ? s.out : -1, POLLIN, 0}, {errOpen ? s.err : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
    int n = RetryOnInterrupt([&] { return poll(fds, 3, 120000); });
    if (n <= 0) break;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      // A hangup is read as well: bytes may still be in the pipe, and only a read that returns
      // nothing marks the stream as finished.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t got = RetryOnInterrupt([&] { return read(fds[i].fd, buffer, sizeof buffer); });
        if (got <= 0) {
          (i == 0 ? outOpen : errOpen) = false;
        } else {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
        }
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = RetryOnInterrupt(
          [&] { return write(inFd, input.data() + written, input.size() - written); });
      if (put > 0) written += static_cast<size_t>(put);
      // A failed write, such as EPIPE from a child that closed its input, ends the feeding but not
      // the collecting.
      if (put < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  for (int* fd : {&s.out, &s.err}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  result.status = Wait(s.pid);
  // Marks the child as reaped, so that RunningPellum does not signal or wait for a pid the system
  // may have given to another process.
  s.pid = -1;
  return result;
}

// Reads to the end of file and closes fd, which the caller must not use afterwards; a negative fd
// gives empty text.
std::string Drain(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t n = RetryOnInterrupt([&] { return read(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "pellum-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp replaces the X characters in place, so templ holds the real name only now.
  path_ = templ;
}

TempDir::~TempDir() {
  // Errors are dropped because a destructor must not throw, and a test may have removed some of
  // the files itself.
  std::error_code ignored;
  // Tests make files read-only now and then; give the owner its rights back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions follows a link, which could alter a file outside this directory.
    if (!it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  // Streams to the end without asking for the size, which also suits /proc files, whose reported
  // size is 0; HeldRun relies on that.
  buffer << in.rdbuf();
  return buffer.str();
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void MakeDir(const std::string& path) {
  std::filesystem::create_directories(path);
}

std::string SizeOnDisk(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  // Blocks are units of 512 bytes on Linux, so a sparse file can read "size 1048576 blocks 0".
  return "size " + std::to_string(st.st_size) + " blocks " + std::to_string(st.st_blocks);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& input) {
  Launch l{args, cwd, input};
  Spawned s = Spawn(program, l);
  return Collect(s, input);
}

ProcessResult RunPellum(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& input) {
  return RunProcess(PELLUM_BINARY, args, cwd, input);
}

ProcessResult RunPellum(const Launch& launch) {
  Spawned s = Spawn(PELLUM_BINARY, launch);
  return Collect(s, launch.input);
}

struct RunningPellum::Impl {
  Spawned spawned;
  // A copy, since Finish feeds it after the caller's Launch may be gone.
  std::string input;
};

RunningPellum::RunningPellum(const Launch& launch) : impl_(new Impl) {
  impl_->spawned = Spawn(PELLUM_BINARY, launch);
  impl_->input = launch.input;
}

RunningPellum::~RunningPellum() {
  if (impl_->spawned.pid < 0) return;
  // The kill comes first, because Finish would otherwise wait for a program that may not end by
  // itself.
  Kill();
  Finish();
}

void RunningPellum::Kill() {
  if (impl_->spawned.pid >= 0) kill(impl_->spawned.pid, SIGKILL);
}

ProcessResult RunningPellum::Finish() {
  // A second call finds the child reaped and returns an empty result with status -1.
  if (impl_->spawned.pid < 0) return ProcessResult{};
  return Collect(impl_->spawned, impl_->input);
}

struct HeldRun::Impl {
  Spawned spawned;
  int read = -1;
  size_t filler = 0;
};

HeldRun::HeldRun(const std::vector<std::string>& args, const std::string& cwd, size_t room)
    : impl_(new Impl) {
  int fds[2];
  // Close-on-exec keeps the read end out of the program, while the copy that dup2 makes on
  // descriptor 1 stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  int size = fcntl(fds[1], F_SETPIPE_SZ, 4096);
  if (size < 0) throw std::runtime_error("F_SETPIPE_SZ");
  // With a capacity of 4096 and a room of 100, 3996 filler bytes go in; reports totalling 100
  // bytes still fit and the next write sleeps. room must not exceed the capacity, as the
  // subtraction is unsigned.
  std::string filler(static_cast<size_t>(size) - room, '#');
  if (write(fds[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
    throw std::runtime_error("filler");
  }
  impl_->filler = filler.size();
  Launch l{args, cwd, ""};
  impl_->spawned = Spawn(PELLUM_BINARY, l, fds[1]);
  // Leaves the program as the only writer, so Drain meets the end of file when it ends.
  close(fds[1]);
  impl_->read = fds[0];
  // Held: asleep in write(2) on its standard output because the pipe is full.
  const std::string proc = "/proc/" + std::to_string(impl_->spawned.pid);
  for (int i = 0; i < 200000; ++i) {
    // Inside write(2) on descriptor 1 and asleep there: only a full pipe
    // puts a write to sleep.
    auto inWrite = [&] { return ReadFile(proc + "/syscall").rfind("1 0x1 ", 0) == 0; };
    if (inWrite()) {
      std::string stat = ReadFile(proc + "/stat");
      // The process name stands in parentheses and may itself contain one, so the state letter is
      // looked for after the last.
      size_t comm = stat.rfind(')');
      bool asleep = comm != std::string::npos && stat.compare(comm, 3, ") S") == 0;
      // Asked again because the two /proc files are read at different moments, and the sleep seen
      // could belong to another call.
      if (asleep && inWrite()) return;
    }
    usleep(100);
  }
  throw std::runtime_error("the run never reached its report write");
}

HeldRun::~HeldRun() {
  if (impl_->read >= 0) Release();
}

ProcessResult HeldRun::Release() {
  // Emptying the pipe is what wakes the sleeping write. Collect then gathers only standard error
  // and the status, as this run's output is not one of its pipes.
  std::string out = Drain(impl_->read);
  impl_->read = -1;
  ProcessResult r = Collect(impl_->spawned, "");
  // Cuts off the filler; the min keeps substr from throwing if less than that came back.
  r.out = out.substr(std::min(impl_->filler, out.size()));
  return r;
}

ProcessResult HeldRun::Kill() {
  kill(impl_->spawned.pid, SIGKILL);
  // Bytes already in the pipe outlive their writer, so what was written before the kill can still
  // be read.
  return Release();
}

std::string Printed(const std::string& text) {
  return text;
}

void SetEnvironment(const std::string& name, const char* value) {
  if (value == nullptr) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value, 1);
  }
}

host::File BrokenPipe() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  close(fds[0]);  // nobody reads: a write fails with EPIPE
  // Holds for the whole test process from here on; by default the signal would end it before the
  // write could return EPIPE.
  signal(SIGPIPE, SIG_IGN);
  return host::File{fds[1]};
}

struct HeadlessPlatform::Impl {
  static PosixOptions Headless() {
    PosixOptions options;
    options.keyboardFd = -1;
    options.screenFd = -1;
    return options;
  }
  PosixPlatform platform{Headless()};
};

HeadlessPlatform::HeadlessPlatform() : impl_(new Impl) {}
HeadlessPlatform::~HeadlessPlatform() = default;
Machine HeadlessPlatform::AsMachine() {
  return impl_->platform.AsMachine();
}
FileService& HeadlessPlatform::Files() {
  return impl_->platform.FileSystem();
}

}  // namespace pellum::testing
