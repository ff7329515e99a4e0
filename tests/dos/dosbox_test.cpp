// DOS programs built by the DOS toolchain, run in DOSBox: start-up and exit,
// the command tail, the runtime against the host, the keyboard and screen
// helpers, and the build's 64 KB check.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console_cases.h"
#include "dosbox_driver.h"
#include "host_ops.h"
#include "platform/text_screen.h"
#include "runtime_cases.h"

namespace pellum::dostest {
namespace {
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DosBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DosBoxAvailable()) GTEST_SKIP() << "no DOSBox";
    std::string pattern = (fs::temp_directory_path() / "pellum-dos-c-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    driveC = pattern;
  }
  void TearDown() override {
    if (!driveC.empty()) fs::remove_all(driveC);
  }

  DosRun Run(const std::vector<DosCase>& cases) {
    DosBoxOptions options;
    options.driveC = driveC;
    DosRun run = RunInDosBox(options, cases);
    std::printf("DOSBox: %zu cases in %.2f s\n", cases.size(), run.seconds);
    EXPECT_FALSE(run.timedOut) << run.output;
    EXPECT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.cases.size(), cases.size());
    return run;
  }

  // Each case in a folder of its own, C:\CASEn, so that the files it writes stay apart.
  static std::string CaseDir(size_t i) { return "CASE" + std::to_string(i); }
  DosCase InCaseDir(size_t i, const char* name, std::vector<std::string> commands) {
    fs::create_directories(driveC / CaseDir(i));
    commands.insert(commands.begin(), "cd " + CaseDir(i));
    return {name, commands};
  }

  fs::path driveC;
};

// --- PROBE.EXE: the tail arrives as DOS passes it, start-up and exit work.

struct TailCase {
  const char* name;
  std::string command;  // after the program's name, or the exact tail
  bool exact;           // through TAIL.EXE, byte for byte
  std::string tail;     // what the program must see
  int errorlevel;       // the number after the first slash
};

const std::vector<TailCase>& TailCases() {
  static const std::vector<TailCase> cases = {
      {"empty", "", false, "", 0},
      {"root and number", " C:\\BBS /2", false, " C:\\BBS /2", 2},
      {"leading blanks kept", "    C:\\VOSTRA\\ /12", false, "    C:\\VOSTRA\\ /12", 12},
      // DOSBox's shell drops a line's trailing blanks; TAIL.EXE gets them through.
      {"trailing blanks, shell", " C:\\BBS /3   ", false, " C:\\BBS /3", 3},
      {"trailing blank, exact", " C:\\BBS /ALL ", true, " C:\\BBS /ALL ", 0},
      {"blanks at both ends, exact", "   C:\\BBS\\ /7  ", true, "   C:\\BBS\\ /7  ", 7},
      {"slash inside the first word", " C:\\BBS/5", false, " C:\\BBS/5", 5},
      {"no blank before the root, exact", "C:\\BBS/9", true, "C:\\BBS/9", 9},
      // DOSBox's shell puts a blank before a switch glued to the program's name.
      {"switch glued to the name", "/4", false, " /4", 4},
      {"letters stay as typed", " c:\\Vostra\\mwork /all", false, " c:\\Vostra\\mwork /all", 0},
      {"shell characters, exact", " C:\\BBS /1 #%x<>|", true, " C:\\BBS /1 #%x<>|", 1},
      // 126 bytes, all that fits the PSP; through a file, as TAIL's own tail is as short.
      {"longest tail, exact", "@TAIL.TXT", true, " C:\\" + std::string(117, 'A') + " /200", 200},
  };
  return cases;
}

