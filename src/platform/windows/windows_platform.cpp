#include "platform/windows/windows_platform.h"

#include <windows.h>

#include <cstdlib>

#include "platform/windows/paths.h"
#include "platform/windows/stop_requests.h"

namespace pellum::windows {
namespace {

// A handle given in the options wins; null falls back to the process's own standard handle, which
// may itself be null or INVALID_HANDLE_VALUE, hence Usable.
HANDLE StandardHandle(void* given, DWORD which) {
  return given != nullptr ? given : GetStdHandle(which);
}

bool Usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return Usable(handle) && GetConsoleMode(handle, &mode) != 0;
}

// Goes on after a short write and gives up silently on an error or a write of nothing, which would
// otherwise loop forever. 150000 bytes go out as 65536, 65536 and 18928 when each write takes its
// whole chunk.
void WriteBytes(HANDLE handle, const char* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

// To a console as Unicode; to a file or a pipe as UTF-8, as the POSIX build writes.
void WriteText(HANDLE handle, const wchar_t* text, size_t length) {
  if (!Usable(handle) || length == 0) return;
  if (IsConsole(handle)) {
    while (length > 0) {
      DWORD chunk = length > 8192 ? 8192 : static_cast<DWORD>(length);
      DWORD written = 0;
      if (!WriteConsoleW(handle, text, chunk, &written, nullptr) || written == 0) return;
      text += written;
      length -= written;
    }
    return;
  }
  // One UTF-16 unit gives at most 3 bytes of UTF-8 (a surrogate pair gives 4 for its two units),
  // so 1024 units fit.
  char bytes[3 * 1024];
  while (length > 0) {
    size_t chunk = length > 1024 ? 1024 : length;
    // A surrogate pair is never cut in two.
    if (chunk < length && text[chunk - 1] >= 0xD800 && text[chunk - 1] < 0xDC00) --chunk;
    int got = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(chunk), bytes,
                                  static_cast<int>(sizeof(bytes)), nullptr, nullptr);
    if (got <= 0) return;
    WriteBytes(handle, bytes, static_cast<size_t>(got));
    text += chunk;
    length -= chunk;
  }
}

}  // namespace

WindowsPlatform::WindowsPlatform(const WindowsOptions& options)
    : files_(PathCodePage(), &ProcessDirectories()),
      work_(options.workers),
      keyboard_(StandardHandle(options.keyboard, STD_INPUT_HANDLE)),
      screenOutput_(StandardHandle(options.screen, STD_OUTPUT_HANDLE)),
      error_(StandardHandle(options.error, STD_ERROR_HANDLE)),
      dumpScreenPath_(options.dumpScreenPath),
      dumpScreenFile_(options.dumpScreenFile),
      afterFinalScreen_(options.afterFinalScreen) {
  dumpPath_.length = 0;
  dumpPath_.text[0] = L'\0';
  // Frames come on a tick: the user counter waits for the next look at the screen.
  LetCountersWait();
}

WindowsPlatform::~WindowsPlatform() {
  // Only a platform that did not end (a test's) is still here to be undone.
  if (started_) StopCatchingStopRequests();
}

void WindowsPlatform::Start() {
  if (started_) return;
  started_ = true;
  // Mostly done already by the hosted program, before its checks: a
  // request that came meanwhile still stands.
  CatchStopRequests();

  keys_.Attach(keyboard_);
  const char* noColor = std::getenv("NO_COLOR");
  bool colour = noColor == nullptr || noColor[0] == '\0';
  if (IsConsole(screenOutput_) && presenter_.Begin(screenOutput_, colour)) {
    presenter_.Frame(screen_.Cells());
  }
  lastFrame_ = lastLook_ = GetTickCount64();
}

Platform WindowsPlatform::AsPlatform() {
  return Platform{&files_, this, this, this, this, &work_};
}

void WindowsPlatform::DrawIfDue() {
  if (!presenter_.active()) return;
  if (settling_) return;  // the kept counter is being shown: the frame comes after it
  uint64_t now = GetTickCount64();
  if (now - lastFrame_ < kTickMs) return;
  lastFrame_ = now;
  Settle();
  presenter_.Frame(screen_.Cells());
}

void WindowsPlatform::Settle() {
  settling_ = true;
  SettleCounter();
  settling_ = false;
}

bool WindowsPlatform::StopRequested() {
  return windows::StopRequested();
}

