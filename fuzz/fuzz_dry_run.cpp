// The dry run against a real run, call for call: the same file calls (opens
// of every disposition and access, reads, writes, lengths, whether an open
// file is still at its name, closes, deletes, directory searches, the
// program's own index among them) go to the POSIX file services on one tree
// and to the dry run in front of them on a copy.
// Every answer must be the same (status, bytes read, length, found), and the
// copy must be as it was at the end: the dry run writes nothing.
// PELLUM_FUZZ_SAY=1 in the environment tells what was asked and answered.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "hosted/dry_run.h"
#include "platform/posix/posix_files.h"

namespace {

using namespace pellum;
using pellum::fuzz::Check;

class NoEndings final : public EndingService {
 public:
  [[noreturn]] void Exit(int) override { std::abort(); }
  [[noreturn]] void Fatal(const char*) override { std::abort(); }
};

// The names the calls use, relative to a tree's directory; the first ones
// are there at the start when the input says so, the others never are.
const char* const kNames[] = {"USERS.SPM",
                              "MWORK\\USERS.DAT",
                              "MWORK\\M0001.HDR",
                              "HDR.TMP",
                              "users.spm",
                              "mwork\\m0001.hdr",
                              "NEW.DAT",
                              "MWORK\\NEW.HDR",
                              "NOWHERE\\X.DAT",
                              "hdr.tmp",
                              "MWORK",
                              "MWORK\\MCONF.DAT"};
const char* const kPatterns[] = {"*.*",   "HDR.TMP",    "MWORK\\*.HDR", "MWORK\\M????.HDR",
                                 "NEW.*", "MWORK\\*.*", "NOWHERE\\*.*", "users.*"};

bool IsOwn(size_t name) {
  return name == 3 || name == 9;
}

bool IsNew(size_t name) {
  return name == 6 || name == 7;
}

bool MayCreate(size_t name) {
  return name <= 3 || name == 11 || IsNew(name) || IsOwn(name);
}

std::string Folded(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

// Whether tree holds name, in any letter case, its directory too.
bool ExistsInAnyCase(const std::string& tree, const std::string& name) {
  std::string at = tree;
  size_t from = 0;
  for (;;) {
    const size_t end = std::min(name.find('\\', from), name.size());
    const std::string part = Folded(name.substr(from, end - from));
    std::error_code error;
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(at, error)) {
      if (Folded(entry.path().filename().string()) == part) {
        at = entry.path().string();
        found = true;
        break;
      }
    }
    if (!found) return false;
    if (end == name.size()) return true;
    from = end + 1;
  }
}

std::string DosPath(const std::string& hostPath) {
  std::string path = hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::map<std::string, std::string> Snapshot(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string name = entry.path().lexically_relative(directory).string();
    files[name] = entry.is_directory() ? "<dir>" : pellum::fuzz::GetFile(entry.path().string());
  }
  return files;
}

struct Side {
  FileService* files;
  std::string root;  // DOS path of the tree, with its separator
  FileHandle handles[4] = {kNoFile, kNoFile, kNoFile, kNoFile};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellum::fuzz::Input in(data, size);
  const std::string real = pellum::fuzz::FreshDirectory("real");
  const std::string copy = pellum::fuzz::FreshDirectory("copy");
  const uint8_t present = in.Byte();
  for (const std::string& tree : {real, copy}) {
    if ((present & 0x10) != 0) std::filesystem::create_directory(tree + "/MWORK");
  }
  for (size_t i = 0; i < 4; ++i) {
    const std::string bytes = in.Bytes(in.Byte());
    if ((present >> i & 1) == 0) continue;
    std::string name = kNames[i];
    std::replace(name.begin(), name.end(), '\\', '/');
    for (const std::string& tree : {real, copy}) {
      if (std::filesystem::is_directory(std::filesystem::path(tree + "/" + name).parent_path())) {
        pellum::fuzz::PutFile(tree + "/" + name, bytes);
      }
    }
  }
  const std::map<std::string, std::string> initial = Snapshot(copy);

