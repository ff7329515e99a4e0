// The POSIX platform: DOS file services over POSIX files (with DOS names
// resolved case-insensitively), the keyboard from a terminal in raw mode or
// from any other standard input byte by byte, the emulated text screen, and
// its presentation: live on a terminal, a one-line progress on standard
// error, or as text at the end (terminal.h says which when); job control
// (stop, continue, resize) and the signals that would end the process with
// the terminal left raw.
//
// Only generic POSIX code belongs in this directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/hosted_platform.h"
#include "platform/platform.h"
#include "platform/posix/posix_files.h"
#include "platform/text_screen.h"

namespace pellum::posix {

struct PosixOptions {
  // Where the 4000 screen bytes go at every ending; empty for none.
  std::string dumpScreenPath{};  // braces: designated initializers may leave it out quietly
  // That file, when the caller has opened it (without truncating it, to
  // check which file it is): emptied and written at every ending. -1: opened
  // by dumpScreenPath at the ending.
  int dumpFd = -1;
  // Keyboard source; -1 for none (no key ever waits). A terminal is read
  // only while the screen or the progress line is drawn on it.
  int keyboardFd = 0;
  // Where the screen is presented (live on a terminal that suits, as text at
  // the end otherwise); -1 for nowhere.
  int screenFd = 1;
  // Where the fatal line goes, and the progress line when the screen is not
  // drawn live.
  int errorFd = 2;
  // Standard output when it carries the change report while the screen goes
  // elsewhere; -1 when it does not.
  int reportFd = -1;
  // The progress line's text in at most the given columns (it is cut to them
  // otherwise), asked for at most once a frame; empty for none (yet). Unset:
  // no progress line.
  std::function<std::string(unsigned columns)> progress{};
  // Worker threads for the core's jobs (a pass's reading prepared ahead);
  // 0 for none: the run stays on one thread.
  uint32_t workers = 0;
};

// The keyboard, the screen, memory and the endings (what the Windows
// platform does alike: hosted_platform.h); the files are PosixFiles'.
class PosixPlatform final : public HostedPlatform<PosixPlatform> {
 public:
  explicit PosixPlatform(PosixOptions options);
  ~PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  // Installs the signal handlers, takes the terminal as terminal.h allows
  // (raw, no echo; the panel or the progress line), starts the frame tick.
  // Every ending undoes it; so does the destructor.
  void Start();

  PosixFiles& FileSystem();
  // All six facilities, to install.
  Platform AsPlatform();

  int PollKey() override;
  bool StopRequested() override;

 private:
  friend class HostedPlatform<PosixPlatform>;
  struct Impl;
  void DrawIfDue();  // a frame when the tick says one is due
  // The counter kept shown, without a frame drawn in the middle of it.
  void Settle();
  // The terminals looked at again; what they allow now put in force, the
  // live screen drawn whole when redraw (after a stop or a resize) or new.
  void Replan(bool redraw);
  void WriteScreen(const std::string& bytes);
  void DrawProgress();
  void ClearProgress();
  void TakeKeys();
  void ReleaseKeys();
  // The last frame, or the progress line cleared and (with text) the screen as text.
  void ShowFinalScreen(bool text);
  void StopTimer();
  void RestoreTerminal();  // the keyboard's mode and flags as found
  [[noreturn]] void End(int status, const char* message);

  Impl* impl_;
  PosixOptions options_;
  bool settling_ = false;
};

}  // namespace pellum::posix
