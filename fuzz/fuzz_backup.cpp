// The backup on real files: a USERS.SPM of any bytes in a directory of any
// names (backups of every letter case and number, partial copies, others).
// The copy gets the name after the highest backup present and holds the
// original's bytes, nothing else in the directory changes but a partial
// copy of that name, and a refused backup leaves no new name behind. It is
// made in MWORK as the run holds it: a USERS.SPM that is a link is refused,
// and a stop request between two pieces of the copy or its comparison ends
// it with no partial copy left. What a killed run's copy leaves is removed,
// and nothing else. The numbers of any names are read as a reading of the
// rules apart gives them.
// PELLUM_FUZZ_SAY=1 in the environment tells what was there and what was made.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "hosted/backup.h"
#include "hosted/host.h"
#include "platform/posix/held_directories.h"

namespace {

using pellum::fuzz::Check;

// The number of name as a backup of base, in any letter case: 0 for
// ".BAK", n for ".BAK.n" (digits only; very long ones as 999999999), -1
// for anything else.
long Reference(const std::string& base, const std::string& name) {
  std::string prefix = base + ".BAK";
  if (name.size() < prefix.size()) return -1;
  for (size_t i = 0; i < prefix.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(name[i]) != fold(prefix[i])) return -1;
  }
  if (name.size() == prefix.size()) return 0;
  std::string digits = name.substr(prefix.size() + 1);
  if (name[prefix.size()] != '.' || digits.empty()) return -1;
  if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return digits.size() > 9 ? 999999999 : std::stol(digits);
}

std::string Cased(const std::string& text, uint8_t mask) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    if ((mask >> (i % 8) & 1) != 0 && out[i] >= 'A' && out[i] <= 'Z') out[i] += 32;
  }
  return out;
}

// A name for the directory: mostly the shapes of backups, or any bytes a
// name may hold.
std::string NameFrom(pellum::fuzz::Input& in, const std::string& base) {
  const uint8_t kind = in.Byte();
  const std::string digits = std::to_string(in.Word() % (kind & 0x80 ? 100000 : 12));
  std::string name;
  switch (kind % 6) {
    case 0:
      name = Cased(base + ".BAK", in.Byte());
      break;
    case 1:
      name = Cased(base + ".BAK.", in.Byte()) + digits;
      break;
    case 2:
      name = base + ".BAK." + std::string(in.Byte() % 12, '0') + digits;
      break;
    case 3:
      name = base + ".BAK." + (kind & 8 ? digits + ".partial" : in.Bytes(in.Byte() % 24));
      break;
    case 4:
      name = base + ".BAK" + (kind & 8 ? ".partial" : digits);
      break;
    default:
      name = in.Bytes(in.Byte() % 40);
      break;
  }
  // What a directory cannot hold becomes something it can.
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\0', '_');
  if (name.empty() || name == "." || name == "..") name = "x" + name;
  return name;
}

