// Whole runs of pellum.exe in a console (run with tools/wine/run --console):
// the STATUS panel drawn in a buffer of its own, cell for cell as the core
// draws it; ESC or Ctrl+C in the middle of a run ending it between two users,
// with the tree as the model has it at that point; and the console given back
// with the final screen below its own lines.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ansi/ansi_writer.h"
#include "bbsgen.h"
#include "platform/cp437.h"
#include "platform/windows/console_screen.h"
#include "run/screens.h"
#include "support/bbs_fixture.h"
#include "support/core/memory_platform.h"
#include "support/fs_helpers.h"
#include "windows/win_process.h"

#ifndef PELLUM_EXE
#define PELLUM_EXE "pellum.exe"
#endif

namespace pellum::testing {
namespace {

using windows::testing::Wide;

constexpr int kConferences = 80;
constexpr int kUsers = 500;

HANDLE OpenConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// Rows of a console buffer from top, 80 columns, as (character, attribute).
std::vector<CHAR_INFO> ReadRows(HANDLE console, int top, int rows) {
  std::vector<CHAR_INFO> cells(static_cast<size_t>(rows) * 80);
  SMALL_RECT area{0, static_cast<SHORT>(top), 79, static_cast<SHORT>(top + rows - 1)};
  if (!ReadConsoleOutputW(console, cells.data(), COORD{80, static_cast<SHORT>(rows)}, COORD{0, 0},
                          &area)) {
    cells.clear();
  }
  return cells;
}

// A counter field of the panel (1-based row and first column, five wide).
int Counter(const std::vector<CHAR_INFO>& cells, int row, int column) {
  int value = 0;
  for (int c = column; c < column + 5; ++c) {
    wchar_t ch = cells[static_cast<size_t>((row - 1) * 80 + c - 1)].Char.UnicodeChar;
    if (ch >= L'0' && ch <= L'9') value = value * 10 + (ch - L'0');
  }
  return value;
}

// The screen the core draws for a run over all conferences, with its
// counters as given and, when closing is not empty, its last line.
TextScreen ExpectedScreen(int conferencesFixed, int usersFixed, const char* closing,
                          uint8_t closingColour) {
  MemoryPlatform fake;
  BuildScreenTexts();
  AnsiInit();
  fake.ConsoleClear();
  AnsiDisplay(BannerScreen());
  AnsiDisplay(AllStatusScreen());
  SetPanel(Panel::kAll);
  fake.ConsoleColor(kLightGreen);
  ShowCounter(kAllTotalsRow, kLeftFieldColumn, kConferences);
  ShowCounter(kAllTotalsRow, kRightFieldColumn, kUsers);
  fake.ConsoleColor(kWhite);
  ShowCounter(kAllFixedRow, kLeftFieldColumn, conferencesFixed);
  ShowCounter(kAllFixedRow, kRightFieldColumn, usersFixed);
  if (closing[0] != '\0') {
    fake.ConsoleGoto(kClosingRow, kClosingColumn);
    fake.ConsoleColor(closingColour);
    fake.ConsolePrint(closing, std::string(closing).size());
  }
  return fake.Console();
}

// Empty when the rows show the screen's first rows cell for cell; otherwise
// the first difference. skipCounters: the two changing counters are not compared.
std::string SameCells(const std::vector<CHAR_INFO>& cells, const TextScreen& screen, int rows,
                      bool skipCounters) {
  if (cells.size() < static_cast<size_t>(rows) * 80) return "the console could not be read";
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= 80; ++column) {
      bool counter =
          row == kAllFixedRow && ((column >= kLeftFieldColumn && column < kLeftFieldColumn + 5) ||
                                  (column >= kRightFieldColumn && column < kRightFieldColumn + 5));
      if (skipCounters && counter) continue;
      const CHAR_INFO& cell = cells[static_cast<size_t>((row - 1) * 80 + column - 1)];
      if (cell.Char.UnicodeChar != Cp437ToUnicode(screen.CharAt(row, column)) ||
          (cell.Attributes & 0xFF) != windows::ConsoleAttribute(screen.AttributeAt(row, column))) {
        return "row " + std::to_string(row) + ", column " + std::to_string(column) + ": U+" +
               std::to_string(cell.Char.UnicodeChar) + " in " + std::to_string(cell.Attributes) +
               ", not U+" + std::to_string(Cp437ToUnicode(screen.CharAt(row, column))) + " in " +
               std::to_string(screen.AttributeAt(row, column));
      }
    }
  }
  return "";
}

