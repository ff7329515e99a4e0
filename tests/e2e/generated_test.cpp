// Whole runs on generated bases, checked against the model of the rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsgen.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// Generates a base from a seed, asks the model for the expected files, then runs the program on
// the same tree twice. The model has to read the tree first, because the run rewrites USERS.SPM in
// place. The second run must leave the repaired file as it is. A separate test reads what the
// program prints when its output is a pipe.
TEST(GeneratedBase, RunsMatchTheModelAndAreStable) {
  struct Case {
    uint32_t seed;
    int conferences, messages, users;
    std::string conferenceSwitch;
    std::vector<int> conferencesRun;  // empty: all of them
  } cases[] = {{1, 3, 40, 12, "/ALL", {}}, {2, 5, 0, 7, "/ALL", {}},  {3, 1, 200, 30, "/ALL", {}},
               {4, 8, 25, 60, "/all", {}}, {5, 6, 30, 25, "/4", {4}}, {6, 2, 90, 40, "/2.5", {2}}};
  for (const Case& c : cases) {
    TempDir dir;
    bbsgen::Options options;
    options.seed = c.seed;
    options.conferences = c.conferences;
    options.messagesPerConference = c.messages;
    options.users = c.users;
    options.drift = 0.5;
    bbsgen::Generate(dir / "bbs", options);
    Tree t{dir / "bbs"};
    // Numbers count from 1, so seed 1 gets 1, 2 and 3. The row with "/2.5" expects the program to
    // take conference 2 alone.
    std::vector<int> conferences = c.conferencesRun;
    if (conferences.empty()) {
      for (int k = 1; k <= c.conferences; ++k) conferences.push_back(k);
    }
    ExpectedRun expected = ModelRun(t, conferences);
    std::string before = t.Get("USERS.SPM");

    ProcessResult r = RunPellum({t.root, c.conferenceSwitch}, dir.path());
    ASSERT_EQ(r.status, 0) << "seed " << c.seed << r.err;
    EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm) << "seed " << c.seed;
    EXPECT_EQ(ReadFile(dir / "HDR.TMP"), expected.hdrTmp) << "seed " << c.seed;
    // The row without messages is left out, since nothing here promises that its entries change.
    if (c.messages > 0) {
      EXPECT_NE(t.Get("USERS.SPM"), before) << "the generator's drift should give work";
    }
    // One line on standard error, of what the run did.
    EXPECT_EQ(r.err.rfind("pellum: ", 0), 0u) << r.err;
    // The first newline must also be the last byte, which rules out a second line as well as an
    // unfinished one.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // Every user is counted once per conference run: 12 * 3 = 36 for seed 1, but 25 * 1 = 25 for
    // seed 5, which runs one of its six.
    EXPECT_NE(
        r.err.find(" completed, " + std::to_string(c.users * static_cast<int>(conferences.size())) +
                   " user entries processed"),
        std::string::npos)
        << r.err;

    ASSERT_EQ(RunPellum({t.root, c.conferenceSwitch}, dir.path()).status, 0);
    EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm) << "second run, seed " << c.seed;
  }
}

TEST(GeneratedBase, PipedOutputIsTheFinalScreenAsText) {
  TempDir dir;
  bbsgen::Generate(dir / "bbs", bbsgen::Options{});
  ProcessResult r = RunPellum({dir / "bbs", "/2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Process Successful!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Repairing Message Conference \xe2\x96\xa0["), std::string::npos) << r.out;
  // No ESC byte means that no terminal control sequences reach the pipe.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace pellum::testing
