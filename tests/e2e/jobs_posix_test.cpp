// Whole runs with passes prepared ahead on worker threads (--jobs) against
// the run on one thread: every output the same, byte for byte, and a run
// killed between two users of a later pass leaving exactly a prefix of the
// one-thread run's writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsgen.h"
#include "e2e/operator_fixture.h"
#include "hosted/report.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// What a run leaves and says; the report's run records (which hold the time) apart.
struct Outputs {
  int status = 0;
  std::string out, err, spm, index, dump, records;
};

Outputs RunWithJobs(const std::string& root, const std::string& cwd, const std::string& jobs,
                    const std::string& conferenceSwitch) {
  const std::string report = cwd + "/report.csv";
  const std::string dump = cwd + "/screen.dump";
  ProcessResult r = RunPellum(
      {"--jobs=" + jobs, "--report=" + report, "--dump-screen=" + dump, root, conferenceSwitch},
      cwd);
  Outputs o;
  o.status = r.status;
  o.out = r.out;
  o.err = r.err;
  o.spm = ReadFile(root + "/MWORK/USERS.SPM");
  o.index = ReadFile(cwd + "/HDR.TMP");
  o.dump = ReadFile(dump);
  const std::string text = ReadFile(report);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, 4, "run_") != 0) o.records += text.substr(at, end - at);
    at = end;
  }
  return o;
}

void Generate(const std::string& root, uint32_t seed, int conferences, int messages, int users) {
  bbsgen::Options options;
  options.seed = seed;
  options.conferences = conferences;
  options.messagesPerConference = messages;
  options.users = users;
  options.drift = 0.5;
  bbsgen::Generate(root, options);
}

TEST(Jobs, ManyThreadsGiveWhatOneGives) {
  struct Case {
    uint32_t seed;
    int conferences, messages, users;
    const char* conferenceSwitch;
  } cases[] = {
      {11, 40, 30, 25, "/ALL"},  // more passes than are prepared at once
      {12, 3, 200, 60, "/ALL"},
      {13, 6, 0, 9, "/ALL"},
      {14, 5, 40, 20, "/3"},  // one conference: read in turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    TempDir dir;
    std::vector<Outputs> runs;
    for (const char* jobs : {"1", "2", "5", "16"}) {
      const std::string run = dir / (std::string("jobs") + jobs);
      MakeDir(run);
      MakeDir(run + "/cwd");
      Generate(run + "/bbs", c.seed, c.conferences, c.messages, c.users);
      runs.push_back(RunWithJobs(run + "/bbs", run + "/cwd", jobs, c.conferenceSwitch));
    }
    ASSERT_EQ(runs[0].status, 0) << runs[0].err;
    EXPECT_FALSE(runs[0].records.empty());
    for (size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].status, runs[0].status);
      EXPECT_EQ(runs[i].out, runs[0].out);
      EXPECT_EQ(runs[i].err, runs[0].err);
      EXPECT_EQ(runs[i].spm, runs[0].spm);
      EXPECT_EQ(runs[i].index, runs[0].index);
      EXPECT_EQ(runs[i].dump, runs[0].dump);
      EXPECT_EQ(runs[i].records, runs[0].records);
    }
  }
}

TEST(Jobs, TheSmallFixturesGiveWhatOneThreadGives) {
  for (const char* conferenceSwitch : {"/ALL", "/2", "/7"}) {
    SCOPED_TRACE(conferenceSwitch);
    TempDir dir;
    std::vector<Outputs> runs;
    for (const char* jobs : {"1", "4"}) {
      const std::string run = dir / (std::string("jobs") + jobs);
      MakeDir(run);
      MakeDir(run + "/cwd");
      Tree t = SmallBase(run + "/bbs");
      runs.push_back(RunWithJobs(t.root, run + "/cwd", jobs, conferenceSwitch));
    }
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(runs[1].spm, runs[0].spm);
    EXPECT_EQ(runs[1].index, runs[0].index);
    EXPECT_EQ(runs[1].dump, runs[0].dump);
    EXPECT_EQ(runs[1].records, runs[0].records);
  }
}

// Held in the report's write of a changed entry of conference 6, while the
// workers have read the passes after it; killed there. USERS.SPM must hold
// the one-thread run's entries up to that one and the old bytes after it.
TEST(Jobs, AKillBetweenTwoUsersOfALaterPassLeavesAPrefix) {
  TempDir dir;
  const std::string root = dir / "bbs";
  const std::string cwd = dir / "cwd";
  MakeDir(cwd);
  const int conferences = 12, users = 30;
  Generate(root, 21, conferences, 40, users);
  Tree t{root};
  const std::string original = t.Get("USERS.SPM");
  std::vector<int> all;
  for (int k = 1; k <= conferences; ++k) all.push_back(k);
  const std::string repaired = ModelRun(t, all).usersSpm;

  const std::vector<std::string> args = {"--jobs=4", "--report=-", root, "/ALL"};
  // Where the record comes in the report, from a dry run's ("dry-run" is
  // three bytes longer than "real" in its first record).
  std::vector<std::string> dryArgs = args;
  dryArgs.insert(dryArgs.begin(), "--dry-run");
  const std::string dry = RunPellum(dryArgs, cwd).out;
  const size_t at = dry.find("\nentry,6,") + 1;
  ASSERT_NE(at, 0u) << dry;
  const int held = std::stoi(dry.substr(at + 8));
  HeldRun run(args, cwd, at - 3);
  run.Kill();

  // Entry (u, k) of the layout the generator made: blocks of 13 bytes a conference.
  const size_t block = original.size() / users;
  std::string expected = original;
  for (int u = 1; u <= users; ++u) {
    for (int k = 1; k <= conferences; ++k) {
      if (k < 6 || (k == 6 && u <= held)) {
        const size_t p = static_cast<size_t>(u - 1) * block + static_cast<size_t>(k - 1) * 13;
        expected.replace(p, 13, repaired.substr(p, 13));
      }
    }
  }
  EXPECT_EQ(t.Get("USERS.SPM"), expected) << "held at user " << held;
}

}  // namespace
}  // namespace pellum::testing
