// Child processes for the Windows tests: a command line as Windows has it
// (one string, quoted as CommandLineToArgvW reads it back), standard input
// fed from bytes or from the console, standard output and error captured.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fs_helpers.h"

namespace pellum::windows::testing {

// Between the narrow names of the shared test helpers (the ANSI code page,
// as std::filesystem reads them) and wide ones.
std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& text);

// A new directory under the temporary directory, named prefix and a part no
// other test program has: process ids come back once a program ends, and a
// directory one left behind (a test's lock, held until its end, keeps it
// from going) must not be taken for a new one. Throws when none can be made.
std::wstring NewTemporaryDirectory(const std::wstring& prefix);

// One argument, quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring QuoteArgument(const std::wstring& argument);

// A path of the build tree as Windows names it: under wine the build's own
// (POSIX) paths are reached through drive Z:, which is '/'.
std::string ProgramPath(const std::string& path);

struct Child {
  std::wstring program;      // the program to start
  std::wstring commandLine;  // all of it, the program's name first
  std::wstring directory;    // where it starts
  std::string input;         // its standard input, through a pipe closed after the bytes
  // Standard input and output the console's (CONIN$, CONOUT$) instead of a
  // pipe and a file; standard error is still captured.
  bool console = false;
  // Set in its environment, beside what this process has; an empty value
  // stays set and empty.
  std::vector<std::pair<std::string, std::string>> environment = {};
  // Its standard output: this handle (given, not taken over), or a file it
  // appends to, instead of one captured.
  void* output = nullptr;
  std::wstring outputFile = {};
  // Its standard error: a file it appends to, instead of one captured.
  std::wstring errorFile = {};
  // Started with no standard handle at all (then nothing is captured), or
  // without standard output alone.
  bool noStandardHandles = false;
  bool noStandardOutput = false;
};

// A child that has been started, for tests that act on it while it runs.
class Running {
 public:
  explicit Running(const Child& child);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool started() const { return process_ != nullptr; }
  bool Exited();  // without waiting
  // Ends it at once, as a kill does (status 99).
  void Kill();
  // Its main thread stopped and resumed: nothing of the run moves in between.
  void Suspend();
  void Resume();
  // Waits for the end; the status and what it wrote.
  pellum::testing::ProcessResult Finish();

 private:
  void* process_ = nullptr;
  void* thread_ = nullptr;
  unsigned long startError_ = 0;
  std::wstring out_;
  std::wstring err_;
};

// Starts the child and waits for it.
pellum::testing::ProcessResult Run(const Child& child);

}  // namespace pellum::windows::testing
