// End-to-end runs of the built program on small trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/screen_dump.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// Runs the built program on small trees in temporary directories and checks what it leaves: its
// exit status, USERS.SPM, the HDR.TMP index in the working directory and the dumped final screen.
// RunIn bundles the process result and the screen into an Outcome. Several tests compare files
// with ModelRun's result, which they take before the run, since the run rewrites the entries it
// starts from. The statuses expected are 0 for success, 1 for the usage screen, 2 for a stop by
// ESC and 3 for a fatal error.
struct Outcome {
  ProcessResult process;
  ScreenDump screen;
};

// Runs pellum in dir with the dump option and the given arguments.
Outcome RunIn(const TempDir& dir, const std::vector<std::string>& args,
              const std::string& keys = "") {
  std::vector<std::string> all = {"--dump-screen=" + (dir / "screen.bin")};
  all.insert(all.end(), args.begin(), args.end());
  Outcome o;
  o.process = RunPellum(all, dir.path(), keys);
  o.screen.bytes = ReadFile(dir / "screen.bin");
  return o;
}

Tree SmallBase(const TempDir& dir) {
  // Qualified because the plain name would find this very function, which hides the fixture's one
  // of the same name.
  return ::pellum::testing::SmallBase(dir / "bbs");
}

TEST(Run, SingleConferenceRepairsEveryUserAndLeavesTheIndex) {
  TempDir dir;
  Tree t = SmallBase(dir);
  ExpectedRun expected = ModelRun(t, {1});
  Outcome o = RunIn(dir, {t.root, "/1"});
  ASSERT_EQ(o.process.status, 0) << o.process.err;
  EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm);
  EXPECT_EQ(ReadFile(dir / "HDR.TMP"), expected.hdrTmp);
  // 330 bytes for conference 1; the /all test below ends with 66 instead, so the index is replaced
  // for each conference and not appended to.
  EXPECT_EQ(ReadFile(dir / "HDR.TMP").size(), 5u * 66);
  // John: 100 received, 105 waiting -> W 1, R 104; lastRead 900 > H 110 -> 0.
  std::string spm = t.Get("USERS.SPM");
  // Entries are 13 bytes, one per conference for each user in turn: John's are at 0 and 13, Mary's
  // start at 26.
  EXPECT_EQ(Get32(spm, 0), 0);
  EXPECT_EQ(Get32(spm, 4), 104);
  EXPECT_EQ(Get16(spm, 8), 1);
  EXPECT_EQ(Get16(spm, 10), 1);  // flags written back as read
  EXPECT_EQ(static_cast<uint8_t>(spm[12]), 3);
  // Mary: NIGHTOWL 107 received, MARY ANN 110 waiting -> R 109, W 1.
  EXPECT_EQ(Get32(spm, 26 + 4), 109);
  EXPECT_EQ(Get16(spm, 26 + 8), 1);
  // Conference 2's entries are untouched.
  EXPECT_EQ(spm.substr(13, 13), Entry(45, 0, 0, 0, 2));

  // Text and Attr index the bytes unchecked, so a short dump must stop the test here.
  ASSERT_TRUE(o.screen.valid());
  EXPECT_EQ(o.screen.Text(11, 33, 37), "    1");
  EXPECT_EQ(o.screen.Attr(11, 37), 13);
  EXPECT_EQ(o.screen.Text(11, 70, 74), "    3");
  EXPECT_EQ(o.screen.Attr(11, 74), 10);
  EXPECT_EQ(o.screen.Text(12, 70, 74), "    3");
  EXPECT_EQ(o.screen.Attr(12, 74), 15);
  EXPECT_EQ(o.screen.Text(18, 31, 49), "Process Successful!");
  EXPECT_EQ(o.screen.Attr(18, 31), 14);
}

TEST(Run, AllConferencesRebuildTheIndexForEachAndKeepTheLast) {
  TempDir dir;
  Tree t = SmallBase(dir);
  WriteFile(dir / "HDR.TMP", std::string(1000, 'x'));  // stale, replaced
  ExpectedRun expected = ModelRun(t, {1, 2});
  Outcome o = RunIn(dir, {t.root, "/all"});
  ASSERT_EQ(o.process.status, 0) << o.process.err;
  EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm);
  EXPECT_EQ(ReadFile(dir / "HDR.TMP"), expected.hdrTmp);
  EXPECT_EQ(ReadFile(dir / "HDR.TMP").size(), 66u);
  EXPECT_EQ(o.screen.Text(14, 33, 37), "    2");
  EXPECT_EQ(o.screen.Text(14, 70, 74), "    3");
  EXPECT_EQ(o.screen.Text(15, 33, 37), "    2");
  EXPECT_EQ(o.screen.Text(15, 70, 74), "    3");
  EXPECT_EQ(o.screen.Text(18, 31, 49), "Process Successful!");
}

