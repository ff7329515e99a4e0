// Whole runs of pellum.exe under wine, without a console, checked against the
// model of tests/e2e: the final screen as text, the keys of a pipe,
// Windows command lines, and the sharing of a BBS that runs beside.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bbsgen.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"
#include "windows/win_process.h"

#ifndef PELLUM_EXE
#define PELLUM_EXE "pellum.exe"
#endif

namespace pellum::testing {
namespace {

using windows::testing::Wide;

std::wstring Program() {
  return Wide(windows::testing::ProgramPath(PELLUM_EXE));
}

// pellum.exe with exactly this command line after its name.
ProcessResult RunCommandLine(const std::wstring& arguments, const std::string& cwd,
                             const std::string& keys = "") {
  windows::testing::Child child;
  child.program = Program();
  child.commandLine = windows::testing::QuoteArgument(child.program) + L" " + arguments;
  child.directory = Wide(cwd);
  child.input = keys;
  return windows::testing::Run(child);
}

bool Shows(const ProcessResult& r, const std::string& text) {
  return r.out.find(text) != std::string::npos;
}

TEST(GeneratedBase, OutputThatIsNoConsoleGetsTheFinalScreenAsUtf8Text) {
  TempDir dir;
  bbsgen::Generate(dir / "bbs", bbsgen::Options{});
  ProcessResult r = RunPellum({dir / "bbs", "/2"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Shows(r, "Process Successful!\r\n")) << r.out;
  EXPECT_TRUE(Shows(r, "Repairing Message Conference \xe2\x96\xa0[")) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // Windows lines: every line feed follows a carriage return.
  for (size_t at = r.out.find('\n'); at != std::string::npos; at = r.out.find('\n', at + 1)) {
    ASSERT_TRUE(at > 0 && r.out[at - 1] == '\r') << "at " << at;
  }
}

Tree SmallBase(const TempDir& dir, const std::string& name = "bbs") {
  return ::pellum::testing::SmallBase(dir / name);
}

TEST(Keys, EscFromAPipeStopsTheRunAtThatUsersPoll) {
  struct Case {
    std::string keys;
    int usersRepaired;  // of conference 1, before the poll that saw ESC
  } cases[] = {{"\x1b", 0}, {"a\x1b", 1}, {"ab\x1b", 2}, {"a\x1b\x1b", 1}, {"abc", 3}};
  for (const Case& c : cases) {
    TempDir dir;
    Tree t = SmallBase(dir);
    std::string before = t.Get("USERS.SPM");
    ExpectedRun expected = ModelRun(t, {1});
    ProcessResult r = RunPellum({t.root, "/1"}, dir.path(), c.keys);
    bool stopped = c.usersRepaired < 3;
    EXPECT_EQ(r.status, stopped ? 2 : 0) << c.keys.size() << " keys";
    EXPECT_TRUE(Shows(r, stopped ? "Process Terminated!" : "Process Successful!")) << r.out;
    std::string after = t.Get("USERS.SPM");
    for (int u = 0; u < 3; ++u) {
      const std::string& want = u < c.usersRepaired ? expected.usersSpm : before;
      EXPECT_EQ(after.substr(static_cast<size_t>(u) * 26, 26),
                want.substr(static_cast<size_t>(u) * 26, 26))
          << "user " << u + 1 << ", " << c.keys.size() << " keys";
    }
    EXPECT_EQ(ReadFile(dir / "HDR.TMP"), expected.hdrTmp);
  }
}

// A directory \\pellumtest\<share> under wine: wine takes \\server\share\x
// for dosdevices\unc\server\share\x in its prefix. Empty where that is not so.
struct UncShare {
  std::string local;  // where the files are, for the test's own access
  std::string unc;
  UncShare() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || prefix[0] != '/') return;
    std::string server =
        windows::testing::ProgramPath(std::string(prefix) + "/dosdevices/unc/pellumtest");
    std::string share = "s" + std::to_string(GetCurrentProcessId());
    MakeDir(server + "\\" + share);
    local = server + "\\" + share;
    unc = "\\\\pellumtest\\" + share;
  }
  ~UncShare() {
    if (local.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(Wide(local)), ignored);
  }
};

// Three directories of 90 characters: with the temporary directory, a root
// beyond MAX_PATH, and every file in it further beyond.
const std::string kLong =
    std::string(90, 'L') + "\\" + std::string(90, 'O') + "\\" + std::string(90, 'N');

TEST(CommandLines, WindowsRootsWithDrivesBlanksSlashesAndQuotes) {
  // In a command line: ROOT the run's directory (C:\users\...\Temp\...),
  // DRIVE its drive ("C:"), WITHIN the rest of it, from the drive's root.
  struct Case {
    std::string where;         // the tree, in the run's directory
    std::wstring commandLine;  // after the program's name
    int status;
  } cases[] = {
      {"bbs", L"ROOT\\bbs /1", 0},
      {"bbs", L"ROOT\\bbs\\ /1", 0},
      {"bbs", L"ROOT/bbs /1", 0},
      {"bbs", L"ROOT/bbs/ /1", 0},
      {"bbs", L"bbs /1", 0},  // relative to the current directory
      {"bbs", L".\\bbs\\\\ /1", 0},
      {"bbs", L"DRIVEbbs /1", 0},  // relative to the drive's current directory
      {"bbs", L"DRIVEWITHIN\\bbs /1", 0},
      {"bbs", L"WITHIN\\bbs /1", 0},  // from the current drive's root
      {"bbs", L"   ROOT\\bbs    /1   ", 0},
      {"bbs", L"ROOT\\bbs /1 and more", 0},
      {"My BBS", L"\"ROOT\\My BBS\" /1", 0},
      {"My BBS", L"\"ROOT\\My BBS\\\" /1", 0},  // the backslash that swallows the quote
      {"My BBS", L"\"ROOT/My BBS\" \"/1\"", 0},
      {"My BBS", L"ROOT\\My\" \"BBS /1", 0},  // quotes around the blank alone
      {"A/B", L"ROOT\\A\\B /1", 0},           // a tree two directories down
      {"A/B", L"ROOT\\A/B /1", 0},
      {"CAF\xc9", L"ROOT\\CAF\u00C9 /1", 0},         // spelled in the code page of paths
      {kLong, L"ROOT\\" + Wide(kLong) + L" /1", 0},  // beyond MAX_PATH
      // What the program cannot use gets the usage screen and changes nothing.
      {"bbs", L"ROOT\\bbs/1", 1},  // the slash in the root's own word is part of it
      {"bbs", L"ROOT\\bbs", 1},
      {"bbs", L"\"ROOT\\bbs /1\"", 1},    // the switch quoted into the root
      {"My BBS", L"ROOT\\My BBS /1", 1},  // an unquoted blank ends the root
      {"bbs", L"ROOT\\bbs /0", 1},
      {"bbs", L"ROOT\\bbs /X", 1},
      {"bbs", L"ROOT\\nowhere /1", 1},
      {"bbs", L"\"\" /1", 1},
      {"bbs", L"--dry-rum ROOT\\bbs /1", 1},  // an option it does not know
      {"bbs", L"", 1},
  };
  for (const Case& c : cases) {
    TempDir run;
    ASSERT_EQ(run.path().substr(1, 2), ":\\") << run.path();
    ExpectedRun expected = ModelRun(SmallBase(run, "reference"), {1});
    Tree t = SmallBase(run, c.where);
    std::string before = t.Get("USERS.SPM");
    std::wstring arguments = c.commandLine;
    const std::pair<const wchar_t*, std::string> names[] = {{L"ROOT", run.path()},
                                                            {L"DRIVE", run.path().substr(0, 2)},
                                                            {L"WITHIN", run.path().substr(2)}};
    for (const auto& [name, value] : names) {
      for (size_t at; (at = arguments.find(name)) != std::wstring::npos;) {
        arguments.replace(at, std::wcslen(name), Wide(value));
      }
    }
    std::string shown = windows::testing::Narrow(arguments);
    ProcessResult r = RunCommandLine(arguments, run.path());
    ASSERT_EQ(r.status, c.status) << shown << "\n" << r.out << r.err;
    if (c.status == 0) {
      EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm) << shown;
      EXPECT_EQ(ReadFile(run / "HDR.TMP"), expected.hdrTmp) << shown;
    } else {
      EXPECT_TRUE(Shows(r, "INVALID COMMAND LINE")) << shown << "\n" << r.out;
      EXPECT_EQ(t.Get("USERS.SPM"), before) << shown;
    }
  }
}

