// Failures the real system produces, not the fault platform: a write cut
// short by the file size limit, HDR.TMP as links and planted names in the
// shared current directory, and data files behind links.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bbsgen.h"
#include "reliability/harness.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// Members are initialised in declaration order, so dir must stay first and root must come before
// entries, which is built from it.
struct Base {
  TempDir dir;
  std::string root = dir / "bbs";
  std::string cwd = dir / "cwd";
  std::string entries = root + "/MWORK/USERS.SPM";

  // The seed is fixed, so two Bases made with the same message count start from the same data. The
  // last test relies on this when it compares runs on separate trees.
  explicit Base(int messages = 3) {
    bbsgen::Generate(root, bbsgen::Options{.seed = 5,
                                           .conferences = 3,
                                           .messagesPerConference = messages,
                                           .users = 12,
                                           .drift = 1.0});
    MakeDir(cwd);
  }
  // Returns a fresh setup by value, so a test can add its own prepare hook without touching the
  // Base.
  ChildSetup Setup(const std::string& conferenceSwitch) const {
    ChildSetup setup;
    setup.cwd = cwd;
    setup.tail = root + " " + conferenceSwitch;
    return setup;
  }
};

// lstat looks at the name itself; stat would follow the link and never report one. A missing name
// gives false.
bool IsSymlink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// False for a link even when it leads to a regular file, so true means that the link itself is
// gone.
bool IsRegular(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TEST(FileSizeLimit, AnEntryCutShortAtTheLimitIsPutBackAndTheExtensionUndone) {
  Base base;
  // The last user's entry for conference 3 starts 8 bytes before the end.
  std::string before = ReadFile(base.entries);
  before.replace(before.size() - 13, 4,
                 "\xfb\xff\xff\xff");  // lastRead -5: the range rule changes it
  // Cuts the last 13-byte entry to 8 bytes, so storing it whole must extend the file. This has to
  // follow the replace, whose offset counts from the full size. With 12 users and 3 conferences,
  // 468 bytes become 463 and the torn entry starts at 455.
  before.resize(before.size() - 5);
  WriteFile(base.entries, before);
  const size_t last = before.size() - 8;

  // The same run on a copy without the limit gives the expected result. It also proves that the
  // entry changes within its first 8 bytes, else the check for a put-back entry would pass without
  // testing anything.
  TempDir cleanDir;
  CopyTree(base.dir.path(), cleanDir / "copy");
  ChildSetup cleanSetup;
  cleanSetup.cwd = cleanDir / "copy/cwd";
  cleanSetup.tail = cleanDir / "copy/bbs /3";
  ASSERT_EQ(RunCoreInChild(cleanSetup).status, 0);
  const std::string after = ReadFile(cleanDir / "copy/bbs/MWORK/USERS.SPM");
  ASSERT_EQ(after.size(), before.size() + 5);
  ASSERT_NE(after.substr(last, 8), before.substr(last, 8)) << "the entry must change";

  ChildSetup setup = base.Setup("/3");
  // Room for 2 of the 5 new bytes: the kernel writes up to the limit, then refuses.
  const rlim_t limit = before.size() + 2;
  // Set through the hook, so that the limit binds the run and not this test program, which still
  // has files to write.
  setup.prepare = [limit](FaultPlatform&) {
    rlimit fileSize{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(125);
  };
  ChildRun run = RunCoreInChild(setup);
  // By default a write starting at the limit raises SIGXFSZ, which ends the process, so status 3
  // also shows that the run outlived the signal.
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.err.rfind("pellum: cannot write " + base.entries + ": File too large", 0), 0u)
      << run.err;
  const std::string now = ReadFile(base.entries);
  // The 2 bytes that fitted must be cut off again: 465 back to 463 in the example above.
  EXPECT_EQ(now.size(), before.size());
  EXPECT_EQ(now.substr(last), before.substr(last)) << "the torn entry was not put back";
  EXPECT_EQ(EntriesOldOrNew(before, after, now), "");
}

TEST(IndexFile, ALinkNamedHdrTmpIsRemovedItselfAndNeverWrittenThrough) {
  for (bool dangling : {false, true}) {
    Base base;
    const std::string victim = base.dir / "victim";
    if (!dangling) WriteFile(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), (base.cwd + "/HDR.TMP").c_str()), 0);
    ChildRun run = RunCoreInChild(base.Setup("/1"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(IsRegular(base.cwd + "/HDR.TMP")) << "dangling " << dangling;
    // 198 bytes: 66 for each of the 3 messages Base puts in a conference.
    EXPECT_EQ(ReadFile(base.cwd + "/HDR.TMP").size(), 3u * 66);
    if (dangling) {
      EXPECT_FALSE(PathExists(victim)) << "created through a dangling link";
    } else {
      EXPECT_EQ(ReadFile(victim), "precious");
    }
  }
}

TEST(IndexFile, ANamePlantedBetweenTheSearchAndTheCreateIsAFatalErrorNotFollowed) {
  struct Case {
    const char* what;
    bool oldIndex;  // the plant comes after the delete, else after the search
  };
  for (Case c : {Case{"after the search", false}, Case{"after the delete", true}}) {
    Base base;
    const std::string victim = base.dir / "victim";
    WriteFile(victim, "precious");
    // With an old index in place there is something to delete, which gives the second case its
    // trigger.
    if (c.oldIndex) WriteFile(base.cwd + "/HDR.TMP", "old");
    ChildSetup setup = base.Setup("/1");
    const std::string planted = base.cwd + "/HDR.TMP";
    const FileOp trigger = c.oldIndex ? FileOp::kDelete : FileOp::kSearch;
    setup.prepare = [=](FaultPlatform& platform) {
      // Captures copies, because the hook is called after prepare has returned. If the trigger
      // fires again, symlink fails on the existing name and the first plant stays.
      platform.onCall = [=](const FileCall& call) {
        if (call.op == trigger && call.name.find("HDR.TMP") != std::string::npos) {
          symlink(victim.c_str(), planted.c_str());
        }
      };
    };
    ChildRun run = RunCoreInChild(setup);
    EXPECT_EQ(run.status, 3) << c.what << ": " << run.err;
    // "File exists" is the text of EEXIST, which an exclusive create reports for a link too,
    // wherever it points.
    EXPECT_EQ(run.err, "pellum: cannot create HDR.TMP: File exists\n") << c.what;
    EXPECT_EQ(ReadFile(victim), "precious") << c.what;
    EXPECT_TRUE(IsSymlink(planted)) << c.what;
  }
}

TEST(IndexFile, ALinkToADirectoryIsNeitherFollowedNorTakenForTheIndex) {
  Base base;
  const std::string target = base.dir / "elsewhere";
  MakeDir(target);
  ASSERT_EQ(symlink(target.c_str(), (base.cwd + "/HDR.TMP").c_str()), 0);
  ChildRun run = RunCoreInChild(base.Setup("/1"));
  EXPECT_EQ(run.status, 3) << run.err;
  // Only the start is compared; the system's reason after the colon is left open.
  EXPECT_EQ(run.err.rfind("pellum: cannot create HDR.TMP: ", 0), 0u) << run.err;
  EXPECT_TRUE(TakeSnapshot(target).empty());
}

TEST(DataFiles, AMissingFileBehindALinkIsNotCreatedWhereTheLinkPoints) {
  for (const char* name : {"USERS.DAT", "MCONF.DAT", "USERS.SPM"}) {
    Base base;
    const std::string file = base.root + "/MWORK/" + name;
    const std::string target = base.dir / "outside";
    // The name must be free first, since symlink does not replace an existing file.
    RemoveTree(file);
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    ChildRun run = RunCoreInChild(base.Setup("/1"));
    EXPECT_EQ(run.status, 3) << name << ": " << run.err;
    EXPECT_EQ(run.err, "pellum: cannot open " + file + ": a link to a file that does not exist\n");
    EXPECT_FALSE(PathExists(target)) << name << " was created through its link";
  }
}

TEST(DataFiles, ALinkToAnExistingFileIsFollowed) {
  // Each data file in turn moved out of MWORK and linked to: the run reads
  // (and for USERS.SPM writes) the file the link names, exactly as the same
  // run on the same base without the link, and leaves the link a link.
  Base plain;
  // The reference run uses a Base of its own, so the trees compared below have never been repaired
  // before.
  ChildRun expected = RunCoreInChild(plain.Setup("/ALL"));
  ASSERT_EQ(expected.status, 0) << expected.err;
  const std::string repaired = ReadFile(plain.entries);
  const std::string index = ReadFile(plain.cwd + "/HDR.TMP");
  for (const char* name : {"USERS.DAT", "MCONF.DAT", "USERS.SPM"}) {
    Base base;
    const std::string file = base.root + "/MWORK/" + name;
    const std::string moved = base.dir / name;
    const std::string original = ReadFile(file);
    // The new place is in the same temporary tree, as rename cannot cross file systems.
    ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(moved.c_str(), file.c_str()), 0);
    ChildRun run = RunCoreInChild(base.Setup("/ALL"));
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    // Replacing USERS.SPM by renaming a new file over it would fail here, since that would put a
    // regular file where the link was.
    EXPECT_TRUE(IsSymlink(file)) << name;
    // Only USERS.SPM may differ after the run; the other two must keep every byte.
    EXPECT_EQ(ReadFile(moved), std::string(name) == "USERS.SPM" ? repaired : original) << name;
    EXPECT_EQ(ReadFile(base.cwd + "/HDR.TMP"), index) << name;
    // For USERS.SPM this would read the moved file again through the link, which is already
    // checked.
    if (std::string(name) != "USERS.SPM") {
      EXPECT_EQ(ReadFile(base.entries), repaired) << name;
    }
  }
}

}  // namespace
}  // namespace pellum::testing
