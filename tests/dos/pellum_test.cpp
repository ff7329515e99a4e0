// PELLUM.EXE in DOSBox against the POSIX build and the end-to-end model: the
// same bases, the same command tails and keys, and then USERS.SPM, HDR.TMP,
// the errorlevel and the 4000 bytes of text memory must be those of the
// POSIX program's run, and the files those of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "dosbox_driver.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::dostest {
namespace {
namespace fs = std::filesystem;
using testing::ConferenceRecord;
using testing::Entry;
using testing::ExpectedRun;
using testing::HeaderRecord;
using testing::ModelRun;
using testing::ReadFile;
using testing::Tree;
using testing::UserRecord;

// Makes a base under a root on the host.
using Base = std::function<void(const std::string& root)>;

// Four conferences, three users: every number of the command tails below lands somewhere.
void SmallBase(const std::string& root) {
  Tree t = testing::MakeTree(root);
  t.Put("MCONF.DAT",
        ConferenceRecord(110) + ConferenceRecord(50) + ConferenceRecord(300) + ConferenceRecord(9));
  t.Put("USERS.DAT",
        UserRecord("JOHN DOE", "") + UserRecord("MARY ANN", "NIGHTOWL") + UserRecord("SYSOP", ""));
  t.Put("M0001.HDR", HeaderRecord(100, "JOHN DOE", true) + HeaderRecord(105, "JOHN DOE", false) +
                         HeaderRecord(107, "NIGHTOWL", true) + HeaderRecord(108, "ALL", false) +
                         HeaderRecord(110, "MARY ANN", false));
  t.Put("M0002.HDR", HeaderRecord(40, "SYSOP", false) + HeaderRecord(41, "JOHN DOE", true));
  t.Put("M0003.HDR", "");
  t.Put("M0004.HDR", HeaderRecord(3, "MARY ANN", false) + HeaderRecord(8, "NIGHTOWL", false));
  std::string spm;
  for (int u = 0; u < 3; ++u) {
    spm += Entry(900, 7, 9, 1, 3) + Entry(45, 0, 0, 0, 2) + Entry(-5, 2, 2) + Entry(9, 9, 9);
  }
  t.Put("USERS.SPM", spm);
}

Base Generated(uint32_t seed, int conferences, int messages, int users) {
  return [=](const std::string& root) {
    bbsgen::Options options;
    options.seed = seed;
    options.conferences = conferences;
    options.messagesPerConference = messages;
    options.users = users;
    options.drift = 0.5;
    bbsgen::Generate(root, options);
  };
}

// A generated base whose conference `large` has `headers` messages, to few
// names or (distinct) to a name of its own for most.
Base WithLargeConference(uint32_t seed, int conferences, int users, int large, int headers,
                         bool distinct = false) {
  return [=](const std::string& root) {
    Generated(seed, conferences, 30, users)(root);
    Tree t{root};
    std::string names[] = {"ALL", "JOHN DOE", "SYSOP", "MARY ANN", "NIGHTOWL"};
    std::string file;
    for (int i = 1; i <= headers; ++i) {
      const bool own = distinct ? i % 4 != 0 : i % 7 == 0;
      file += HeaderRecord(i, own ? "USER " + std::to_string(distinct ? i : i % 97) : names[i % 5],
                           i % 3 != 0);
    }
    char name[16];
    std::snprintf(name, sizeof name, "M%04d.HDR", large);
    t.Put(name, file);
  };
}

struct PellumCase {
  std::string name;
  Base base;
  // After the program's name; {R} is the case's root (C:\BBSn).
  std::string tail;
  bool exact = false;  // through TAIL.EXE, byte for byte (trailing blanks)
  // The same run on POSIX; {R} is the host copy of the root.
  std::vector<std::string> posixArgs;
  int errorlevel = 0;
  // Conferences the model repairs; no model with usage or fatal endings.
  std::vector<int> model;
  std::vector<std::string> before;  // DOS commands ahead of the run (keys)
  std::vector<std::string> after;   // and after it (the errorlevel is then theirs)
  std::string posixKeys;            // what stands for them on POSIX
  std::string program = "t:\\pellum.exe";
  // Files put in the current directory before the run (DOS's and POSIX's).
  std::function<void(const fs::path& cwd)> cwd;
  bool onPosix = true;  // false: a DOS-only ending (a fatal line on the screen)
};

PellumCase Case(std::string name, Base base, std::string tail, bool exact,
                std::vector<std::string> posixArgs, int errorlevel, std::vector<int> model = {}) {
  PellumCase c;
  c.name = std::move(name);
  c.base = std::move(base);
  c.tail = std::move(tail);
  c.exact = exact;
  c.posixArgs = std::move(posixArgs);
  c.errorlevel = errorlevel;
  c.model = std::move(model);
  return c;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string Hex(const std::string& bytes, size_t at) {
  std::string out;
  char b[4];
  for (size_t i = at; i < bytes.size() && i < at + 16; ++i) {
    std::snprintf(b, sizeof b, "%02X ", static_cast<uint8_t>(bytes[i]));
    out += b;
  }
  return out;
}

// Where two files first differ, for a message that can be read.
std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return "same";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i) + ": " + Hex(a, i) + "| " + Hex(b, i);
}

std::string BlankRow() {
  std::string row;
  for (int i = 0; i < 80; ++i) row += " \a";
  return row;
}

