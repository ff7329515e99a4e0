// Damaged and hostile BBS trees, one case per line: odd lengths, garbage,
// names without NULs, extreme numbers, directories, links, fifos and files
// the process may not read or write. Each gives the documented result or a
// clear fatal line, never a crash, a hang or a wrong write.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "reliability/harness.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// How a run is judged. kModel wants exit status 0 and the USERS.SPM that ModelRun works out,
// kUnchanged status 0 and the old bytes, kUsage status 1 and the old bytes, kFatal status 3 and a
// single error line.
enum class Expect { kModel, kUnchanged, kUsage, kFatal };

// One damaged tree and its outcome. damage is called on the sound tree of BuildBase after its
// modes were opened, so it only has to make the one thing wrong. The table fills the fields by
// position, so a new field belongs at the end, with a default.
struct Case {
  const char* name;
  std::function<void(const Tree&, const std::string& cwd)> damage;
  const char* conferenceSwitch;
  Expect expect;
  const char* fatalText = "";  // part of the fatal line
  bool asOtherUser = false;    // permissions only bind a process that is not root
  bool huge = false;           // USERS.SPM too big to compare byte by byte
};

std::string Records(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& r : records) bytes += r;
  return bytes;
}

// Three users, two conferences, entries that need repair.
void BuildBase(const Tree& t) {
  t.Put("USERS.DAT", Records({UserRecord("JOHN DOE", ""), UserRecord("MARY ANN", "NIGHTOWL"),
                              UserRecord("SYSOP", "")}));
  t.Put("MCONF.DAT", Records({ConferenceRecord(120), ConferenceRecord(60)}));
  t.Put("M0001.HDR",
        Records({HeaderRecord(100, "JOHN DOE", true), HeaderRecord(105, "JOHN DOE", false),
                 HeaderRecord(110, "MARY ANN", false), HeaderRecord(115, "NIGHTOWL", true)}));
  t.Put("M0002.HDR", Records({HeaderRecord(50, "SYSOP", false), HeaderRecord(55, "ALL", true)}));
  // Six entries of 13 bytes, 78 in all, user by user: the first two are JOHN DOE's for conferences
  // 1 and 2, the next two MARY ANN's, the last two SYSOP's.
  t.Put("USERS.SPM", Records({Entry(900, 1, 1, 7, 1), Entry(-5, 2, 2, 7, 1), Entry(119, 3, 3),
                              Entry(60, 4, 4), Entry(51, 5, 5, 0xFFFF, 0xFF), Entry(58, 6, 6)}));
}

// Works in both directions: a shorter length cuts the file, a longer one adds a hole that reads as
// zero bytes and takes no disk space, which is what keeps the huge cases cheap.
void Resize(const std::string& path, off_t length) {
  ASSERT_EQ(truncate(path.c_str(), length), 0) << path;
}

