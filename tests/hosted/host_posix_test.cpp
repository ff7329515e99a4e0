// The host interface over POSIX where POSIX differs: TMPDIR and its system
// default, links followed to files not yet made, closed standard descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hosted/host.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// Checks the POSIX side of the host interface against real system state: the environment, symbolic
// links and the process's descriptors. The first test changes TMPDIR for the whole process and
// puts it back at the end. The link test works inside its own temporary directory, and the
// descriptor test does its damage in forked children.
TEST(Host, TheTemporaryDirectoryIsTmpdirWhenItIsOne) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  const char* saved = std::getenv("TMPDIR");
  // A copy, because setenv and unsetenv may invalidate the pointer getenv gave.
  std::string keep = saved != nullptr ? saved : "";
  struct Case {
    const char* value;  // nullptr: unset
    std::string expected;
    host::Error error;
  } cases[] = {
      {nullptr, P_tmpdir, host::kOk},
      {"", P_tmpdir, host::kOk},
      {dir.path().c_str(), dir.path(), host::kOk},
      {"/nonexistent/pellum", "/nonexistent/pellum", ENOENT},
      {(dir / "file").c_str(), dir / "file", ENOTDIR},
  };
  std::string fileName = dir / "file";
  // Points row 4 at a string that outlives the loop; the index must follow if rows are moved.
  cases[4].value = fileName.c_str();
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", c.value, 1);
    }
    std::string directory;
    EXPECT_EQ(host::TemporaryDirectory(&directory), c.error) << (c.value ? c.value : "(unset)");
    // Compared on failure too: the ENOENT and ENOTDIR rows still expect the path that was tried.
    EXPECT_EQ(directory, c.expected);
  }
  if (saved != nullptr) {
    setenv("TMPDIR", keep.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(Host, CanonicalPathsFollowLinksToFilesNotYetMade) {
  TempDir dir;
  MakeDir(dir / "real");
  std::filesystem::create_symlink(dir / "real", dir / "via");
  std::filesystem::create_symlink(dir / "real/target", dir / "dangling");
  // Resolved first, since the temporary directory may itself lie behind a link.
  std::string real = std::filesystem::canonical(dir / "real").string();
  std::string out;
  ASSERT_EQ(host::Canonical(dir / "via/new.csv", &out), host::kOk);
  EXPECT_EQ(out, real + "/new.csv");
  ASSERT_EQ(host::Canonical(dir / "dangling", &out), host::kOk);
  EXPECT_EQ(out, real + "/target");
  // Only the last name may be missing; here its parent directories are missing too.
  EXPECT_NE(host::Canonical(dir / "missing/dir/file", &out), host::kOk);
}

TEST(Host, ClosedStandardDescriptorsBecomeTheNullDevice) {
  for (int closed : {0, 1, 2}) {
    pid_t pid = fork();
    if (pid == 0) {
      close(closed);
      host::MakeStandardDescriptorsValid();
      struct stat fd {
      }, null{};
      // A terminal is a character device as well, so the device number decides.
      bool ok = fstat(closed, &fd) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(fd.st_mode) &&
                fd.st_rdev == null.st_rdev;
      // _exit skips the exit handlers and stdio buffers inherited from the parent test process.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "descriptor " << closed;
  }
}

}  // namespace
}  // namespace pellum::testing