std::string ScreenRows(const std::string& screen) {
  std::string text;
  for (size_t row = 0; row * 160 < screen.size(); ++row) {
    std::string line;
    for (size_t c = 0; c < 80 && row * 160 + 2 * c < screen.size(); ++c) {
      line += screen[row * 160 + 2 * c];
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

int64_t RoundHalfEven(int64_t n, int64_t d) {
  int64_t q = n / d, r = n % d;
  if (2 * r > d || (2 * r == d && q % 2 == 1)) ++q;
  return q;
}

// The model of a run over conferences that ESC stopped after `polls` polls:
// the conferences done in full, the one it stopped in up to its last user
// processed, the index of that conference left behind. Each user's entry
// depends only on the index and on the entry itself, so the stopped pass is
// the full one for the users before the stop and the earlier state after it.
ExpectedRun StoppedModel(const Tree& tree, const std::vector<int>& conferences, int64_t polls) {
  const std::string usersDat = tree.Get("USERS.DAT");
  const int64_t users = static_cast<int64_t>(usersDat.size() / 1024);
  std::vector<int> done;
  for (int k : conferences) {
    if (polls < users) {
      ExpectedRun before = ModelRun(tree, done);
      std::vector<int> through = done;
      through.push_back(k);
      ExpectedRun full = ModelRun(tree, through);
      ExpectedRun out = before;
      out.hdrTmp = full.hdrTmp;
      const int64_t cPrime =
          RoundHalfEven(static_cast<int64_t>(tree.Get("MCONF.DAT").size()), 1024);
      const int64_t nPrime = RoundHalfEven(static_cast<int64_t>(usersDat.size()), 1024);
      if (k >= 1 && k <= cPrime && nPrime > 0 && full.usersSpm.size() == before.usersSpm.size()) {
        const int64_t b = RoundHalfEven(static_cast<int64_t>(before.usersSpm.size()), nPrime);
        for (int64_t u = 1; u <= polls && u <= nPrime; ++u) {
          auto at = static_cast<size_t>((u - 1) * b + (k - 1) * 13);
          if (at < out.usersSpm.size()) out.usersSpm.replace(at, 13, full.usersSpm.substr(at, 13));
        }
      } else {
        EXPECT_EQ(polls, 0) << "a stopped pass the model cannot splice";
      }
      return out;
    }
    polls -= users;
    done.push_back(k);
  }
  return ModelRun(tree, done);
}

// The conventional memory an MZ program needs to start: its PSP, the image
// and the paragraphs its header asks for beyond it, in KB rounded up.
int StartKb(const fs::path& exe) {
  std::string h = ReadFile(exe.string());
  auto word = [&h](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(h[at]) | static_cast<uint8_t>(h[at + 1])
                                                                   << 8);
  };
  if (h.size() < 32 || word(0) != 0x5A4D) return -1;
  uint32_t fileBytes = word(4) * 512 - (word(2) == 0 ? 0 : 512 - word(2));
  uint32_t bytes = 256 + fileBytes - word(8) * 16 + word(10) * 16;
  return static_cast<int>((bytes + 1023) / 1024);
}

// A number field of the screen (row, columns), as shown.
int64_t Field(const DosCaseResult& r, int row, int first, int last) {
  std::string text =
      r.Row(row).substr(static_cast<size_t>(first - 1), static_cast<size_t>(last - first + 1));
  return std::stoll(text);
}

class PellumInDosBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DosBoxAvailable()) GTEST_SKIP() << "no DOSBox";
    std::string pattern = (fs::temp_directory_path() / "pellum-dos-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    work = pattern;
    driveC = work / "C";
    fs::create_directories(driveC);
  }
  void TearDown() override {
    if (!work.empty()) fs::remove_all(work);
  }

  static std::string DosRoot(size_t i) { return "C:\\BBS" + std::to_string(i); }
  fs::path HostRoot(size_t i) const { return driveC / ("BBS" + std::to_string(i)); }
  fs::path CaseDir(size_t i) const { return driveC / ("CASE" + std::to_string(i)); }
  fs::path Pristine(size_t i) const { return work / "pristine" / std::to_string(i); }
  fs::path PosixRoot(size_t i) const { return work / "posix" / std::to_string(i) / "BBS"; }
  fs::path PosixCwd(size_t i) const { return work / "posix" / std::to_string(i) / "cwd"; }

  // Lays out every case's base (for DOS, for POSIX, and a pristine copy for
  // the model) and runs them all in one DOSBox start.
  DosRun RunAll(const std::vector<PellumCase>& cases, int cycles = 20000, bool xms = false) {
    std::vector<DosCase> dosCases;
    for (size_t i = 0; i < cases.size(); ++i) {
      const PellumCase& c = cases[i];
      // Laid out afresh for every start.
      for (const fs::path& p : {Pristine(i), HostRoot(i), PosixRoot(i).parent_path(), CaseDir(i)}) {
        fs::remove_all(p);
      }
      c.base(Pristine(i).string());
      fs::copy(Pristine(i), HostRoot(i), fs::copy_options::recursive);
      fs::create_directories(PosixRoot(i).parent_path());
      fs::copy(Pristine(i), PosixRoot(i), fs::copy_options::recursive);
      fs::create_directories(PosixCwd(i));
      fs::create_directories(CaseDir(i));
      if (c.cwd) {
        c.cwd(CaseDir(i));
        c.cwd(PosixCwd(i));
      }
      std::vector<std::string> commands = {"cd CASE" + std::to_string(i)};
      for (const std::string& b : c.before) commands.push_back(Replace(b, "{R}", DosRoot(i)));
      std::string tail = Replace(c.tail, "{R}", DosRoot(i));
      commands.push_back(c.exact ? WithExactTail(c.program, tail) : c.program + tail);
      for (const std::string& a : c.after) commands.push_back(Replace(a, "{R}", DosRoot(i)));
      dosCases.push_back({c.name, commands});
    }
    DosBoxOptions options;
    options.driveC = driveC;
    options.cycles = cycles;
    options.xms = xms;
    options.timeout = std::chrono::milliseconds(240000);
    DosRun run = RunInDosBox(options, dosCases);
    std::printf("DOSBox: %zu runs in %.2f s\n", cases.size(), run.seconds);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.cases.size(), cases.size());
    return run;
  }

  // The POSIX program on its copy of case i's base, with its screen dump.
  testing::ProcessResult RunPosix(size_t i, const PellumCase& c, const std::string& keys,
                                  std::string* screen) {
    std::vector<std::string> args = {"--dump-screen=" + (PosixCwd(i) / "screen.bin").string()};
    for (const std::string& a : c.posixArgs) args.push_back(Replace(a, "{R}", PosixRoot(i)));
    testing::ProcessResult r = testing::RunPellum(args, PosixCwd(i).string(), keys);
    *screen = ReadFile((PosixCwd(i) / "screen.bin").string());
    return r;
  }

  // DOS against POSIX (status, USERS.SPM, HDR.TMP, the screen) and against
  // the model when the case names one (expected overrides it).
  void Compare(size_t i, const PellumCase& c, const DosCaseResult& dos, const std::string& keys,
               const ExpectedRun* expected = nullptr) {
    SCOPED_TRACE(c.name + " (case " + std::to_string(i) + ": " + c.tail + ")");
    EXPECT_EQ(dos.errorlevel, c.errorlevel)
        << ScreenRows(std::string(dos.screen.begin(), dos.screen.end()));
    const std::string dosSpm = ReadFile((HostRoot(i) / "MWORK" / "USERS.SPM").string());
    const std::string dosHdr = ReadFile((CaseDir(i) / "HDR.TMP").string());
    const std::string dosScreen(dos.screen.begin(), dos.screen.end());
    ASSERT_EQ(dosScreen.size(), 4000u);

    if (c.onPosix) {
      std::string posixScreen;
      testing::ProcessResult posix = RunPosix(i, c, keys, &posixScreen);
      EXPECT_EQ(posix.status, dos.errorlevel) << posix.err;
      EXPECT_EQ(dosSpm, ReadFile((PosixRoot(i) / "MWORK" / "USERS.SPM").string()))
          << "USERS.SPM: DOS and POSIX differ";
      const std::string posixHdr = ReadFile((PosixCwd(i) / "HDR.TMP").string());
      EXPECT_EQ(dosHdr, posixHdr) << "HDR.TMP: DOS and POSIX differ: "
                                  << FirstDifference(dosHdr, posixHdr);
      if (c.errorlevel == 3) {
        // DOS shows the fatal line on the screen, under what POSIX shows.
        size_t shown = posixScreen.size();
        while (shown >= 160 && posixScreen.compare(shown - 160, 160, BlankRow()) == 0) shown -= 160;
        EXPECT_EQ(dosScreen.substr(0, shown), posixScreen.substr(0, shown));
        EXPECT_EQ(dosScreen.substr(shown, 14), std::string("p\ae\al\al\au\am\a:\a", 14));
        posixScreen = dosScreen;
      }
      EXPECT_EQ(dosScreen, posixScreen) << "screen, DOS:\n"
                                        << ScreenRows(dosScreen) << "POSIX:\n"
                                        << ScreenRows(posixScreen);
    }

    Tree pristine{Pristine(i).string()};
    ExpectedRun model;
    if (expected == nullptr && !c.model.empty()) {
      model = ModelRun(pristine, c.model);
      expected = &model;
    }
    if (expected != nullptr) {
      EXPECT_EQ(dosSpm, expected->usersSpm)
          << "USERS.SPM against the model: " << FirstDifference(dosSpm, expected->usersSpm);
      EXPECT_EQ(dosHdr, expected->hdrTmp)
          << "HDR.TMP against the model: " << FirstDifference(dosHdr, expected->hdrTmp);
    } else if (c.errorlevel == 1) {
      // The usage screen: nothing repaired, no index.
      EXPECT_EQ(dosSpm, pristine.Get("USERS.SPM"));
      EXPECT_FALSE(fs::exists(CaseDir(i) / "HDR.TMP"));
    }
  }

  fs::path work;
  fs::path driveC;
};

