#include "hosted/terminal_lines.h"

#include <algorithm>

#include "hosted/host.h"

namespace pellum {
namespace {

constexpr std::string_view kPrefix = "pellum: ";
constexpr size_t kWidest = 79;

bool Continues(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters in bytes [begin, end) of text.
size_t Width(const std::string& text, size_t begin, size_t end) {
  size_t width = 0;
  for (size_t i = begin; i < end; ++i) width += Continues(text[i]) ? 0u : 1u;
  return width;
}

// The byte index at which the first room characters from begin end (end at most).
size_t Advance(const std::string& text, size_t begin, size_t end, size_t room) {
  size_t i = begin;
  size_t width = 0;
  while (i < end) {
    if (!Continues(text[i])) {
      if (width == room) break;
      ++width;
    }
    ++i;
  }
  return i;
}

void FitLine(const std::string& text, size_t begin, size_t end, size_t columns, std::string* out) {
  if (Width(text, begin, end) <= columns) {
    out->append(text, begin, end - begin);
    return;
  }
  size_t indent = 0;
  if (text.compare(begin, kPrefix.size(), kPrefix) == 0) {
    indent = kPrefix.size();
  } else {
    while (begin + indent < end && text[begin + indent] == ' ') ++indent;
  }
  // A continuation needs room for some text of its own.
  if (indent + 10 > columns) indent = 0;
  size_t at = begin;
  bool first = true;
  while (at < end) {
    const size_t room = first ? columns : columns - indent;
    if (!first) out->append(indent, ' ');
    if (Width(text, at, end) <= room) {
      out->append(text, at, end - at);
      return;
    }
    const size_t limit = Advance(text, at, end, room);
    // The last blank within the room, past the indent of a first line.
    size_t cut = limit;
    const size_t floor = first ? begin + indent : at;
    while (cut > floor && text[cut] != ' ') --cut;
    if (cut <= floor) cut = limit;  // one word wider than the room: cut it
    size_t last = cut;
    while (last > at && text[last - 1] == ' ') --last;
    out->append(text, at, last - at);
    out->push_back('\n');
    at = cut;
    while (at < end && text[at] == ' ') ++at;
    first = false;
  }
}

}  // namespace

std::string FitToWidth(const std::string& text, size_t columns) {
  if (columns == 0) return text;
  std::string out;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    const bool ended = end != std::string::npos;
    if (!ended) end = text.size();
    FitLine(text, begin, end, columns, &out);
    if (ended) out.push_back('\n');
    begin = end + 1;
  }
  return out;
}

size_t OperatorLineWidth() {
  const unsigned columns = host::TerminalColumns(host::StandardError());
  if (columns == 0) return 0;
  return std::min<size_t>(kWidest, columns > 1 ? columns - 1 : 1);
}

bool SayToOperator(const std::string& text) {
  return host::WriteText(host::StandardError(), FitToWidth(text, OperatorLineWidth())) == host::kOk;
}

}  // namespace pellum
