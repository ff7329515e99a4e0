// The pass over one conference: index its headers into HDR.TMP, then correct
// every user's entry for it.
#pragma once

#include <cstdint>
#include <string_view>

#include "records/conference_file.h"
#include "records/header_file.h"
#include "records/header_index.h"
#include "records/user_entry_file.h"
#include "records/user_file.h"
#include "repair/prepared_pass.h"
#include "repair/scanner.h"
#include "repair/user_repair.h"

namespace pellum {

// The one instance of each data file for the whole run. Constant-initialised,
// so that it can live in static storage: its records and paths are far too
// large for a small machine's stack.
struct BbsFiles {
  constexpr BbsFiles() = default;
  explicit BbsFiles(std::string_view bbsRoot) { SetRoot(bbsRoot); }
  void SetRoot(std::string_view bbsRoot) {
    conferences.SetRoot(bbsRoot);
    headers.SetRoot(bbsRoot);
    users.SetRoot(bbsRoot);
    entries.SetRoot(bbsRoot);
  }
  ConferenceFile conferences;
  HeaderFile headers;
  HeaderIndex index;
  UserFile users;
  UserEntryFile entries;
};

// Ends the run on the fatal path when USERS.SPM's name no longer holds the
// file the run writes: before pass k's first write (passWritten false), or
// after `users` user steps of it (the observer told first: what the pass
// stored went into the old file).
void RequireLiveEntryFile(BbsFiles& files, RepairObserver& observer, int16_t k, uint32_t users,
                          bool passWritten);

// Runs the pass over conference k for users 1 to userBound and returns with
// HDR.TMP and the header file closed. Does not return when the run is stopped.
// With a preparation, the pass takes what a worker read for it ahead, when
// that still holds, and reads for itself otherwise.
void RepairConference(BbsFiles& files, RepairObserver& observer, ScannerFactory& scanners,
                      int16_t k, uint32_t userBound, PassPreparation* preparation = nullptr);

}  // namespace pellum
