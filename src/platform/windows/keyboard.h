// The keyboard of the Windows platform: the key events of a console, or the
// bytes of any other standard input, one key each. A disk file is read as
// the keys are taken; a pipe or a character device is read by a thread of its
// own, since neither can be polled (under wine without a console,
// PeekNamedPipe fails and an empty pipe's handle reports ready), and the
// steady state costs no system call per poll. At an ending that thread is
// ended before the process is (Close).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pellum::windows {

// A key event of a console input record.
struct ConsoleKeyEvent {
  bool down;
  uint16_t virtualKey;
  char16_t character;
};

// How a console key event counts: ESC by its virtual key (or the ESC
// character, as Ctrl+[ gives it); another key-down with a character is that
// character, one beyond Latin-1 a key that is not ESC (kKeyExtended). Key-ups
// and keys without a character (Shift alone, arrows, function keys) are no
// key at all (kNoKey).
int KeyOfEvent(const ConsoleKeyEvent& event);

enum class KeySource : uint8_t {
  kNone,     // no standard input, or one that has ended
  kConsole,  // key events from the console's input buffer
  kFile,     // a disk file's bytes
  kReader,   // a pipe's or a device's bytes, through the reader thread
};

// The kind of input a handle is, by GetConsoleMode and GetFileType.
KeySource SourceOf(void* input);

class Keyboard {
 public:
  // How long the first poll waits for the reader's first read, so that keys
  // already waiting in a pipe before the run are seen by its first poll.
  static constexpr uint32_t kFirstReadWaitMs = 250;
  // How long Close waits for a reader thread to end by itself.
  static constexpr uint32_t kEndWaitMs = 2000;

  Keyboard() = default;
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // input: a Win32 handle, not taken over (nullptr: no keys ever). The
  // reader thread, where there is one, starts here.
  void Attach(void* input);
  KeySource source() const { return source_; }

  // One key, or kNoKey. mayLook: the caller's tick allows a look into the
  // console's input buffer (a call into the console) when no key is waiting;
  // the first poll always looks.
  int Poll(bool mayLook);

  // For an ending, just before ExitProcess: the reader thread is gone when it
  // returns. Under wine a process that exits while a thread of its own is in
  // (or entering) a read of a host pipe is now and then killed with SIGKILL
  // instead of ending with its status, and there CancelSynchronousIo finds
  // no read to cancel: a read that a cancel does not end is ended with the
  // thread. No key comes after it.
  void Close();

 private:
  struct Reader;
  // Lets go of the reader thread, which ends when its read returns.
  void Detach();
  int PollConsole(bool mayLook);
  int PollFile();
  int PollReader();

  KeySource source_ = KeySource::kNone;
  void* input_ = nullptr;
  bool looked_ = false;
  Reader* reader_ = nullptr;
  // Keys already taken from the console, or bytes from a file, not yet polled.
  std::array<int, 64> keys_{};
  size_t keyBegin_ = 0;
  size_t keyEnd_ = 0;
  std::array<uint8_t, 4096> bytes_{};
  size_t byteBegin_ = 0;
  size_t byteEnd_ = 0;
};

}  // namespace pellum::windows