// --- The table of command tails, typed at the DOS prompt.

TEST_F(PellumInDosBox, CommandTailsTypedAtThePrompt) {
  const Base small = SmallBase;
  // A directory that holds only subdirectories: MWORK and nothing else.
  const Base onlySubdirectories = [](const std::string& root) {
    SmallBase(root);
    fs::remove(fs::path(root) / "BBS.CFG");
  };
  std::vector<PellumCase> cases = {
      Case("empty tail", small, "", false, {}, 1),
      Case("no slash", small, " {R}", false, {"{R}"}, 1),
      Case("nothing after the slash", small, " {R} /", false, {"{R}", "/"}, 1),
      Case("all, lower case", small, " {R} /all", false, {"{R}", "/all"}, 0, {1, 2, 3, 4}),
      Case("ALL", small, " {R} /ALL", false, {"{R}", "/ALL"}, 0, {1, 2, 3, 4}),
      Case("ALL and a blank: reads as 0", small, " {R} /ALL ", true, {"{R}", "/ALL "}, 1),
      Case("root with its backslash", small, " {R}\\ /2", false, {"{R}/", "/2"}, 0, {2}),
      Case("02", small, " {R} /02", false, {"{R}", "/02"}, 0, {2}),
      Case("blank after the slash", small, " {R} / 2", false, {"{R}", "/", "2"}, 0, {2}),
      Case("2X", small, " {R} /2X", false, {"{R}", "/2X"}, 0, {2}),
      Case("2.5 to the even 2", small, " {R} /2.5", false, {"{R}", "/2.5"}, 0, {2}),
      Case("3.5 to the even 4", small, " {R} /3.5", false, {"{R}", "/3.5"}, 0, {4}),
      Case("0", small, " {R} /0", false, {"{R}", "/0"}, 1),
      Case("X", small, " {R} /X", false, {"{R}", "/X"}, 1),
      Case("-3: no header file", small, " {R} /-3", false, {"{R}", "/-3"}, 0, {-3}),
      Case("only subdirectories", onlySubdirectories, " {R} /2", false, {"{R}", "/2"}, 1),
      Case("leading blanks", small, "    {R} /1", false, {"{R}", "/1"}, 0, {1}),
      Case("trailing blanks after a number", small, " {R} /2   ", true, {"{R}", "/2   "}, 0, {2}),
      // '/' only starts the switch: inside the first word it is no separator,
      // and the root C:\BBSn/2\ (DOS reads C:\BBSn\2\) holds no file.
      Case("slash inside the first word", small, " {R}/2", false, {"{R}/2"}, 1),
      Case("first slash anywhere", small, " {R} x/2", false, {"{R}", "x/2"}, 0, {2}),
      Case("no blank before the root", small, "{R} /3", true, {"{R}", "/3"}, 0, {3}),
      Case("root in lower case", small, " c:\\bbs{N} /1", false, {"{R}", "/1"}, 0, {1}),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].tail = Replace(cases[i].tail, "{N}", std::to_string(i));
  }
  DosRun run = RunAll(cases);
  for (size_t i = 0; i < cases.size() && i < run.cases.size(); ++i) {
    Compare(i, cases[i], run.cases[i], "");
  }
}

