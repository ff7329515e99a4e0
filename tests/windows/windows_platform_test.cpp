// The Windows platform put together, without a console: what the control
// events do, and the keys and the screen of a run whose input is a pipe and
// whose output is no console.
#include "platform/windows/windows_platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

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

}  // namespace
}  // namespace pellum::windows