// The old file has to go first, because mkdir, mkfifo and symlink all fail on a name that exists.
void Replace(const std::string& path, const std::function<void()>& make) {
  RemoveTree(path);
  make();
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes in each run and a
// failing case can be repeated. Each byte is the low 8 bits of one draw.
std::string Garbage(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Built on the first call, which comes from the test registration below, so the table does not
// depend on the order in which static objects are set up.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Odd lengths.
      {"UsersDatEmpty", [](const Tree& t, auto&) { t.Put("USERS.DAT", ""); }, "/ALL",
       Expect::kUsage},
      {"UsersDatOneByte", [](const Tree& t, auto&) { Resize(t.mwork() + "/USERS.DAT", 1); }, "/ALL",
       Expect::kUsage},
      {"UsersDatOneRecordLessOneByte",
       [](const Tree& t, auto&) { Resize(t.mwork() + "/USERS.DAT", 1023); }, "/ALL",
       Expect::kUsage},
      {"UsersDatThirdRecordLessOneByte",
       [](const Tree& t, auto&) { Resize(t.mwork() + "/USERS.DAT", 3 * 1024 - 1); }, "/ALL",
       Expect::kModel},
      {"MconfEmpty", [](const Tree& t, auto&) { t.Put("MCONF.DAT", ""); }, "/ALL", Expect::kModel},
      {"MconfOneRecordLessOneByte",
       [](const Tree& t, auto&) { Resize(t.mwork() + "/MCONF.DAT", 1023); }, "/ALL",
       Expect::kModel},
      {"MconfSecondRecordLessOneByte",
       [](const Tree& t, auto&) { Resize(t.mwork() + "/MCONF.DAT", 2047); }, "/2", Expect::kModel},
      {"HeaderFileEmpty", [](const Tree& t, auto&) { t.Put("M0001.HDR", ""); }, "/1",
       Expect::kModel},
      {"HeaderFileOneByte", [](const Tree& t, auto&) { Resize(t.mwork() + "/M0001.HDR", 1); }, "/1",
       Expect::kModel},
      {"HeaderFileLastRecordLessOneByte",
       [](const Tree& t, auto&) { Resize(t.mwork() + "/M0001.HDR", 4 * 1024 - 1); }, "/1",
       Expect::kModel},
      {"HeaderFileWithStrayBytes",
       [](const Tree& t, auto&) { Resize(t.mwork() + "/M0001.HDR", 4 * 1024 + 10); }, "/1",
       Expect::kModel},
      // Zeroed records name nobody, which a user without an alternate name is.
      {"HeaderFileSparse20000Records",
       [](const Tree& t, auto&) { Resize(t.mwork() + "/M0001.HDR", 20000 * 1024); }, "/1",
       Expect::kModel},
      {"HeaderFileSparse40000RecordsOverflowsTheWaitingCount",
       [](const Tree& t, auto&) { Resize(t.mwork() + "/M0001.HDR", 40000 * 1024); }, "/1",
       Expect::kFatal, "more than 32767 waiting"},
      {"UsersSpmEmptyForThreeUsers", [](const Tree& t, auto&) { t.Put("USERS.SPM", ""); }, "/ALL",
       Expect::kFatal, "too short"},
      {"UsersSpmMissing", [](const Tree& t, auto&) { RemoveTree(t.mwork() + "/USERS.SPM"); },
       "/ALL", Expect::kFatal, "too short"},
      // Blocks of round(65 / 3) = 22 bytes: entries overlap, as the layout rule gives.
      {"UsersSpmOneEntryShort", [](const Tree& t, auto&) { Resize(t.mwork() + "/USERS.SPM", 65); },
       "/1", Expect::kModel},
      {"UsersSpmSparseBeyond32Bits",
       [](const Tree& t, auto&) {
         // By the same rule a single user's block is the whole file, 3221225472 bytes, which is
         // above INT32_MAX (2147483647). With the three base users a block would be 1073741824
         // bytes and would fit.
         t.Put("USERS.DAT", UserRecord("JOHN DOE", ""));
         // off_t is applied before the shift because the result does not fit an int.
         Resize(t.mwork() + "/USERS.SPM", off_t{3} << 30);
       },
       "/1", Expect::kFatal, "does not fit 32 bits", false, true},
      // Garbage and extremes.
      {"GarbageInEveryField",
       [](const Tree& t, auto&) {
         // The lengths stay whole, with 3 users, 2 conferences, 9 and 5 messages and 6 entries of
         // 13 bytes, so that only the contents are wild. A different seed for each file keeps them
         // from sharing bytes.
         t.Put("USERS.DAT", Garbage(3 * 1024, 1));
         t.Put("MCONF.DAT", Garbage(2 * 1024, 2));
         t.Put("M0001.HDR", Garbage(9 * 1024, 3));
         t.Put("M0002.HDR", Garbage(5 * 1024, 4));
         t.Put("USERS.SPM", Garbage(78, 5));
       },
       "/ALL", Expect::kModel},
      {"NamesWithoutNuls",
       [](const Tree& t, auto&) {
         // Both 61-byte names are filled to their last byte, so the A's run straight into the B's
         // and code that looks for a NUL would read on into the next field. The first two users
         // are identical.
         std::string user(1024, '\0');
         user.replace(0, 61, std::string(61, 'A'));
         user.replace(61, 61, std::string(61, 'B'));
         t.Put("USERS.DAT", Records({user, user, UserRecord("SYSOP", "")}));
         // A name that fills its field, one of NULs only, and one with a space inside that again
         // comes to 5 + 56 = 61 bytes.
         t.Put("M0001.HDR", Records({HeaderRecordRaw(101, std::string(61, 'A'), 0),
                                     HeaderRecordRaw(102, std::string(61, '\0'), 0),
                                     HeaderRecordRaw(103, "AAAA " + std::string(56, 'A'), 0)}));
       },
       "/1", Expect::kModel},
      {"NamesFullOfControlBytes",
       [](const Tree& t, auto&) {
         // Holds sequences a terminal acts on, such as the one that clears the screen, as well as
         // a line break.
         std::string odd = "\x1b[2J\x07\x08\x0d\x0a\x7f\x1b]0;x\x07";
         t.Put("USERS.DAT", Records({UserRecord(odd, "\x01\x02\x03"), UserRecord("MARY ANN", ""),
                                     UserRecord("SYSOP", "")}));
         // The first two messages carry the very bytes of the first user's two names.
         t.Put("M0001.HDR",
               Records({HeaderRecord(100, odd, false), HeaderRecord(101, "\x01\x02\x03", true),
                        HeaderRecordRaw(102, "\xff\xfe \x01", 0)}));
       },
       "/1", Expect::kModel},
      {"ExtremeNumbers",
       [](const Tree& t, auto&) {
         // Both ends of the 32-bit range: one step beyond either would overflow a signed int.
         t.Put("MCONF.DAT", Records({ConferenceRecord(INT32_MAX), ConferenceRecord(INT32_MIN)}));
         t.Put("M0001.HDR", Records({HeaderRecord(INT32_MAX, "JOHN DOE", true),
                                     HeaderRecord(INT32_MAX, "MARY ANN", false),
                                     HeaderRecord(-7, "SYSOP", false)}));
         t.Put("USERS.SPM",
               Records({Entry(INT32_MIN, INT32_MAX, -1), Entry(INT32_MAX, INT32_MIN, INT16_MIN),
                        Entry(-1, 0, INT16_MAX), Entry(0, 0, 0), Entry(INT32_MAX, -1, -1),
                        Entry(INT32_MIN, 1, 1)}));
       },
       "/ALL", Expect::kModel},
      {"WaitingMessageNumberedInt32Min",
       [](const Tree& t, auto&) { t.Put("M0001.HDR", HeaderRecord(INT32_MIN, "JOHN DOE", false)); },
       "/1", Expect::kFatal, "leaves no room"},
      // Something else where a file is expected.
      {"MworkMissing", [](const Tree& t, auto&) { RemoveTree(t.mwork()); }, "/ALL", Expect::kFatal,
       "MCONF.DAT"},
      {"UsersSpmIsADirectory",
       [](const Tree& t, auto&) {
         // The text expected after the file name is the C library's message for EISDIR.
         Replace(t.mwork() + "/USERS.SPM", [&] { MakeDir(t.mwork() + "/USERS.SPM"); });
       },
       "/ALL", Expect::kFatal, "USERS.SPM: Is a directory"},
      {"UsersDatIsADirectory",
       [](const Tree& t, auto&) {
         Replace(t.mwork() + "/USERS.DAT", [&] { MakeDir(t.mwork() + "/USERS.DAT"); });
       },
       "/ALL", Expect::kFatal, "USERS.DAT: Is a directory"},
      {"MconfIsADirectory",
       [](const Tree& t, auto&) {
         Replace(t.mwork() + "/MCONF.DAT", [&] { MakeDir(t.mwork() + "/MCONF.DAT"); });
       },
       "/ALL", Expect::kFatal, "MCONF.DAT: Is a directory"},
      {"HeaderFileIsADirectory",
       [](const Tree& t, auto&) {
         Replace(t.mwork() + "/M0001.HDR", [&] { MakeDir(t.mwork() + "/M0001.HDR"); });
       },
       "/1", Expect::kFatal, "M0001.HDR: Is a directory"},
      {"HdrTmpIsADirectory", [](const Tree&, const std::string& cwd) { MakeDir(cwd + "/HDR.TMP"); },
       "/1", Expect::kFatal, "cannot create"},
      {"UsersSpmDanglingLinkIntoNoDirectory",
       [](const Tree& t, auto&) {
         Replace(t.mwork() + "/USERS.SPM", [&] {
           // The link's target directory does not exist, so the file cannot be created through the
           // link either. A USERS.SPM that is simply missing gets further and ends as too short.
           symlink("/nonexistent-pellum/USERS.SPM", (t.mwork() + "/USERS.SPM").c_str());
         });
       },
       "/ALL", Expect::kFatal, "cannot open"},
      {"UsersSpmIsAFifo",
       [](const Tree& t, auto&) {
         // No process opens the other end, so a run that waited for one would be caught by the
         // timeout.
         Replace(t.mwork() + "/USERS.SPM",
                 [&] { mkfifo((t.mwork() + "/USERS.SPM").c_str(), 0666); });
       },
       "/ALL", Expect::kFatal, "USERS.SPM"},
      {"MconfIsAFifo",
       [](const Tree& t, auto&) {
         Replace(t.mwork() + "/MCONF.DAT",
                 [&] { mkfifo((t.mwork() + "/MCONF.DAT").c_str(), 0666); });
       },
       "/ALL", Expect::kFatal, "MCONF.DAT: not an ordinary file"},
      // Permissions.
      {"UsersSpmReadOnly",
       [](const Tree& t, auto&) { chmod((t.mwork() + "/USERS.SPM").c_str(), 0444); }, "/ALL",
       Expect::kFatal, "cannot write", true},
      {"UsersDatUnreadable",
       [](const Tree& t, auto&) { chmod((t.mwork() + "/USERS.DAT").c_str(), 0); }, "/ALL",
       Expect::kFatal, "cannot open", true},
      {"UsersDatWriteOnly",
       [](const Tree& t, auto&) { chmod((t.mwork() + "/USERS.DAT").c_str(), 0222); }, "/ALL",
       Expect::kFatal, "cannot read", true},
      {"HeaderFileUnreadable",
       [](const Tree& t, auto&) { chmod((t.mwork() + "/M0001.HDR").c_str(), 0); }, "/1",
       Expect::kFatal, "M0001.HDR", true},
      {"MconfAndUsersDatReadOnly",
       [](const Tree& t, auto&) {
         // These files are only read by the program, so taking away write permission must not
         // change the result.
         chmod((t.mwork() + "/MCONF.DAT").c_str(), 0444);
         chmod((t.mwork() + "/USERS.DAT").c_str(), 0444);
         chmod((t.mwork() + "/M0001.HDR").c_str(), 0444);
       },
       "/ALL", Expect::kModel, "", true},
      {"MworkReadOnlyAndUsersSpmMissing",
       [](const Tree& t, auto&) {
         // The file is removed while the directory can still be written; a test process that is
         // not root could not do it after the chmod.
         RemoveTree(t.mwork() + "/USERS.SPM");
         chmod(t.mwork().c_str(), 0555);
       },
       "/ALL", Expect::kFatal, "USERS.SPM", true},
      {"CurrentDirectoryReadOnly",
       [](const Tree&, const std::string& cwd) { chmod(cwd.c_str(), 0555); }, "/1", Expect::kFatal,
       "cannot create", true},
  };
  return cases;
}

