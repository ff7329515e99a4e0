// Real temporary directories and files for tests, and ways to run the built
// program on them: to its end, left running, or held inside a write. The
// same calls on every host: support/fs_helpers.cpp over POSIX,
// windows/win_fs_helpers.cpp over Win32, so that the hosted program's and
// the whole program's tests run on both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hosted/host.h"
#include "platform/platform.h"

namespace pellum::testing {

// The separator of the host's paths, in paths a test compares with the
// program's messages.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + kSeparator + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // empty when missing
bool PathExists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> NamesIn(const std::string& directory);
void MakeDir(const std::string& path);
// The length of a file and the room it takes on disk, for one too large to
// read whole (a sparse one that nothing may fill).
std::string SizeOnDisk(const std::string& path);

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs program with args in directory cwd, feeding input on standard input
// (which is then closed). Standard output and error are captured.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& input = "");

// The built program, in cwd.
ProcessResult RunPellum(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& input = "");

// How the built program is started, beyond its arguments and directory.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  std::string input = {};  // on standard input, which is then closed
  // Set in its environment; an empty value stays set and empty.
  std::vector<std::pair<std::string, std::string>> env = {};
  // Standard output appended to this file instead of captured.
  std::string stdoutPath = {};
};
ProcessResult RunPellum(const Launch& launch);

// The built program started and left running, for a test that acts while
// it runs; killed by the destructor when still running.
class RunningPellum {
 public:
  explicit RunningPellum(const Launch& launch);
  ~RunningPellum();
  RunningPellum(const RunningPellum&) = delete;
  RunningPellum& operator=(const RunningPellum&) = delete;
  // Ends it at once, as a kill does: no ending of its own runs.
  void Kill();
  // Waits for its end: the status and what it wrote.
  ProcessResult Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The built program with its report on standard output into a full pipe
// that leaves room for exactly `room` bytes, held asleep in the write that
// does not fit: what another program does meanwhile meets a run known to
// be between two given writes.
class HeldRun {
 public:
  HeldRun(const std::vector<std::string>& args, const std::string& cwd, size_t room);
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  // Lets it go on, and waits for its end; the report as it came.
  ProcessResult Release();
  // Ends it where it is held, as a kill does (no ending of its own runs);
  // what it had written.
  ProcessResult Kill();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Text as the program prints it for the operator: as it is on POSIX, with
// CR LF line ends on Windows.
std::string Printed(const std::string& text);

// This process's environment: name set to value, or unset for nullptr.
void SetEnvironment(const std::string& name, const char* value);

// A file every write to fails on: a pipe whose reader has gone.
host::File BrokenPipe();

// The host's own platform without keyboard or screen, for tests of what
// stands in front of its files.
class HeadlessPlatform {
 public:
  HeadlessPlatform();
  ~HeadlessPlatform();
  HeadlessPlatform(const HeadlessPlatform&) = delete;
  HeadlessPlatform& operator=(const HeadlessPlatform&) = delete;
  Machine AsMachine();
  FileService& Files();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellum::testing
