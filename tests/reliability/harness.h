// Runs of the whole program inside a forked child (so that its endings can
// exit), over the POSIX platform with the fault platform in front of it, and
// the checks that every reliability test shares: each USERS.SPM entry is its
// old 13 bytes or its new ones, and the files the program only reads are as
// they were.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "support/fault_platform.h"

namespace pellum::testing {

struct ChildRun {
  int status = -1;  // exit status, or 128 + signal
  bool timedOut = false;
  std::string err;  // what the child wrote on its error descriptor
  // From the fault platform at the ending.
  std::array<uint64_t, kFileOps> calls{};
  bool struck = false;
  std::string struckName;
  bool reported = false;
};

struct ChildSetup {
  std::string cwd;
  std::string tail;  // the command tail, as the entry point would hand it over
  Fault fault{};
  int terminalFd = -1;       // a terminal for the keys and the screen, to see its mode given back
  bool literalScan = false;  // read HDR.TMP for every user instead of the fast scan
  int timeoutMs = 20000;
  // Run in the child before the program starts (after the platforms are made).
  std::function<void(FaultPlatform&)> prepare;
};

ChildRun RunCoreInChild(const ChildSetup& setup);

// Every file under root, by relative path.
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::string& root);
void CopyTree(const std::string& from, const std::string& to);  // to is replaced
void RemoveTree(const std::string& path);

// Empty when every 13-byte entry of now is that of before or that of after
// (the clean run's result), nothing lies past the longer of the two, and a
// shorter file ends exactly where one of them does; otherwise what is wrong.
std::string EntriesOldOrNew(const std::string& before, const std::string& after,
                            const std::string& now);

// Empty when every file of before but USERS.SPM is in now unchanged.
std::string ReadOnlyFilesUnchanged(const Snapshot& before, const Snapshot& now,
                                   const std::string& entriesName);

// Empty when the run stopped between two users of an /ALL run: in the order
// of the run (conference by conference, user by user), every entry before
// the first one that is not new is new, and every one from there on is old.
std::string StoppedAtOneBoundary(const std::string& before, const std::string& after,
                                 const std::string& now, int conferences, int users);

}  // namespace pellum::testing
