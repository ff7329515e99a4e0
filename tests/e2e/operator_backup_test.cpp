// --backup end to end, and runs that fail part-way: nothing is written before
// the backup is made, and the report lists exactly what was written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/bbs_fixture.h"
#include "e2e/operator_records.h"
#include "support/fs_helpers.h"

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

std::vector<std::string> MworkNames(const Tree& t) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(t.mwork())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Three users and two conferences with work in both.
Tree SmallBase(const TempDir& dir) {
  Tree t = MakeTree(dir / "bbs");
  t.Put("MCONF.DAT", ConferenceRecord(110) + ConferenceRecord(50));
  t.Put("USERS.DAT",
        UserRecord("JOHN DOE", "") + UserRecord("MARY ANN", "NIGHTOWL") + UserRecord("SYSOP", ""));
  t.Put("M0001.HDR", HeaderRecord(100, "JOHN DOE", true) + HeaderRecord(105, "JOHN DOE", false));
  t.Put("M0002.HDR", HeaderRecord(40, "SYSOP", false));
  std::string spm;
  for (int u = 0; u < 3; ++u) spm += Entry(900, 7, 9, 1, 3) + Entry(45, 0, 0, 0, 2);
  t.Put("USERS.SPM", spm);
  return t;
}

TEST(OperatorBackup, EachRealRunKeepsACopyOfUsersSpmAsItWas) {
  TempDir dir;
  Tree t = SmallBase(dir);
  std::string original = t.Get("USERS.SPM");
  ProcessResult dry = RunPellum({"--dry-run", "--backup", t.root, "/ALL"}, dir.path());
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(PathExists(t.mwork() + "/USERS.SPM.BAK")) << "a dry run writes no backup";

  ProcessResult first = RunPellum({"--backup", t.root, "/1"}, dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(t.Get("USERS.SPM.BAK"), original);
  std::string afterFirst = t.Get("USERS.SPM");
  EXPECT_NE(afterFirst, original);

  ProcessResult second = RunPellum({"--backup", t.root, "/ALL"}, dir.path());
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(t.Get("USERS.SPM.BAK"), original) << "the older backup was replaced";
  EXPECT_EQ(t.Get("USERS.SPM.BAK.1"), afterFirst);
  EXPECT_EQ(MworkNames(t),
            (std::vector<std::string>{"M0001.HDR", "M0002.HDR", "MCONF.DAT", "USERS.DAT",
                                      "USERS.SPM", "USERS.SPM.BAK", "USERS.SPM.BAK.1"}));
}

TEST(OperatorBackup, ABackupThatCannotBeMadeStopsTheRunBeforeAnyWrite) {
  TempDir dir;
  Tree t = SmallBase(dir);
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

  if (geteuid() == 0) return;  // root writes into read-only directories
  std::filesystem::permissions(t.mwork(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  ProcessResult locked = RunPellum({"--backup", t.root, "/ALL"}, dir.path());
  EXPECT_EQ(locked.status, 3) << locked.err;
  EXPECT_EQ(t.Get("USERS.SPM"), big);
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
    } else {
      ++summaries;
    }
  }
  EXPECT_EQ(entries, 39);
  EXPECT_EQ(summaries, 39);
  std::string now = t.Get("USERS.SPM");
  ASSERT_EQ(now.size(), 507u) << "the failed extension was not cut back";
  for (int k = 0; k < 39; ++k) EXPECT_EQ(Get32(now, static_cast<size_t>(k) * 13), 0);
}

TEST(OperatorReport, ATerminatedRunListsExactlyTheEntriesItWrote) {
  // Big enough that the ESC waiting on standard input is read mid-run.
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  std::string mconf, users, spm, headers;
  const int kUsers = 3000, kConferences = 4;
  for (int k = 1; k <= kConferences; ++k) mconf += ConferenceRecord(500);
  for (int m = 1; m <= 400; ++m) {
    headers += HeaderRecord(m, "USER " + std::to_string(m % 50), m % 3 == 0);
  }
  for (int k = 1; k <= kConferences; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "M%04d.HDR", k);
    t.Put(name, headers);
  }
  for (int u = 1; u <= kUsers; ++u) {
    users += UserRecord("USER " + std::to_string(u), "");
    for (int k = 1; k <= kConferences; ++k) spm += Entry(u % 7 == 0 ? 900 : 1, 0, 0);
  }
  t.Put("MCONF.DAT", mconf);
  t.Put("USERS.DAT", users);
  t.Put("USERS.SPM", spm);

  // Each poll takes one waiting key: the ESC comes after thousands of others.
  ProcessResult r = RunPellum({"--report=-", "--report-format=jsonl", t.root, "/ALL"}, dir.path(),
                              std::string(5000, 'x') + "\x1b");
  ASSERT_EQ(r.status, 2) << "the run ended before the ESC was read";
  std::string after = t.Get("USERS.SPM");
  std::set<std::pair<int, int>> listed, changed;
  for (const auto& record : ParseJsonLines(r.out)) {
    if (record.at("record") != "entry") continue;
    int k = std::stoi(record.at("conference")), u = std::stoi(record.at("user"));
    listed.insert({k, u});
    size_t at = static_cast<size_t>((u - 1) * kConferences + (k - 1)) * 13;
    EXPECT_EQ(Get32(after, at), std::stoi(record.at("new_last_read")));
    EXPECT_EQ(Get32(after, at + 4), std::stoi(record.at("new_personal_read")));
  }
  for (size_t at = 0; at < spm.size(); at += 13) {
    if (spm.compare(at, 13, after, at, 13) == 0) continue;
    int index = static_cast<int>(at / 13);
    changed.insert({index % kConferences + 1, index / kConferences + 1});
  }
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(listed, changed);
}

}  // namespace
}  // namespace pellum::testing
