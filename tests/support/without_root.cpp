/*
 * Runs a part directly when the process is not root, and otherwise in a forked child that drops
 * root first and reports back through its exit status.
 */
#include "support/without_root.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace pellum::testing {
namespace {

// The traditional "nobody": no files of its own, no groups.
constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;
// Distinct from 0 and 1, with which the child reports the part's result.
constexpr int kCannotDrop = 125;

void GiveAway(const std::string& tree) {
  std::error_code ignored;
  // lchown changes a link itself, so a target outside the tree keeps its owner.
  lchown(tree.c_str(), kUser, kGroup);
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    lchown(it->path().c_str(), kUser, kGroup);
  }
}

}  // namespace

Unprivileged WithoutRoot(const std::string& tree, const std::function<void()>& part) {
  if (geteuid() != 0) {
    part();
    return Unprivileged::kRan;
  }
  GiveAway(tree);
  // The directories above the tree must let its owner through (a test's
  // temporary directory is made 0700, for root).
  for (std::filesystem::path up = std::filesystem::path(tree).parent_path(); up != up.parent_path();
       up = up.parent_path()) {
    struct stat st {};
    if (stat(up.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
      // Adds search permission alone: 0700 becomes 0701, which still forbids listing.
      chmod(up.c_str(), (st.st_mode & 07777) | S_IXOTH);
    }
  }
  // Output still buffered at the fork would be printed by both processes.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return Unprivileged::kCannotRun;
  if (pid == 0) {
    // Groups go first: after setuid the process lacks the right to change them.
    if (setgroups(0, nullptr) != 0 || setgid(kGroup) != 0 || setuid(kUser) != 0 || geteuid() == 0) {
      _exit(kCannotDrop);
    }
    part();
    // _exit does not flush stdio, so buffered failure messages would be lost.
    fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop) return Unprivileged::kCannotRun;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the part run without root failed (its messages are above), status " << status;
  return Unprivileged::kRan;
}

}  // namespace pellum::testing
