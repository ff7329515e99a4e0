// The Windows platform put together, without a console: what the control
// events do, and the keys and the screen of a run whose input is a pipe and
// whose output is no console.
#include "platform/windows/windows_platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

namespace pellum::windows {
namespace {

TEST(ControlEvents, EveryWayOfAskingToStopEndsTheRunBetweenTwoUsers) {
  struct Case {
    DWORD event;
    ControlAction action;
  } cases[] = {
      {CTRL_C_EVENT, ControlAction::kStop},
      {CTRL_BREAK_EVENT, ControlAction::kStop},
      // Windows ends the process once the handler returns: it holds on.
      {CTRL_CLOSE_EVENT, ControlAction::kStopAndHold},
      {CTRL_LOGOFF_EVENT, ControlAction::kStopAndHold},
      {CTRL_SHUTDOWN_EVENT, ControlAction::kStopAndHold},
      {3, ControlAction::kPassOn},  // no such event
      {99, ControlAction::kPassOn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActionOf(c.event), c.action) << c.event;
  }
}

TEST(WindowsPlatform, APipedRunGetsItsKeysAndShowsNothingLive) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(write, "q\x1b", 2, &written, nullptr));
  CloseHandle(write);
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  WindowsOptions options;
  options.keyboard = read;
  options.screen = nowhere;
  options.error = nowhere;
  auto platform = std::make_unique<WindowsPlatform>(options);
  platform->Start();
  EXPECT_FALSE(platform->ShownLive());
  EXPECT_EQ(platform->Keys(), KeySource::kReader);
  EXPECT_EQ(platform->PollKey(), 'q');
  EXPECT_EQ(platform->PollKey(), kKeyEscape);
  platform->ConsoleGoto(3, 4);
  platform->ConsoleColor(12);
  platform->ConsolePrint("ok", 2);
  EXPECT_EQ(platform->Text().CharAt(3, 5), 'k');
  EXPECT_EQ(platform->Text().AttributeAt(3, 5), 12);
  FarMemory video = platform->VideoMemory(0xB800);
  ASSERT_FALSE(video.empty());
  EXPECT_EQ(video.Get(2 * (2 * 80 + 3)), 'o');
  EXPECT_TRUE(platform->VideoMemory(0xA000).empty());
  EXPECT_TRUE(platform->FileSystem().SlashSeparatesPaths());
  platform.reset();
  CloseHandle(nowhere);
  CloseHandle(read);
}

// The user counter a run hands over for every user: whatever looks at the
// screen, and whatever is written on it next, finds it as if each had been
// written at once.
TEST(WindowsPlatform, EveryLookFindsTheCountersAsIfEachWasShownAtOnce) {
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  WindowsOptions options;
  options.keyboard = INVALID_HANDLE_VALUE;
  options.screen = nowhere;
  options.error = nowhere;
  auto platform = std::make_unique<WindowsPlatform>(options);
  platform->Start();
  const Platform before = detail::installedPlatform;
  InstallPlatform(platform->AsPlatform());
  auto show = [](uint8_t row, uint8_t column, int32_t value) {
    char digits[12];
    int length = std::snprintf(digits, sizeof digits, "%5d", static_cast<int>(value));
    Screen().ConsoleGoto(row, column);
    Screen().ConsolePrint(digits, static_cast<size_t>(length));
  };
  TextScreen expected;
  auto shownAtOnce = [&](uint8_t row, uint8_t column, int32_t value) {
    char digits[12];
    int length = std::snprintf(digits, sizeof digits, "%5d", static_cast<int>(value));
    expected.ConsoleGoto(row, column);
    expected.ConsolePrint(digits, static_cast<size_t>(length));
  };
  auto screenNow = [&] {
    FarMemory video = platform->VideoMemory(0xB800);
    std::string bytes(TextScreen::kBytes, '\0');
    for (uint32_t i = 0; i < TextScreen::kBytes; ++i) bytes[i] = static_cast<char>(video.Get(i));
    return bytes;
  };
  auto expectedNow = [&] {
    return std::string(reinterpret_cast<const char*>(expected.Cells()), TextScreen::kBytes);
  };
  for (int32_t user = 1; user <= 500; ++user) {
    platform->ShowCounterLater(10, 20, user, show);
    shownAtOnce(10, 20, user);
  }
  EXPECT_EQ(screenNow(), expectedNow()) << "a look at the screen";
  platform->ShowCounterLater(10, 20, 501, show);
  shownAtOnce(10, 20, 501);
  // The next write comes after the counter, here over its last digits.
  platform->ConsoleGoto(10, 24);
  platform->ConsolePrint("x", 1);
  expected.ConsoleGoto(10, 24);
  expected.ConsolePrint("x", 1);
  EXPECT_EQ(screenNow(), expectedNow()) << "a write after the counter";
  uint8_t row = 0;
  uint8_t column = 0;
  platform->ShowCounterLater(12, 1, 7, show);
  platform->GetCursor(0, &row, &column);
  EXPECT_EQ(row, 11);
  EXPECT_EQ(column, 5) << "the cursor where the counter left it";
  InstallPlatform(before);
  platform.reset();
  CloseHandle(nowhere);
}

}  // namespace
}  // namespace pellum::windows
