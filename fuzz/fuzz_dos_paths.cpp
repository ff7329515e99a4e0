// The core's DOS paths on POSIX, the BBS root's among them: translated with
// '\' and '/' alike and empty components dropped, then resolved in a real
// tree of names that differ in letter case (directories, files, links that
// may dangle): a component that exists as spelled is taken, one that does
// not is matched without case (one match taken, none kept as given, several
// refused with their names), against a walk of the tree apart from the
// program's. The directory a path names, and MWORK under a root, are held
// as the file services and the hosted checks hold them: once, links
// resolved then, the same handle for every later look, until let go.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "hosted/host.h"
#include "platform/posix/held_directories.h"
#include "platform/posix/paths.h"

namespace {

using pellum::fuzz::Check;

const char* const kParts[] = {"bbs",   "BBS",       "Bbs",       "mwork", "MWORK", "MWork",
                              "users", "USERS.SPM", "users.spm", "x",     ".",     ".."};

std::string Folded(const std::string& name) {
  std::string out = name;
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

bool Lexists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

struct Resolved {
  pellum::Status status = pellum::kOk;
  std::string path;
  std::string ambiguity;
};

Resolved Reference(const std::string& dosPath) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : dosPath + '\\') {
    if (c != '\\' && c != '/') {
      part += c;
    } else if (!part.empty()) {
      parts.push_back(part);
      part.clear();
    }
  }
  Resolved r;
  std::string at = !dosPath.empty() && (dosPath[0] == '\\' || dosPath[0] == '/') ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string exact = Join(at, parts[i]);
    if (parts[i] == "." || parts[i] == ".." || Lexists(exact)) {
      at = exact;
      continue;
    }
    std::vector<std::string> matches;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(at.empty() ? "." : at, error)) {
      const std::string name = entry.path().filename().string();
      if (Folded(name) == Folded(parts[i])) matches.push_back(name);
    }
    if (matches.size() > 1) {
      std::sort(matches.begin(), matches.end());
      r.status = pellum::posix::kStatusAmbiguousName;
      r.ambiguity = "several names match:";
      for (size_t m = 0; m < matches.size(); ++m) r.ambiguity += (m == 0 ? " " : ", ") + matches[m];
      for (size_t rest = i; rest < parts.size(); ++rest) at = Join(at, parts[rest]);
      break;
    }
    at = matches.size() == 1 ? Join(at, matches[0]) : exact;
  }
  r.path = at;
  return r;
}

// Whether a resolved path leads to a directory (links followed).
bool IsDirectory(const Resolved& r) {
  struct stat st {};
  return r.status == pellum::kOk && stat(r.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

pellum::posix::FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  Check(stat(path.c_str(), &st) == 0);
  return pellum::posix::FileIdentity{st.st_dev, st.st_ino};
}

std::string Component(pellum::fuzz::Input& in) {
  return kParts[in.Byte() % std::size(kParts)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellum::fuzz::Input in(data, size);
  // The last input's directories are gone: this tree is held anew, even
  // where its directories got the old ones' numbers.
  pellum::posix::ReleaseHeldDirectories();
  const std::string tree = pellum::fuzz::FreshDirectory("tree");
  // Entries one or two deep: a directory, a file, or a link to another name.
  for (int i = in.Byte() % 12; i > 0 && !in.Empty(); --i) {
    const uint8_t kind = in.Byte();
    std::string path = Component(in);
    if ((kind & 4) != 0) path += "/" + Component(in);
    if (path.find('.') == 0 || path.find("/.") != std::string::npos) continue;
    const std::string full = tree + "/" + path;
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::path(full).parent_path(), error)) continue;
    if (Lexists(full)) continue;
    switch (kind % 3) {
      case 0:
        std::filesystem::create_directory(full, error);
        break;
      case 1:
        pellum::fuzz::PutFile(full, "x");
        break;
      default:
        Check(symlink(Component(in).c_str(), full.c_str()) == 0);
        break;
    }
  }

  std::string dosRoot = tree;
  std::replace(dosRoot.begin(), dosRoot.end(), '/', '\\');
  std::string dosPath = dosRoot;
  for (int i = in.Byte() % 5; i > 0; --i) {
    const uint8_t how = in.Byte();
    dosPath += (how & 1) != 0 ? "/" : "\\";
    if ((how & 2) != 0) dosPath += "\\";  // an empty component
    dosPath += Component(in);
  }
  if ((in.Byte() & 1) != 0) dosPath += "\\";

  // Translation: separators of both kinds, runs of them as one.
  std::string translated = pellum::posix::TranslateDosPath(dosPath.c_str());
  std::string expected;
  for (char c : dosPath) {
    c = c == '\\' ? '/' : c;
    if (c == '/' && !expected.empty() && expected.back() == '/') continue;
    expected += c;
  }
  if (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  Check(translated == expected);

  Resolved want = Reference(dosPath);
  Resolved got;
  got.status = pellum::posix::ResolveDosPath(dosPath.c_str(), &got.path, &got.ambiguity);
  Check(got.status == want.status && got.path == want.path);
  if (want.status != pellum::kOk) Check(got.ambiguity == want.ambiguity);

  // The directory held for the path, and the root's MWORK as the hosted
  // checks and the file services hold it: the one directory its name
  // resolves to, links followed then; none where the name leads to no
  // directory or to several. A second hold is the first one's handle.
  const pellum::posix::HeldDirectory* held = nullptr;
  std::string ambiguity;
  const pellum::Status status = pellum::posix::HoldDirectory(dosPath, &held, &ambiguity);
  Check((status == pellum::kOk) == IsDirectory(want));
  if (want.status != pellum::kOk) Check(status == want.status && ambiguity == want.ambiguity);
  if (status == pellum::kOk) {
    Check(held != nullptr && held->hostPath == want.path &&
          held->identity == IdentityOf(want.path));
    const pellum::posix::HeldDirectory* again = nullptr;
    Check(pellum::posix::HoldDirectory(dosPath, &again, &ambiguity) == pellum::kOk &&
          again == held);
  }
  const Resolved mwork = Reference(dosPath + "\\MWORK");
  pellum::host::Directory directory;
  const pellum::host::Error error = pellum::host::HoldBbsDirectory(dosPath + "\\", &directory);
  Check((error == pellum::host::kOk) == IsDirectory(mwork));
  if (error != pellum::host::kOk) return 0;
  pellum::host::Info info;
  Check(pellum::host::DescribeDirectory(directory, &info) == pellum::host::kOk);
  Check(directory.path == mwork.path && info.kind == pellum::host::Kind::kDirectory);
  Check(info.identity.device == IdentityOf(mwork.path).device &&
        info.identity.node == IdentityOf(mwork.path).inode);

  // Held, not looked up again: MWORK moved away and another made under its
  // name leaves the run with the one it took, until the holds are let go.
  const std::string moved = tree + "/moved";
  if (Lexists(moved) || std::rename(mwork.path.c_str(), moved.c_str()) != 0) return 0;
  if (mkdir(mwork.path.c_str(), 0755) != 0) return 0;  // its directory went with it
  pellum::host::Directory again;
  Check(pellum::host::HoldBbsDirectory(dosPath + "\\", &again) == pellum::host::kOk);
  Check(again.value == directory.value);
  pellum::posix::ReleaseHeldDirectories();
  Check(pellum::host::HoldBbsDirectory(dosPath + "\\", &again) == pellum::host::kOk);
  pellum::host::Info now;
  Check(pellum::host::DescribeDirectory(again, &now) == pellum::host::kOk);
  Check(now.identity.node == IdentityOf(mwork.path).inode && now.identity != info.identity);
  return 0;
}
