// PELLUM.EXE in DOSBox against the POSIX build and the end-to-end model: the
// same bases, the same command tails and keys, and then USERS.SPM, HDR.TMP,
// the errorlevel and the 4000 bytes of text memory must be those of the
// POSIX program's run, and the files those of the model.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "dosbox_driver.h"
#include "e2e/bbs_fixture.h"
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

// Four conferences, three users: the numbers of the design's tail table all land somewhere.
void SmallBase(const std::string& root) {
  Tree t = testing::MakeTree(root);
  t.Put("MCONF.DAT", ConferenceRecord(110) + ConferenceRecord(50) + ConferenceRecord(300) +
                         ConferenceRecord(9));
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

// A generated base whose conference `large` has `headers` messages.
Base WithLargeConference(uint32_t seed, int conferences, int users, int large, int headers) {
  return [=](const std::string& root) {
    Generated(seed, conferences, 30, users)(root);
    Tree t{root};
    std::string names[] = {"ALL", "JOHN DOE", "SYSOP", "MARY ANN", "NIGHTOWL"};
    std::string file;
    for (int i = 1; i <= headers; ++i) {
      file += HeaderRecord(i, i % 7 == 0 ? "USER " + std::to_string(i % 97) : names[i % 5],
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
  std::string posixKeys;            // what stands for them on POSIX
  std::string program = "t:\\pellum.exe";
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
  DosRun RunAll(const std::vector<PellumCase>& cases, int cycles = 20000) {
    std::vector<DosCase> dosCases;
    for (size_t i = 0; i < cases.size(); ++i) {
      const PellumCase& c = cases[i];
      c.base(Pristine(i).string());
      fs::copy(Pristine(i), HostRoot(i), fs::copy_options::recursive);
      fs::create_directories(PosixRoot(i).parent_path());
      fs::copy(Pristine(i), PosixRoot(i), fs::copy_options::recursive);
      fs::create_directories(PosixCwd(i));
      fs::create_directories(CaseDir(i));
      std::vector<std::string> commands = {"cd CASE" + std::to_string(i)};
      commands.insert(commands.end(), c.before.begin(), c.before.end());
      std::string tail = Replace(c.tail, "{R}", DosRoot(i));
      commands.push_back(c.exact ? WithExactTail(c.program, tail) : c.program + tail);
      dosCases.push_back({c.name, commands});
    }
    DosBoxOptions options;
    options.driveC = driveC;
    options.cycles = cycles;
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
    EXPECT_EQ(dos.errorlevel, c.errorlevel) << ScreenRows(std::string(dos.screen.begin(), dos.screen.end()));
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
      EXPECT_EQ(dosHdr, posixHdr) << "HDR.TMP: DOS and POSIX differ: " << FirstDifference(dosHdr, posixHdr);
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
      EXPECT_EQ(dosSpm, expected->usersSpm) << "USERS.SPM against the model: "
                                            << FirstDifference(dosSpm, expected->usersSpm);
      EXPECT_EQ(dosHdr, expected->hdrTmp) << "HDR.TMP against the model: "
                                          << FirstDifference(dosHdr, expected->hdrTmp);
    } else if (c.errorlevel == 1) {
      // The usage screen: nothing repaired, no index.
      EXPECT_EQ(dosSpm, pristine.Get("USERS.SPM"));
      EXPECT_FALSE(fs::exists(CaseDir(i) / "HDR.TMP"));
    }
  }

  fs::path work;
  fs::path driveC;
};

// --- The command tails of the design's table, typed at the DOS prompt.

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

}  // namespace
}  // namespace pellum::dostest
