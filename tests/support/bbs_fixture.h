// Small BBS trees for end-to-end runs, and an independent model of what a
// run must leave in USERS.SPM and HDR.TMP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fs_helpers.h"

namespace pellum::testing {

std::string Field(const std::string& text, size_t width);  // text, NUL, spaces
std::string UserRecord(const std::string& name, const std::string& alt);
std::string HeaderRecord(int32_t number, const std::string& toName, bool received);
// A header whose 61-byte toName field is given raw.
std::string HeaderRecordRaw(int32_t number, const std::string& toField, uint8_t flags);
std::string ConferenceRecord(int32_t highMessage);
std::string Entry(int32_t lastRead, int32_t personalRead, int16_t waiting, uint16_t flagWord = 0,
                  uint8_t flagBits = 0);

int32_t Get32(const std::string& bytes, size_t offset);
int16_t Get16(const std::string& bytes, size_t offset);

// A tree under root: an ordinary file at the root and MWORK with the given files.
struct Tree {
  std::string root;
  std::string mwork() const { return root + kSeparator + "MWORK"; }
  std::string M(const std::string& name) const { return mwork() + kSeparator + name; }
  void Put(const std::string& name, const std::string& bytes) const;  // under MWORK
  std::string Get(const std::string& name) const;
};
Tree MakeTree(const std::string& root);
// A small base under root: two conferences (five messages in the first, one
// in the second) and three users, whose entries have all drifted.
Tree SmallBase(const std::string& root);

// The files a run over the given conferences must leave, computed from the
// tree as it is now, following the documented rules step by step.
struct ExpectedRun {
  std::string usersSpm;
  std::string hdrTmp;
};
ExpectedRun ModelRun(const Tree& tree, const std::vector<int>& conferences);

}  // namespace pellum::testing
