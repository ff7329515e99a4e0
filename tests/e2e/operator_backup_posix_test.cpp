// --backup and the report when files may not grow: a file size limit
// (RLIMIT_FSIZE) fails a write as a full disk would, and a directory without
// write permission refuses the copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/operator_fixture.h"
#include "e2e/operator_records.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"
#include "support/without_root.h"

namespace pellum::testing {
namespace {

// Runs pellum in cwd with files limited to maxBytes (RLIMIT_FSIZE): a write
// beyond it fails as on a full disk. Standard input is /dev/null; the output
// goes through pipes, which the limit does not touch (it must fit them).
ProcessResult RunWithFileLimit(const std::vector<std::string>& args, const std::string& cwd,
                               rlim_t maxBytes) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    rlimit limit{maxBytes, maxBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    std::vector<char*> argv{const_cast<char*>(PELLUM_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PELLUM_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  for (auto [fd, text] : {std::pair{out[0], &result.out}, std::pair{err[0], &result.err}}) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
    close(fd);
  }
  return result;
}

TEST(OperatorBackup, ABackupThatCannotBeMadeStopsTheRunBeforeAnyWrite) {
  TempDir dir;
  Tree t = BackupBase(dir);
  // A USERS.SPM larger than the file size limit: its copy cannot be completed.
  std::string big;
  for (int u = 0; u < 3; ++u) big += Entry(900, 7, 9) + Entry(45, 0, 0) + std::string(600, 'x');
  t.Put("USERS.SPM", big);
  auto before = MworkNames(t);

  ProcessResult r = RunWithFileLimit({"--backup", t.root, "/ALL"}, dir.path(), 1024);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("USERS.SPM.BAK"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(t.Get("USERS.SPM"), big);
  EXPECT_EQ(MworkNames(t), before) << "a partial backup was left";
  EXPECT_FALSE(PathExists(dir / "HDR.TMP")) << "the first pass began";

  // A copy of the program where the tree's unprivileged owner may run it.
  const std::string program = dir / "pellum";
  std::filesystem::copy_file(PELLUM_BINARY, program);
  Unprivileged ran = WithoutRoot(dir.path(), [&] {
    std::filesystem::permissions(t.mwork(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    ProcessResult locked = RunProcess(program, {"--backup", t.root, "/ALL"}, dir.path());
    EXPECT_EQ(locked.status, 3) << locked.err;
    EXPECT_NE(locked.err.find("cannot create backup"), std::string::npos) << locked.err;
    EXPECT_EQ(t.Get("USERS.SPM"), big);
    EXPECT_EQ(MworkNames(t), before);
  });
  if (ran == Unprivileged::kCannotRun) GTEST_SKIP() << "root could not give its rights up";
}

TEST(OperatorBackup, ACopyThatDoesNotReadBackAsTheOriginalStopsTheRunBeforeAnyWrite) {
  TempDir dir;
  Tree t = BackupBase(dir);
  const std::string spm = t.Get("USERS.SPM");
  auto before = MworkNames(t);
  // The copy is written right, but what the disk gives back differs.
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  Launch launch{{"--backup", t.root, "/ALL"}, dir.path()};
  launch.env = {{"LD_PRELOAD", PELLUM_CORRUPT_READS},
                {"PELLUM_TEST_CORRUPT_READS_OF", ".partial"},
                // The program's own runtime need not come first (a sanitized build).
                {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}};
  ProcessResult r = RunPellum(launch);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("does not read back as the original"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(t.Get("USERS.SPM"), spm);
  EXPECT_EQ(MworkNames(t), before) << "a copy was left under a backup's name or a partial one";
  EXPECT_FALSE(PathExists(dir / "HDR.TMP")) << "the first pass began";

  // The same run without the fault makes its backup: the fault was the reason.
  ProcessResult clean = RunPellum(Launch{launch.args, launch.cwd});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(t.Get("USERS.SPM.BAK"), spm);
}

TEST(OperatorReport, AnEntryWhoseWriteFailsIsNotListed) {
  // One user, 40 conferences; USERS.SPM holds 39 entries (507 bytes) and
  // files may not grow past 512 bytes: entries 1 to 39 are rewritten in
  // place, and the write that would add entry 40 fails.
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  std::string mconf, spm;
  for (int k = 1; k <= 40; ++k) mconf += ConferenceRecord(50);
  for (int k = 1; k <= 39; ++k) spm += Entry(999, 0, 0);
  t.Put("MCONF.DAT", mconf);
  t.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  t.Put("M0040.HDR", HeaderRecord(30, "JOHN DOE", false));
  t.Put("USERS.SPM", spm);

  ProcessResult r = RunWithFileLimit({"--report=-", t.root, "/ALL"}, dir.path(), 512);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  std::vector<std::map<std::string, std::string>> records = CsvRecords(r.out);
  int entries = 0, summaries = 0;
  for (const auto& record : records) {
    if (record.at("record") == "entry") {
      ++entries;
      EXPECT_NE(record.at("conference"), "40");
      EXPECT_EQ(record.at("new_last_read"), "0");
    } else if (record.at("record") == "conference") {
      ++summaries;
    }
  }
  EXPECT_EQ(entries, 39);
  EXPECT_EQ(summaries, 39);
  EXPECT_EQ(records.back().at("record"), "run_end");
  EXPECT_EQ(records.back().at("ending"), "fatal");
  std::string now = t.Get("USERS.SPM");
  ASSERT_EQ(now.size(), 507u) << "the failed extension was not cut back";
  for (int k = 0; k < 39; ++k) EXPECT_EQ(Get32(now, static_cast<size_t>(k) * 13), 0);
}

}  // namespace
}  // namespace pellum::testing
