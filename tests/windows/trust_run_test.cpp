// Whole runs of pellum.exe under wine on trees that another account on the
// host has changed beside the run: a BBS file that is a link (to a file
// outside the tree, to another file of the tree, to nothing), an HDR.TMP
// that is a link, a header file that becomes a fifo or a device after the
// checks. Each is refused with one line before the run writes through it,
// and the file a link points to keeps its bytes; a root or an MWORK that is
// a link is followed, once, and the run is as any other.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/operator_fixture.h"
#include "hosted/report.h"
#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"
#include "windows/host_nodes.h"
#include "windows/win_process.h"

#ifndef PELLUM_EXE
#define PELLUM_EXE "pellum.exe"
#endif

namespace pellum::testing {
namespace {

using windows::testing::HostNodes;

const char* const kNeverThroughALink =
    ": the BBS's files are opened only as ordinary files, never through a link";

// The files of the tree, by name under MWORK.
std::map<std::string, std::string> TreeBytes(const Base& b) {
  std::map<std::string, std::string> bytes;
  for (const char* name : {"MCONF.DAT", "USERS.DAT", "USERS.SPM", "M0001.HDR", "M0002.HDR"}) {
    bytes[name] = ReadFile(b.M(name));
  }
  return bytes;
}

class TrustRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows::testing::UnderWine()) {
      GTEST_SKIP() << "the host's links, fifos and device nodes are made with wine's host tools";
    }
  }
};

TEST_F(TrustRun, ABbsFileThatIsALinkIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;       // under MWORK, or HDR.TMP in the current directory
    const char* points;     // "outside": to a copy of its bytes outside the tree;
                            // "beside": to USERS.SPM; "nowhere": to a name that is free
    const char* operation;  // what the line says could not be done
    bool backupAndReport;   // the run asks for both: neither is made
  } cases[] = {
      {"USERS.SPM", "outside", "open", true},
      {"USERS.DAT", "outside", "open", true},
      {"MCONF.DAT", "beside", "open", true},
      {"USERS.SPM", "nowhere", "open", true},
      {"HDR.TMP", "outside", "delete", false},
      // Wine lists no link to nothing: its name alone finds it.
      {"M0001.HDR", "nowhere", "open", false},
      {"HDR.TMP", "nowhere", "delete", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " pointing " + c.points);
    Base b;
    HostNodes nodes;
    const bool index = std::string(c.name) == "HDR.TMP";
    const std::string path = index ? b.cwd + "\\HDR.TMP" : b.M(c.name);
    const std::string outside = b.dir / "outside.dat";
    const std::string was = index ? std::string(660, 'x') : ReadFile(path);
    std::string target;
    if (std::string(c.points) == "outside") {
      WriteFile(outside, was);
      target = outside;
    } else if (std::string(c.points) == "beside") {
      target = b.M("USERS.SPM");
    } else {
      target = outside;  // made by nobody: a missing file would be created through it
    }
    if (!index) DeleteFileW(windows::testing::Wide(path).c_str());
    nodes.Link(path, target);
    const auto before = TreeBytes(b);
    std::vector<std::string> args = {b.tree.root, "/ALL"};
    if (c.backupAndReport)
      args.insert(args.begin(), {"--backup", "--report=" + (b.cwd + "\\r.csv")});

    ProcessResult r = RunPellum(Launch{args, b.cwd});
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string says = std::string(c.points) == "nowhere"
                                 ? "a link to a file that does not exist"
                                 : "a link to " + target;
    EXPECT_EQ(r.err, "pellum: cannot " + std::string(c.operation) + " " + path + ": " + says +
                         kNeverThroughALink + "\r\n");
    EXPECT_EQ(TreeBytes(b), before);
    if (std::string(c.points) == "outside") {
      EXPECT_EQ(ReadFile(outside), was) << "the file the link points to";
    } else if (std::string(c.points) == "nowhere") {
      EXPECT_FALSE(PathExists(outside)) << "a file made where the link points";
    }
    EXPECT_FALSE(PathExists(b.cwd + "\\r.csv"));
    EXPECT_FALSE(PathExists(b.M("USERS.SPM.BAK")));
  }
}