TEST_F(DosBoxTest, ProbeSeesItsTailAndStartsAndEndsCleanly) {
  std::vector<DosCase> cases;
  for (size_t i = 0; i < TailCases().size(); ++i) {
    const TailCase& t = TailCases()[i];
    std::string run = "t:\\probe.exe" + t.command;
    if (t.exact && t.command.starts_with("@")) {
      fs::create_directories(driveC / CaseDir(i));
      std::ofstream(driveC / CaseDir(i) / t.command.substr(1), std::ios::binary) << t.tail;
      run = "t:\\tail.exe t:\\probe.exe " + t.command;
    } else if (t.exact) {
      run = WithExactTail("t:\\probe.exe", t.command);
    }
    cases.push_back(InCaseDir(i, t.name, {run}));
  }
  DosRun run = Run(cases);
  for (size_t i = 0; i < TailCases().size() && i < run.cases.size(); ++i) {
    const TailCase& t = TailCases()[i];
    const DosCaseResult& r = run.cases[i];
    SCOPED_TRACE(t.name);
    EXPECT_EQ(r.errorlevel, t.errorlevel);
    EXPECT_EQ(ReadAll(driveC / CaseDir(i) / "PROBE.TXT"),
              "[" + t.tail + "]\r\nexit handlers ran\r\n");

    std::string shown = "tail=[" + t.tail + "]";
    int rows = static_cast<int>(shown.size() + 79) / 80;  // a long tail wraps
    std::string screen;
    for (int row = 1; row <= rows; ++row) screen += r.Row(row);
    EXPECT_EQ(screen.substr(0, shown.size()), shown);
    // Each line as printed, and the rest of its row blank up to the next text.
    auto line = [&](int row, const std::string& text) {
      EXPECT_EQ(r.Row(row).substr(0, text.size() + 1), text + " ");
    };
    line(rows + 1, "length=" + std::to_string(t.tail.size()));
    line(rows + 2, "init=42");
    line(rows + 3, t.tail.size() % 2 == 0 ? "virtual=49" : "virtual=15");
    line(rows + 4, "divide=-1234567881 -481481622");
    EXPECT_EQ(r.Row(rows + 5).substr(0, 6), "stack=");
  }
}

// --- FAULTS.EXE: every fault the runtime can see ends on the fatal path.

TEST_F(DosBoxTest, FaultsEndWithALineAndErrorlevelThree) {
  struct Fault {
    const char* which;
    const char* line;  // 0: a normal end
  };
  const Fault table[] = {
      {"PURE", "pellum: a pure virtual function was called"},
      {"RANGE", "pellum: an index out of range"},
      {"DIV0", "pellum: a division by zero"},
      {"ABORT", "pellum: the program aborted"},
      {"NULL", "pellum: a store through a null pointer"},
      {"STACK", "pellum: the stack overflowed its reserve"},
      {"NONE", nullptr},
  };
  std::vector<DosCase> cases;
  for (const Fault& f : table)
    cases.push_back({f.which, {std::string("t:\\faults.exe ") + f.which}});
  DosRun run = Run(cases);
  for (size_t i = 0; i < std::size(table) && i < run.cases.size(); ++i) {
    SCOPED_TRACE(table[i].which);
    const DosCaseResult& r = run.cases[i];
    if (table[i].line == nullptr) {
      EXPECT_EQ(r.errorlevel, 0);
      EXPECT_TRUE(r.Text().empty());
    } else {
      EXPECT_EQ(r.errorlevel, 3);
      EXPECT_EQ(r.Text(), std::vector<std::string>{table[i].line});
    }
  }
}

// --- RTCHECK.EXE: the DOS build's runtime gives the host's answers.

