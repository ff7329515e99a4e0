// A whole run on a tiny tree in memory, built from the input: the command
// switch, each data file (or its absence), an old HDR.TMP, and a file call
// that fails. The run must end through one of its endings, never touch the
// files it only reads, and -- when nothing fails -- leave the same USERS.SPM
// and HDR.TMP with the fast personal-mail scan as with the literal one.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "repair/conference_pass.h"
#include "repair/literal_scan.h"
#include "repair/name_table.h"
#include "run/run.h"
#include "support/core/memory_platform.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Whole pieces become records holding the piece at their front; a short
// last piece stays as it is, a partial record at the end of the file.
std::string Records(const std::string& raw, size_t piece) {
  std::string file;
  for (size_t at = 0; at < raw.size(); at += piece) {
    std::string record = raw.substr(at, piece);
    if (record.size() == piece) record.resize(1024, '\0');
    file += record;
  }
  return file;
}

// Whether a run got as far as its repairs.
class Watch final : public pellum::RunExtensions {
 public:
  void BeforeRepairs(const pellum::RunPlan&) override { repairing = true; }
  bool repairing = false;
};

struct Tally {
  unsigned long inputs = 0;
  unsigned long repairing = 0;  // the fast run reached its first pass
  unsigned long completed = 0;  // ... and ended with "Process Successful!"
};
Tally tally;

void PrintTally() {
  if (tally.inputs == 0) return;
  std::fprintf(stderr, "fuzz_run: %lu inputs, %.1f%% reached the repairs, %.1f%% completed a run\n",
               tally.inputs,
               100.0 * static_cast<double>(tally.repairing) / static_cast<double>(tally.inputs),
               100.0 * static_cast<double>(tally.completed) / static_cast<double>(tally.inputs));
}

struct Outcome {
  int status;
  std::string message;
  std::string entries;
  std::string index;
  bool repairing;
};

struct Tree {
  uint8_t flags = 0;
  uint8_t failAt = 0;
  std::string conferenceSwitch;
  std::string files[5];
};

const char* const kNames[5] = {"C:\\BBS\\MWORK\\MCONF.DAT", "C:\\BBS\\MWORK\\USERS.DAT",
                               "C:\\BBS\\MWORK\\USERS.SPM", "C:\\BBS\\MWORK\\M0001.HDR",
                               "C:\\BBS\\MWORK\\M0002.HDR"};

Outcome Run(const Tree& tree, bool literal) {
  using namespace pellum;
  testing::MemoryPlatform platform;
  platform.AddDirectory("C:\\BBS");
  platform.AddDirectory("C:\\BBS\\MWORK");
  platform.PutFile("C:\\BBS\\BBS.CFG", "x");
  for (size_t i = 0; i < 5; ++i) {
    if ((tree.flags & (1u << i)) == 0) platform.PutFile(kNames[i], tree.files[i]);
  }
  if ((tree.flags & 0x20) != 0) platform.PutFile("HDR.TMP", "stale index");
  if ((tree.flags & 0x40) != 0) platform.AddDirectory("HDR.TMP");
  platform.FailCall(tree.failAt);

  std::jmp_buf ending;
  platform.ending = &ending;
  // In static storage: what the run changes survives the jump back.
  static Watch fastWatch, literalWatch;
  static std::string tail;
  Watch& watch = literal ? literalWatch : fastWatch;
  watch.repairing = false;
  tail = "C:\\BBS " + tree.conferenceSwitch;
  if (setjmp(ending) == 0) {
    RunProgram(tail, literal ? LiteralScanners() : FastScanners(), &watch);
  }
  Outcome outcome{platform.endStatus, platform.fatalMessage, platform.GetFile(kNames[2]),
                  platform.GetFile("HDR.TMP"), watch.repairing};
  Check(outcome.status == kExitSuccess || outcome.status == kExitUsage ||
        outcome.status == kExitFatal);
  Check((outcome.status == kExitFatal) == !outcome.message.empty());
  // Only USERS.SPM and HDR.TMP are written; a missing file is created empty.
  for (size_t i = 0; i < 5; ++i) {
    if (i == 2) continue;
    bool given = (tree.flags & (1u << i)) == 0;
    if (given) Check(platform.GetFile(kNames[i]) == tree.files[i]);
    if (!given && platform.HasFile(kNames[i])) Check(platform.GetFile(kNames[i]).empty());
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(PrintTally);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  Tree tree;
  tree.flags = in.Byte();
  tree.failAt = in.Byte();
  tree.conferenceSwitch = in.Bytes(in.Byte() % 17);
  const size_t pieces[5] = {64, 128, 0, 336, 336};
  for (size_t i = 0; i < 5; ++i) {
    size_t length = in.Byte();
    length |= size_t{in.Byte()} << 8;
    std::string raw = in.Bytes(length % 4096);
    tree.files[i] = pieces[i] == 0 ? raw : Records(raw, pieces[i]);
  }
  Outcome fast = Run(tree, false);
  ++tally.inputs;
  if (fast.repairing) ++tally.repairing;
  if (fast.repairing && fast.status == pellum::kExitSuccess) ++tally.completed;
  if (tree.failAt == 0) {
    Outcome literal = Run(tree, true);
    Check(fast.status == literal.status);
    Check(fast.message == literal.message);
    Check(fast.entries == literal.entries);
    Check(fast.index == literal.index);
    Check(fast.repairing == literal.repairing);
  }
  return 0;
}