TEST_F(TrustRun, ARootOrAnMworkThatIsALinkIsFollowedOnce) {
  for (const char* which : {"root", "MWORK"}) {
    SCOPED_TRACE(which);
    Base b;
    HostNodes nodes;
    ExpectedRun expected = ModelRun(b.tree, {1, 2});
    std::string root = b.tree.root;
    if (std::string(which) == "root") {
      root = b.dir / "link-to-bbs";
      nodes.Link(root, b.tree.root);
    } else {
      // MWORK moved elsewhere, and a link to it in its place.
      MakeDir(b.dir / "elsewhere");
      ASSERT_TRUE(MoveFileW(windows::testing::Wide(b.tree.mwork()).c_str(),
                            windows::testing::Wide(b.dir / "elsewhere\\MWORK").c_str()));
      nodes.Link(b.tree.mwork(), b.dir / "elsewhere\\MWORK");
    }
    ProcessResult r = RunPellum(Launch{{root, "/ALL"}, b.cwd});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.tree.Get("USERS.SPM"), expected.usersSpm);
    EXPECT_EQ(ReadFile(b.cwd + "\\HDR.TMP"), expected.hdrTmp);
  }
}

TEST_F(TrustRun, AHeaderFileThatBecomesAFifoOrADeviceAfterTheChecksIsNeverOpened) {
  for (const char* what : {"fifo", "device"}) {
    SCOPED_TRACE(what);
    Base b;
    HostNodes nodes;
    // Conference 1 repaired once already: the next run's first report write
    // after its header and its first run record is the summary of pass 1,
    // where it is held.
    ASSERT_EQ(RunPellum(Launch{{b.tree.root, "/1"}, b.cwd}).status, 0);
    const std::string afterFirst = b.tree.Get("USERS.SPM");
    ProcessResult r;
    {
      // On one thread: a pass read ahead holds its header file open, and
      // under wine a name that a handle holds is not free for a fifo until
      // the handle is closed.
      const std::vector<std::string> args = {"--jobs=1", "--report=-", b.tree.root, "/ALL"};
      HeldRun held(args, b.cwd,
                   ReportHeader(ReportFormat::kCsv).size() + RealRunStartLength(args, b.cwd));
      ASSERT_TRUE(DeleteFileW(windows::testing::Wide(b.M("M0002.HDR")).c_str()));
      try {
        if (std::string(what) == "fifo") {
          nodes.Fifo(b.M("M0002.HDR"));
        } else {
          nodes.CharacterDevice(b.M("M0002.HDR"), 1, 5);  // the host's zero device
        }
      } catch (const std::exception& e) {
        held.Release();
        GTEST_SKIP() << e.what() << ": making a device node needs root";
      }
      r = held.Release();
    }
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(
        PellumLines(r.err),
        "pellum: cannot open " + b.M("M0002.HDR") +
            ": not an ordinary file (a device or a pipe): the BBS's files are ordinary files; "
            "conference 1 was completed before this\r\n");
    EXPECT_EQ(b.tree.Get("USERS.SPM"), afterFirst) << "pass 2 wrote";
  }
}