// --- The end-to-end fixtures and generated bases, through PELLUM.EXE.

TEST_F(PellumInDosBox, FixturesAndGeneratedBasesMatchThePosixProgram) {
  const Base partialRecords = [](const std::string& root) {
    SmallBase(root);
    Tree t{root};
    // 1536 bytes: one user counted, N' = 2; a header file with 10 bytes over.
    t.Put("USERS.DAT", UserRecord("JOHN DOE", "NIGHTOWL") + std::string(512, ' '));
    t.Put("M0001.HDR", HeaderRecord(7, "NIGHTOWL", false) + HeaderRecord(9, "JOHN DOE", true) +
                           HeaderRecord(11, "JOHN DOE", false) + std::string(10, 'x'));
  };
  const Base withoutConferences = [](const std::string& root) {
    SmallBase(root);
    fs::remove(fs::path(root) / "MWORK" / "MCONF.DAT");
  };
  const Base withoutUsers = [](const std::string& root) {
    SmallBase(root);
    fs::remove(fs::path(root) / "MWORK" / "USERS.DAT");
  };
  const Base withoutEntries = [](const std::string& root) {
    SmallBase(root);
    fs::remove(fs::path(root) / "MWORK" / "USERS.SPM");
  };
  const Base withoutHeaderFile = [](const std::string& root) {
    SmallBase(root);
    fs::remove(fs::path(root) / "MWORK" / "M0002.HDR");
  };
  // Names the way the cleaning rule sees them: a NUL inside, no NUL, 60 characters.
  const Base oddNames = [](const std::string& root) {
    SmallBase(root);
    Tree t{root};
    std::string sixty(60, 'Q');
    t.Put("USERS.DAT",
          UserRecord("SYSOP", sixty) + UserRecord("JOHN DOE", "john doe") + UserRecord("", ""));
    t.Put("M0001.HDR", testing::HeaderRecordRaw(5, std::string("SYSOP\0xyz abc\0", 14), 0) +
                           HeaderRecord(6, sixty, false) +
                           testing::HeaderRecordRaw(7, std::string(61, 'A'), 0xEF) +
                           testing::HeaderRecordRaw(8, "JOHN DOE" + std::string(53, ' '), 0xFF) +
                           HeaderRecord(9, "", false) + HeaderRecord(0, "JOHN DOE", false));
  };
  const Base noMwork = [](const std::string& root) {
    SmallBase(root);
    fs::remove_all(fs::path(root) / "MWORK");
  };
  const auto oldIndex = [](const fs::path& cwd) {
    std::ofstream(cwd / "HDR.TMP", std::ios::binary) << std::string(1000, 'z');
  };

  std::vector<PellumCase> cases = {
      Case("small base, conference 1", SmallBase, " {R} /1", false, {"{R}", "/1"}, 0, {1}),
      Case("small base, all", SmallBase, " {R} /ALL", false, {"{R}", "/ALL"}, 0, {1, 2, 3, 4}),
      Case("partial records", partialRecords, " {R} /ALL", false, {"{R}", "/ALL"}, 0, {1, 2, 3, 4}),
      Case("no MCONF.DAT: created, no conference", withoutConferences, " {R} /ALL", false,
           {"{R}", "/ALL"}, 0, {}),
      Case("no USERS.DAT: created, the usage screen", withoutUsers, " {R} /1", false, {"{R}", "/1"},
           1),
      // Blocks of 0 bytes cannot hold an entry: the fatal path, the empty file left.
      Case("no USERS.SPM: created empty, then too short", withoutEntries, " {R} /ALL", false,
           {"{R}", "/ALL"}, 3),
      Case("no header file", withoutHeaderFile, " {R} /ALL", false, {"{R}", "/ALL"}, 0,
           {1, 2, 3, 4}),
      Case("conference beyond MCONF.DAT", SmallBase, " {R} /7", false, {"{R}", "/7"}, 0, {7}),
      Case("names as the cleaning rule sees them", oddNames, " {R} /1", false, {"{R}", "/1"}, 0,
           {1}),
      Case("an old HDR.TMP is replaced", SmallBase, " {R} /2", false, {"{R}", "/2"}, 0, {2}),
      Case("generated 1", Generated(1, 3, 40, 12), " {R} /ALL", false, {"{R}", "/ALL"}, 0,
           {1, 2, 3}),
      Case("generated 2, no messages", Generated(2, 5, 0, 7), " {R} /ALL", false, {"{R}", "/ALL"},
           0, {1, 2, 3, 4, 5}),
      Case("generated 3", Generated(3, 1, 200, 30), " {R} /ALL", false, {"{R}", "/ALL"}, 0, {1}),
      Case("generated 4", Generated(4, 8, 25, 60), " {R} /ALL", false, {"{R}", "/ALL"}, 0,
           {1, 2, 3, 4, 5, 6, 7, 8}),
      Case("generated 4, one conference", Generated(4, 8, 25, 60), " {R} /5", false, {"{R}", "/5"},
           0, {5}),
      Case("a second run changes nothing more", Generated(5, 4, 60, 20), " {R} /ALL", false,
           {"{R}", "/ALL"}, 0, {1, 2, 3, 4}),
      Case("no MWORK: the fatal line", noMwork, " {R} /1", false, {"{R}", "/1"}, 3),
  };
  cases[1].model = {1, 2, 3, 4};
  cases[9].cwd = oldIndex;
  cases[15].before = {"t:\\pellum.exe {R} /ALL"};
  DosRun run = RunAll(cases);
  for (size_t i = 0; i < cases.size() && i < run.cases.size(); ++i) {
    if (i == 15) {
      // The model of one run; the POSIX program runs twice too.
      testing::RunPellum({PosixRoot(i).string(), "/ALL"}, PosixCwd(i).string());
    }
    Compare(i, cases[i], run.cases[i], "");
  }
  // The fatal path: one line naming the operation and the file, under what was shown.
  const DosCaseResult& fatal = run.cases[16];
  std::vector<std::string> text = fatal.Text();
  ASSERT_GE(text.size(), 8u);
  EXPECT_EQ(text.back(),
            "pellum: cannot open " + DosRoot(16) + "\\MWORK\\MCONF.DAT: path not found");
  EXPECT_EQ(text.size(), 8u) << "the line right under the banner";
}