// Lets a child that has given up root work in a tree that root made. A directory is opened up
// before the iterator steps down into it. Links are skipped because chmod would act on their
// targets.
void OpenUp(const std::string& root) {
  chmod(root.c_str(), 0777);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) continue;
    chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
  }
}

// Both fields stay -1 when the path cannot be examined.
struct Sizes {
  off_t size = -1;
  blkcnt_t blocks = -1;
};
// The block count shows what the size does not: a write into the hole of a sparse file leaves its
// length alone but allocates blocks.
Sizes SizesOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_size, st.st_blocks};
}

// Never opens a fifo, which would wait for a writer.
std::string ReadRegular(const std::string& path) {
  // A missing file, a directory or a fifo reads as empty, the same as a file of no bytes.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return ReadFile(path);
}

// A single switch such as /2 gives conference 2 without a look at MCONF.DAT. For /ALL only whole
// records count: 2047 / 1024 = 1 gives conference 1 alone, and an empty file gives none.
std::vector<int> ConferencesOf(const Tree& t, const std::string& sw) {
  if (sw != "/ALL") return {std::stoi(sw.substr(1))};
  struct stat st {};
  if (stat((t.mwork() + "/MCONF.DAT").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::vector<int> all;
  for (int k = 1; k <= st.st_size / 1024; ++k) all.push_back(k);
  return all;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class HostileTree : public ::testing::TestWithParam<Case> {};

TEST_P(HostileTree, GivesTheDocumentedResultOrAClearFatalLine) {
  const Case& c = GetParam();
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  Tree tree = MakeTree(dir / "bbs");
  const std::string cwd = dir / "cwd";
  MakeDir(cwd);
  BuildBase(tree);
  // Must come before the damage, or it would undo the modes that the permission cases set.
  OpenUp(dir.path());
  c.damage(tree, cwd);
  const std::string entries = tree.mwork() + "/USERS.SPM";
  const Sizes sizesBefore = SizesOf(entries);
  Snapshot before;
  std::string entriesBefore;
  ExpectedRun model;
  // The huge case would pull 3 GiB into memory, so it is judged by its sizes alone.
  if (!c.huge) {
    before = TakeSnapshot(dir.path());
    entriesBefore = ReadRegular(entries);
    // The model works from the damaged tree and has to be taken now, because the run rewrites
    // USERS.SPM.
    if (c.expect == Expect::kModel) model = ModelRun(tree, ConferencesOf(tree, c.conferenceSwitch));
  }

  ChildSetup setup;
  setup.cwd = cwd;
  setup.tail = tree.root + " " + c.conferenceSwitch;
  if (c.asOtherUser) {
    // Called in the child, so the test process itself keeps its rights. A child that is not root
    // has nothing to give up.
    setup.prepare = [](FaultPlatform&) {
      if (geteuid() != 0) return;
      // The groups go before the user id, since after setuid the process may no longer change
      // them. Status 125 matches no expectation, so a failure here fails the case.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    };
  }
  ChildRun run = RunCoreInChild(setup);
  ASSERT_FALSE(run.timedOut) << "the run hangs";

  switch (c.expect) {
    case Expect::kModel:
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadRegular(entries), model.usersSpm);
      break;
    case Expect::kUnchanged:
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadRegular(entries), entriesBefore);
      break;
    case Expect::kUsage:
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(ReadRegular(entries), entriesBefore);
      break;
    case Expect::kFatal: {
      EXPECT_EQ(run.status, 3) << run.err;
      // rfind from position 0 can only match at the start, so this checks the prefix.
      EXPECT_EQ(run.err.rfind("pellum: ", 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find(c.fatalText), std::string::npos) << run.err;
      if (c.huge) {
        Sizes after = SizesOf(entries);
        EXPECT_EQ(after.size, sizesBefore.size);
        EXPECT_EQ(after.blocks, sizesBefore.blocks);
      } else {
        struct stat st {};
        // A directory or fifo has no content to compare. If the run created a missing USERS.SPM,
        // it must still be empty, because entriesBefore is then empty too.
        bool regular = stat(entries.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (regular) {
          EXPECT_EQ(ReadFile(entries), entriesBefore) << "written before the fatal";
        }
      }
      break;
    }
  }
  if (!c.huge) {
    // Opened again so that the snapshot can read files whose permissions the damage took away.
    OpenUp(dir.path());
    std::string why = ReadOnlyFilesUnchanged(before, TakeSnapshot(dir.path()), "USERS.SPM");
    // HDR.TMP is the run's own working file, so a message about it does not count.
    if (why.find("HDR.TMP") != std::string::npos) why.clear();
    EXPECT_EQ(why, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, HostileTree, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // The names become part of the test names, so each must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pellum::testing
