// How the whole-program tests about POSIX itself start the built program:
// the descriptors it finds (closed, or a file opened for appending), its
// environment, a file size limit, its umask, the user it runs as, and a
// current directory of any depth (entered one step at a time, so that one
// deeper than PATH_MAX is reached as a shell's cd would).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/fs_helpers.h"

namespace pellum::testing {

// The unprivileged user a root test drops to (nobody on Debian).
inline constexpr uid_t kNobody = 65534;

// Gives root up for good, in a child about to do the unprivileged part of a test.
inline bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// chdir to path, one component at a time where the whole is too long.
inline bool EnterDirectory(const std::string& path) {
  if (chdir(path.c_str()) == 0) return true;
  if (errno != ENAMETOOLONG) return false;
  size_t at = 0;
  if (path[0] == '/') {
    if (chdir("/") != 0) return false;
    at = 1;
  }
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at && chdir(path.substr(at, end - at).c_str()) != 0) return false;
    at = end + 1;
  }
  return true;
}

struct PosixLaunch {
  PosixLaunch(std::vector<std::string> a, std::string c,
              std::vector<std::pair<std::string, std::string>> e = {})
      : args(std::move(a)), cwd(std::move(c)), env(std::move(e)) {}
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;  // set (an empty value stays empty)
  std::set<int> closed;                                  // of 0, 1, 2: closed before exec
  int stdoutFd = -1;       // given as standard output instead of a pipe (then out is empty)
  int stdoutFlags = 0;     // O_APPEND: standard output opened for appending at stdoutPath
  std::string stdoutPath;  // (relative to cwd)
  int stderrFlags = 0;     // the same for standard error at stderrPath (then err is empty)
  std::string stderrPath;
  rlim_t fileLimit = RLIM_INFINITY;
  int umask = -1;       // the process's umask; -1 keeps this one's
  bool nobody = false;  // run as nobody (from root)
};

// Starts the program; the pid, and the read ends of its output and error
// pipes (-1 where not piped).
struct Started {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

inline Started Start(const PosixLaunch& l) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if ((l.stdoutFd < 0 && l.stdoutPath.empty() && pipe(out) != 0) ||
      (l.stderrPath.empty() && pipe(err) != 0)) {
    throw std::runtime_error("pipe");
  }
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    close(in);
    if (l.stdoutPath.empty()) dup2(l.stdoutFd >= 0 ? l.stdoutFd : out[1], 1);
    if (l.stderrPath.empty()) dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], l.stdoutFd}) {
      if (fd > 2) close(fd);
    }
    if (l.nobody && !BecomeNobody()) _exit(125);
    if (!EnterDirectory(l.cwd)) _exit(126);
    auto redirect = [](const std::string& path, int flags, int to) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
      if (fd < 0) _exit(124);
      dup2(fd, to);
      close(fd);
    };
    if (!l.stdoutPath.empty()) redirect(l.stdoutPath, l.stdoutFlags, 1);
    if (!l.stderrPath.empty()) redirect(l.stderrPath, l.stderrFlags, 2);
    for (int fd : l.closed) close(fd);
    for (const auto& [name, value] : l.env) setenv(name.c_str(), value.c_str(), 1);
    rlimit limit{l.fileLimit, l.fileLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    if (l.umask >= 0) ::umask(static_cast<mode_t>(l.umask));
    std::vector<char*> argv{const_cast<char*>(PELLUM_BINARY)};
    for (const std::string& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PELLUM_BINARY, argv.data());
    _exit(127);
  }
  if (out[1] >= 0) close(out[1]);
  if (err[1] >= 0) close(err[1]);
  return {pid, out[0], err[0]};
}

inline std::string Drain(int fd) {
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

inline int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline ProcessResult RunWith(const PosixLaunch& l) {
  Started s = Start(l);
  ProcessResult r;
  r.out = Drain(s.out);
  r.err = Drain(s.err);
  r.status = Wait(s.pid);
  return r;
}

}  // namespace pellum::testing
