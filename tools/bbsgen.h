// The synthetic BBS generator: a whole tree (an ordinary file at the root,
// MWORK with MCONF.DAT, the header files, USERS.DAT and USERS.SPM) from a seed
// and sizes, for the demo, the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace pellum::bbsgen {

struct Options {
  uint32_t seed = 1;
  int conferences = 3;
  int messagesPerConference = 40;
  int users = 12;
  // Share (0 to 1) of entries whose pointers have drifted from the message base.
  double drift = 0.3;
};

// Writes the tree under root (created when missing). Throws std::runtime_error on failure.
void Generate(const std::string& root, const Options& options);

}  // namespace pellum::bbsgen