TEST(Run, SecondRunChangesNothing) {
  TempDir dir;
  Tree t = SmallBase(dir);
  ASSERT_EQ(RunIn(dir, {t.root, "/ALL"}).process.status, 0);
  std::string once = t.Get("USERS.SPM");
  ASSERT_EQ(RunIn(dir, {t.root, "/ALL"}).process.status, 0);
  EXPECT_EQ(t.Get("USERS.SPM"), once);
}

// Each user's poll takes one key, before that user is repaired. With a then ESC, user 1 is
// repaired after the a and the second poll stops the run, so one user is done; the further ESC of
// the last case changes nothing.
TEST(Run, EscAfterOtherKeysStopsAtThatUsersPoll) {
  struct Case {
    std::string keys;
    int usersRepaired;  // of conference 1, before the poll that saw ESC
  } cases[] = {
      {"\x1b", 0},
      {"a\x1b", 1},
      {"ab\x1b", 2},
      {"a\x1b\x1b", 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Tree t = SmallBase(dir);
    std::string before = t.Get("USERS.SPM");
    ExpectedRun expected = ModelRun(t, {1});
    Outcome o = RunIn(dir, {t.root, "/1"}, c.keys);
    EXPECT_EQ(o.process.status, 2) << c.usersRepaired;
    std::string after = t.Get("USERS.SPM");
    for (int u = 0; u < 3; ++u) {
      // Both entries of a user are compared at once: the model ran conference 1 only, so its
      // conference 2 halves equal the ones before.
      const std::string& want = u < c.usersRepaired ? expected.usersSpm : before;
      EXPECT_EQ(after.substr(static_cast<size_t>(u) * 26, 26),
                want.substr(static_cast<size_t>(u) * 26, 26))
          << "user " << u + 1 << " keys " << c.keys.size();
    }
    // The index was complete before the first poll.
    EXPECT_EQ(ReadFile(dir / "HDR.TMP"), expected.hdrTmp);
    EXPECT_EQ(o.screen.Text(18, 31, 49), "Process Terminated!");
    EXPECT_EQ(o.screen.Attr(18, 31), 13);
    EXPECT_EQ(o.screen.Text(12, 70, 74), "    " + std::to_string(c.usersRepaired));
  }
}

TEST(Run, PollsCountAcrossConferences) {
  TempDir dir;
  Tree t = SmallBase(dir);
  const std::string before = t.Get("USERS.SPM");
  ExpectedRun first = ModelRun(t, {1});
  // Both models start from the same untouched tree: this one gives the entries of the user the
  // second pass reached, the other those of the users it did not.
  ExpectedRun both = ModelRun(t, {1, 2});
  // Three users of conference 1, then one of conference 2, then ESC.
  Outcome o = RunIn(dir, {t.root, "/ALL"}, "1234\x1b");
  EXPECT_EQ(o.process.status, 2);
  std::string spm = t.Get("USERS.SPM");
  ASSERT_EQ(spm.size(), 3u * 26);
  // User 1: both conferences. Users 2 and 3: conference 1 only, their
  // entries of conference 2 as they were.
  EXPECT_EQ(spm.substr(0, 26), both.usersSpm.substr(0, 26));
  for (size_t u = 1; u < 3; ++u) {
    EXPECT_EQ(spm.substr(u * 26, 13), first.usersSpm.substr(u * 26, 13)) << "user " << u + 1;
    EXPECT_EQ(spm.substr(u * 26 + 13, 13), before.substr(u * 26 + 13, 13)) << "user " << u + 1;
  }
  // The second pass's index was complete before its first poll.
  EXPECT_EQ(ReadFile(dir / "HDR.TMP"), both.hdrTmp);
  // The conference counter counts finished passes, so it is 1 although conference 2 had begun; the
  // user counter is that of the second pass.
  EXPECT_EQ(o.screen.Text(15, 33, 37), "    1");
  EXPECT_EQ(o.screen.Text(15, 70, 74), "    1");
}

// Refusals come at two points: a missing or unusable root, a bare slash, an unknown option or
// /99999 before MCONF.DAT and USERS.SPM are created; /0, /X and /ALL with a trailing blank after
// that.
TEST(Run, CommandLinesItCannotUseGetTheUsageScreen) {
  struct Case {
    std::vector<std::string> args;  // "ROOT" stands for the tree's root
    bool filesCounted;              // MCONF.DAT, USERS.DAT created by then
  } cases[] = {
      {{}, false},
      {{"ROOT"}, false},
      {{"ROOT", "/"}, false},
      {{"ROOT/MWORK/EMPTY", "/2"}, false},
      {{"ROOT/NOWHERE", "/2"}, false},
      {{"ROOT/BBS.CFG", "/2"}, false},
      {{"ROOT", "/0"}, true},
      {{"ROOT", "/X"}, true},
      {{"ROOT", "/ALL "}, true},
      {{"ROOT", "/99999"}, false},
      {{"--no-such-option", "ROOT", "/2"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Tree t = MakeTree(dir / "bbs");
    // A root that exists but holds nothing, unlike NOWHERE, which does not exist.
    MakeDir(t.mwork() + "/EMPTY");
    // With a user on file, the usage screen cannot come from an empty USERS.DAT, which the next
    // test covers.
    t.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (a.rfind("ROOT", 0) == 0) a = t.root + a.substr(4);
      args.push_back(a);
    }
    Outcome o = RunIn(dir, args);
    std::string shown = args.empty() ? "(nothing)" : args.back();
    EXPECT_EQ(o.process.status, 1) << shown << o.process.err;
    ASSERT_TRUE(o.screen.valid()) << shown;
    // The dump holds single-byte characters, so the text is compared byte for byte and not as
    // UTF-8: 20 letters and blanks plus the two \xfe fill columns 29 to 50.
    EXPECT_EQ(o.screen.Text(9, 29, 50), "\xfeINVALID COMMAND LINE\xfe") << shown;
    EXPECT_EQ(o.screen.Text(18, 27, 53), "See PELLUM.DOC for details.") << shown;
    EXPECT_EQ(PathExists(t.mwork() + "/MCONF.DAT"), c.filesCounted) << shown;
    EXPECT_EQ(PathExists(t.mwork() + "/USERS.SPM"), c.filesCounted) << shown;
    EXPECT_FALSE(PathExists(dir / "HDR.TMP")) << shown;
  }
}

TEST(Run, NoUserRecordGivesTheUsageScreenAfterTheCounting) {
  // A user record is 1024 bytes, so 1023 are one short of the first.
  for (std::string usersDat : {std::string(), std::string(1023, 'x')}) {
    TempDir dir;
    Tree t = MakeTree(dir / "bbs");
    if (!usersDat.empty()) t.Put("USERS.DAT", usersDat);
    Outcome o = RunIn(dir, {t.root, "/ALL"});
    EXPECT_EQ(o.process.status, 1);
    EXPECT_TRUE(PathExists(t.mwork() + "/USERS.DAT"));
    EXPECT_TRUE(PathExists(t.mwork() + "/MCONF.DAT"));
    // USERS.SPM is not created, unlike after /0 above: the run stops for want of a user before it
    // gets to that file.
    EXPECT_FALSE(PathExists(t.mwork() + "/USERS.SPM"));
  }
}

TEST(Run, RootTypedWithItsSeparatorOrSpreadOverArguments) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"ROOT/", "/1"},
                                                                             {"ROOT", "/", "1"},
                                                                             {"ROOT", "/01X"},
                                                                             {"ROOT", "/1.5"},
                                                                             {"ROOT", "", "/1"}}) {
    TempDir dir;
    Tree t = SmallBase(dir);
    // /1.5 is expected to select conference 2, while /01X reads as 1 with the trailing letter
    // ignored.
    ExpectedRun expected = ModelRun(t, {args.back() == "/1.5" ? 2 : 1});
    for (auto& a : args) {
      if (a.rfind("ROOT", 0) == 0) a = t.root + a.substr(4);
    }
    Outcome o = RunIn(dir, args);
    EXPECT_EQ(o.process.status, 0) << args.back() << o.process.err;
    EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm) << args.back();
  }
}