TEST(CommandLines, AUncRootIsAShareAsItIsNamed) {
  UncShare share;
  if (share.unc.empty()) GTEST_SKIP() << "no wine prefix to hold a share";
  TempDir cwd;
  for (const char* form : {"\\\\", "//"}) {
    Tree t = ::pellum::testing::SmallBase(share.local + "\\bbs");  // where the share's files are
    ExpectedRun expected = ModelRun(t, {1, 2});
    std::string root = share.unc + "\\bbs";
    if (std::string(form) == "//") {
      for (char& ch : root) {
        if (ch == '\\') ch = '/';
      }
    }
    ProcessResult r = RunCommandLine(Wide(root) + L" /ALL", cwd.path());
    ASSERT_EQ(r.status, 0) << root << "\n" << r.out << r.err;
    EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm) << root;
    EXPECT_EQ(ReadFile(cwd / "HDR.TMP"), expected.hdrTmp) << root;
  }
}

TEST(CommandLines, OptionsTakeWindowsPathsAsTheRootDoes) {
  // A report in a directory with a blank, quoted as Windows quotes it; a
  // screen dump beyond MAX_PATH; a dry run of a root whose backslash
  // swallowed its quote. The tree then holds what the model says.
  TempDir run;
  MakeDir(run / "My Reports");
  MakeDir(run / kLong);
  struct Case {
    std::string where;
    std::wstring commandLine;
    bool dry;
    std::string report;  // made by the run, relative to the run's directory; "" none
    std::string screen;
  } cases[] = {
      {"bbs", L"--report=\"ROOT\\My Reports\\r.csv\" ROOT\\bbs /1", false, "My Reports\\r.csv", ""},
      {"bbs", L"ROOT\\bbs /1 --dump-screen=ROOT\\" + Wide(kLong) + L"\\screen.bin", false, "",
       kLong + "\\screen.bin"},
      {"My BBS", L"--dry-run --report=- \"ROOT\\My BBS\\\" /1", true, "", ""},
  };
  for (const Case& c : cases) {
    ExpectedRun expected = ModelRun(SmallBase(run, "reference"), {1});
    Tree t = SmallBase(run, c.where);
    std::string before = t.Get("USERS.SPM");
    std::wstring arguments = c.commandLine;
    for (size_t at; (at = arguments.find(L"ROOT")) != std::wstring::npos;) {
      arguments.replace(at, 4, Wide(run.path()));
    }
    std::string shown = windows::testing::Narrow(arguments);
    ProcessResult r = RunCommandLine(arguments, run.path());
    ASSERT_EQ(r.status, 0) << shown << "\n" << r.err;
    EXPECT_EQ(t.Get("USERS.SPM"), c.dry ? before : expected.usersSpm) << shown;
    if (!c.report.empty()) {
      EXPECT_EQ(ReadFile(run / c.report).rfind("record,conference,user,name,", 0), 0u) << shown;
    }
    if (c.dry) {
      EXPECT_EQ(r.out.rfind("record,conference,user,name,", 0), 0u) << shown;
    }
    if (!c.screen.empty()) {
      EXPECT_EQ(ReadFile(run / c.screen).size(), 4000u) << shown;
    }
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(Wide(t.root)), ignored);
  }
}

