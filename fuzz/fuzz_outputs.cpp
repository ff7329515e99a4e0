// The hosted program's checks before the first write, on real trees. An
// output (--report, --dump-screen) is opened as it will be written and
// refused exactly when it cannot be opened, lies inside MWORK, is one of
// MWORK's files or the current directory's HDR.TMP by another name (a
// link, a hard link, a link inside MWORK), is named HDR.TMP in the current
// directory, or is the other output; opening never changes a byte of what
// was there, a refused run leaves the tree exactly as it was found (a file
// the checks created removed again), and the report gets no wider
// permissions than USERS.SPM. Standard output and error are refused exactly
// when they are a file the run reads or writes. The tree is refused exactly
// when one of its data and header files is a link, two of them are one
// file, or a header file is not an ordinary one. The expectations come from
// std::filesystem, apart from the program's calls; the held directories are
// let go before each input, so that each starts from a clean state.
// PELLUM_FUZZ_SAY=1 in the environment tells what was asked and answered.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "hosted/safety.h"
#include "platform/posix/held_directories.h"

namespace fs = std::filesystem;

namespace {

using pellum::fuzz::Check;

// Files the tree may hold, under bbs/ (MWORK's names in two spellings).
const char* const kTreeFiles[] = {"MWORK/MCONF.DAT",    "MWORK/USERS.DAT", "MWORK/USERS.SPM",
                                  "MWORK/M0001.HDR",    "MWORK/m0002.hdr", "MWORK/NOTES.TXT",
                                  "MWORK/USERS.SPM.BAK"};
// The ones runs read or write (all but NOTES.TXT).
bool UsedByRuns(size_t treeFile) {
  return treeFile != 5;
}
// Where an output may be asked for, relative to the current directory.
const char* const kOutputs[] = {"out/report.csv",
                                "report.csv",
                                "HDR.TMP",
                                "hdr.tmp",
                                "out/HDR.TMP",
                                "bbs/MWORK/new.csv",
                                "bbs/mwork/USERS.SPM",
                                "bbs/MWORK/sub/x",
                                "link",
                                "hard",
                                "out/../bbs/MWORK/M0001.HDR",
                                "missing/r.csv",
                                "bbs/MWORKS/r.csv"};
// What a link put in MWORK in place of a file of the run may lead to.
const char* const kLinkTargets[] = {"../../out/outside", "NOTES.TXT", "gone", "../../HDR.TMP"};
// What standard output or error may be, relative to the current directory.
const char* const kStreams[] = {
    "bbs/MWORK/USERS.SPM", "bbs/MWORK/NOTES.TXT", "HDR.TMP", "hdr.tmp", "link",
    "out/outside",         "bbs/MWORK/M0001.HDR"};

class NoStop final : public pellum::KeyboardService {
 public:
  int PollKey() override { return -1; }
};

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return Exists(a) && Exists(b) && fs::equivalent(a, b, error);
}

// path with its links followed, the last one too when it dangles: an open
// would create the file it names.
fs::path Resolved(fs::path path) {
  std::error_code error;
  for (int i = 0; i < 8 && fs::is_symlink(path, error); ++i) {
    path = path.parent_path() / fs::read_symlink(path, error);
  }
  return fs::weakly_canonical(path, error);
}

// Whether path, links followed, can be opened for writing: it lies in a
// directory that exists and is no directory itself.
bool Openable(const fs::path& path) {
  std::error_code error;
  // The directory as the system walks it ("out/.." needs out), then its target.
  return fs::is_directory(path.parent_path(), error) &&
         fs::is_directory(Resolved(path).parent_path(), error) &&
         !fs::is_directory(Resolved(path), error);
}

enum class Verdict { kWritten, kCannotOpen, kWouldWriteOver };

// How output (relative to cwd) must be answered, on its own.
Verdict Judge(const std::string& output, const fs::path& cwd, const fs::path& mwork,
              const std::vector<fs::path>& protectedFiles) {
  if (!Openable(cwd / output)) return Verdict::kCannotOpen;
  const fs::path canonical = Resolved(cwd / output);
  if (!mwork.empty()) {
    for (fs::path at = canonical.parent_path();; at = at.parent_path()) {
      if (SameFile(at, mwork)) return Verdict::kWouldWriteOver;
      if (at == at.parent_path()) break;
    }
  }
  for (const fs::path& file : protectedFiles) {
    if (SameFile(canonical, file)) return Verdict::kWouldWriteOver;
  }
  std::string name = canonical.filename().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "HDR.TMP" && SameFile(canonical.parent_path(), cwd) ? Verdict::kWouldWriteOver
                                                                     : Verdict::kWritten;
}

