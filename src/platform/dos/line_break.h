// The fatal line on a DOS screen, broken at blanks: the BIOS would wrap it at
// the last column in the middle of a word, and a part as wide as the screen
// would leave a blank line under it. Header only, so that the host's tests
// build the same code.
#pragma once

#include <cstddef>

namespace pellum::dos {

// Continuation parts start with this many blanks, so that they read as one message.
inline constexpr size_t kBreakIndent = 2;

// How much of text (length bytes) goes on a part of room columns: all of it
// when it fits, else up to the last blank that leaves the part within room,
// without the blanks before it; a word longer than room is cut at room.
constexpr size_t LineBreak(const char* text, size_t length, size_t room) {
  if (length <= room) return length;
  size_t end = room;
  while (end > 0 && text[end] != ' ') --end;
  while (end > 0 && text[end - 1] == ' ') --end;  // the blanks before the break too
  return end > 0 ? end : room;
}

// Hands prefix and text to write(const char*, size_t) as lines of at most
// width - 1 columns (width: the screen's), each ending in CR LF; the blanks
// at a break are dropped.
template <typename Write>
void WriteBroken(const char* prefix, const char* text, size_t width, Write write) {
  constexpr size_t kNarrowest = 20;  // a screen narrower than that is taken as this wide
  const size_t limit = (width < kNarrowest ? kNarrowest : width) - 1;
  size_t prefixLength = 0;
  while (prefix[prefixLength] != '\0') ++prefixLength;
  size_t length = 0;
  while (text[length] != '\0') ++length;
  write(prefix, prefixLength);
  size_t room = limit - prefixLength;
  for (;;) {
    const size_t part = LineBreak(text, length, room);
    write(text, part);
    write("\r\n", 2);
    text += part;
    length -= part;
    while (length > 0 && *text == ' ') {
      ++text;
      --length;
    }
    if (length == 0) return;
    write("    ", kBreakIndent);
    room = limit - kBreakIndent;
  }
}

}  // namespace pellum::dos