int WindowsPlatform::PollKey() {
  if (windows::StopRequested()) return kKeyTerminate;
  DrawIfDue();
  uint64_t now = GetTickCount64();
  bool mayLook = now - lastLook_ >= kTickMs;
  if (mayLook) lastLook_ = now;
  return keys_.Poll(mayLook);
}

void WindowsPlatform::WriteFatalLine(const char* message) {
  // The message's bytes are in the code page of paths (file names and error
  // texts alike).
  static wchar_t line[2 * kMaxPath + 64];
  constexpr int kRoom = static_cast<int>(sizeof(line) / sizeof(line[0]));
  const wchar_t prefix[] = L"pellum: ";
  constexpr int kPrefix = static_cast<int>(sizeof(prefix) / sizeof(prefix[0])) - 1;
  for (int i = 0; i < kPrefix; ++i) line[i] = prefix[i];
  int length = kPrefix;
  int bytes = 0;
  while (message[bytes] != '\0' && bytes < kRoom) ++bytes;
  if (bytes > 0) {
    // The room passed leaves two units for the CR and LF below. The byte count excludes the NUL,
    // so none is written to line.
    int got = MultiByteToWideChar(files_.CodePage(), 0, message, bytes, line + length,
                                  kRoom - length - 2);
    if (got > 0) length += got;
  }
  line[length++] = L'\r';
  line[length++] = L'\n';
  WriteText(error_, line, static_cast<size_t>(length));
}

Status WindowsPlatform::WriteScreenDump() {
  HANDLE file = dumpScreenFile_;
  if (file == nullptr) {
    if (Status status = DosPathToWide(dumpScreenPath_, files_.CodePage(), &dumpPath_);
        status != kOk) {
      return status;
    }
    file = CreateFileW(dumpPath_.text, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<Status>(GetLastError());
  } else {
    // The file checked before the run, opened without cutting it: cut now.
    LARGE_INTEGER start{};
    FILE_END_OF_FILE_INFO empty{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
        !SetFileInformationByHandle(file, FileEndOfFileInfo, &empty, sizeof empty)) {
      return static_cast<Status>(GetLastError());
    }
  }
  Status status = kOk;
  DWORD written = 0;
  if (!WriteFile(file, screen_.Cells(), static_cast<DWORD>(TextScreen::kBytes), &written,
                 nullptr)) {
    status = static_cast<Status>(GetLastError());
  } else if (written != TextScreen::kBytes) {
    status = ERROR_WRITE_FAULT;
  }
  if (file != dumpScreenFile_ && !CloseHandle(file) && status == kOk) {
    status = static_cast<Status>(GetLastError());
  }
  return status;
}

void WindowsPlatform::End(int status, const char* message) {
  if (ending_) {
    // A failure while ending: say it and go, without presenting anything again.
    if (message != nullptr) WriteFatalLine(message);
    keys_.Close();
    ExitProcess(static_cast<UINT>(status));
  }
  ending_ = true;
  // No job reads a file of the run while it ends.
  work_.Quiesce();
  Settle();  // the final screen and the dump hold the last counter
  if (presenter_.active()) {
    presenter_.Finish(screen_.Cells());
  } else if (IsConsole(screenOutput_)) {
    static wchar_t text[kScreenTextCapacity];
    WriteText(screenOutput_, text, ScreenTextWide(screen_.Cells(), text, kScreenTextCapacity));
  } else if (Usable(screenOutput_)) {
    static char text[kScreenTextUtf8Capacity];
    WriteBytes(screenOutput_, text, ScreenTextUtf8(screen_.Cells(), text, sizeof(text)));
  }
  Status dumpFailure =
      dumpScreenPath_ != nullptr || dumpScreenFile_ != nullptr ? WriteScreenDump() : kOk;
  if (message != nullptr) WriteFatalLine(message);
  if (dumpFailure != kOk) {
    static char line[kMaxPath + 600];
    size_t used = 0;
    auto append = [&](const char* text) {
      while (*text != '\0' && used + 1 < sizeof(line)) line[used++] = *text++;
      line[used] = '\0';
    };
    append("cannot write screen dump ");
    append(dumpScreenPath_ != nullptr ? dumpScreenPath_ : "(the screen dump)");
    append(": ");
    append(files_.DescribeError(dumpFailure));
    WriteFatalLine(line);
    // The dump was asked for; a run without it did not end as asked.
    status = kExitFatal;
  }
  if (afterFinalScreen_ != nullptr) afterFinalScreen_();
  keys_.Close();  // no thread of ours left to meet ExitProcess
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace pellum::windows
