// The hosted program's checks before the first write, on real trees: an
// output (--report, --dump-screen) is refused exactly when it lies inside
// MWORK, is one of MWORK's files or the current directory's HDR.TMP by
// another name (a link, a hard link, another spelling), or is the other
// output; the tree is refused exactly when two of its data and header
// files are one file or a header file is not an ordinary one. The
// expectations come from std::filesystem, apart from the program's calls.
// PELLUM_FUZZ_SAY=1 in the environment tells what was asked and answered.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "hosted/safety.h"

namespace fs = std::filesystem;

namespace {

using pellum::fuzz::Check;

// Files the tree may hold, under bbs/ (MWORK's names in two spellings).
const char* const kTreeFiles[] = {"MWORK/MCONF.DAT",    "MWORK/USERS.DAT", "MWORK/USERS.SPM",
                                  "MWORK/M0001.HDR",    "MWORK/m0002.hdr", "MWORK/NOTES.TXT",
                                  "MWORK/USERS.SPM.BAK"};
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

// Whether path, links followed, lies in a directory that exists (else its
// open fails later, with its own line).
bool Openable(const fs::path& path) {
  std::error_code error;
  // The directory as the system walks it ("out/.." needs out), then its target.
  return fs::is_directory(path.parent_path(), error) &&
         fs::is_directory(Resolved(path).parent_path(), error);
}

// Whether output (relative to cwd) is one the run must never write.
bool Refused(const std::string& output, const fs::path& cwd, const fs::path& mwork,
             const std::vector<fs::path>& protectedFiles) {
  std::error_code error;
  if (!Openable(cwd / output)) return false;
  const fs::path canonical = Resolved(cwd / output);
  if (!mwork.empty()) {
    for (fs::path at = canonical.parent_path();; at = at.parent_path()) {
      if (SameFile(at, mwork)) return true;
      if (at == at.parent_path()) break;
    }
  }
  for (const fs::path& file : protectedFiles) {
    if (SameFile(canonical, file)) return true;
  }
  std::string name = canonical.filename().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "HDR.TMP" && SameFile(canonical.parent_path(), cwd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellum::fuzz::Input in(data, size);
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

  const fs::path mwork = fs::is_directory(cwd / "bbs/MWORK", error) ? cwd / "bbs/MWORK" : "";
  std::vector<fs::path> protectedFiles;
  if (!mwork.empty()) {
    for (const auto& entry : fs::directory_iterator(mwork, error))
      protectedFiles.push_back(entry.path());
  }
  if (Exists(index)) protectedFiles.push_back(index);
  bool refuse = false;
  for (const std::string& output : {options.reportPath, options.dumpScreenPath}) {
    if (!output.empty()) refuse = refuse || Refused(output, cwd, mwork, protectedFiles);
  }
  if (!options.reportPath.empty() && !options.dumpScreenPath.empty() &&
      Openable(cwd / options.reportPath) && Openable(cwd / options.dumpScreenPath)) {
    const fs::path a = Resolved(cwd / options.reportPath);
    const fs::path b = Resolved(cwd / options.dumpScreenPath);
    refuse = refuse || a == b || SameFile(a, b);
  }
  const std::string outputs = pellum::CheckOutputs(options);
  if (std::getenv("PELLUM_FUZZ_SAY") != nullptr) {
    std::fprintf(stderr, "root %s, report %s, dump %s: expected %s, said \"%s\"\n",
                 options.root.c_str(), options.reportPath.c_str(), options.dumpScreenPath.c_str(),
                 refuse ? "a refusal" : "none", outputs.c_str());
  }
  if (!refuse && !outputs.empty()) {
    // A dump that cannot be written is refused too: one in a missing directory.
    Check(outputs.rfind("cannot write screen dump", 0) == 0 &&
          !Openable(cwd / options.dumpScreenPath));
  } else {
    Check(outputs.empty() == !refuse);
  }

  // The tree: two of the files one, or a header file that is not ordinary.
  bool tangled = false;
  const char* const used[] = {"MWORK/MCONF.DAT", "MWORK/USERS.DAT", "MWORK/USERS.SPM",
                              "MWORK/M0001.HDR", "MWORK/m0002.hdr"};
  for (size_t i = 0; i < 5; ++i) {
    const fs::path a = cwd / "bbs" / used[i];
    if (i >= 3 && fs::is_symlink(a, error) && !Exists(a)) tangled = true;
    if (i >= 3 && Exists(a) && !fs::is_regular_file(a, error)) tangled = true;
    for (size_t j = 0; j < i; ++j) tangled = tangled || SameFile(a, cwd / "bbs" / used[j]);
  }
  const std::string dosRoot = options.root + "\\";
  Check(pellum::CheckTree(dosRoot, 1, 2).empty() == !(tangled && !mwork.empty()));
  return 0;
}
