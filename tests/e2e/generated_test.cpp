// Whole runs on generated bases, checked against the model of the rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bbsgen.h"
#include "e2e/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

TEST(GeneratedBase, AllRunMatchesTheModelAndIsStable) {
  struct Case {
    uint32_t seed;
    int conferences, messages, users;
  } cases[] = {{1, 3, 40, 12}, {2, 5, 0, 7}, {3, 1, 200, 30}, {4, 8, 25, 60}};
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
    std::vector<int> all;
    for (int k = 1; k <= c.conferences; ++k) all.push_back(k);
    ExpectedRun expected = ModelRun(t, all);
    std::string before = t.Get("USERS.SPM");

    ProcessResult r = RunPellum({t.root, "/ALL"}, dir.path());
    ASSERT_EQ(r.status, 0) << "seed " << c.seed << r.err;
    EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm) << "seed " << c.seed;
    EXPECT_EQ(ReadFile(dir / "HDR.TMP"), expected.hdrTmp) << "seed " << c.seed;
    if (c.messages > 0) {
      EXPECT_NE(t.Get("USERS.SPM"), before) << "the generator's drift should give work";
    }

    ASSERT_EQ(RunPellum({t.root, "/ALL"}, dir.path()).status, 0);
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
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace pellum::testing
