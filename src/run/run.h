// Run control: start-up, the command line, the counting, one conference or
// all of them, the ESC poll and the three endings.
#pragma once

#include <cstdint>
#include <string_view>

#include "repair/conference_pass.h"
#include "repair/scanner.h"

namespace pellum {

// What the hosted program adds to a run without changing what it does.
class RunExtensions {
 public:
  // After the counting and the opening of USERS.SPM, before the first pass.
  virtual void BeforeRepairs(std::string_view /*bbsRoot*/) {}
  // Told of every entry as it is repaired, after the counter is shown.
  virtual RepairObserver* Observer() { return nullptr; }
  // A scanner to use in place of the default (the name table, with the
  // literal scan of HDR.TMP as its fallback).
  virtual ScannerFactory* Scanners() { return nullptr; }

 protected:
  ~RunExtensions() = default;
};

// The whole run for the command tail the program was given; ends through
// Endings().Exit or Endings().Fatal and never returns.
[[noreturn]] void RunProgram(std::string_view commandTail, RunExtensions* extensions = nullptr);

// The same for a command line whose root arrives as an argument of its own,
// as a hosted program's arguments have it: root is taken as it stands, blanks
// included, and the switch is at the first '/' of afterRoot, the rest of the
// line.
[[noreturn]] void RunProgramWithRoot(std::string_view root, std::string_view afterRoot,
                                     RunExtensions* extensions = nullptr);

// Reads at most one waiting key; ESC (or a request to stop) ends the run with
// "Process Terminated!". Any other key is dropped.
void PollForAbort();

}  // namespace pellum