// A restore beside wine (rsync, mv of a new copy) puts another USERS.SPM in
// place while the run holds the old one; Win32 itself refuses to rename over
// a file that is open.
TEST_F(TrustRun, AUsersSpmReplacedDuringTheRunEndsItSayingWhichPassWentAstray) {
  struct Case {
    const char* when;
    bool firstRepairedAlready;  // conference 1 already right: held after pass 1, before pass 2
    const char* says;
  } cases[] = {
      {"during the pass over conference 1", false,
       "during the pass over conference 1: its entries for conference 1 (3 stored) went into the "
       "old file, not into USERS.SPM; run conference 1 again"},
      {"between two passes", true,
       "before conference 2 wrote to it: nothing of conference 2 was written; run it again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Base b;
    HostNodes nodes;
    if (c.firstRepairedAlready) {
      ASSERT_EQ(RunPellum(Launch{{b.tree.root, "/1"}, b.cwd}).status, 0);
    }
    const std::string restored = b.tree.Get("USERS.SPM") + "restored";
    WriteFile(b.dir / "restored.spm", restored);
    ProcessResult r;
    {
      // Held at its first report write after the header and the run's first
      // record: an entry of pass 1 stored, or (pass 1 changing nothing) the
      // summary of pass 1.
      const std::vector<std::string> args = {"--report=-", b.tree.root, "/ALL"};
      HeldRun held(args, b.cwd,
                   ReportHeader(ReportFormat::kCsv).size() + RealRunStartLength(args, b.cwd));
      nodes.RenameOver(b.dir / "restored.spm", b.M("USERS.SPM"));
      r = held.Release();
    }
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string line = PellumLines(r.err);
    EXPECT_EQ(line.rfind("pellum: " + b.M("USERS.SPM") + " was replaced by another file", 0), 0u)
        << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    EXPECT_EQ(Lines(line), 1u) << line;
    EXPECT_EQ(b.tree.Get("USERS.SPM"), restored) << "the live file was written";
  }
}

// Three directories of 90 characters: the root beyond MAX_PATH (260), and
// every file in it further beyond.
const std::string kLong =
    std::string(90, 'L') + "\\" + std::string(90, 'O') + "\\" + std::string(90, 'N');

// An output that is USERS.SPM however it is named, on a root longer than
// MAX_PATH, is known by the handle it would be written through and refused
// before a byte of USERS.SPM changes: no report line, no screen dump, in a
// dry run too.
TEST_F(TrustRun, AnOutputThatIsUsersSpmIsRefusedWhateverTheLengthOfItsPath) {
  TempDir dir;
  MakeDir(dir / "work");
  Tree t = ::pellum::testing::SmallBase(dir / (kLong + "\\bbs"));
  ASSERT_GT(t.M("USERS.SPM").size(), 260u);
  const std::string before = t.Get("USERS.SPM");
  // A second name of the file itself, outside the tree.
  ASSERT_TRUE(CreateHardLinkW(windows::testing::Wide(dir / "innocent.csv").c_str(),
                              windows::testing::Wide(t.M("USERS.SPM")).c_str(), nullptr));
  std::string slashes = t.M("users.spm");
  for (char& ch : slashes) {
    if (ch == '\\') ch = '/';
  }
  const std::vector<std::vector<std::string>> runs = {
      {"--report=" + t.M("USERS.SPM"), t.root, "/ALL"},
      {"--dump-screen=" + t.M("USERS.SPM"), t.root, "/ALL"},
      {"--dry-run", "--dump-screen=" + t.M("USERS.SPM"), t.root, "/1"},
      {"--report=" + slashes, t.root, "/1"},
      {"--report=" + t.mwork() + "\\..\\MWORK\\USERS.SPM", t.root, "/1"},
      {"--report=" + (dir / "innocent.csv"), t.root, "/ALL"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    ProcessResult r = RunPellum(Launch{args, dir / "work"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(" would write over "), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(t.Get("USERS.SPM"), before);
    EXPECT_EQ(NamesIn(dir / "work"), std::vector<std::string>{}) << "HDR.TMP: the run began";
  }
}

// cmd's 2>> or >> onto USERS.SPM: nothing at all is written into it, and
// the reason goes to the other stream.
TEST_F(TrustRun, AStandardStreamAppendedToUsersSpmGetsNothingWrittenIntoIt) {
  for (const char* stream : {"standard error", "standard output"}) {
    SCOPED_TRACE(stream);
    Base b;
    windows::testing::Child child;
    child.program = windows::testing::Wide(windows::testing::ProgramPath(PELLUM_EXE));
    child.commandLine = windows::testing::QuoteArgument(child.program) + L" " +
                        windows::testing::QuoteArgument(windows::testing::Wide(b.tree.root)) +
                        L" /ALL";
    child.directory = windows::testing::Wide(b.cwd);
    const std::wstring users = windows::testing::Wide(b.M("USERS.SPM"));
    if (std::string(stream) == "standard error") {
      child.errorFile = users;
    } else {
      child.outputFile = users;
    }
    ProcessResult r = windows::testing::Run(child);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(b.tree.Get("USERS.SPM"), b.original) << "written into USERS.SPM";
    // Said on the other stream, which is safe.
    const std::string& said = std::string(stream) == "standard error" ? r.out : r.err;
    EXPECT_NE(said.find(std::string(stream) + " is " + b.M("USERS.SPM")), std::string::npos)
        << said;
  }
}

}  // namespace
}  // namespace pellum::testing