// Started without standard handles (a service, a detached job), the run
// finds the null device there: it repairs the tree as the model says, and no
// file of the BBS takes a standard handle's place.
TEST(CommandLines, ARunWithoutStandardHandlesRepairsAsAnyOther) {
  TempDir dir;
  Tree t = SmallBase(dir);
  ExpectedRun expected = ModelRun(t, {1, 2});
  windows::testing::Child child;
  child.program = Program();
  child.commandLine =
      windows::testing::QuoteArgument(child.program) + L" " + Wide(t.root) + L" /ALL";
  child.directory = Wide(dir.path());
  child.noStandardHandles = true;
  ProcessResult r = windows::testing::Run(child);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm);
  EXPECT_EQ(ReadFile(dir / "HDR.TMP"), expected.hdrTmp);
  child.commandLine = windows::testing::QuoteArgument(child.program) + L" --version";
  EXPECT_EQ(windows::testing::Run(child).status, 0) << "the version written to the null device";
}

// A report asked for on a standard output that a job started closed would
// go to the null device put there: it is refused, and nothing is made.
TEST(CommandLines, AReportOnAStandardOutputClosedAtStartIsRefusedBeforeAnythingIsMade) {
  TempDir dir;
  Tree t = SmallBase(dir);
  const std::string before = t.Get("USERS.SPM");
  windows::testing::Child child;
  child.program = Program();
  child.commandLine =
      windows::testing::QuoteArgument(child.program) + L" --report=- " + Wide(t.root) + L" /ALL";
  child.directory = Wide(dir.path());
  child.noStandardOutput = true;
  ProcessResult r = windows::testing::Run(child);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "pellum: --report=- asks for standard output, which was closed when pellum "
            "started: give the report a file, or leave standard output open\r\n");
  EXPECT_EQ(t.Get("USERS.SPM"), before);
  EXPECT_FALSE(PathExists(dir / "HDR.TMP"));
}

