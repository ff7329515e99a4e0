// The core built for Windows, driven the way the Windows platform will drive
// it: a DOS command tail, the paths it forms made into Win32 paths, and its
// screens read through CP437 as a console's cells.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ansi/ansi_writer.h"
#include "platform/cp437.h"
#include "platform/windows/dos_path.h"
#include "records/record_file.h"
#include "run/command_line.h"
#include "run/screens.h"
#include "support/fake_platform.h"

namespace pellum {
namespace {

struct TailCase {
  const char* tail;
  const char* root;
  const char* conferenceSwitch;
  const wchar_t* usersPath;
};

TEST(CoreOnWindows, ACommandTailBecomesWin32Paths) {
  testing::FakePlatform platform;
  const TailCase cases[] = {
      {" C:\\VOSTRA /2", "C:\\VOSTRA\\", "2", L"C:\\VOSTRA\\MWORK\\USERS.SPM"},
      {"C:\\VOSTRA\\ /all", "C:\\VOSTRA\\", "ALL", L"C:\\VOSTRA\\MWORK\\USERS.SPM"},
      {"\\\\BBS\\VOSTRA /ALL", "\\\\BBS\\VOSTRA\\", "ALL", L"\\\\BBS\\VOSTRA\\MWORK\\USERS.SPM"},
      // On DOS the first slash starts the switch, even inside the root word.
      {"C:/VOSTRA/3", "C:/VOSTRA/3\\", "VOSTRA/3", L"C:\\VOSTRA\\3\\MWORK\\USERS.SPM"},
  };
  auto wide = std::make_unique<windows::WidePath>();
  for (const TailCase& c : cases) {
    std::string_view tail = TrimLeadingBlanks(c.tail);
    PathText root;
    ASSERT_TRUE(TakeRoot(tail, false, &root)) << c.tail;
    EXPECT_STREQ(root.c_str(), c.root);
    size_t slash = FindSwitchSlash(tail, false);
    ASSERT_NE(slash, std::string_view::npos) << c.tail;
    TailText conferenceSwitch;
    TakeSwitch(tail, slash, &conferenceSwitch);
    EXPECT_STREQ(conferenceSwitch.c_str(), c.conferenceSwitch) << c.tail;

    PathText users;
    FormBbsPath(root.c_str(), "\\MWORK\\USERS.SPM", &users);
    ASSERT_EQ(windows::DosPathToWide(users.c_str(), 437, wide.get()), kOk);
    EXPECT_EQ(std::wstring(wide->text), c.usersPath) << c.tail;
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
  testing::FakePlatform platform;
  BuildScreenTexts();
  AnsiInit();
  platform.ConsoleClear();
  AnsiDisplay(BannerScreen());
  EXPECT_TRUE(ScreenShows(platform.screen, u"repairs last-read pointers"));
  AnsiDisplay(UsageScreen());
  // The small squares (0xFE) around the usage screen's heading.
  EXPECT_TRUE(ScreenShows(platform.screen, u"\u25A0INVALID COMMAND LINE\u25A0"));
}

}  // namespace
}  // namespace pellum