// --- Keys in the BIOS keyboard buffer before the run: each poll takes one,
// an arrow or function key is one key, ESC stops at its poll.

TEST_F(PellumInDosBox, KeysWaitingBeforeTheRunAreReadOnePerUser) {
  struct KeyCase {
    const char* name;
    const char* keys;   // KEYS.EXE's words
    std::string posix;  // the same number of keys for the POSIX program's standard input
    int errorlevel;
    int64_t polls;  // polls before the stop; -1: the run ends normally
    const char* tail;
  };
  const KeyCase table[] = {
      {"ESC first: the index is built, no entry written", "ESC", "\x1b", 2, 0, " {R} /ALL"},
      {"ESC after three keys", "a SPACE ENTER ESC", "abc\x1b", 2, 3, " {R} /ALL"},
      {"arrows and function keys are one key each", "F1 LEFT UP F10 ESC", "abcd\x1b", 2, 4,
       " {R} /ALL"},
      {"extended keys alone stop nothing", "F1 DOWN RIGHT", "abc", 0, -1, " {R} /ALL"},
      {"ESC in the second conference", "1 2 3 4 5 6 7 8 9 a b c d ESC", "123456789abcd\x1b", 2, 13,
       " {R} /ALL"},
      {"single conference", "TAB BS ESC", "ab\x1b", 2, 2, " {R} /2"},
      {"Ctrl-C stops as ESC does", "x #2E03", "x\x1b", 2, 1, " {R} /ALL"},
  };
  std::vector<PellumCase> cases;
  for (const KeyCase& k : table) {
    PellumCase c = Case(k.name, Generated(21, 3, 30, 12), k.tail, false, {}, k.errorlevel);
    c.posixArgs = {"{R}", std::string(k.tail).substr(5)};
    c.before = {std::string("t:\\keys.exe ") + k.keys};
    c.posixKeys = k.posix;
    cases.push_back(c);
  }
  DosRun run = RunAll(cases);
  for (size_t i = 0; i < cases.size() && i < run.cases.size(); ++i) {
    const KeyCase& k = table[i];
    Tree pristine{Pristine(i).string()};
    std::vector<int> conferences =
        std::string(k.tail).ends_with("/2") ? std::vector<int>{2} : std::vector<int>{1, 2, 3};
    ExpectedRun expected = k.polls < 0 ? ModelRun(pristine, conferences)
                                       : StoppedModel(pristine, conferences, k.polls);
    Compare(i, cases[i], run.cases[i], k.posix, &expected);
    if (k.polls >= 0) {
      EXPECT_EQ(run.cases[i].Row(18).substr(30, 19), "Process Terminated!");
    }
  }
}

// --- An ESC that arrives while the run is going (KEYS /T:n puts it in the
// BIOS ring after n timer ticks) ends it between two users. A first DOSBox
// start times each run in ticks (TICKS.EXE before and after it), so that the
// ESC comes at a share of its run, whatever the program's speed.