// Everything under directory as it is on disk: each name with its kind,
// and a file's bytes, a link's target, a file's permission bits.
std::map<std::string, std::string> Snapshot(const fs::path& directory) {
  std::map<std::string, std::string> all;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(directory, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    const std::string name = path.lexically_relative(directory).string();
    struct stat st {};
    Check(lstat(path.c_str(), &st) == 0);
    const std::string mode = std::to_string(st.st_mode & 07777) + " ";
    if (S_ISLNK(st.st_mode)) {
      all[name] = "link " + fs::read_symlink(path, error).string();
    } else if (S_ISDIR(st.st_mode)) {
      all[name] = "dir " + mode;
    } else {
      all[name] = "file " + mode + pellum::fuzz::GetFile(path.string());
    }
  }
  return all;
}

pellum::host::Identity IdentityOf(const fs::path& path) {
  struct stat st {};
  Check(stat(path.c_str(), &st) == 0);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellum::fuzz::Input in(data, size);
  // The last input's directories are gone: a new tree is held anew, even
  // where its directories got the old ones' numbers.
  pellum::posix::ReleaseHeldDirectories();
  static NoStop keyboard;
  pellum::Platform machine;
  machine.keyboard = &keyboard;
  pellum::InstallPlatform(machine);
  // The checks look at the current directory; libFuzzer's own is given back
  // after each input, for the files it writes.
  static const fs::path home = fs::current_path();
  const fs::path cwd = pellum::fuzz::FreshDirectory("outputs");
  Check(chdir(cwd.c_str()) == 0);
  struct Back {
    ~Back() { Check(chdir(home.c_str()) == 0); }
  } back;
  std::error_code error;
  const uint16_t present = in.Word();
  if ((present & 1) != 0) fs::create_directories(cwd / "bbs/MWORK", error);
  if ((present & 2) != 0) fs::create_directory(cwd / "out", error);
  // The index left by an earlier run, in either spelling.
  const fs::path index = cwd / ((present & 0x8000) != 0 ? "hdr.tmp" : "HDR.TMP");
  if ((present & 4) != 0) pellum::fuzz::PutFile(index, "index");
  for (size_t i = 0; i < std::size(kTreeFiles); ++i) {
    if ((present >> (3 + i) & 1) != 0 && fs::is_directory(cwd / "bbs/MWORK", error)) {
      pellum::fuzz::PutFile(cwd / "bbs" / kTreeFiles[i], std::string(i, 'x'));
    }
  }
  // Links: a symbolic and a hard one to files of the tree, and files of the
  // tree made one file, or a header file made a directory or a dangling link.
  const uint8_t links = in.Byte();
  const fs::path target = links % 8 == 7 ? index : cwd / "bbs" / kTreeFiles[links % 8];
  fs::create_symlink(target, cwd / "link", error);
  if (Exists(target)) fs::create_hard_link(target, cwd / "hard", error);
  const uint8_t tangle = in.Byte();
  if (fs::is_directory(cwd / "bbs/MWORK", error)) {
    const fs::path a = cwd / "bbs" / kTreeFiles[tangle % 5];
    const fs::path b = cwd / "bbs" / kTreeFiles[tangle / 8 % 5];
    switch (tangle >> 6) {
      case 1:
        if (Exists(a) && a != b) {
          fs::remove(b, error);
          fs::create_hard_link(a, b, error);
        }
        break;
      case 2:
        fs::remove(cwd / "bbs/MWORK/M0001.HDR", error);
        fs::create_directory(cwd / "bbs/MWORK/M0001.HDR", error);
        break;
      case 3:
        fs::remove(cwd / "bbs/MWORK/m0002.hdr", error);
        fs::create_symlink("gone", cwd / "bbs/MWORK/m0002.hdr", error);
        break;
      default:
        break;
    }
  }

  pellum::ProgramOptions options;
  options.root = (in.Byte() & 1) != 0 ? cwd.string() + "/bbs" : "bbs";
  const uint8_t asked = in.Byte();
  if ((asked & 1) != 0) options.reportPath = kOutputs[in.Byte() % std::size(kOutputs)];
  if ((asked & 2) != 0) options.dumpScreenPath = kOutputs[in.Byte() % std::size(kOutputs)];

  // A file of the run replaced by a link (to a file outside the tree, to
  // another of MWORK's, to nowhere, to the index) or given a second name,
  // and USERS.SPM's permissions narrowed.
  const uint8_t linked = in.Byte();
  if ((present & 2) != 0) pellum::fuzz::PutFile(cwd / "out/outside", "outside");
  if ((linked & 0x20) != 0 && fs::is_directory(cwd / "bbs/MWORK", error)) {
    if (linked % 8 < 5) {
      const fs::path file = cwd / "bbs" / kTreeFiles[linked % 8];
      fs::remove_all(file, error);
      fs::create_symlink(kLinkTargets[linked / 8 % 4], file, error);
    } else if (const fs::path file = cwd / "bbs" / kTreeFiles[linked / 8 % 5];
               linked % 8 == 5 && Exists(file)) {
      // NOTES.TXT as a second name of a file of the run.
      fs::remove_all(cwd / "bbs/MWORK/NOTES.TXT", error);
      fs::create_hard_link(file, cwd / "bbs/MWORK/NOTES.TXT", error);
    }
  }
  const fs::path usersSpm = cwd / "bbs/MWORK/USERS.SPM";
  const bool usersSpmFile = fs::is_regular_file(fs::symlink_status(usersSpm, error));
  if (usersSpmFile && (linked & 0x40) != 0) {
    Check(chmod(usersSpm.c_str(), (linked & 0x80) != 0 ? 0600 : 0640) == 0);
  }

  const fs::path mwork = fs::is_directory(cwd / "bbs/MWORK", error) ? cwd / "bbs/MWORK" : "";
  std::vector<fs::path> protectedFiles;
  std::vector<fs::path> usedFiles;  // what standard output and error must never be
  if (!mwork.empty()) {
    for (const auto& entry : fs::directory_iterator(mwork, error)) {
      protectedFiles.push_back(entry.path());
      for (size_t i = 0; i < std::size(kTreeFiles); ++i) {
        if (UsedByRuns(i) && entry.path() == cwd / "bbs" / kTreeFiles[i]) {
          usedFiles.push_back(entry.path());
        }
      }
    }
  }
  if (Exists(index)) {
    protectedFiles.push_back(index);
    usedFiles.push_back(index);
  }

  // Standard output and error, each left as it is or opened (for
  // appending, changing nothing) on a file of the tree.
  const uint8_t streams = in.Byte();
  const std::map<std::string, std::string> before = Snapshot(cwd);
  bool wantSafe[2] = {true, true};
  int saved[2] = {-1, -1};
  for (int s = 0; s < 2; ++s) {
    const unsigned choice = (streams >> (4 * s)) & 15;
    if (choice == 0 || choice > std::size(kStreams)) continue;
    const fs::path path = cwd / kStreams[choice - 1];
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    for (const fs::path& used : usedFiles) {
      if (fs::is_regular_file(path, error) && SameFile(path, used)) wantSafe[s] = false;
    }
    saved[s] = dup(1 + s);
    Check(saved[s] >= 0 && dup2(fd, 1 + s) == 1 + s);
    close(fd);
  }
  const pellum::RunFiles run = pellum::GatherRunFiles(options.root);
  bool safe[2] = {false, false};
  const std::string streamRefusal = pellum::CheckStandardStreams(run, &safe[0], &safe[1]);
  for (int s = 0; s < 2; ++s) {
    if (saved[s] < 0) continue;
    Check(dup2(saved[s], 1 + s) == 1 + s);
    close(saved[s]);
  }
  if (std::getenv("PELLUM_FUZZ_SAY") != nullptr) {
    std::fprintf(stderr, "streams %02x: expected safe %d %d, said %d %d \"%s\"\n", streams,
                 wantSafe[0], wantSafe[1], safe[0], safe[1], streamRefusal.c_str());
  }
  Check(safe[0] == wantSafe[0] && safe[1] == wantSafe[1]);
  Check(streamRefusal.empty() == (wantSafe[0] && wantSafe[1]));

  // The outputs: the first that must not be written, in the order they are
  // opened, gives the refusal.
  struct Asked {
    const std::string* path;
    std::string label;
    std::string cannot;
  };
  std::vector<Asked> outputs;
  if (!options.reportPath.empty()) {
    outputs.push_back(
        {&options.reportPath, "--report=" + options.reportPath, "cannot create report "});
  }
  if (!options.dumpScreenPath.empty()) {
    outputs.push_back({&options.dumpScreenPath, "--dump-screen=" + options.dumpScreenPath,
                       "cannot write screen dump "});
  }
  std::string expected;  // the start of the refusal's line; empty: none
  for (size_t i = 0; i < outputs.size() && expected.empty(); ++i) {
    const std::string& output = *outputs[i].path;
    switch (Judge(output, cwd, mwork, protectedFiles)) {
      case Verdict::kCannotOpen:
        expected = outputs[i].cannot + output + ": ";
        break;
      case Verdict::kWouldWriteOver:
        expected = outputs[i].label + " would write over ";
        break;
      case Verdict::kWritten:
        if (i == 1) {
          const fs::path a = Resolved(cwd / options.reportPath);
          const fs::path b = Resolved(cwd / options.dumpScreenPath);
          if (a == b || SameFile(a, b)) {
            expected = outputs[1].label + " and " + outputs[0].label + " name the same file";
          }
        }
        break;
    }
  }
  pellum::Outputs opened;
  const std::string refusal = pellum::OpenOutputs(options, run, &opened);
  if (std::getenv("PELLUM_FUZZ_SAY") != nullptr) {
    std::fprintf(stderr, "root %s, report %s, dump %s: expected \"%s\", said \"%s\"\n",
                 options.root.c_str(), options.reportPath.c_str(), options.dumpScreenPath.c_str(),
                 expected.c_str(), refusal.c_str());
  }
  Check(refusal.rfind(expected, 0) == 0 && refusal.empty() == expected.empty());
  if (refusal.empty()) {
    // Each output open on the file its name leads to; nothing there before
    // changed, and what was made is an empty file.
    std::map<std::string, std::string> now = Snapshot(cwd);
    const pellum::host::Output* files[] = {&opened.reportFile, &opened.dumpFile};
    Check(opened.report == !options.reportPath.empty());
    Check(opened.dump == !options.dumpScreenPath.empty());
    for (size_t i = 0; i < 2; ++i) {
      const std::string& path = i == 0 ? options.reportPath : options.dumpScreenPath;
      if (path.empty()) continue;
      Check(files[i]->file.open() && files[i]->info.identity == IdentityOf(cwd / path));
      const std::string made = Resolved(cwd / path).lexically_relative(cwd).string();
      Check(files[i]->created == (before.count(made) == 0));
      if (!files[i]->created) continue;
      Check(now.count(made) == 1 && now[made].rfind("file ", 0) == 0);
      struct stat st {};
      Check(stat(made.c_str(), &st) == 0 && st.st_size == 0);
      if (i == 0 && usersSpmFile) {
        struct stat spm {};
        Check(stat(usersSpm.c_str(), &spm) == 0);
        Check((st.st_mode & 0777 & ~(spm.st_mode & 0666)) == 0);
      }
      now.erase(made);
    }
    Check(now == before);
  }
  // As a refused run leaves them: what the checks made is gone again.
  pellum::DiscardOutputs(&opened);
  Check(Snapshot(cwd) == before);

  // The tree: a file of the run that is a link, two of them one, or a
  // header file that is not ordinary.
  bool tangled = false;
  for (size_t i = 0; i < 5; ++i) {
    const fs::path a = cwd / "bbs" / kTreeFiles[i];
    if (fs::is_symlink(a, error)) tangled = true;
    if (i >= 3 && Exists(a) && !fs::is_regular_file(a, error)) tangled = true;
    for (size_t j = 0; j < i; ++j) tangled = tangled || SameFile(a, cwd / "bbs" / kTreeFiles[j]);
  }
  const std::string dosRoot = options.root + "\\";
  const std::string tree = pellum::CheckTree(dosRoot, 1, 2);
  Check(tree.empty() == !(tangled && !mwork.empty()));
  return 0;
}