TEST_F(DosBoxTest, RuntimeUnderDosMatchesTheHost) {
  DosRun run = Run({{"rtcheck", {"t:\\rtcheck.exe"}}});
  ASSERT_EQ(run.cases.size(), 1u);
  ASSERT_EQ(run.cases[0].errorlevel, 0) << run.output;
  std::string actual = ReadAll(driveC / "RTCHECK.BIN");

  std::vector<uint8_t> expected(1 << 20);
  Record out{expected.data(), expected.size()};
  RunDivisionCases<HostDivision>(out);
  size_t divisions = out.size;
  RunMemoryCases<HostMemory>(out);
  size_t memory = out.size;
  RunTextScanCases(out);
  size_t scans = out.size;
  out.Put(1, 1);  // DOS had a block that large
  PlainFarMemory far(kFarBytes);
  RunFarCases(far, out);
  out.Put(1, 1);  // the block was freed
  expected.resize(out.size);
  ASSERT_EQ(actual.size(), expected.size());

  const size_t perCase = divisions / std::size(kDivisionCases);
  for (size_t i = 0; i < std::size(kDivisionCases); ++i) {
    EXPECT_EQ(actual.substr(i * perCase, perCase),
              std::string(expected.begin() + static_cast<long>(i * perCase),
                          expected.begin() + static_cast<long>((i + 1) * perCase)))
        << "division a = " << kDivisionCases[i].a << ", b = " << kDivisionCases[i].b;
  }
  const size_t perStep = (memory - divisions) / std::size(kMemoryCases);
  for (size_t i = 0; i < std::size(kMemoryCases); ++i) {
    size_t at = divisions + i * perStep;
    EXPECT_EQ(actual.substr(at, perStep),
              std::string(expected.begin() + static_cast<long>(at),
                          expected.begin() + static_cast<long>(at + perStep)))
        << "memory step " << i;
  }
  EXPECT_EQ(actual.substr(memory, scans - memory),
            std::string(expected.begin() + static_cast<long>(memory),
                        expected.begin() + static_cast<long>(scans)))
      << "the byte scans: trimming, finding, filling";
  EXPECT_EQ(actual.substr(scans),
            std::string(expected.begin() + static_cast<long>(scans), expected.end()))
      << "DOS memory: the largest block, FarMemory over it, or freeing it";
}

// --- KEYS.EXE and KEYWAIT.EXE: keys in the BIOS ring, now or after some ticks.

TEST_F(DosBoxTest, KeysArriveAtOnceOrAfterTheirTicks) {
  struct KeyCase {
    const char* name;
    std::vector<std::string> commands;
    int errorlevel;
    std::string keys;  // KEYWAIT.TXT, or "" when not read
  };
  const std::vector<KeyCase> table = {
      {"at once",
       {"t:\\keys.exe a b ESC", "t:\\keywait.exe 20"},
       3,
       "0061 at 0\r\n0062 at 0\r\n011B at 0\r\n"},
      {"named and raw keys",
       {"t:\\keys.exe ENTER F1 left #2E63 esc", "t:\\keywait.exe 20"},
       5,
       "1C0D at 0\r\n3B00 at 0\r\n4B00 at 0\r\n2E63 at 0\r\n011B at 0\r\n"},
      {"no key: the wait runs out", {"t:\\keywait.exe 3"}, 0, ""},
      {"unknown key", {"t:\\keys.exe ESCAPE"}, 1, ""},
      // The ring holds 15 keys: the 16th does not fit, the 15 before it are read next.
      {"full ring", {"t:\\keys.exe 1 2 3 4 5 6 7 8 9 a b c d e f g"}, 1, ""},
      {"full ring read", {"t:\\keywait.exe 5"}, 15, ""},
  };
  std::vector<DosCase> cases;
  for (size_t i = 0; i < table.size(); ++i) {
    cases.push_back(InCaseDir(i, table[i].name, table[i].commands));
  }
  // After 18 ticks: an ESC that arrives while the program already runs.
  cases.push_back({"after ticks", {"t:\\keys.exe /T:18 x ESC", "t:\\keywait.exe 80"}});
  DosRun run = Run(cases);
  ASSERT_EQ(run.cases.size(), cases.size());
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(run.cases[i].errorlevel, table[i].errorlevel);
    if (!table[i].keys.empty()) {
      EXPECT_EQ(ReadAll(driveC / CaseDir(i) / "KEYWAIT.TXT"), table[i].keys);
    }
  }
  // Both keys, neither before the 15th tick, both in the same tick or the next.
  EXPECT_EQ(run.cases.back().errorlevel, 2);
  std::string keys = ReadAll(driveC / "KEYWAIT.TXT");
  int xAt = -1, escAt = -1;
  ASSERT_EQ(std::sscanf(keys.c_str(), "0078 at %d\r\n011B at %d", &xAt, &escAt), 2) << keys;
  EXPECT_GE(xAt, 15);
  EXPECT_LE(xAt, 19);
  EXPECT_GE(escAt, xAt);
  EXPECT_LE(escAt, xAt + 1);
}

