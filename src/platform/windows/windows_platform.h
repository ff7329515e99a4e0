// The Windows platform: DOS file services over Win32 files, the keyboard
// from the console or any other standard input, the emulated text screen
// shown in the console (or as text at the end where standard output is no
// console), Ctrl+C, Ctrl+Break and the closing of the console window taken as
// a request to stop, and the endings.
//
// Only Win32 code belongs in this directory.
#pragma once

#include <cstdint>

#include "platform/hosted_platform.h"
#include "platform/platform.h"
#include "platform/text_screen.h"
#include "platform/windows/console_screen.h"
#include "platform/windows/keyboard.h"
#include "platform/windows/paths.h"
#include "platform/windows/stop_requests.h"
#include "platform/windows/windows_files.h"
#include "platform/windows/work_threads.h"

namespace pellum::windows {

struct WindowsOptions {
  // Win32 handles, not taken over; nullptr for the process's standard ones.
  void* keyboard = nullptr;
  // The screen is shown live where this is a console, as text at the end otherwise.
  void* screen = nullptr;
  // Where the fatal line goes.
  void* error = nullptr;
  // Where the 4000 screen bytes go at every ending (bytes in the code page of
  // paths, kept by the caller for the platform's life); nullptr for none.
  const char* dumpScreenPath = nullptr;
  // That file, opened for writing (and checked) by the caller, who keeps it
  // open: emptied and written at the ending instead of opened by its path.
  void* dumpScreenFile = nullptr;
  // Called at every ending once the final screen and the fatal line are out,
  // before the process ends (the hosted program's closing lines).
  void (*afterFinalScreen)() = nullptr;
  // Worker threads for the core's jobs (a pass's reading prepared ahead);
  // 0 for none: the run stays on one thread.
  uint32_t workers = 0;
};

// The keyboard, the screen, memory and the endings (what the POSIX platform
// does alike: hosted_platform.h); the files are WindowsFiles', the threads
// for jobs WorkThreads'.
class WindowsPlatform final : public HostedPlatform<WindowsPlatform> {
 public:
  // At most 30 frames a second, as on POSIX; the console's input buffer is
  // looked into as often.
  static constexpr uint32_t kTickMs = 1000 / 30;

  explicit WindowsPlatform(const WindowsOptions& options = {});
  ~WindowsPlatform();
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  // Catches the stop requests (stop_requests.h), starts the keyboard and, on a console,
  // puts up the screen buffer of our own. Every ending undoes it; so does
  // the destructor.
  void Start();

  WindowsFiles& FileSystem() { return files_; }
  bool ShownLive() const { return presenter_.active(); }
  KeySource Keys() const { return keys_.source(); }
  // All six facilities, to install.
  Platform AsPlatform();

  int PollKey() override;
  bool StopRequested() override;

 private:
  friend class HostedPlatform<WindowsPlatform>;
  void DrawIfDue();
  // The counter kept shown, without a frame drawn in the middle of it.
  void Settle();
  // Both endings: the process ends with ExitProcess, so that no destructor
  // runs while the keyboard's reader thread may still be reading.
  [[noreturn]] void End(int status, const char* message);
  void WriteFatalLine(const char* message);
  // The dump of the screen; kOk, or the error that kept it from its file.
  Status WriteScreenDump();

  WindowsFiles files_;
  WorkThreads work_;
  Keyboard keys_;
  ConsolePresenter presenter_;
  void* keyboard_;
  void* screenOutput_;
  void* error_;
  const char* dumpScreenPath_;
  void* dumpScreenFile_;
  void (*afterFinalScreen_)();
  WidePath dumpPath_;  // 128 KB: here rather than on an ending's stack
  bool started_ = false;
  bool ending_ = false;
  bool settling_ = false;
  uint64_t lastFrame_ = 0;
  uint64_t lastLook_ = 0;
};

}  // namespace pellum::windows