TEST_F(PellumInDosBox, AnEscDuringTheRunStopsItBetweenTwoUsers) {
  struct Timed {
    const char* name;
    double share;  // of the run's ticks
    const char* tail;
    std::vector<int> conferences;
  };
  const Timed table[] = {
      {"all conferences, in the first", 0.2, " {R} /ALL", {1, 2}},
      {"all conferences, in the second", 0.75, " {R} /ALL", {1, 2}},
      {"one conference", 0.5, " {R} /2", {2}},
  };
  // Enough users that even a fast run lasts a good number of ticks.
  const int64_t users = 8000;
  std::vector<PellumCase> cases;
  for (const Timed& t : table) {
    PellumCase c = Case(t.name, Generated(31, 2, 300, static_cast<int>(users)), t.tail, false,
                        {"{R}", std::string(t.tail).substr(5)}, 0, t.conferences);
    c.before = {"t:\\ticks.exe TICKS.TXT"};
    c.after = {"t:\\ticks.exe TICKS.TXT"};
    cases.push_back(c);
  }
  std::vector<int> runTicks;
  {
    DosRun timing = RunAll(cases);
    for (size_t i = 0; i < cases.size(); ++i) {
      std::ifstream in(CaseDir(i) / "TICKS.TXT");
      long before = 0, after = 0;
      in >> before >> after;
      runTicks.push_back(static_cast<int>(after - before));
      std::printf("%s: %ld ticks\n", table[i].name, after - before);
      ASSERT_GE(after - before, 8) << "a run too short to stop in the middle";
    }
  }

  for (size_t i = 0; i < cases.size(); ++i) {
    int ticks = static_cast<int>(table[i].share * runTicks[i] + 0.5);
    cases[i].before = {"t:\\keys.exe /T:" + std::to_string(ticks) + " ESC"};
    cases[i].after.clear();
    cases[i].errorlevel = 2;
  }
  DosRun run = RunAll(cases);
  for (size_t i = 0; i < cases.size() && i < run.cases.size(); ++i) {
    const Timed& t = table[i];
    const DosCaseResult& r = run.cases[i];
    SCOPED_TRACE(t.name);
    ASSERT_EQ(r.errorlevel, 2) << ScreenRows(std::string(r.screen.begin(), r.screen.end()));
    // Where it stopped, from the panel: conferences finished and the last user shown.
    int64_t polls = 0;
    if (t.conferences.size() == 1) {
      polls = Field(r, 12, 70, 74);
    } else {
      int64_t fixed = Field(r, 15, 33, 37);
      int64_t user = Field(r, 15, 70, 74);
      polls = fixed * users + (user == users ? 0 : user);
    }
    std::printf("%s: stopped after %lld users\n", t.name, static_cast<long long>(polls));
    // Not at the first poll, and not after the last: the ESC came during the run.
    EXPECT_GT(polls, 0);
    EXPECT_LT(polls, users * static_cast<int64_t>(t.conferences.size()));
    if (t.conferences.size() > 1 && t.share > 0.5) {
      EXPECT_GE(polls, users) << "in a later conference";
    }
    Tree pristine{Pristine(i).string()};
    ExpectedRun expected = StoppedModel(pristine, t.conferences, polls);
    // The POSIX program stopped at the same poll: as many keys before its ESC.
    Compare(i, cases[i], r, std::string(static_cast<size_t>(polls), 'x') + "\x1b", &expected);
  }
}

// --- The name table in memory DOS gives beyond the data segment, the chains
// where it has less, and the literal scan of HDR.TMP where DOS has none
// left: the same results.

TEST_F(PellumInDosBox, NameTableInDosMemoryAndTheLiteralScanWithout) {
  struct MemoryCase {
    const char* name;
    Base base;
    const char* tail;
    std::vector<int> conferences;
    int leaveKb;        // 0: all the memory DOS has; -1: 1 KB beyond what the program needs
    const char* scans;  // per pass: T the names' table, C the chains, L the literal scan
  };
  const Base large = WithLargeConference(41, 3, 10, 2, 5000);
  const MemoryCase table[] = {
      {"5000 headers in the table", large, " {R} /ALL", {1, 2, 3}, 0, "TTT"},
      {"5000 headers in 300 KB", large, " {R} /ALL", {1, 2, 3}, 300, "TTT"},
      {"5000 names in 300 KB: the chains",
       WithLargeConference(45, 3, 10, 2, 5000, true),
       " {R} /ALL",
       {1, 2, 3},
       300,
       "TCT"},
      {"16000 headers in 560 KB",
       WithLargeConference(44, 2, 10, 1, 16000),
       " {R} /ALL",
       {1, 2},
       560,
       "TT"},
      {"no room for 5000, room for 30", large, " {R} /ALL", {1, 2, 3}, 110, "TLT"},
      {"starts in 128 KB", Generated(42, 3, 40, 12), " {R} /ALL", {1, 2, 3}, 128, "TTT"},
      {"no memory beside the program", Generated(43, 2, 200, 12), " {R} /ALL", {1, 2}, -1, "LL"},
  };
  std::vector<PellumCase> cases;
  for (const MemoryCase& m : table) {
    PellumCase c = Case(m.name, m.base, m.tail, false, {"{R}", std::string(m.tail).substr(5)}, 0,
                        m.conferences);
    int leave = m.leaveKb < 0 ? StartKb(DosBuildDir() / "SCANLOG.EXE") + 1 : m.leaveKb;
    if (leave > 0) {
      c.program = "t:\\tail.exe /M:" + std::to_string(leave) + " t:\\scanlog.exe";
    } else {
      c.program = "t:\\scanlog.exe";
    }
    cases.push_back(c);
  }
  // And PELLUM.EXE itself in 128 KB.
  PellumCase small =
      Case("PELLUM.EXE in 128 KB", large, " {R} /ALL", false, {"{R}", "/ALL"}, 0, {1, 2, 3});
  small.program = "t:\\tail.exe /M:128 t:\\pellum.exe";
  cases.push_back(small);

  DosRun run = RunAll(cases);
  for (size_t i = 0; i < cases.size() && i < run.cases.size(); ++i) {
    Compare(i, cases[i], run.cases[i], "");
    if (i < std::size(table)) {
      EXPECT_EQ(ReadFile((CaseDir(i) / "SCANS.TXT").string()), table[i].scans) << table[i].name;
    }
  }
}

// --- With an XMS driver: the names' table in extended memory where it does
// not fit in conventional memory, every block given back at the end, and
// today's choice where the driver refuses the block (XMSHOG.EXE took all).