int64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                              data.nFileSizeLow);
}

BOOL WINAPI IgnoreControl(DWORD) {
  return TRUE;  // the test process lives on; the run is the one to stop
}

class ConsoleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    console = OpenConsole(L"CONOUT$");
    ASSERT_NE(console, INVALID_HANDLE_VALUE) << "no console: " << GetLastError();
    input = OpenConsole(L"CONIN$");
    FlushConsoleInputBuffer(input);
    SetConsoleCtrlHandler(IgnoreControl, TRUE);
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &before));
    ASSERT_TRUE(GetConsoleCursorInfo(console, &cursorBefore));

    bbsgen::Options options;
    options.seed = 31;
    options.conferences = kConferences;
    options.messagesPerConference = 20;
    options.users = kUsers;
    options.drift = 0.5;
    bbsgen::Generate(dir / "pristine", options);
    bbsgen::Generate(dir / "bbs", options);
    MakeDir(dir / "cwd");
  }
  void TearDown() override {
    SetConsoleCtrlHandler(IgnoreControl, FALSE);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
  }

  windows::testing::Child Pellum() {
    windows::testing::Child child;
    child.program = Wide(windows::testing::ProgramPath(PELLUM_EXE));
    child.commandLine = windows::testing::QuoteArgument(child.program) + L" " +
                        windows::testing::QuoteArgument(Wide(dir / "bbs")) + L" /ALL";
    child.directory = Wide(dir / "cwd");
    child.console = true;
    return child;
  }

  // Waits until the run's own buffer shows the panel with at least one
  // conference done, then stops the run's main thread there. The panel as shown.
  std::vector<CHAR_INFO> SuspendInTheMiddle(windows::testing::Running& run) {
    for (;;) {
      if (run.Exited()) return {};
      HANDLE active = OpenConsole(L"CONOUT$");
      CONSOLE_CURSOR_INFO cursor{};
      bool ours = GetConsoleCursorInfo(active, &cursor) && !cursor.bVisible;
      std::vector<CHAR_INFO> cells = ours ? ReadRows(active, 0, 25) : std::vector<CHAR_INFO>{};
      int fixed = cells.empty() ? 0 : Counter(cells, kAllFixedRow, kLeftFieldColumn);
      if (fixed >= 1 && fixed < kConferences - 10) {
        run.Suspend();
        cells = ReadRows(active, 0, 25);
        CloseHandle(active);
        return cells;
      }
      CloseHandle(active);
      Sleep(1);
    }
  }

  // Where the final screen stands in the console's own buffer (rows of it)
  // once the run is over, and those rows.
  std::vector<CHAR_INFO> FinalScreen(int rows, CONSOLE_SCREEN_BUFFER_INFO* after) {
    HANDLE active = OpenConsole(L"CONOUT$");
    GetConsoleScreenBufferInfo(active, after);
    int top = after->dwCursorPosition.Y - rows;
    std::vector<CHAR_INFO> cells =
        top >= 0 ? ReadRows(active, top, rows) : std::vector<CHAR_INFO>{};
    CloseHandle(active);
    return cells;
  }

  // The console as it was: its own buffer active, colours and cursor unchanged.
  void ExpectConsoleGivenBack(const CONSOLE_SCREEN_BUFFER_INFO& after) {
    EXPECT_EQ(after.wAttributes, before.wAttributes);
    EXPECT_EQ(after.dwCursorPosition.X, 0);
    HANDLE active = OpenConsole(L"CONOUT$");
    CONSOLE_CURSOR_INFO cursor{};
    ASSERT_TRUE(GetConsoleCursorInfo(active, &cursor));
    CloseHandle(active);
    EXPECT_EQ(cursor.bVisible, cursorBefore.bVisible);
    EXPECT_EQ(cursor.dwSize, cursorBefore.dwSize);
  }

  // The tree a run leaves that stopped with conferencesFixed conferences done
  // and usersFixed users of the next: the model's entries up to there, the
  // old ones after, and the next conference's index.
  void ExpectStoppedAt(int conferencesFixed, int usersFixed) {
    Tree pristine{dir / "pristine"};
    std::vector<int> done;
    for (int k = 1; k <= conferencesFixed; ++k) done.push_back(k);
    std::string old = pristine.Get("USERS.SPM");
    std::string upTo = ModelRun(pristine, done).usersSpm;
    done.push_back(conferencesFixed + 1);
    ExpectedRun next = ModelRun(pristine, done);
    std::string expected = upTo;
    const size_t perUser = old.size() / kUsers;
    for (int u = 0; u < usersFixed; ++u) {
      size_t at = static_cast<size_t>(u) * perUser + static_cast<size_t>(conferencesFixed) * 13;
      expected.replace(at, 13, next.usersSpm.substr(at, 13));
    }
    Tree t{dir / "bbs"};
    EXPECT_EQ(t.Get("USERS.SPM") == expected, true)
        << "stopped after " << conferencesFixed << " conferences and " << usersFixed << " users";
    EXPECT_EQ(ReadFile(dir / "cwd/HDR.TMP"), next.hdrTmp);
    EXPECT_NE(t.Get("USERS.SPM"), old);
  }

  enum class Stop { kEsc, kCtrlC };

  // Stops a run in the middle, and checks everything after.
  void StopInTheMiddle(Stop stop) {
    windows::testing::Running run(Pellum());
    ASSERT_TRUE(run.started());
    std::vector<CHAR_INFO> panel = SuspendInTheMiddle(run);
    ASSERT_FALSE(panel.empty()) << "the run ended before the test could stop it";
    // The panel as the core draws it, counters apart (they move on in frames of their own).
    EXPECT_EQ(SameCells(panel, ExpectedScreen(0, 0, "", 0), 25, true), "");
    if (stop == Stop::kEsc) {
      TypeEsc();
    } else {
      ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    }
    // A tick passes while the run stands still: its next poll looks.
    Sleep(3 * 1000 / 30);
    run.Resume();
    ProcessResult r = run.Finish();
    ASSERT_EQ(r.status, 2) << r.err;
    // One line after the screen, on standard error: where the run stopped.
    EXPECT_EQ(r.err.rfind("pellum: terminated in conference ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("\r\n"), r.err.size() - 2) << r.err;

    CONSOLE_SCREEN_BUFFER_INFO after{};
    std::vector<CHAR_INFO> final = FinalScreen(kClosingRow, &after);
    ASSERT_FALSE(final.empty());
    int conferencesFixed = Counter(final, kAllFixedRow, kLeftFieldColumn);
    int usersFixed = Counter(final, kAllFixedRow, kRightFieldColumn);
    EXPECT_EQ(SameCells(final,
                        ExpectedScreen(conferencesFixed, usersFixed, "Process Terminated!",
                                       kLightMagenta),
                        kClosingRow, false),
              "");
    ExpectConsoleGivenBack(after);
    // The users counter is not set back when a conference begins: all of
    // them shown with a conference still to finish means none of it done.
    ASSERT_LT(conferencesFixed, kConferences);
    std::printf("[ stopped  ] after %d of %d conferences and %d of %d users of the next\n",
                conferencesFixed, kConferences, usersFixed == kUsers ? 0 : usersFixed, kUsers);
    ExpectStoppedAt(conferencesFixed, usersFixed == kUsers ? 0 : usersFixed);
  }

  void TypeEsc() {
    INPUT_RECORD keys[2]{};
    for (int i = 0; i < 2; ++i) {
      keys[i].EventType = KEY_EVENT;
      keys[i].Event.KeyEvent.bKeyDown = i == 0;
      keys[i].Event.KeyEvent.wRepeatCount = 1;
      keys[i].Event.KeyEvent.wVirtualKeyCode = VK_ESCAPE;
      keys[i].Event.KeyEvent.uChar.UnicodeChar = 0x1B;
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(input, keys, 2, &written));
  }

  TempDir dir;
  HANDLE console = INVALID_HANDLE_VALUE;
  HANDLE input = INVALID_HANDLE_VALUE;
  CONSOLE_SCREEN_BUFFER_INFO before{};
  CONSOLE_CURSOR_INFO cursorBefore{};
};

TEST_F(ConsoleRun, EscInTheMiddleEndsTheRunBetweenTwoUsers) {
  StopInTheMiddle(Stop::kEsc);
}

TEST_F(ConsoleRun, CtrlCInTheMiddleEndsTheRunBetweenTwoUsersAsEscDoes) {
  StopInTheMiddle(Stop::kCtrlC);
}

TEST_F(ConsoleRun, AWholeRunLeavesTheFinalScreenBelowTheConsolesOwnLines) {
  const wchar_t line[] = L"\r\nC:\\BBS> pellum C:\\BBS /ALL\r\n";
  DWORD written = 0;
  WriteConsoleW(console, line, static_cast<DWORD>(wcslen(line)), &written, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO start{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &start));

  ProcessResult r = windows::testing::Run(Pellum());
  ASSERT_EQ(r.status, 0) << r.err;
  // One line after the screen, on standard error: what the run did.
  const std::string done = "pellum: " + std::to_string(kConferences) + " conferences of " +
                           std::to_string(kConferences) + " completed, " +
                           std::to_string(kConferences * kUsers) + " user entries processed, ";
  EXPECT_EQ(r.err.rfind(done, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("\r\n"), r.err.size() - 2) << r.err;
  CONSOLE_SCREEN_BUFFER_INFO after{};
  std::vector<CHAR_INFO> final = FinalScreen(kClosingRow, &after);
  EXPECT_EQ(SameCells(final, ExpectedScreen(kConferences, kUsers, "Process Successful!", kYellow),
                      kClosingRow, false),
            "");
  ExpectConsoleGivenBack(after);
  // Right below the line that was there, which is still there.
  int top = after.dwCursorPosition.Y - kClosingRow;
  std::vector<CHAR_INFO> above = ReadRows(console, top - 1, 1);
  ASSERT_FALSE(above.empty());
  std::wstring text;
  for (int c = 0; c < 26; ++c) text += above[static_cast<size_t>(c)].Char.UnicodeChar;
  EXPECT_EQ(text, L"C:\\BBS> pellum C:\\BBS /ALL");

  Tree pristine{dir / "pristine"};
  std::vector<int> all;
  for (int k = 1; k <= kConferences; ++k) all.push_back(k);
  ExpectedRun expected = ModelRun(pristine, all);
  Tree t{dir / "bbs"};
  EXPECT_EQ(t.Get("USERS.SPM") == expected.usersSpm, true);
  EXPECT_EQ(ReadFile(dir / "cwd/HDR.TMP"), expected.hdrTmp);
}

// A damaged header file of 16 GiB, sparse (its records read as zeros): the
// index build would take minutes and write a gigabyte of HDR.TMP. Ctrl+C in
// it ends the run there, as between two users. (Ctrl+Break and the closing
// of the window take the same path, ActionOf's table; wine 8 sends neither
// to a program: GenerateConsoleCtrlEvent refuses CTRL_BREAK_EVENT, and its
// console has no window to close.)
TEST_F(ConsoleRun, CtrlCWhileAHugeHeaderFileIsIndexedEndsTheRunThere) {
  Tree t{dir / "bbs"};
  const std::string original = t.Get("USERS.SPM");
  constexpr int64_t kHuge = int64_t{1} << 34;
  {
    HANDLE header = CreateFileW(Wide(t.M("M0001.HDR")).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(header, INVALID_HANDLE_VALUE);
    DWORD ignored = 0;
    DeviceIoControl(header, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = kHuge;
    bool made = SetFilePointerEx(header, end, nullptr, FILE_BEGIN) && SetEndOfFile(header);
    CloseHandle(header);
    if (!made) GTEST_SKIP() << "no room for a sparse file of 16 GiB here";
  }
  windows::testing::Child child = Pellum();
  child.commandLine = windows::testing::QuoteArgument(child.program) + L" " +
                      windows::testing::QuoteArgument(Wide(t.root)) + L" /1";
  windows::testing::Running run(child);
  ASSERT_TRUE(run.started());
  // Under way: its index has begun to grow.
  for (int waited = 0; SizeOf(dir / "cwd\\HDR.TMP") < 66 * 1024; ++waited) {
    ASSERT_FALSE(run.Exited()) << "the run ended before the test could stop it";
    ASSERT_LT(waited, 60000) << "the index build never began";
    Sleep(1);
  }
  const ULONGLONG asked = GetTickCount64();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ProcessResult r = run.Finish();
  std::printf("[ stopped  ] %llu ms after Ctrl+C, HDR.TMP at %lld of %lld bytes\n",
              static_cast<unsigned long long>(GetTickCount64() - asked),
              static_cast<long long>(SizeOf(dir / "cwd\\HDR.TMP")),
              static_cast<long long>(kHuge / 1024 * 66));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_LT(SizeOf(dir / "cwd\\HDR.TMP"), kHuge / 1024 * 66) << "the index was built whole";
  EXPECT_EQ(t.Get("USERS.SPM"), original) << "no user of the pass was reached";
  CONSOLE_SCREEN_BUFFER_INFO after{};
  std::vector<CHAR_INFO> final = FinalScreen(kClosingRow, &after);
  ASSERT_FALSE(final.empty());
  std::wstring closing;
  for (int c = 0; c < 19; ++c) {
    closing += final[static_cast<size_t>((kClosingRow - 1) * 80 + kClosingColumn - 1 + c)]
                   .Char.UnicodeChar;
  }
  EXPECT_EQ(closing, L"Process Terminated!");
  ExpectConsoleGivenBack(after);
}

// The backup of a USERS.SPM of 1.5 GiB (sparse: one user, one conference,
// the rest holes) takes its time: Ctrl+C while it is copied ends the run
// there, and the partial copy goes with it.
TEST_F(ConsoleRun, CtrlCWhileTheBackupIsMadeEndsTheRunAndTakesThePartialCopyAway) {
  Tree t = MakeTree(dir / "big");
  t.Put("MCONF.DAT", ConferenceRecord(10));
  t.Put("USERS.DAT", UserRecord("SYSOP", ""));
  t.Put("M0001.HDR", HeaderRecord(5, "SYSOP", false));
  constexpr int64_t kLarge = int64_t{3} << 29;
  {
    HANDLE users = CreateFileW(Wide(t.M("USERS.SPM")).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(users, INVALID_HANDLE_VALUE);
    DWORD ignored = 0;
    DeviceIoControl(users, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = kLarge;
    bool made = SetFilePointerEx(users, end, nullptr, FILE_BEGIN) && SetEndOfFile(users);
    CloseHandle(users);
    if (!made) GTEST_SKIP() << "no room for a sparse file of 1.5 GiB here";
  }
  windows::testing::Child child = Pellum();
  child.commandLine = windows::testing::QuoteArgument(child.program) + L" --backup " +
                      windows::testing::QuoteArgument(Wide(t.root)) + L" /1";
  windows::testing::Running run(child);
  ASSERT_TRUE(run.started());
  // Under way: its copy has begun to grow.
  const std::string partial = t.M("USERS.SPM.BAK.partial");
  for (int waited = 0; SizeOf(partial) < (1 << 20); ++waited) {
    ASSERT_FALSE(run.Exited()) << "the run ended before the test could stop it";
    ASSERT_LT(waited, 60000) << "the backup never began";
    Sleep(1);
  }
  const ULONGLONG asked = GetTickCount64();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ProcessResult r = run.Finish();
  std::printf("[ stopped  ] %llu ms after Ctrl+C\n",
              static_cast<unsigned long long>(GetTickCount64() - asked));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(NamesIn(t.mwork()),
            (std::vector<std::string>{"M0001.HDR", "MCONF.DAT", "USERS.DAT", "USERS.SPM"}))
      << "a copy was left behind";
  EXPECT_EQ(SizeOf(t.M("USERS.SPM")), kLarge);
  CONSOLE_SCREEN_BUFFER_INFO after{};
  std::vector<CHAR_INFO> final = FinalScreen(kClosingRow, &after);
  ASSERT_FALSE(final.empty());
  std::wstring closing;
  for (int c = 0; c < 19; ++c) {
    closing += final[static_cast<size_t>((kClosingRow - 1) * 80 + kClosingColumn - 1 + c)]
                   .Char.UnicodeChar;
  }
  EXPECT_EQ(closing, L"Process Terminated!");
  ExpectConsoleGivenBack(after);
}

TEST_F(ConsoleRun, AFatalErrorGivesTheConsoleBackAsEveryEndingDoes) {
  // The BBS holds USERS.SPM for itself alone: the run ends where it opens it.
  Tree t{dir / "bbs"};
  HANDLE holder = CreateFileW(Wide(t.mwork() + "\\USERS.SPM").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  ProcessResult r = windows::testing::Run(Pellum());
  CloseHandle(holder);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("pellum: cannot open ", 0), 0u) << r.err;

  // Only the banner was up; it stands below the console's lines.
  MemoryPlatform fake;
  BuildScreenTexts();
  AnsiInit();
  fake.ConsoleClear();
  AnsiDisplay(BannerScreen());
  const int rows = windows::LastNonBlankRow(fake.Console().Cells());
  ASSERT_GT(rows, 0);
  CONSOLE_SCREEN_BUFFER_INFO after{};
  std::vector<CHAR_INFO> final = FinalScreen(rows, &after);
  EXPECT_EQ(SameCells(final, fake.Console(), rows, false), "");
  ExpectConsoleGivenBack(after);
}

}  // namespace
}  // namespace pellum::testing