TEST(Run, EmptyConferenceFileEndsAtOnceWithSuccess) {
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  // Without this record the run would end in the usage screen with status 1.
  t.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  Outcome o = RunIn(dir, {t.root, "/ALL"});
  EXPECT_EQ(o.process.status, 0);
  EXPECT_EQ(o.screen.Text(14, 33, 37), "    0");
  EXPECT_EQ(o.screen.Text(18, 31, 49), "Process Successful!");
  EXPECT_EQ(t.Get("MCONF.DAT"), "");
  EXPECT_FALSE(PathExists(dir / "HDR.TMP"));
}

TEST(Run, ConferenceWithoutHeaderFileHasNoMessages) {
  // /3 has a conference record but no header file, while /-3 and /12000 name no conference in the
  // file of three; all still end with 0, where /99999 was refused.
  for (std::string sw : {"/3", "/-3", "/12000"}) {
    TempDir dir;
    Tree t = MakeTree(dir / "bbs");
    t.Put("MCONF.DAT", ConferenceRecord(10) + ConferenceRecord(10) + ConferenceRecord(10));
    t.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
    t.Put("USERS.SPM", Entry(1, 1, 1) + Entry(2, 2, 2) + Entry(30, 3, 3, 1, 1));
    ExpectedRun expected = ModelRun(t, {std::stoi(sw.substr(1))});
    Outcome o = RunIn(dir, {t.root, sw});
    EXPECT_EQ(o.process.status, 0) << sw << o.process.err;
    EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm) << sw;
    EXPECT_EQ(ReadFile(dir / "HDR.TMP"), "") << sw;
    // Checked apart from the contents, so that an index written empty is told from none.
    EXPECT_TRUE(PathExists(dir / "HDR.TMP")) << sw;
  }
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  t.Put("MCONF.DAT", ConferenceRecord(10) + ConferenceRecord(10) + ConferenceRecord(10));
  t.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
  t.Put("USERS.SPM", Entry(1, 1, 1) + Entry(2, 2, 2) + Entry(30, 3, 3, 1, 1));
  ASSERT_EQ(RunIn(dir, {t.root, "/3"}).process.status, 0);
  // Worked by hand, apart from the model: 30 is past high message 10 and becomes 0, no mail clears
  // both personal fields, and the trailing 1, 1 stay.
  EXPECT_EQ(t.Get("USERS.SPM"), Entry(1, 1, 1) + Entry(2, 2, 2) + Entry(0, 0, 0, 1, 1));
}

