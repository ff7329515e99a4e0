// The keyboard of the POSIX platform: keys from a terminal in raw mode (with
// its escape sequences folded into single keys) or from any other input byte
// by byte, buffered so that the steady state costs no system call per poll.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pellum::posix {

struct ScannedKey {
  int key;        // kNoKey while the bytes are an unfinished sequence
  size_t length;  // bytes taken; 0 while unfinished
};

// Splits the first key off terminal input. ESC [ ... final byte (and the
// Linux console's ESC [ [ x) and ESC O x are one kKeyExtended; ESC before
// anything else is kKeyEscape alone. An ESC or a sequence cut off by the end
// of the bytes is unfinished unless final says no more will come, in which
// case it is taken as it stands.
ScannedKey ScanTerminalKey(const uint8_t* bytes, size_t size, bool final);

class KeyReader {
 public:
  static constexpr size_t kReadSize = 4096;
  static constexpr int kSequenceWaitMs = 30;

  // fd -1: no key ever waits. terminal: decode escape sequences, and read
  // 0 bytes as "nothing yet" rather than the end. pollFirst: the descriptor
  // may block (a terminal left in line mode), so ask poll() before reading.
  void Attach(int fd, bool terminal, bool pollFirst);
  void SetPollFirst(bool pollFirst) { pollFirst_ = pollFirst; }

  // One key, or kNoKey. mayRead: the caller's tick allows a read when the
  // buffer is empty and the source has said "nothing yet" before.
  int Poll(bool mayRead);

 private:
  bool Fill(size_t keep);  // reads after the first keep bytes; false when nothing came

  int fd_ = -1;
  bool terminal_ = false;
  bool pollFirst_ = false;
  bool readFreely_ = true;  // until the source has once said "nothing yet"
  bool polled_ = false;
  bool ended_ = false;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::array<uint8_t, kReadSize> buffer_{};
};

}  // namespace pellum::posix
