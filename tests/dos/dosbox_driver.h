// Runs DOS programs in a headless DOSBox, many cases per start (a start costs
// most of a second): one batch file runs every case's commands in turn,
// records each case's errorlevel through an IF ERRORLEVEL chain and dumps
// its text screen, and DOSBox exits at the end.
//
// Drives: C: is the test's folder, T: the DOS build (PROBE.EXE, SCRDUMP.EXE,
// KEYS.EXE, TAIL.EXE, ...), D: the driver's own scratch folder; a test may
// mount more. Each case starts on a cleared screen in C:\.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellum::dostest {

struct DosCase {
  std::string name;                   // for messages
  std::vector<std::string> commands;  // DOS shell lines; the last one's errorlevel is recorded
};

struct DosCaseResult {
  int errorlevel = -1;          // -1: never recorded (the run ended before the case did)
  std::vector<uint8_t> screen;  // 80 x 25 cells of character, attribute; empty if not dumped
  // When the case ended, by the host's clock: the time its errorlevel file was
  // written, in seconds (0 when it was not). The time between two cases'
  // ends is the second one's, plus the batch file's own steps.
  double endedAt = 0;

  // Row 1 to 25 as its 80 characters, trailing blanks included; empty without a screen.
  std::string Row(int row) const;
  uint8_t Attribute(int row, int column) const;  // 1-based
  // The rows up to the last one that is not blank, each without its trailing blanks.
  std::vector<std::string> Text() const;
};

struct DosRun {
  std::vector<DosCaseResult> cases;  // one per case, in order
  std::string output;                // what DOSBox printed
  double seconds = 0;                // from start to exit
  bool timedOut = false;
  bool finished = false;  // the batch file reached its end
  int status = -1;        // DOSBox's exit status
};

struct DosBoxOptions {
  std::filesystem::path driveC;
  std::vector<std::pair<char, std::filesystem::path>> moreDrives;
  std::filesystem::path programs;  // mounted as T:; the DOS build by default
  int cycles = 20000;              // fixed: emulated time is then the same from run to run; 0: max
  bool xms = false;                // DOSBox's XMS driver (HIMEM) loaded
  std::chrono::milliseconds timeout{60000};
  bool keepScratch = false;  // leave the batch file, the logs and the dumps behind
};

// The DOS build directory the tests were configured with, and whether DOSBox is there.
std::filesystem::path DosBuildDir();
bool DosBoxAvailable();

DosRun RunInDosBox(const DosBoxOptions& options, const std::vector<DosCase>& cases);

// A command that runs program (a DOS path with extension) with exactly tail as
// its command tail, through T:\TAIL.EXE: blanks at either end, "#", "%" and
// bytes outside printable ASCII are written as #xx, the rest as they are.
std::string WithExactTail(std::string_view program, std::string_view tail);

}  // namespace pellum::dostest
