// DOS paths translated and resolved over real temporary directories, and
// the directory search.
#include "platform/posix/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/fs_helpers.h"

namespace pellum::posix {
namespace {

using testing::MakeDir;
using testing::TempDir;
using testing::WriteFile;

// GoogleTest builds a new fixture object for each test, so the tests below don't share a directory
// tree.
class PosixPathsTest : public ::testing::Test {
 protected:
  // A path as the core forms it: the root with its backslash, then "\NAME\...".
  std::string Dos(const std::string& relative) const { return dir.path() + "\\" + relative; }

  // Drops the ambiguity text, for searches that expect kOk. A test that checks the wording calls
  // FindDosEntry itself.
  Status Find(const std::string& pattern, uint8_t mask, bool* found) {
    std::string ambiguity;
    return FindDosEntry(pattern.c_str(), mask, found, &ambiguity);
  }

  TempDir dir;
};

TEST(TranslateDosPath, BackslashesBecomeSlashesAndEmptyComponentsGo) {
  struct Case {
    const char* given;
    const char* expected;
  };
  const Case cases[] = {
      {"/tmp/bbs/\\MWORK\\USERS.DAT", "/tmp/bbs/MWORK/USERS.DAT"},
      {"/tmp/bbs\\\\MWORK\\MCONF.DAT", "/tmp/bbs/MWORK/MCONF.DAT"},
      {"HDR.TMP", "HDR.TMP"},
      {"a\\\\b//c\\", "a/b/c"},
      {"\\", "/"},
      {"", ""},
      {"\\\\root", "/root"},
  };
  for (const Case& c : cases) EXPECT_EQ(TranslateDosPath(c.given), c.expected) << c.given;
}

// Needs a host file system that tells case apart: otherwise the second M0001 file would overwrite
// the first and the exact-match cases would prove nothing.
TEST_F(PosixPathsTest, ResolvesEachComponentExactFirstThenWithoutCase) {
  MakeDir(dir / "MWORK");
  MakeDir(dir / "Mixed");
  WriteFile(dir / "MWORK/users.dat", "u");
  WriteFile(dir / "MWORK/M0001.HDR", "upper");
  WriteFile(dir / "MWORK/m0001.hdr", "lower");
  WriteFile(dir / "Mixed/File.Txt", "f");
  struct Case {
    const char* given;
    const char* expected;  // relative to the root
  };
  // Each name brings its own backslash and Dos adds another, so a doubled separator is resolved
  // along the way. A name that matches nothing is still kOk, even when its directory is missing,
  // because a caller may be about to create it.
  const Case cases[] = {
      {"\\MWORK\\USERS.DAT", "MWORK/users.dat"},  // one match without case
      {"\\mwork\\Users.Dat", "MWORK/users.dat"},  // the directory too
      {"\\MWORK\\M0001.HDR", "MWORK/M0001.HDR"},  // exact wins over the other spelling
      {"\\MWORK\\m0001.hdr", "MWORK/m0001.hdr"}, {"\\MIXED\\FILE.TXT", "Mixed/File.Txt"},
      {"\\MWORK\\NEW.DAT", "MWORK/NEW.DAT"},  // nothing matches: as given
      {"\\NOPE\\X.DAT", "NOPE/X.DAT"},
  };
  for (const Case& c : cases) {
    std::string host, ambiguity;
    EXPECT_EQ(ResolveDosPath(Dos(c.given).c_str(), &host, &ambiguity), kOk) << c.given;
    EXPECT_EQ(host, dir / c.expected) << c.given;
    EXPECT_EQ(ambiguity, "") << c.given;
  }
}

// M0001.Hdr equals neither spelling, so the exact-first rule cannot settle it. The names are
// expected with capitals first, whatever the order of creation: Dir is made before DIR below, yet
// DIR is listed first.
TEST_F(PosixPathsTest, SeveralSpellingsOfOneNameAreAnErrorNamingThem) {
  MakeDir(dir / "MWORK");
  WriteFile(dir / "MWORK/M0001.HDR", "upper");
  WriteFile(dir / "MWORK/m0001.hdr", "lower");
  std::string host, ambiguity;
  EXPECT_EQ(ResolveDosPath(Dos("\\MWORK\\M0001.Hdr").c_str(), &host, &ambiguity),
            kStatusAmbiguousName);
  EXPECT_EQ(ambiguity, "several names match: M0001.HDR, m0001.hdr");

  MakeDir(dir / "Dir");
  MakeDir(dir / "DIR");
  // Starts as true, so the check below shows that the failing call itself cleared it.
  bool found = true;
  EXPECT_EQ(FindDosEntry(Dos("\\dir\\*.*").c_str(), 0xFF, &found, &ambiguity),
            kStatusAmbiguousName);
  EXPECT_FALSE(found);
  EXPECT_EQ(ambiguity, "several names match: DIR, Dir");
}

TEST_F(PosixPathsTest, FindFirstAppliesTheDosAttributeMask) {
  MakeDir(dir / "all/sub");
  WriteFile(dir / "all/plain.txt", "");
  WriteFile(dir / "all/.hidden", "");
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "all/stale.lnk").c_str()), 0);
  ASSERT_EQ(symlink((dir / "all/sub").c_str(), (dir / "all/dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "all/pipe").c_str(), 0600), 0);
  MakeDir(dir / "onlydirs/a");
  MakeDir(dir / "empty");
  struct Case {
    const char* pattern;  // under the root, DOS form
    uint8_t mask;
    bool found;
  };
  // A hidden file, a directory or a fifo is found only if the mask has its bit, while a plain or
  // read-only file passes with mask 0. A missing directory, a file used as a directory and an
  // empty name all give kOk with nothing found, not an error.
  const Case cases[] = {
      {"\\ALL\\*.*", 0, true},
      {"\\ALL\\PLAIN.TXT", 0, true},              // without case
      {"\\ALL\\plain.txt", kAttrReadOnly, true},  // read-only never keeps a file out
      {"\\ALL\\.HIDDEN", 0, false},
      {"\\ALL\\.HIDDEN", kAttrHidden, true},
      {"\\ALL\\SUB", 0, false},
      {"\\ALL\\SUB", kAttrReadOnly | kAttrDirectory, true},
      {"\\ALL\\DIRLINK", 0, false},  // a link is what it points to
      {"\\ALL\\DIRLINK", kAttrDirectory, true},
      {"\\ALL\\STALE.LNK", 0, true},  // a dangling link is an ordinary file
      {"\\ALL\\PIPE", 0, false},
      {"\\ALL\\PIPE", kAttrSystem, true},
      {"\\ALL\\*.TXT", 0, true},
      {"\\ALL\\*.DAT", 0, false},
      {"\\ALL\\.", kAttrDirectory | kAttrHidden, false},
      {"\\ALL\\..", kAttrDirectory | kAttrHidden, false},
      {"\\ONLYDIRS\\*.*", 0, false},
      {"\\ONLYDIRS\\*.*", kAttrDirectory, true},
      {"\\EMPTY\\*.*", 0xFF, false},  // "." and ".." never match
      {"\\MISSING\\*.*", 0xFF, false},
      {"\\ALL\\PLAIN.TXT\\*.*", 0, false},  // a file is no directory
      {"\\ALL\\", 0xFF, false},             // no name to look for
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so a call that leaves it unset fails the case.
    bool found = !c.found;
    EXPECT_EQ(Find(Dos(c.pattern), c.mask, &found), kOk) << c.pattern;
    EXPECT_EQ(found, c.found) << c.pattern << " mask " << int{c.mask};
  }
}

// The only entry, .config, is both hidden and a directory. The directory bit alone leaves its
// hidden bit uncovered, so the first search finds nothing.
TEST_F(PosixPathsTest, HiddenDirectoriesNeedBothBits) {
  MakeDir(dir / ".config");
  bool found = true;
  EXPECT_EQ(Find(Dos("*.*"), kAttrDirectory, &found), kOk);
  EXPECT_FALSE(found);
  EXPECT_EQ(Find(Dos("*.*"), kAttrDirectory | kAttrHidden, &found), kOk);
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace pellum::posix
