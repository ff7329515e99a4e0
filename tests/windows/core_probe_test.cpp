// The core built for Windows, driven the way the Windows platform drives it:
// a root argument and the rest of the command line, the paths it forms made
// into Win32 paths, and its screens read through CP437 as a console's cells.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ansi/ansi_writer.h"
#include "platform/cp437.h"
#include "platform/windows/paths.h"
#include "records/bbs_tree.h"
#include "records/record_file.h"
#include "run/command_line.h"
#include "run/screens.h"
#include "support/core/memory_platform.h"

namespace pellum {
namespace {

struct RootCase {
  const char* root;       // the root argument, as the Windows entry point hands it over
  const char* afterRoot;  // the rest of the command line
  const char* bbsRoot;
  const char* conferenceSwitch;
  const wchar_t* usersPath;
};

TEST(CoreOnWindows, ARootArgumentAndTheRestBecomeWin32Paths) {
  testing::MemoryPlatform platform;
  const RootCase cases[] = {
      {"C:\\VOSTRA", " /2", "C:\\VOSTRA\\", "2", L"C:\\VOSTRA\\MWORK\\USERS.SPM"},
      {"C:\\VOSTRA\\", " /all", "C:\\VOSTRA\\", "ALL", L"C:\\VOSTRA\\MWORK\\USERS.SPM"},
      {"\\\\BBS\\VOSTRA", " /ALL", "\\\\BBS\\VOSTRA\\", "ALL",
       L"\\\\BBS\\VOSTRA\\MWORK\\USERS.SPM"},
      // A slash inside the root separates as a backslash does; the switch is after the root.
      {"C:/VOSTRA/3", " /1", "C:/VOSTRA/3\\", "1", L"C:\\VOSTRA\\3\\MWORK\\USERS.SPM"},
      {"C:/VOSTRA/", " /1", "C:/VOSTRA/", "1", L"C:\\VOSTRA\\MWORK\\USERS.SPM"},
      {"D:\\My BBS", " x /4", "D:\\My BBS\\", "4", L"D:\\My BBS\\MWORK\\USERS.SPM"},
  };
  auto wide = std::make_unique<windows::WidePath>();
  for (const RootCase& c : cases) {
    PathText root;
    ASSERT_TRUE(FormBbsRoot(c.root, true, &root)) << c.root;
    EXPECT_STREQ(root.c_str(), c.bbsRoot);
    std::string_view rest = c.afterRoot;
    size_t slash = FindChar(rest, '/');
    ASSERT_NE(slash, std::string_view::npos) << c.afterRoot;
    TailText conferenceSwitch;
    TakeSwitch(rest, slash, &conferenceSwitch);
    EXPECT_STREQ(conferenceSwitch.c_str(), c.conferenceSwitch) << c.root;

    PathText users;
    FormBbsPath(root.c_str(), "\\MWORK\\USERS.SPM", &users);
    ASSERT_EQ(windows::DosPathToWide(users.c_str(), 437, wide.get()), kOk);
    EXPECT_EQ(std::wstring(wide->text), c.usersPath) << c.root;
  }
}

// A row of the emulated screen as a Windows console would draw its cells.
std::u16string ConsoleRow(const TextScreen& screen, int row) {
  std::u16string out;
  for (int column = 1; column <= TextScreen::kColumns; ++column) {
    out += Cp437ToUnicode(screen.CharAt(row, column));
  }
  return out;
}

// Whether text appears in a row of the screen, read as console cells; every
// cell is a character a console draws, never a control code.
bool ScreenShows(const TextScreen& screen, const std::u16string& text) {
  bool shown = false;
  for (int row = 1; row <= TextScreen::kRows; ++row) {
    std::u16string cells = ConsoleRow(screen, row);
    shown = shown || cells.find(text) != std::u16string::npos;
    for (char16_t c : cells) EXPECT_GE(c, u' ') << "a control code in row " << row;
  }
  return shown;
}

TEST(CoreOnWindows, TheScreensDrawnByTheCoreReadAsConsoleCells) {
  testing::MemoryPlatform platform;
  BuildScreenTexts();
  AnsiInit();
  platform.ConsoleClear();
  AnsiDisplay(BannerScreen());
  EXPECT_TRUE(ScreenShows(platform.Console(), u"repairs last-read pointers"));
  AnsiDisplay(UsageScreen());
  // The small squares (0xFE) around the usage screen's heading.
  EXPECT_TRUE(ScreenShows(platform.Console(), u"\u25A0INVALID COMMAND LINE\u25A0"));
}

}  // namespace
}  // namespace pellum