TEST_F(PellumInDosBox, NameTableInExtendedMemoryAndWithoutIt) {
  struct XmsCase {
    const char* name;
    Base base;
    std::vector<int> conferences;
    bool hogFirst;      // XMSHOG.EXE takes all extended memory before the run
    const char* scans;  // per pass: T, X the names' table in extended memory, C, L
    int errorlevel = 0;
  };
  const Base unique = WithLargeConference(45, 3, 10, 2, 5000, true);
  // The table built in extended memory, then the fatal path at the first user.
  const Base fatalAfterTheTable = [](const std::string& root) {
    WithLargeConference(46, 1, 10, 1, 5000, true)(root);
    fs::remove(fs::path(root) / "MWORK" / "USERS.SPM");
  };
  const XmsCase table[] = {
      {"5000 names in 300 KB: extended memory", unique, {1, 2, 3}, false, "TXT"},
      {"16000 names in 300 KB: extended memory",
       WithLargeConference(44, 2, 10, 1, 16000, true),
       {1, 2},
       false,
       "XT"},
      {"16000 headers of few names in 300 KB: conventional memory",
       WithLargeConference(44, 2, 10, 1, 16000),
       {1, 2},
       false,
       "TT"},
      {"a fatal error after the table in extended memory", fatalAfterTheTable, {}, false, "X", 3},
      // Last: what XMSHOG.EXE takes stays taken for the rest of the session.
      {"5000 names in 300 KB, the driver refusing: the chains", unique, {1, 2, 3}, true, "TCT"},
  };
  std::vector<PellumCase> cases;
  for (const XmsCase& x : table) {
    PellumCase c =
        Case(x.name, x.base, " {R} /ALL", false, {"{R}", "/ALL"}, x.errorlevel, x.conferences);
    c.program = "t:\\tail.exe /M:300 t:\\scanlog.exe";
    // What is free after a run, taken before the next one so that each
    // run's own errorlevel is the one recorded.
    if (!cases.empty()) {
      c.before.push_back("t:\\xmshog.exe /FREE >> C:\\CASE" + std::to_string(cases.size() - 1) +
                         "\\XMSFREE.TXT");
    }
    if (x.hogFirst) c.before.push_back("t:\\xmshog.exe");
    c.before.push_back("t:\\xmshog.exe /FREE > XMSFREE.TXT");
    cases.push_back(c);
  }
  DosRun run = RunAll(cases, 20000, true);
  for (size_t i = 0; i < cases.size() && i < run.cases.size(); ++i) {
    Compare(i, cases[i], run.cases[i], "");
    EXPECT_EQ(ReadFile((CaseDir(i) / "SCANS.TXT").string()), table[i].scans) << table[i].name;
    if (i + 1 == cases.size()) continue;  // nothing runs after the last
    // The same free extended memory before the run and after it.
    std::ifstream in(CaseDir(i) / "XMSFREE.TXT");
    long before = -1, after = -2;
    in >> before >> after;
    EXPECT_EQ(before, after) << table[i].name;
    EXPECT_GT(before, 1000) << table[i].name;
  }
}

// --- Screens other than colour 80 x 25: a fatal line longer than a row, a
// 40-column mode (refused before anything is read or written), and the
// monochrome mode 7 (the same run, every text of its panels visible).

// What a monochrome adapter shows as black, and what the program draws instead.
bool ShownBlack(uint8_t attribute) {
  return (attribute & 0x07) == 0 && (attribute & 0x70) != 0x70;
}

TEST_F(PellumInDosBox, LongFatalLinesFortyColumnsAndMonochrome) {
  const Base deepWithoutMwork = [](const std::string& root) {
    const fs::path dir = fs::path(root) / "BBSDIR01" / "BBSDIR02" / "BBSDIR03" / "BBSDIR04";
    fs::create_directories(dir);
    std::ofstream(dir / "BBS.CFG") << "a BBS without MWORK";
  };
  const Base generated = Generated(51, 3, 30, 12);
  std::vector<PellumCase> cases = {
      Case("a fatal line longer than a row", deepWithoutMwork,
           " {R}\\BBSDIR01\\BBSDIR02\\BBSDIR03\\BBSDIR04 /1", false, {}, 3),
      Case("colour", generated, " {R} /ALL", false, {}, 0, {1, 2, 3}),
      Case("40 columns: refused", generated, " {R} /ALL", false, {}, 3),
      // Last: the screen stays monochrome for whatever would come after it.
      Case("monochrome", generated, " {R} /ALL", false, {}, 0, {1, 2, 3}),
  };
  cases[1].before = {"t:\\video.exe 3"};
  cases[2].before = {"t:\\video.exe 1"};
  cases[3].before = {"t:\\video.exe 7"};
  for (PellumCase& c : cases) c.onPosix = false;
  DosRun run = RunAll(cases);
  ASSERT_EQ(run.cases.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) Compare(i, cases[i], run.cases[i], "");

  // Broken at blanks, every line within 79 columns.
  std::vector<std::string> text = run.cases[0].Text();
  ASSERT_GE(text.size(), 2u);
  const std::string path =
      DosRoot(0) + "\\BBSDIR01\\BBSDIR02\\BBSDIR03\\BBSDIR04\\MWORK\\MCONF.DAT";
  EXPECT_EQ(text[text.size() - 2], "pellum: cannot open");
  EXPECT_EQ(text.back(), "  " + path + ": path not found");

  // 40 columns: the line where the screen's 40-column rows hold it, and nothing touched.
  const DosCaseResult& narrow = run.cases[2];
  ASSERT_EQ(narrow.screen.size(), 4000u);
  std::string rows;  // each 40-column row without its trailing blanks
  for (size_t row = 0; row < 25; ++row) {
    std::string line;
    for (size_t cell = row * 40; cell < row * 40 + 40; ++cell) {
      line += static_cast<char>(narrow.screen[2 * cell]);
    }
    rows += line.erase(line.find_last_not_of(' ') + 1) + "\n";
  }
  EXPECT_NE(rows.find("\npellum: video mode 1 is not an\n"
                      "  80-column text mode: type MODE CO80\n"
                      "  and run it again\n"),
            std::string::npos)
      << rows;
  Tree pristine{Pristine(2).string()};
  EXPECT_EQ(ReadFile((HostRoot(2) / "MWORK" / "USERS.SPM").string()), pristine.Get("USERS.SPM"));
  EXPECT_FALSE(fs::exists(CaseDir(2) / "HDR.TMP"));

  // Mode 7: the colour run's characters, its attributes but those shown as
  // black, which are drawn in normal intensity; the panel's texts are there.
  const DosCaseResult& colour = run.cases[1];
  const DosCaseResult& mono = run.cases[3];
  ASSERT_EQ(colour.screen.size(), 4000u);
  ASSERT_EQ(mono.screen.size(), 4000u);
  int mended = 0;
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(mono.Row(row), colour.Row(row)) << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      const uint8_t was = colour.Attribute(row, column);
      const uint8_t shown = mono.Attribute(row, column);
      const char character = colour.Row(row)[static_cast<size_t>(column - 1)];
      if (ShownBlack(was)) {
        EXPECT_EQ(shown, (was & 0x80) | 0x07) << row << "," << column;
        if (character != ' ') ++mended;
      } else {
        EXPECT_EQ(shown, was) << row << "," << column;
      }
    }
  }
  EXPECT_GT(mended, 0) << "the colour screen had no text in black:\n"
                       << ScreenRows(std::string(colour.screen.begin(), colour.screen.end()));
  std::string shownText;
  for (int row = 1; row <= 25; ++row) shownText += mono.Row(row);
  EXPECT_NE(shownText.find("STATUS"), std::string::npos);
  EXPECT_NE(shownText.find("Press <ESC> to terminate process"), std::string::npos);
}

