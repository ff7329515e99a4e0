// Run control: start-up, the command line, the counting, one conference or
// all of them, the ESC poll and the three endings.
#pragma once

#include <cstdint>
#include <string_view>

#include "repair/conference_pass.h"
#include "repair/scanner.h"

namespace pellum {

// Why the usage screen ends a run, in the order the command line is read.
enum class UsageReason : uint8_t {
  kNoRoot,             // an empty command line
  kRootUnusable,       // too long, or no ordinary file found in it
  kNoSwitch,           // no slash after the root
  kNothingAfterSlash,  // the slash ends the command line
  kSwitchTooLong,
  kNumberOutOfRange,  // the number lies outside -32768 to 32767
  kNoUserRecord,      // USERS.DAT holds no whole record
  kSwitchReadsZero,   // a switch other than ALL that reads as 0
};

// The run that was chosen, once the files are counted.
struct RunPlan {
  std::string_view bbsRoot;     // with its trailing separator
  std::string_view switchText;  // after the slash, upper-cased
  bool all = false;
  int16_t conference = 0;  // the single run's conference; 0 in a run over all
  int32_t totalConferences = 0;
  int32_t totalUsers = 0;
  // USERS.SPM's length and block size as the run fixed its layout.
  FilePosition entriesLength = 0;
  FilePosition blockSize = 0;
};

// How far the run has come; kept up to date by the passes.
struct RunProgress {
  int16_t conference = 0;            // the pass under way or last finished; 0 before the first
  bool headerFile = false;           // whether that conference has a header file
  int32_t conferencesCompleted = 0;  // passes that went through every user
  uint64_t usersProcessed = 0;       // user steps of all passes
  uint64_t entriesAccessed = 0;      // of them, entries read and written back
  uint64_t entriesChanged = 0;       // of those, entries whose three values changed
};
const RunProgress& Progress();

// Whether an entry written back differs from the one read in lastRead,
// personalRead or personalWaiting (the flags are never changed).
bool EntryValuesChanged(const uint8_t* before, const uint8_t* after);

// What the hosted program adds to a run without changing what it does.
class RunExtensions {
 public:
  // The usage screen is about to end the run.
  virtual void CommandLineRejected(UsageReason /*reason*/) {}
  // After the counting, the opening of USERS.SPM and the fixing of its
  // layout, before the first pass.
  virtual void BeforeRepairs(const RunPlan& /*plan*/) {}
  // Told of every entry as it is repaired, after the counter is shown.
  virtual RepairObserver* Observer() { return nullptr; }
  // A scanner to use in place of the default (the name table, with the
  // literal scan of HDR.TMP as its fallback).
  virtual ScannerFactory* Scanners() { return nullptr; }

 protected:
  ~RunExtensions() = default;
};

// The whole run for the command tail the program was given (as DOS hands
// it over: one text); ends through Endings().Exit or Endings().Fatal and
// never returns.
[[noreturn]] void RunProgram(std::string_view commandTail, RunExtensions* extensions = nullptr);

// The same for a host that hands over its arguments one by one: the root is
// taken exactly as given (blanks and all), and the switch is looked for in
// what follows it (the remaining arguments joined with single blanks). An
// empty root is an empty command line.
[[noreturn]] void RunProgramWithRoot(std::string_view root, std::string_view afterRoot,
                                     RunExtensions* extensions = nullptr);

// Reads at most one waiting key; ESC (or a request to stop) ends the run with
// "Process Terminated!". Any other key is dropped.
void PollForAbort();

}  // namespace pellum