// --- VIDEO.EXE and SCRDUMP.EXE: text memory at B800, and at B000 in mode 7.

TEST_F(DosBoxTest, ScreenDumpFollowsTheVideoMode) {
  // Mode 7 last: the screen stays monochrome for whatever comes after it.
  DosRun run = Run({{"colour", {"t:\\video.exe 3 Hello colour"}},
                    {"monochrome", {"t:\\video.exe 7 Hello mono"}}});
  ASSERT_EQ(run.cases.size(), 2u);
  const char* texts[] = {"Hello colour", "Hello mono"};
  for (size_t i = 0; i < 2; ++i) {
    const DosCaseResult& r = run.cases[i];
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(r.errorlevel, i == 0 ? 3 : 7);
    ASSERT_EQ(r.screen.size(), 4000u);
    std::string text = texts[i];
    EXPECT_EQ(r.Row(1), text + std::string(80 - text.size(), ' '));
    EXPECT_EQ(r.Attribute(1, 1), 0x1E);
    EXPECT_EQ(r.Attribute(1, 80), 0x07);        // cleared by the mode set
    EXPECT_EQ(r.Row(2), std::string(80, '*'));  // FillCells
    EXPECT_EQ(r.Attribute(2, 80), 0x70);
    EXPECT_EQ(r.Row(3), r.Row(1));  // Move
    EXPECT_EQ(r.Attribute(3, 1), 0x1E);
  }
}

// --- CONSOLE.EXE: the DOS machine's console writes what TextScreen's does.

struct HostConsole {
  TextScreen& screen;
  void Clear() { screen.ConsoleClear(); }
  void Goto(uint8_t row, uint8_t column) { screen.ConsoleGoto(row, column); }
  void Colour(uint8_t colour) { screen.ConsoleColor(colour); }
  void Print(const char* text, size_t length) { screen.ConsolePrint(text, length); }
  // Shown at once, as the machines that show every counter do.
  void Counter(uint8_t row, uint8_t column, int32_t value) {
    char line[16];
    const size_t length = CounterLine(value, line);
    screen.ConsoleGoto(row, column);
    screen.ConsolePrint(line, length);
  }
  void Cursor(uint8_t* row, uint8_t* column) {
    *row = static_cast<uint8_t>(screen.ConsoleRow() - 1);
    *column = static_cast<uint8_t>(screen.ConsoleColumn() - 1);
  }
};

TEST_F(DosBoxTest, ConsoleOutputInTextMemoryMatchesTheTextScreen) {
  DosRun run = Run({InCaseDir(0, "console", {"t:\\console.exe"})});
  ASSERT_EQ(run.cases.size(), 1u);
  ASSERT_EQ(run.cases[0].errorlevel, 0) << run.output;
  std::string actual = ReadAll(driveC / CaseDir(0) / "CONSOLE.BIN");

  TextScreen screen;
  HostConsole console{screen};
  std::vector<uint8_t> expected(8000);
  Record out{expected.data(), expected.size()};
  RunConsoleSteps(console, out);
  const size_t cursors = out.size;
  for (size_t i = 0; i < TextScreen::kBytes; ++i) out.Put(screen.Cells()[i], 1);
  expected.resize(out.size);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < cursors; i += 2) {
    EXPECT_EQ(actual[i] * 100 + actual[i + 1], expected[i] * 100 + expected[i + 1])
        << "the BIOS cursor (row * 100 + column, from 0) after print " << i / 2 + 1;
  }
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    const size_t at = cursors + static_cast<size_t>(row - 1) * TextScreen::kColumns * 2;
    EXPECT_EQ(actual.substr(at, TextScreen::kColumns * 2),
              std::string(expected.begin() + static_cast<long>(at),
                          expected.begin() + static_cast<long>(at + TextScreen::kColumns * 2)))
        << "row " << row << " (character, attribute)";
  }
}

