// The change report on any entries and any name bytes: each CSV record is
// one line of twelve fields that a CSV reader splits back, each JSON Lines
// record one JSON object that a JSON reader reads back, both valid UTF-8
// with no control byte but the line's end, the values as given and the name
// as its CP437 glyphs; and a ReportWriter fed a pass writes exactly the
// records of the entries that changed, then the conference's count (or, for a
// pass whose USERS.SPM was replaced, the "replaced" record in its place), and
// keeps the checksum of every byte it wrote.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "hosted/host.h"
#include "hosted/report.h"
#include "platform/cp437.h"
#include "platform/text.h"
#include "records/user_entry_file.h"

namespace {

using pellum::EntryChange;
using pellum::ReportFormat;
using pellum::fuzz::Check;

// Strict UTF-8 (no overlong forms, no surrogates) to code points.
std::u32string DecodeUtf8(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<uint8_t>(text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    Check(n != 0 && i + n <= text.size());
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto c = static_cast<uint8_t>(text[i + k]);
      Check((c & 0xC0) == 0x80);
      cp = cp << 6 | (c & 0x3F);
    }
    const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    Check(cp >= least[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
    out += cp;
    i += n;
  }
  return out;
}

std::u32string Ascii(const std::string& text) {
  return std::u32string(text.begin(), text.end());
}

// The record is one line: no line feed or carriage return but its last byte.
std::string Line(const std::string& record) {
  Check(!record.empty() && record.back() == '\n');
  std::string line = record.substr(0, record.size() - 1);
  Check(line.find_first_of("\r\n") == std::string::npos);
  return line;
}

std::vector<std::string> SplitCsv(const std::string& line, std::vector<bool>* quoted) {
  std::vector<std::string> fields(1);
  quoted->assign(1, false);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ',') {
      fields.emplace_back();
      quoted->push_back(false);
    } else if (line[i] == '"' && fields.back().empty() && !quoted->back()) {
      quoted->back() = true;
      for (++i;; ++i) {
        Check(i < line.size());  // an unterminated quote
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
          } else {
            break;
          }
        } else {
          fields.back() += line[i];
        }
      }
      Check(i + 1 == line.size() || line[i + 1] == ',');  // nothing after the closing quote
    } else {
      Check(line[i] != '"');  // a quote inside an unquoted field
      fields.back() += line[i];
    }
  }
  return fields;
}

// A JSON object of string and integer members, read strictly.
struct JsonReader {
  std::string text;
  size_t at = 0;
  char Next() {
    Check(at < text.size());
    return text[at++];
  }
  void Expect(char c) { Check(Next() == c); }
  std::u32string String() {
    Expect('"');
    std::u32string out;
    std::string raw;
    for (;;) {
      char c = Next();
      if (c == '"') break;
      Check(static_cast<uint8_t>(c) >= 0x20);  // JSON has no raw control characters
      if (c != '\\') {
        raw += c;
        continue;
      }
      out += DecodeUtf8(raw);
      raw.clear();
      char e = Next();
      const std::string simple = "\"\\/bfnrt";
      const std::u32string meant = U"\"\\/\b\f\n\r\t";
      if (size_t k = simple.find(e); k != std::string::npos) {
        out += meant[k];
      } else {
        Check(e == 'u');
        char32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          char h = Next();
          Check(std::isxdigit(static_cast<unsigned char>(h)) != 0);
          cp = cp * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        out += cp;
      }
    }
    return out + DecodeUtf8(raw);
  }
  std::string Integer() {
    std::string out;
    if (at < text.size() && text[at] == '-') out += Next();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') out += Next();
    Check(!out.empty() && out != "-");
    return out;
  }
};

// The members in order: names, and values as text (a string's as UTF-32).
struct Member {
  std::u32string name;
  std::u32string value;
};
std::vector<Member> ReadJson(const std::string& line) {
  JsonReader reader{line};
  std::vector<Member> members;
  reader.Expect('{');
  for (;;) {
    Member m;
    m.name = reader.String();
    reader.Expect(':');
    m.value = reader.at < line.size() && line[reader.at] == '"' ? reader.String()
                                                                : Ascii(reader.Integer());
    members.push_back(m);
    char c = reader.Next();
    if (c == '}') break;
    Check(c == ',');
  }
  Check(reader.at == line.size());
  return members;
}

std::u32string Glyphs(const std::string& name, bool csv) {
  std::u32string out;
  if (csv && !name.empty() && std::string("=+-@").find(name[0]) != std::string::npos) out += U'\'';
  for (char c : name) {
    auto b = static_cast<uint8_t>(c);
    if (b == 0 && csv) {
      out += U'\u2400';
    } else if (!csv && (b < 0x20 || b == 0x7F || b == '"' || b == '\\')) {
      out += b;  // escaped, and read back as itself
    } else {
      out += pellum::Cp437ToUnicode(b);
    }
  }
  return out;
}