// A handle on a file as another program (the BBS, a virus scanner) holds it.
struct Held {
  HANDLE file = INVALID_HANDLE_VALUE;
  Held(const std::string& path, DWORD share) {
    file = CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  }
  ~Held() { Close(); }
  void Close() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
};

TEST(Sharing, ARunGoesOnBesideABbsThatHasTheFilesOpen) {
  TempDir dir;
  Tree t = SmallBase(dir);
  ExpectedRun expected = ModelRun(t, {1, 2});
  Held users(t.mwork() + "\\USERS.SPM", FILE_SHARE_READ | FILE_SHARE_WRITE);
  Held names(t.mwork() + "\\USERS.DAT", FILE_SHARE_READ | FILE_SHARE_WRITE);
  ProcessResult r = RunPellum({t.root, "/ALL"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm);
}

TEST(Sharing, AFileNoOneMayOpenBesideItsHolderEndsTheRunWithOneLine) {
  TempDir dir;
  Tree t = SmallBase(dir);
  std::string before = t.Get("USERS.SPM");
  Held users(t.mwork() + "\\USERS.SPM", 0);
  ProcessResult r = RunPellum({t.root, "/ALL"}, dir.path());
  EXPECT_EQ(r.status, 3);
  const std::string line = "pellum: cannot open " + dir.path() + "\\bbs\\MWORK\\USERS.SPM: ";
  EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
  EXPECT_EQ(r.err.find("\r\n"), r.err.size() - 2) << "one line: " << r.err;
  users.Close();
  EXPECT_EQ(t.Get("USERS.SPM"), before);
}

// A BBS node or tool that writes a file and lets others only read it: the
// run reads such a file as any other, and refuses before it makes anything
// when the file is USERS.SPM, the one it must write.
TEST(Sharing, AFileItsHolderLetsOthersOnlyReadIsReadAndUsersSpmIsRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* held;
    bool refused;
  } cases[] = {
      {"USERS.SPM", true}, {"USERS.DAT", false}, {"MCONF.DAT", false}, {"M0001.HDR", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    TempDir dir;
    Tree t = SmallBase(dir);
    const std::string before = t.Get("USERS.SPM");
    ExpectedRun expected = ModelRun(t, {1, 2});
    ProcessResult r;
    {
      HANDLE holder =
          CreateFileW(Wide(t.M(c.held)).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
      r = RunPellum({"--backup", "--report=" + (dir / "r.csv"), t.root, "/ALL"}, dir.path());
      CloseHandle(holder);
    }
    if (c.refused) {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "pellum: cannot open " + t.M("USERS.SPM") +
                           " for writing: another program has the file open and does not let "
                           "others write to it\r\n");
      EXPECT_EQ(t.Get("USERS.SPM"), before);
      EXPECT_FALSE(PathExists(dir / "r.csv")) << "a report was left behind";
      EXPECT_EQ(NamesIn(t.mwork()), (std::vector<std::string>{"M0001.HDR", "M0002.HDR", "MCONF.DAT",
                                                              "USERS.DAT", "USERS.SPM"}))
          << "a backup was left behind";
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm);
    }
  }
}

TEST(Sharing, AnIndexHeldOpenByAScannerIsStillReplaced) {
  TempDir dir;
  Tree t = SmallBase(dir);
  ExpectedRun expected = ModelRun(t, {1, 2});
  WriteFile(dir / "HDR.TMP", std::string(700, 'x'));
  {
    // A virus scanner or an indexer reads it and lets it be deleted: the name
    // must be free again at once, for the index of conference 1 and again of 2.
    Held scanner(dir / "HDR.TMP", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ProcessResult r = RunPellum({t.root, "/ALL"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "HDR.TMP"), expected.hdrTmp);
    EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm);
  }
  // Once the scanner lets go, nothing of the old file is left behind.
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"HDR.TMP", "bbs"}));
}

TEST(Sharing, AnIndexHeldWithoutDeleteSharingEndsTheRunBeforeAnyEntryChanges) {
  TempDir dir;
  Tree t = SmallBase(dir);
  std::string before = t.Get("USERS.SPM");
  WriteFile(dir / "HDR.TMP", "old");
  Held holder(dir / "HDR.TMP", FILE_SHARE_READ | FILE_SHARE_WRITE);
  ProcessResult r = RunPellum({t.root, "/ALL"}, dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("pellum: cannot delete " + dir.path() + "\\HDR.TMP: ", 0), 0u) << r.err;
  EXPECT_EQ(t.Get("USERS.SPM"), before);
  holder.Close();
  EXPECT_EQ(ReadFile(dir / "HDR.TMP"), "old");
}

}  // namespace
}  // namespace pellum::testing