std::map<std::string, std::string> Snapshot(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    files[entry.path().filename().string()] = pellum::fuzz::GetFile(entry.path().string());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellum::fuzz::Input in(data, size);
  // The last input's MWORK is gone: this one is held anew.
  pellum::posix::ReleaseHeldDirectories();
  const std::string bbs = pellum::fuzz::FreshDirectory("bbs");
  const std::string directory = bbs + "/MWORK";
  std::filesystem::create_directory(directory);
  const uint8_t first = in.Byte();
  const std::string base = (first & 1) != 0 ? "users.spm" : "USERS.SPM";
  // USERS.SPM a link to a file outside MWORK, or a stop request at the
  // n-th look between two pieces of the copy and its comparison.
  const bool linked = (first >> 1 & 7) == 6;
  const int stopAt = (first >> 1 & 7) == 7 ? 1 + (first >> 4) : 0;
  // Up to 256 KB, several of the copy's chunks: a piece of the input over and over.
  const size_t length = size_t{in.Word()} * 4;
  const std::string piece = in.Bytes(1 + in.Byte() % 64);
  std::string original;
  while (!piece.empty() && original.size() < length) original += piece;
  original.resize(piece.empty() ? 0 : length);
  if (linked) {
    pellum::fuzz::PutFile(bbs + "/outside", original);
    Check(symlink("../outside", (directory + "/" + base).c_str()) == 0);
  } else {
    pellum::fuzz::PutFile(directory + "/" + base, original);
  }
  for (int i = in.Byte() % 16; i > 0 && !in.Empty(); --i) {
    const std::string name = NameFrom(in, base);
    if (name != base) pellum::fuzz::PutFile(directory + "/" + name, in.Bytes(in.Byte() % 8));
  }
  // Any name's number, against the reading above.
  for (int i = 0; i < 4; ++i) {
    const std::string name = NameFrom(in, base);
    Check(pellum::BackupNumber(base, name) == Reference(base, name));
  }

  const std::map<std::string, std::string> before = Snapshot(directory);
  long highest = -1;
  for (const auto& [name, bytes] : before) highest = std::max(highest, Reference(base, name));
  const std::string expected =
      highest < 0 ? base + ".BAK" : base + ".BAK." + std::to_string(highest + 1);

  // MWORK as the run holds it, under the root.
  pellum::host::Directory mwork;
  Check(pellum::host::HoldBbsDirectory(bbs + "\\", &mwork) == pellum::host::kOk);
  int looks = 0;
  const pellum::BackupOutcome outcome =
      pellum::MakeBackup(mwork, base, [&] { return ++looks == stopAt; });
  if (std::getenv("PELLUM_FUZZ_SAY") != nullptr) {
    for (const auto& [name, bytes] : before) {
      std::fprintf(stderr, "had %s (%ld)\n", name.c_str(), pellum::BackupNumber(base, name));
    }
    std::fprintf(stderr, "expected %s%s, stop at %d; made \"%s\", error \"%s\"%s\n",
                 expected.c_str(), linked ? " (a link)" : "", stopAt, outcome.path.c_str(),
                 outcome.error.c_str(), outcome.stopped ? ", stopped" : "");
  }
  std::map<std::string, std::string> after = Snapshot(directory);
  // A partial copy under the name that was due may be replaced; nothing else.
  const bool partialLeft = after.count(expected + ".partial") != 0;
  std::map<std::string, std::string> kept = before;
  if (highest + 1 < 999999999 && !linked) {
    kept.erase(expected + ".partial");
    after.erase(expected + ".partial");
  }
  Check(outcome.error.empty() == (!outcome.path.empty() || outcome.stopped));
  Check(!(outcome.stopped && !outcome.path.empty()));
  if (outcome.stopped) {
    // Stopped at the look it was asked at, and no partial copy stays.
    Check(stopAt != 0 && looks == stopAt && !partialLeft);
  } else if (outcome.error.empty()) {
    Check(outcome.path == directory + "/" + expected);
    Check(after.count(expected) == 1 && after[expected] == original);
    after.erase(expected);
  } else {
    // Only a directory full of numbers, or a link, refuses here.
    Check(highest >= 999999999 || linked);
  }
  Check(after == kept);
  Check(pellum::fuzz::GetFile(linked ? bbs + "/outside" : directory + "/" + base) == original);

  // What a killed run's copying leaves is taken away: every partial copy
  // of a backup's name, nothing else.
  pellum::RemoveUnfinishedBackups(mwork, base);
  std::map<std::string, std::string> left = Snapshot(directory);
  std::map<std::string, std::string> wanted = Snapshot(directory);
  for (auto it = wanted.begin(); it != wanted.end();) {
    const std::string& name = it->first;
    const std::string suffix = name.size() > 8 ? name.substr(name.size() - 8) : "";
    std::string folded = suffix;
    for (char& c : folded) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    const bool partial =
        folded == ".partial" && Reference(base, name.substr(0, name.size() - 8)) >= 0;
    it = partial ? wanted.erase(it) : std::next(it);
  }
  Check(left == wanted);
  return 0;
}