  NoEndings endings;
  posix::PosixFiles realFiles;
  posix::PosixFiles belowFiles;
  Platform below;
  below.files = &belowFiles;
  below.endings = &endings;
  {
    DryRun dry(below, DosPath(copy) + "\\HDR.TMP");
    // The files the calls created, by their names in lower case, as spelled
    // then. Only that spelling opens them again: the dry run keeps them by
    // their spelling, where the real files services match names without
    // case (the program never spells one name two ways).
    std::map<std::string, std::string> made;
    std::array<std::string, 4> open;
    bool ownTouched = false;
    Side sides[2] = {{&realFiles, DosPath(real) + "\\"}, {&dry, DosPath(copy) + "\\"}};
    for (int step = 0; step < 48 && !in.Empty(); ++step) {
      const uint8_t op = in.Byte();
      const uint8_t arg = in.Byte();
      const size_t slot = op >> 4 & 3;
      const std::string name = kNames[arg % std::size(kNames)];
      Status status[2] = {};
      switch (op % 7) {
        case 0: {
          if (sides[0].handles[slot] != kNoFile) break;
          if (auto it = made.find(Folded(name)); it != made.end() && it->second != name) break;
          const bool existed = ExistsInAnyCase(real, name);
          const auto disposition = static_cast<Disposition>(arg / 64 % 3);
          // Missing files are created under the names the program spells.
          if (!existed && disposition != Disposition::kOpenExisting &&
              !MayCreate(arg % std::size(kNames)))
            break;
          const auto access = static_cast<Access>(arg / 16 % 3);
          const auto sharing = (op & 0x40) != 0 ? Sharing::kCompatibility : Sharing::kDenyNone;
          for (int s = 0; s < 2; ++s) {
            const std::string path = sides[s].root + name;
            status[s] = sides[s].files->Open(path.c_str(), access, sharing, disposition,
                                             &sides[s].handles[slot]);
            if (status[s] != kOk) sides[s].handles[slot] = kNoFile;
          }
          if (status[0] == kOk) open[slot] = Folded(name);
          ownTouched = ownTouched || IsOwn(arg % std::size(kNames));
          if (status[0] == kOk && !existed) made[Folded(name)] = name;
          break;
        }
        case 1:
        case 2: {
          // Positions near the ends of the files, sometimes far past them or negative.
          FilePosition position = in.Word() % 1200;
          if ((arg & 0xC0) == 0xC0) position = (arg & 1) != 0 ? -1 : FilePosition{1} << 40;
          // A write of no bytes sets a DOS file's length, which the dry run
          // does not follow; the program never makes one.
          const uint32_t count = in.Word() % 700 + (op % 7 == 2 ? 1 : 0);
          const std::string bytes = in.Bytes(count);
          std::string got[2];
          uint32_t gotCount[2] = {};
          for (int s = 0; s < 2; ++s) {
            FileHandle handle = sides[s].handles[slot];
            if (op % 7 == 1) {
              got[s].assign(count, '\xEE');
              status[s] = sides[s].files->ReadAt(
                  handle, position, reinterpret_cast<uint8_t*>(got[s].data()), count, &gotCount[s]);
              got[s].resize(status[s] == kOk ? gotCount[s] : 0);
            } else {
              status[s] = sides[s].files->WriteAt(handle, position,
                                                  reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  static_cast<uint32_t>(bytes.size()));
            }
          }
          Check(got[0] == got[1]);
          break;
        }
        case 3: {
          FilePosition length[2] = {-1, -1};
          for (int s = 0; s < 2; ++s) {
            status[s] = sides[s].files->Length(sides[s].handles[slot], &length[s]);
          }
          Check(status[0] != kOk || length[0] == length[1]);
          // Nothing replaces a file here: each open file is still at its name.
          bool same[2] = {};
          Status still[2] = {};
          for (int s = 0; s < 2; ++s) {
            still[s] = sides[s].files->StillAtName(sides[s].handles[slot], &same[s]);
          }
          Check(still[0] == still[1] && (still[0] != kOk || (same[0] && same[1])));
          break;
        }
        case 4:
          for (int s = 0; s < 2; ++s) {
            status[s] = sides[s].files->Close(sides[s].handles[slot]);
            sides[s].handles[slot] = kNoFile;
          }
          open[slot].clear();
          break;
        case 5:
          // The program deletes only its own index; a dry run refuses to
          // pretend any other delete but of a file it created itself.
          // (a file still open is another matter on every machine).
          if (!IsOwn(arg % std::size(kNames)) &&
              !(made.count(Folded(name)) != 0 && IsNew(arg % std::size(kNames))))
            break;
          if (std::count(open.begin(), open.end(), Folded(name)) != 0) break;
          for (int s = 0; s < 2; ++s) {
            status[s] = sides[s].files->Delete((sides[s].root + name).c_str());
          }
          if (status[0] == kOk) made.erase(Folded(name));
          ownTouched = ownTouched || IsOwn(arg % std::size(kNames));
          break;
        default: {
          const std::string pattern = kPatterns[arg % std::size(kPatterns)];
          // The dry run answers a search for its own index by the index's
          // name; a wildcard over its directory sees the disk, which stays
          // as found (the program searches with one only at its start).
          if (ownTouched && pattern.find('\\') == std::string::npos &&
              pattern.find('*') != std::string::npos) {
            break;
          }
          const auto attributes = static_cast<uint8_t>(in.Byte() & 0x16);
          bool found[2] = {};
          for (int s = 0; s < 2; ++s) {
            status[s] =
                sides[s].files->FindFirst((sides[s].root + pattern).c_str(), attributes, &found[s]);
          }
          Check(status[0] != kOk || found[0] == found[1]);
          break;
        }
      }
      if (std::getenv("PELLUM_FUZZ_SAY") != nullptr) {
        std::fprintf(stderr, "step %d: op %d on %s: real %d, dry run %d\n", step, op % 7,
                     name.c_str(), static_cast<int>(status[0]), static_cast<int>(status[1]));
      }
      Check(status[0] == status[1]);
    }
    for (Side& side : sides) {
      for (FileHandle handle : side.handles) {
        if (handle != kNoFile) side.files->Close(handle);
      }
    }
  }
  Check(Snapshot(copy) == initial);
  return 0;
}