TEST(Run, NegativeConferenceIsShownWithItsSign) {
  TempDir dir;
  Tree t = SmallBase(dir);
  std::string before = t.Get("USERS.SPM");
  Outcome o = RunIn(dir, {t.root, "/-3"});
  EXPECT_EQ(o.process.status, 0);
  EXPECT_EQ(o.screen.Text(11, 33, 37), "   -3");
  EXPECT_EQ(t.Get("USERS.SPM"), before);
}

TEST(Run, MissingMworkIsAFatalErrorNamingTheFile) {
  TempDir dir;
  MakeDir(dir / "bbs");
  // The file keeps the root from being empty, which would give the usage screen instead.
  WriteFile(dir / "bbs/BBS.CFG", "x");
  Outcome o = RunIn(dir, {dir / "bbs", "/ALL"});
  EXPECT_EQ(o.process.status, 3);
  EXPECT_NE(o.process.err.find("MCONF.DAT"), std::string::npos) << o.process.err;
  EXPECT_EQ(std::count(o.process.err.begin(), o.process.err.end(), '\n'), 1) << o.process.err;
  EXPECT_TRUE(o.screen.valid());
}

TEST(Run, FilesCopiedFromDosInLowerCaseAreFound) {
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  std::rename(t.mwork().c_str(), (t.root + "/mwork").c_str());
  WriteFile(t.root + "/mwork/mconf.dat", ConferenceRecord(5));
  WriteFile(t.root + "/mwork/users.dat", UserRecord("JOHN DOE", ""));
  WriteFile(t.root + "/mwork/m0001.hdr", HeaderRecord(3, "JOHN DOE", false));
  WriteFile(t.root + "/mwork/users.spm", Entry(5, 0, 0));
  // Where the file system tells letter cases apart, MWORK is another name.
  const bool namesHaveCase = !PathExists(t.mwork());
  Outcome o = RunIn(dir, {t.root, "/1"});
  ASSERT_EQ(o.process.status, 0) << o.process.err;
  // Message 3 waits, so last read 5 falls to 2, R is 2 and W is 1.
  EXPECT_EQ(ReadFile(t.root + "/mwork/users.spm"), Entry(2, 2, 1));
  // Where case is ignored, MWORK and mwork are one directory, so these checks would fail on the
  // renamed tree itself.
  if (namesHaveCase) {
    EXPECT_FALSE(PathExists(t.mwork())) << "the run made a second MWORK";
    EXPECT_FALSE(PathExists(t.root + "/mwork/USERS.SPM")) << "the run made a second USERS.SPM";
  }
}

}  // namespace
}  // namespace pellum::testing
