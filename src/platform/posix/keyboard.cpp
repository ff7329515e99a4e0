#include "platform/posix/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/posix_io.h"

namespace pellum::posix {
namespace {

constexpr uint8_t kEsc = 0x1B;
// No key sequence of a terminal is longer; a runaway one is cut here.
constexpr size_t kMaxSequence = 32;

// True when fd has input within ms milliseconds; the interval timer's
// signals do not stretch the wait.
bool WaitReadable(int fd, int ms) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= ms) return false;
    pollfd ready{fd, POLLIN, 0};
    int n = poll(&ready, 1, static_cast<int>(ms - elapsed));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

}  // namespace

ScannedKey ScanTerminalKey(const uint8_t* bytes, size_t size, bool final) {
  if (size == 0) return {kNoKey, 0};
  if (bytes[0] != kEsc) return {bytes[0], 1};
  if (size == 1) return final ? ScannedKey{kKeyEscape, 1} : ScannedKey{kNoKey, 0};
  const ScannedKey unfinished = final ? ScannedKey{kKeyExtended, size} : ScannedKey{kNoKey, 0};
  if (bytes[1] == 'O') return size >= 3 ? ScannedKey{kKeyExtended, 3} : unfinished;
  if (bytes[1] != '[') return {kKeyEscape, 1};  // the next byte is a key of its own
  if (size >= 3 && bytes[2] == '[') {           // Linux console F1-F5: ESC [ [ letter
    return size >= 4 ? ScannedKey{kKeyExtended, 4} : unfinished;
  }
  for (size_t i = 2; i < size; ++i) {
    uint8_t c = bytes[i];
    if (c >= 0x40 && c <= 0x7E) return {kKeyExtended, i + 1};  // final byte
    // Parameter and intermediate bytes go on; anything else breaks the sequence off.
    if (c < 0x20 || c > 0x3F || i + 1 >= kMaxSequence) return {kKeyExtended, i};
  }
  return unfinished;
}

void KeyReader::Attach(int fd, bool terminal, bool pollFirst) {
  fd_ = fd;
  terminal_ = terminal;
  pollFirst_ = pollFirst;
  // A terminal in raw mode answers "nothing yet" with 0 bytes: read it on the tick only.
  readFreely_ = !terminal;
  polled_ = false;
  ended_ = fd < 0;
  begin_ = end_ = 0;
}

bool KeyReader::Fill(size_t keep) {
  if (pollFirst_) {
    pollfd ready{fd_, POLLIN, 0};
    int n = poll(&ready, 1, 0);
    if (n <= 0) return false;
  }
  const ssize_t n =
      RetryOnInterrupt([&] { return read(fd_, buffer_.data() + keep, buffer_.size() - keep); });
  if (n > 0) {
    end_ = keep + static_cast<size_t>(n);
    return true;
  }
  if (n == 0) {
    if (!terminal_) ended_ = true;  // the end of a pipe or file is for good
    return false;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    readFreely_ = false;
  } else {
    ended_ = true;  // a hung-up terminal or a broken source: no more keys
  }
  return false;
}

int KeyReader::Poll(bool mayRead) {
  if (begin_ == end_) {
    if (ended_) return kNoKey;
    if (polled_ && !readFreely_ && !mayRead) return kNoKey;
    polled_ = true;
    begin_ = end_ = 0;
    if (!Fill(0)) return kNoKey;
  }
  if (!terminal_) return buffer_[begin_++];

  ScannedKey key = ScanTerminalKey(buffer_.data() + begin_, end_ - begin_, false);
  if (key.length == 0) {
    // An ESC (or a sequence) at the end of what came: give the rest ~30 ms to arrive.
    size_t have = end_ - begin_;
    std::memmove(buffer_.data(), buffer_.data() + begin_, have);
    begin_ = 0;
    end_ = have;
    if (WaitReadable(fd_, kSequenceWaitMs)) Fill(have);
    key = ScanTerminalKey(buffer_.data(), end_, true);
  }
  begin_ += key.length;
  return key.key;
}

}  // namespace pellum::posix