// --- The memory the manuals say PELLUM.EXE needs to start: one figure in
// all three, the program's own need rounded up by at most a few KB, and a
// run in exactly that much.

// The number before " KB" in the first line of text that holds marker.
int KbFigure(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return -1;
  size_t digits = at + marker.size();
  int kb = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
    kb = kb * 10 + (text[digits++] - '0');
  }
  return text.compare(digits, 3, " KB") == 0 ? kb : -1;
}

TEST_F(PellumInDosBox, TheManualsStateOneStartMemoryAndItIsEnough) {
  const std::string source = PELLUM_SOURCE_DIR;
  const int diz = KbFigure(ReadFile(source + "/dist/FILE_ID.DIZ"), "DOS 3.1+, ");
  const int doc = KbFigure(ReadFile(source + "/PELLUM.DOC"), "PELLUM.EXE needs ");
  const int readme = KbFigure(ReadFile(source + "/README.md"), "an MZ executable that needs ");
  ASSERT_GT(diz, 0) << "FILE_ID.DIZ states no memory";
  EXPECT_EQ(doc, diz) << "PELLUM.DOC";
  EXPECT_EQ(readme, diz) << "README.md";
  const int need = StartKb(DosBuildDir() / "PELLUM.EXE");
  EXPECT_GE(diz, need) << "PELLUM.EXE needs more than the manuals say";
  EXPECT_LE(diz, need + 3) << "the manuals ask for far more than PELLUM.EXE needs (" << need
                           << " KB)";

  PellumCase c = Case("in the memory the manuals name", Generated(61, 2, 40, 12), " {R} /ALL",
                      false, {"{R}", "/ALL"}, 0, {1, 2});
  c.program = "t:\\tail.exe /M:" + std::to_string(diz) + " t:\\pellum.exe";
  DosRun run = RunAll({c});
  ASSERT_EQ(run.cases.size(), 1u);
  Compare(0, c, run.cases[0], "");
}

}  // namespace
}  // namespace pellum::dostest

namespace pellum::dostest {
namespace {

// --- PELLUM.ZIP: the program, its manual and its description, as a sysop gets them.

std::vector<std::string> DosLines(const std::string& text, bool* allCrLf) {
  std::vector<std::string> lines;
  *allCrLf = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end == start || text[end - 1] != '\r') *allCrLf = false;
    lines.push_back(text.substr(start, end == start ? 0 : end - start - 1));
    start = end + 1;
  }
  return lines;
}

TEST(PellumZip, HoldsTheProgramItsManualAndAFileDescription) {
  const fs::path zip = DosBuildDir() / "PELLUM.ZIP";
  ASSERT_TRUE(fs::exists(zip));
  testing::TempDir dir;
  std::string command =
      "cd \"" + dir.path() + "\" && \"" PELLUM_CMAKE "\" -E tar xf \"" + zip.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FILE_ID.DIZ", "PELLUM.DOC", "PELLUM.EXE"}));

  EXPECT_EQ(ReadFile(dir / "PELLUM.EXE"), ReadFile((DosBuildDir() / "PELLUM.EXE").string()));
  bool crlf = false;
  std::vector<std::string> doc = DosLines(ReadFile(dir / "PELLUM.DOC"), &crlf);
  EXPECT_TRUE(crlf) << "PELLUM.DOC with DOS line ends";
  std::string source = ReadFile(PELLUM_SOURCE_DIR "/PELLUM.DOC");
  std::string joined;
  for (const std::string& line : doc) joined += line + "\n";
  EXPECT_EQ(joined, source);

  std::vector<std::string> diz = DosLines(ReadFile(dir / "FILE_ID.DIZ"), &crlf);
  EXPECT_TRUE(crlf) << "FILE_ID.DIZ with DOS line ends";
  EXPECT_GE(diz.size(), 1u);
  EXPECT_LE(diz.size(), 10u);
  for (const std::string& line : diz) {
    EXPECT_LE(line.size(), 45u) << line;
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
  }
}

}  // namespace
}  // namespace pellum::dostest