void CheckEntry(const EntryChange& c) {
  const std::string numbers[8] = {
      std::to_string(c.conference),         std::to_string(c.user),
      std::to_string(c.oldLastRead),        std::to_string(c.newLastRead),
      std::to_string(c.oldPersonalRead),    std::to_string(c.newPersonalRead),
      std::to_string(c.oldPersonalWaiting), std::to_string(c.newPersonalWaiting)};

  const std::string csv = Line(pellum::EntryRecord(ReportFormat::kCsv, c));
  for (char ch : csv) Check(static_cast<uint8_t>(ch) >= 0x20);
  std::vector<bool> quoted;
  std::vector<std::string> fields = SplitCsv(csv, &quoted);
  Check(fields.size() == 12 && fields[0] == "entry" && quoted[3]);
  Check(fields[1] == numbers[0] && fields[2] == numbers[1]);
  for (size_t i = 0; i < 6; ++i) Check(fields[4 + i] == numbers[2 + i]);
  Check(fields[10].empty() && fields[11].empty());
  std::u32string name = DecodeUtf8(fields[3]);
  for (char32_t cp : name) Check(cp >= 0x20 && cp != 0x7F);
  Check(name == Glyphs(c.name, true));

  const std::vector<Member> json = ReadJson(Line(pellum::EntryRecord(ReportFormat::kJsonLines, c)));
  const char32_t* keys[10] = {U"record",
                              U"conference",
                              U"user",
                              U"name",
                              U"old_last_read",
                              U"new_last_read",
                              U"old_personal_read",
                              U"new_personal_read",
                              U"old_personal_waiting",
                              U"new_personal_waiting"};
  Check(json.size() == 10);
  for (size_t i = 0; i < 10; ++i) Check(json[i].name == keys[i]);
  Check(json[0].value == U"entry");
  Check(json[1].value == Ascii(numbers[0]) && json[2].value == Ascii(numbers[1]));
  Check(json[3].value == Glyphs(c.name, false));
  for (size_t i = 0; i < 6; ++i) Check(json[4 + i].value == Ascii(numbers[2 + i]));
}

std::string ReportPath() {
  return pellum::fuzz::Scratch() + "/report";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellum::fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const ReportFormat format = (mode & 1) != 0 ? ReportFormat::kJsonLines : ReportFormat::kCsv;
  // The pass either completes or loses its USERS.SPM to a replacement.
  const bool lost = (mode & 2) != 0;
  const char* const kind = lost ? "replaced" : "conference";
  const auto conference = static_cast<int16_t>(in.Word());

  pellum::host::File file;
  Check(pellum::host::CreateOrTruncate(ReportPath(), &file) == pellum::host::kOk);
  std::string expected = pellum::ReportHeader(format);
  {
    pellum::ReportWriter writer(format, "fuzz report");
    std::string error;
    Check(writer.Begin(file, &error));
    uint64_t changed = 0;
    uint32_t users = 0;
    while (!in.Empty() && users < 64) {
      ++users;
      uint8_t before[pellum::UserEntryFile::kUserEntryLength];
      uint8_t after[pellum::UserEntryFile::kUserEntryLength];
      const uint8_t how = in.Byte();
      for (uint8_t& b : before) b = in.Byte();
      for (size_t i = 0; i < sizeof after; ++i) after[i] = (how & 2) != 0 ? in.Byte() : before[i];
      const std::string name = in.Bytes(in.Byte() % 62);

      EntryChange c;
      c.conference = conference;
      c.user = users;
      c.name = name;
      c.oldLastRead = pellum::GetInt32(before);
      c.newLastRead = pellum::GetInt32(after);
      c.oldPersonalRead = pellum::GetInt32(before + 4);
      c.newPersonalRead = pellum::GetInt32(after + 4);
      c.oldPersonalWaiting = pellum::GetInt16(before + 8);
      c.newPersonalWaiting = pellum::GetInt16(after + 8);
      CheckEntry(c);

      pellum::RepairedEntry entry;
      entry.user = users;
      entry.conference = conference;
      entry.accessed = (how & 1) == 0;
      entry.before = before;
      entry.after = after;
      entry.userName = name;
      writer.EntryRepaired(entry);
      // Only the three values count; the flags after them are written back as read.
      const bool differs = c.oldLastRead != c.newLastRead ||
                           c.oldPersonalRead != c.newPersonalRead ||
                           c.oldPersonalWaiting != c.newPersonalWaiting;
      if (entry.accessed && differs) {
        expected += pellum::EntryRecord(format, c);
        ++changed;
      }
    }
    const std::string closing = lost ? pellum::ReplacedRecord(format, conference, users, changed)
                                     : pellum::ConferenceRecord(format, conference, users, changed);
    if (lost) {
      writer.PassLost(conference, users);
    } else {
      writer.ConferenceRepaired(conference, users);
    }
    expected += closing;
    Check(writer.Failure().empty());
    // FNV-1a (64 bits) of every byte written, as the last run record gives it.
    uint64_t hash = 0xcbf29ce484222325u;
    for (char c : expected) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3u;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    Check(writer.Checksum() == text);

    // The summary record, read back as the entry records are.
    const std::string line = Line(closing);
    if (format == ReportFormat::kCsv) {
      std::vector<bool> quoted;
      std::vector<std::string> fields = SplitCsv(line, &quoted);
      Check(fields.size() == 12 && fields[0] == kind);
      Check(fields[1] == std::to_string(conference));
      for (size_t i = 2; i < 10; ++i) Check(fields[i].empty());
      Check(fields[10] == std::to_string(users) && fields[11] == std::to_string(changed));
    } else {
      std::vector<Member> json = ReadJson(line);
      Check(json.size() == 4 && json[0].value == Ascii(kind));
      Check(json[1].value == Ascii(std::to_string(conference)));
      Check(json[2].name == U"users_processed" && json[2].value == Ascii(std::to_string(users)));
      Check(json[3].name == U"entries_changed" && json[3].value == Ascii(std::to_string(changed)));
    }
  }
  pellum::host::Close(file);
  Check(pellum::fuzz::GetFile(ReportPath()) == expected);
  return 0;
}
