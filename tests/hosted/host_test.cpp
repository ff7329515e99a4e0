// The host interface, on the host the tests run on: the lock, the rename
// that never replaces, the temporary directory, files told apart by their
// identity and the spelling of paths. Links followed and closed descriptors,
// which are POSIX's, are in host_posix_test.cpp.
#include "hosted/host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

TEST(Host, ADirectoryLockMeetsEveryOtherButTwoSharedOnes) {
  struct Case {
    bool firstExclusive, secondExclusive;
    host::Error second;
  } cases[] = {
      {true, true, host::kBusy},
      {true, false, host::kBusy},
      {false, true, host::kBusy},
      {false, false, host::kOk},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Each lock is held until the process ends; a second one on the same
    // directory, even from this process, meets it as another run's would.
    ASSERT_EQ(host::LockDirectory(dir.path(), c.firstExclusive), host::kOk);
    EXPECT_EQ(host::LockDirectory(dir.path(), c.secondExclusive), c.second);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the lock made a file";
  }
  TempDir dir;
  EXPECT_NE(host::LockDirectory(dir / "missing", true), host::kOk);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Host, ARenameNeverReplacesAFile) {
  TempDir dir;
  WriteFile(dir / "a", "new");
  WriteFile(dir / "b", "old");
  host::Error error = host::RenameNoReplace(dir / "a", dir / "b");
  EXPECT_TRUE(host::IsExistsError(error)) << host::ErrorText(error);
  EXPECT_EQ(ReadFile(dir / "a"), "new");
  EXPECT_EQ(ReadFile(dir / "b"), "old");
  EXPECT_EQ(host::RenameNoReplace(dir / "a", dir / "c"), host::kOk);
  EXPECT_FALSE(PathExists(dir / "a"));
  EXPECT_EQ(ReadFile(dir / "c"), "new");
}

// The variable set (to a directory, to nothing there, to a file), empty or
// unset: the directory is the one it names when it is set and not empty.
TEST(Host, TheTemporaryDirectoryIsTheOneItsVariableNames) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  const std::string variable = host::TemporaryVariable();
  const char* saved = std::getenv(variable.c_str());
  std::string keep = saved != nullptr ? saved : "";
  SetEnvironment(variable, nullptr);
  std::string systems;
  ASSERT_EQ(host::TemporaryDirectory(&systems), host::kOk);
  host::Info info;
  ASSERT_EQ(host::Describe(systems, &info), host::kOk);
  EXPECT_EQ(info.kind, host::Kind::kDirectory) << systems;
  struct Case {
    std::string value;
    bool usable;
    std::string named;  // a part of the directory given back
  } cases[] = {
      {"", true, systems},
      {dir.path(), true, dir.path()},
      {dir / "missing", false, "missing"},
      {dir / "file", false, "file"},
  };
  for (const Case& c : cases) {
    SetEnvironment(variable, c.value.c_str());
    std::string directory;
    host::Error error = host::TemporaryDirectory(&directory);
    EXPECT_EQ(error == host::kOk, c.usable) << c.value << ": " << host::ErrorText(error);
    EXPECT_NE(directory.find(c.named), std::string::npos) << directory;
  }
  SetEnvironment(variable, saved != nullptr ? keep.c_str() : nullptr);
}

TEST(Host, FilesAreToldApartByIdentityWhateverTheirPath) {
  TempDir dir;
  WriteFile(dir / "a", "same bytes");
  WriteFile(dir / "b", "same bytes");
  std::filesystem::create_hard_link(dir / "a", dir / "link");
  host::Info a, b, link, missing, directory;
  ASSERT_EQ(host::Describe(dir / "a", &a), host::kOk);
  ASSERT_EQ(host::Describe(dir / "b", &b), host::kOk);
  ASSERT_EQ(host::Describe(dir / "link", &link), host::kOk);
  ASSERT_EQ(host::Describe(dir / "missing", &missing), host::kOk);
  ASSERT_EQ(host::Describe(dir.path(), &directory), host::kOk);
  EXPECT_EQ(a.kind, host::Kind::kRegular);
  EXPECT_EQ(a.size, 10);
  EXPECT_EQ(link.identity, a.identity) << "a second name of the same file";
  EXPECT_NE(b.identity, a.identity) << "another file with the same bytes";
  EXPECT_EQ(missing.kind, host::Kind::kMissing);
  EXPECT_EQ(directory.kind, host::Kind::kDirectory);
  EXPECT_NE(directory.identity, a.identity);

  host::File open;
  ASSERT_EQ(host::OpenForReading(dir / "link", &open), host::kOk);
  host::Info opened;
  EXPECT_EQ(host::DescribeOpen(open, &opened), host::kOk);
  EXPECT_EQ(opened.identity, a.identity);
  EXPECT_EQ(host::Close(open), host::kOk);
}

TEST(Host, PathsSplitIntoDirectoryAndNameAndJoinAgain) {
  TempDir dir;
  const std::string path = host::Join(dir.path(), "USERS.SPM");
  EXPECT_EQ(host::ParentOf(path), dir.path());
  EXPECT_EQ(host::NameOf(path), "USERS.SPM");
  EXPECT_EQ(host::NameOf("USERS.SPM"), "USERS.SPM");
  EXPECT_EQ(host::ParentOf("USERS.SPM"), ".");
  // Up from any path, the parents end at a root, which is its own.
  std::string at = path;
  for (int i = 0; i < 64 && host::ParentOf(at) != at; ++i) at = host::ParentOf(at);
  EXPECT_EQ(host::ParentOf(at), at);
  EXPECT_EQ(host::NameOf(at), "");
  EXPECT_TRUE(host::SamePath(path, path));
  EXPECT_FALSE(host::SamePath(path, host::Join(dir.path(), "USERS.DAT")));
}

TEST(Host, ACanonicalPathNamesAFileNotYetMadeInItsDirectory) {
  TempDir dir;
  MakeDir(dir / "sub");
  std::string real;
  ASSERT_EQ(host::Canonical(dir / "sub", &real), host::kOk);
  std::string made;
  ASSERT_EQ(host::Canonical(dir / "sub" + kSeparator + "new.csv", &made), host::kOk);
  EXPECT_EQ(made, host::Join(real, "new.csv"));
  std::string again;
  ASSERT_EQ(host::Canonical(dir / "sub" + kSeparator + "." + kSeparator + "new.csv", &again),
            host::kOk);
  EXPECT_TRUE(host::SamePath(again, made));
  EXPECT_NE(host::Canonical(dir / "missing" + kSeparator + "dir" + kSeparator + "file", &made),
            host::kOk);
}

}  // namespace
}  // namespace pellum::testing
