// Small, strict readers of the report formats, written from their
// documentation: RFC 4180 CSV and flat JSON objects one per line. They fail
// loudly on anything a spreadsheet or jq would not read as it is.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellum::testing {

using Row = std::vector<std::string>;

// Records separated by LF; fields by commas; a quoted field may hold commas,
// doubled quotes and line breaks. Throws on a malformed quote.
inline std::vector<Row> ParseCsv(const std::string& text) {
  std::vector<Row> rows;
  Row row;
  std::string field;
  size_t i = 0;
  // Tells that a record has begun even when row and field are both empty, as after a quoted empty
  // field at the start of a line.
  bool any = false;
  while (i < text.size()) {
    char c = text[i];
    // A quote opens a quoted field only while the field is still empty. Inside, a doubled quote
    // stands for one: "a""b" in quotes reads as a"b.
    if (c == '"' && field.empty()) {
      ++i;
      for (;;) {
        if (i >= text.size()) throw std::runtime_error("unterminated quoted field");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      // Only a comma, a line feed or the end may follow the closing quote. The separator is not
      // consumed here; the next turn of the outer loop sees it and ends the field.
      if (i < text.size() && text[i] != ',' && text[i] != '\n') {
        throw std::runtime_error("text after a closing quote");
      }
      any = true;
      continue;
    }
    if (c == '"') throw std::runtime_error("quote inside an unquoted field");
    // This is reached only outside quotes, so CRLF line ends are refused while a carriage return
    // within a quoted field is kept.
    if (c == '\r') throw std::runtime_error("carriage return in a report");
    if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
    ++i;
  }
  // Each line feed clears both, so anything left means the text stopped inside a record. Empty
  // text gives no rows and no error.
  if (any || !row.empty()) throw std::runtime_error("last record without its line feed");
  return rows;
}

// Writes one to three bytes, enough for the largest value four hex digits can give, 0xFFFF. For
// 0xE9 the middle branch writes 0xC3 and 0xA9.
inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One flat JSON object: string and integer values, as decoded text.
inline std::map<std::string, std::string> ParseJsonObject(const std::string& line) {
  size_t i = 0;
  // Always throws, so the code after a failed check is not reached and may index the line without
  // testing again. The position is captured by reference and is the current one.
  auto fail = [&](const char* why) {
    throw std::runtime_error(std::string(why) + " at " + std::to_string(i) + " in " + line);
  };
  auto expect = [&](char c) {
    if (i >= line.size() || line[i] != c) fail("unexpected character");
    ++i;
  };
  auto string = [&]() {
    expect('"');
    std::string out;
    for (;;) {
      if (i >= line.size()) fail("unterminated string");
      // Unsigned, so that bytes of UTF-8 text from 0x80 up are not negative and taken for control
      // characters below 0x20.
      auto c = static_cast<unsigned char>(line[i++]);
      if (c == '"') break;
      if (c < 0x20) fail("raw control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i >= line.size()) fail("lone backslash");
      char e = line[i++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (i + 4 > line.size()) fail("short \\u escape");
          uint32_t cp = static_cast<uint32_t>(std::stoul(line.substr(i, 4), nullptr, 16));
          i += 4;
          AppendUtf8(out, cp);
          break;
        }
        default:
          fail("unknown escape");
      }
    }
    return out;
  };
  std::map<std::string, std::string> object;
  expect('{');
  // Each turn reads one key and value and goes on only after a comma. An empty object is refused,
  // because a key is expected first, and so is a space between the parts.
  while (true) {
    std::string key = string();
    expect(':');
    std::string value;
    if (i < line.size() && line[i] == '"') {
      value = string();
    } else {
      size_t start = i;
      if (i < line.size() && line[i] == '-') ++i;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
      // Digits are required, so true, null and a lone minus fail here. A fraction such as 1.5
      // stops at the point and fails at the closing brace below.
      if (i == start || (i == start + 1 && line[start] == '-')) fail("not a number");
      value = line.substr(start, i - start);
    }
    if (!object.emplace(key, value).second) fail("duplicate key");
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    expect('}');
    break;
  }
  if (i != line.size()) fail("text after the object");
  return object;
}

// Whether a line of a report (CSV or JSON Lines) is one of its run records.
inline bool IsRunRecordLine(const std::string& line) {
  return line.rfind("run_", 0) == 0 || line.rfind("{\"record\":\"run_", 0) == 0;
}

// A report without its run records: what a dry run and a real run of the
// same base must have byte for byte.
inline std::string WithoutRunRecords(const std::string& report) {
  std::string kept;
  for (size_t at = 0; at < report.size();) {
    size_t end = report.find('\n', at);
    end = end == std::string::npos ? report.size() : end + 1;
    const std::string line = report.substr(at, end - at);
    if (!IsRunRecordLine(line)) kept += line;
    at = end;
  }
  return kept;
}

// The entry records of a report, in either format.
inline size_t ListedEntries(const std::string& report) {
  size_t n = 0;
  for (size_t at = 0; at < report.size();) {
    const size_t end = report.find('\n', at);
    const std::string json = "{\"record\":\"entry\"";
    if (report.compare(at, 6, "entry,") == 0 || report.compare(at, json.size(), json) == 0) {
      ++n;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

// Every record must end in a line feed, the last one too. Empty text gives no records, while an
// empty line throws, as it does not start with a brace.
inline std::vector<std::map<std::string, std::string>> ParseJsonLines(const std::string& text) {
  std::vector<std::map<std::string, std::string>> records;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) throw std::runtime_error("last record without its line feed");
    records.push_back(ParseJsonObject(text.substr(start, end - start)));
    start = end + 1;
  }
  return records;
}

// A CSV report as objects keyed by its header line, so both formats compare.
// An entry or conference record has the header's first 12 fields, any other
// record all of them.
inline std::vector<std::map<std::string, std::string>> CsvRecords(const std::string& text) {
  std::vector<Row> rows = ParseCsv(text);
  if (rows.empty()) throw std::runtime_error("no header line");
  std::vector<std::map<std::string, std::string>> records;
  for (size_t r = 1; r < rows.size(); ++r) {
    const bool short_ = rows[r][0] == "entry" || rows[r][0] == "conference";
    if (rows[r].size() != (short_ ? 12u : rows[0].size())) {
      throw std::runtime_error("a CSV row of " + std::to_string(rows[r].size()) + " fields");
    }
    std::map<std::string, std::string> record;
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (!rows[r][c].empty()) record[rows[0][c]] = rows[r][c];
    }
    records.push_back(record);
  }
  return records;
}

}  // namespace pellum::testing
