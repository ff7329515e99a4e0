// A conference pass's reading done ahead, on the machine's worker threads
// (WorkService), while the passes before it write: its header file indexed
// in memory (the bytes HDR.TMP gets) and every user's W, R and F from the
// user's names as USERS.DAT held them then. Everything the pass writes
// (HDR.TMP, the entries, the screen) stays on the run's thread, in order.
//
// A preparation is used only when, at its pass's turn, the header file and
// USERS.DAT are still the files it read, of the lengths it read, and it is
// not older than kMaxPreparedAge; otherwise, and whenever a job meets
// anything unusual (a read error, a short file, a count or number whose
// rules could end the run), the pass reads for itself at its turn, as on a
// machine without workers, and meets any failure where that run does.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/text.h"
#include "repair/name_table.h"
#include "repair/scanner.h"

namespace pellum {

// The oldest a preparation may be when its pass begins: what a worker read
// ahead is never older than this at the moment its pass commits it (plus
// the pass's own length).
inline constexpr uint32_t kMaxPreparedAge = 1000;  // milliseconds

class PreparedPass final : public Job {
 public:
  constexpr PreparedPass() = default;
  PreparedPass(const PreparedPass&) = delete;
  PreparedPass& operator=(const PreparedPass&) = delete;

  void Run() override;

  int32_t HeaderCount() const { return headerCount_; }
  // headerCount_ entries of HDR.TMP, as the index build writes them.
  const uint8_t* Index() const { return index_; }
  // User u's scan (1 to the user bound), and the name it used.
  const ScanResult& Scan(uint32_t u) const { return results_[u - 1]; }
  std::string_view UserName(uint32_t u) const;

 private:
  friend class PassPreparation;
  bool IndexHeaders(uint8_t* buffer);
  bool ScanUsers(uint8_t* buffer);
  // What Run() allocated, given back.
  void Release();

  // Set by the run's thread before the job starts.
  int16_t k_ = 0;
  FileHandle headerHandle_ = kNoFile;  // kNoFile: the conference has no header file
  FilePosition headerLength_ = 0;
  int32_t headerCount_ = 0;
  FilePosition usersLength_ = 0;
  FileHandle usersHandle_ = kNoFile;
  uint32_t userBound_ = 0;
  uint32_t startedAt_ = 0;
  bool started_ = false;
  // Set by the job.
  bool ok_ = false;
  uint8_t* index_ = nullptr;
  ScanResult* results_ = nullptr;
  uint32_t* nameEnds_ = nullptr;  // where user u's name ends in names_
  char* names_ = nullptr;
  NameTable table_;
};

// The passes of a run over conferences first to last, prepared ahead of the
// one being written: a few at a time, within a bound of memory.
class PassPreparation {
 public:
  constexpr PassPreparation() = default;
  PassPreparation(const PassPreparation&) = delete;
  PassPreparation& operator=(const PassPreparation&) = delete;

  // From now on (when the machine has workers) passes first to last are
  // prepared for users 1 to userBound, the header files under bbsRoot.
  void Begin(std::string_view bbsRoot, const char* usersPath, uint32_t userBound, int16_t first,
             int16_t last);
  // At pass k's turn, with its header file opened (or not) and counted: its
  // preparation when it was made and still holds, else nullptr; either way
  // the passes after it are started.
  PreparedPass* Take(int16_t k, bool headerFile, int32_t headerCount);
  // Pass k is written: its preparation given back.
  void Finished(PreparedPass* pass);

 private:
  static constexpr int kMaxAhead = 16;
  // What the preparations in flight may hold at once.
  static constexpr uint64_t kMemoryBudget = uint64_t{40} << 20;

  void StartAhead();
  bool StartOne(PreparedPass& pass, int16_t k);
  void Drop(PreparedPass& pass);
  uint64_t Estimate(const PreparedPass& pass) const;
  bool StillHolds(const PreparedPass& pass, bool headerFile, int32_t headerCount);

  PathText root_;
  FileHandle usersHandle_ = kNoFile;
  uint32_t userBound_ = 0;
  int16_t next_ = 0;  // the next conference to start; 0 once all are started
  int16_t last_ = 0;
  uint32_t window_ = 0;  // passes in flight at most
  uint32_t inFlight_ = 0;
  uint64_t bytesInFlight_ = 0;
  bool active_ = false;
  PreparedPass passes_[kMaxAhead];
};

}  // namespace pellum