// --- FILESCHK.EXE: PELLUM.EXE's DOS file services, case by case, under DOS.

TEST_F(DosBoxTest, DosFileServicesUnderDos) {
  DosRun run = Run({InCaseDir(0, "files", {"t:\\fileschk.exe"})});
  ASSERT_EQ(run.cases.size(), 1u);
  std::string report = ReadAll(driveC / CaseDir(0) / "FILES.TXT");
  EXPECT_EQ(run.cases[0].errorlevel, 0) << report;
  EXPECT_EQ(report.find("FAILED"), std::string::npos) << report;
  // Every case ran, the last one included.
  EXPECT_NE(report.find("the DTA kept, its address and its bytes: ok"), std::string::npos)
      << report;
}

// --- The driver itself: a run that hangs is stopped, and says so.

TEST_F(DosBoxTest, AHangingRunIsStoppedAtTheTimeout) {
  DosBoxOptions options;
  options.driveC = driveC;
  options.timeout = std::chrono::milliseconds(2500);
  // KEYWAIT waits for its ticks (about an hour here) and no key comes.
  DosRun run = RunInDosBox(
      options,
      {{"hangs", {"echo started >STARTED.TXT", "t:\\keywait.exe 65000"}}, {"never", {"rem"}}});
  EXPECT_TRUE(run.timedOut);
  EXPECT_FALSE(run.finished);
  // Killed by the driver, inside the case: it had begun, and its end never came.
  EXPECT_EQ(run.status, 128 + SIGKILL);
  EXPECT_TRUE(fs::exists(driveC / "STARTED.TXT"));
  ASSERT_EQ(run.cases.size(), 2u);
  EXPECT_EQ(run.cases[0].errorlevel, -1);
  EXPECT_EQ(run.cases[1].errorlevel, -1);
}

// --- The layout check of the build: a program whose code or data outgrows its
// segment, or whose code needs more than a 386, is not turned into an executable.

int Build(const std::string& target, std::string* output) {
  fs::path log = fs::temp_directory_path() / ("pellum-dos-build-" + target + ".log");
  std::string command = "cmake --build \"" + DosBuildDir().string() + "\" --target " + target +
                        " > \"" + log.string() + "\" 2>&1";
  int status = std::system(command.c_str());
  *output = ReadAll(log);
  fs::remove(log);
  return status;
}

TEST(DosLayout, ProgramsOutgrowingASegmentOrThe386AreRefused) {
  struct Oversized {
    const char* target;
    const char* exe;
    const char* message;
  };
  const Oversized table[] = {
      {"dos_oversized_code_exe", "BIGCODE.EXE", "code is "},
      {"dos_oversized_data_exe", "BIGDATA.EXE", "data + bss + stack is "},
      {"dos_newer_instruction_exe", "NEWER.EXE", "code after the 386"},
  };
  for (const Oversized& o : table) {
    SCOPED_TRACE(o.target);
    std::string output;
    EXPECT_NE(Build(o.target, &output), 0) << output;
    EXPECT_NE(output.find(o.message), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(DosBuildDir() / o.exe));
  }
  // And the programs of the tests pass it.
  EXPECT_TRUE(fs::exists(DosBuildDir() / "PROBE.EXE"));
}

}  // namespace
}  // namespace pellum::dostest
