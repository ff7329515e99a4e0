/*
 * Turns the text of a report into a ReportedRun, stopping at the first line that does not fit.
 * ReadRunReport gives the text to a Reader, whose Read walks it line by line: TakeFields splits a
 * line with SplitCsv or SplitJson into fields by column, and the record's name selects RunStart,
 * Entry, Conference or RunEnd. These share the entries listed so far and the counts not yet
 * summed, so the lines must be taken in order. A report that lacks its last record is still
 * accepted, with ended left false, and its checksum is then never compared.
 */
#include "hosted/undo_report.h"

#include <array>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include "hosted/report.h"
#include "hosted/run_record.h"

namespace pellum {
namespace {

// A field as the line holds it (raw: quotes and escapes and all) and as text.
struct Field {
  // Kept beside the decoded text so that names and roots can be compared exactly as they were
  // written. For the CSV field "A, B" raw includes the quotes and text does not.
  std::string raw;
  std::string text;
  bool quoted = false;
};
constexpr size_t kColumns = std::size(kReportColumns);

// The fields of one record, by column of the CSV header; those it does not
// have are absent. (An array, not a map: a report has a record per entry.)
struct Fields {
  // A column without a value is told apart by present, not by an empty text: in CSV a quoted empty
  // field counts as present, a bare empty one does not.
  std::array<Field, kColumns> byColumn;
  std::array<bool, kColumns> present{};
};

// The column of a field's name; -1 for none.
int ColumnOf(std::string_view name) {
  for (size_t i = 0; i < kColumns; ++i) {
    if (kReportColumns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Splits one line without its newline; false when the quoting is broken. The line a,"b,c", gives
// three fields: a, then b,c and an empty one, since a comma at the end opens one more field.
bool SplitCsv(std::string_view line, std::vector<Field>* fields) {
  size_t i = 0;
  for (;;) {
    Field field;
    const size_t start = i;
    if (i < line.size() && line[i] == '"') {
      field.quoted = true;
      ++i;
      for (;;) {
        if (i >= line.size()) return false;
        if (line[i] == '"') {
          // Two quotes in a row inside a quoted field stand for one; a single quote closes the
          // field.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.text += line[i++];
      }
      // After the closing quote only a comma or the end of the line may follow.
      if (i < line.size() && line[i] != ',') return false;
    } else {
      while (i < line.size() && line[i] != ',') {
        // A quote inside a bare field is an error, and so is a carriage return, which a file with
        // converted line ends would have here.
        if (line[i] == '"' || line[i] == '\r') return false;
        field.text += line[i++];
      }
    }
    field.raw = std::string(line.substr(start, i - start));
    fields->push_back(std::move(field));
    if (i >= line.size()) return true;
    ++i;  // the comma
  }
}

// Three bytes are enough, as four hex digits reach 0xFFFF at most. 0xE9 takes the middle branch
// and becomes C3 A9.
void AppendUtf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Takes the string that starts at *at, decodes it and moves *at past its closing quote. On false
// *at is unchanged, but the field may hold part of the text.
bool JsonString(std::string_view line, size_t* at, Field* field) {
  size_t i = *at;
  if (i >= line.size() || line[i] != '"') return false;
  const size_t start = i++;
  for (;;) {
    if (i >= line.size()) return false;
    // Unsigned, because where char is signed the bytes of a UTF-8 sequence would be negative and
    // fall under the control character test below.
    const auto c = static_cast<unsigned char>(line[i++]);
    if (c == '"') break;
    if (c < 0x20) return false;
    if (c != '\\') {
      field->text += static_cast<char>(c);
      continue;
    }
    if (i >= line.size()) return false;
    const char e = line[i++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        field->text += e;
        break;
      case 'b':
        field->text += '\b';
        break;
      case 'f':
        field->text += '\f';
        break;
      case 'n':
        field->text += '\n';
        break;
      case 'r':
        field->text += '\r';
        break;
      case 't':
        field->text += '\t';
        break;
      case 'u': {
        if (i + 4 > line.size()) return false;
        uint32_t code = 0;
        // Here i stands just after the u. The digits 00e9 build up as 0, 0, 14 and 14 * 16 + 9 =
        // 233.
        for (size_t k = 0; k < 4; ++k) {
          const char h = line[i + k];
          const int digit = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
          if (digit < 0) return false;
          code = code * 16 + static_cast<uint32_t>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF) return false;  // pellum writes none
        i += 4;
        AppendUtf8(&field->text, code);
        break;
      }
      default:
        return false;
    }
  }
  field->quoted = true;
  field->raw = std::string(line.substr(start, i - start));
  *at = i;
  return true;
}

// A flat object of strings and integers, its keys in order.
bool SplitJson(std::string_view line, std::vector<std::pair<std::string, Field>>* fields) {
  // No blanks are skipped anywhere, so a line laid out anew by another tool is refused even if it
  // is valid JSON.
  size_t i = 0;
  if (line.empty() || line[i++] != '{') return false;
  for (;;) {
    Field key;
    if (!JsonString(line, &i, &key)) return false;
    if (i >= line.size() || line[i++] != ':') return false;
    Field value;
    if (i < line.size() && line[i] == '"') {
      if (!JsonString(line, &i, &value)) return false;
    } else {
      const size_t start = i;
      // Anything but a string or an integer, such as true or a nested object, leaves an empty
      // value here and then fails the test for a comma or closing brace.
      if (i < line.size() && line[i] == '-') ++i;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
      value.raw = value.text = std::string(line.substr(start, i - start));
    }
    // Otherwise the later value would silently replace the earlier one when TakeFields sorts them
    // into columns.
    for (const auto& [name, _] : *fields) {
      if (name == key.text) return false;  // a key twice
    }
    fields->emplace_back(key.text, std::move(value));
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    // The brace must be the last character of the line. An empty object never gets here, since a
    // key is required first.
    return i + 1 == line.size() && line[i] == '}';
  }
}

// A whole number in [lowest, highest], as pellum writes one: an optional
// minus, digits, no leading zero.
bool WholeNumber(const std::string& text, int64_t lowest, int64_t highest, int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  const size_t first = negative ? 1 : 0;
  // Nineteen digits at most keep the magnitude below 2^64, so the sum in the loop cannot wrap.
  if (text.size() == first || text.size() - first > 19) return false;
  // "0" passes and "007" does not; "-0" is caught further down.
  if (text[first] == '0' && text.size() > first + 1) return false;
  uint64_t magnitude = 0;
  for (size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  // Must come before the conversion to a signed value, which would not fit otherwise. It also
  // rules out INT64_MIN, which no caller allows.
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
  const int64_t signedValue =
      negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (negative && magnitude == 0) return false;
  if (signedValue < lowest || signedValue > highest) return false;
  *value = signedValue;
  return true;
}

// Holds references to the text and the name, so both must outlive it. It serves for one report:
// the line count and the maps are not reset.
class Reader {
 public:
  Reader(const std::string& text, const std::string& name, ReportedRun* run)
      : text_(text), name_(name), run_(run) {}

  bool Read(std::string* refusal);

 private:
  // Returns false so that a check can refuse and return in one statement; the message waits in
  // refusal_ until Read hands it over.
  bool Refuse(const std::string& why) {
    refusal_ = "cannot undo from " + name_ + ": " + why;
    return false;
  }
  bool RefuseLine(const std::string& why) {
    return Refuse("line " + std::to_string(line_) + " " + why);
  }
  // The fields of the record on the line, by name.
  bool TakeFields(std::string_view line, std::string* record, Fields* fields);
  // The pointer it gives leads into fields and is valid only as long as they are.
  bool Need(const Fields& fields, const char* name, const Field** field);
  bool Number(const Fields& fields, const char* name, int64_t lowest, int64_t highest,
              int64_t* value);
  bool RunStart(const Fields& fields);
  bool Entry(const Fields& fields);
  bool Conference(const Fields& fields);
  bool RunEnd(const Fields& fields, size_t lineStart);

  const std::string& text_;
  const std::string& name_;
  ReportedRun* run_;
  std::string refusal_;
  // Counted from 1 with the CSV header included, so the numbers in messages match what an editor
  // shows.
  size_t line_ = 0;
  std::vector<std::string> header_;  // CSV's columns
  bool started_ = false;
  // The line is kept so that a repeated entry can be refused with the place of the first.
  std::map<std::pair<int, uint32_t>, size_t> listed_;  // (conference, user) to its line
  std::map<int, uint64_t> unsummed_;                   // entries since each conference's summary
};

bool Reader::Read(std::string* refusal) {
  if (text_.empty()) {
    Refuse("it is empty: not a report of pellum");
    *refusal = refusal_;
    return false;
  }
  // The first byte decides for the whole report; a later line in the other format fails to split.
  run_->format = text_[0] == '{' ? ReportFormat::kJsonLines : ReportFormat::kCsv;
  bool ok = true;
  size_t at = 0;
  while (ok && at < text_.size()) {
    ++line_;
    const size_t end = text_.find('\n', at);
    // Every record ends in a newline, so text left without one is a record that was cut off.
    if (end == std::string::npos) {
      ok = RefuseLine("is cut short inside its record: the report is not whole");
      break;
    }
    const std::string_view line(text_.data() + at, end - at);
    if (line_ == 1 && run_->format == ReportFormat::kCsv) {
      const std::string header = ReportHeader(ReportFormat::kCsv);
      if (std::string(line) + "\n" != header) {
        // The header made of the first kEntryColumns names alone is recognised only to give a
        // clearer reason; both branches refuse.
        std::string old;
        for (size_t i = 0; i < kEntryColumns; ++i)
          old += (i == 0 ? "" : ",") + std::string(kReportColumns[i]);
        ok = line == old ? Refuse(
                               "it was written by an earlier pellum, whose reports have no run "
                               "records to say which tree they were made on")
                         : RefuseLine("is not the header of a report of pellum");
      }
      at = end + 1;
      continue;
    }
    std::string record;
    Fields fields;
    if (!TakeFields(line, &record, &fields)) {
      ok = RefuseLine("is not a record of a report of pellum");
      break;
    }
    // The order of these tests matters: nothing may follow the last record, not even a second run
    // record, and no other record may come before the first.
    if (run_->ended) {
      ok = RefuseLine("follows the report's last record");
    } else if (!started_ && record != kRunStartRecord) {
      ok = RefuseLine(
          "is not the run record a report of pellum begins with (was it written by "
          "an earlier pellum?)");
    } else if (record == kRunStartRecord) {
      ok = started_ ? RefuseLine("holds a second first record") : RunStart(fields);
      started_ = true;
    } else if (record == "entry") {
      ok = Entry(fields);
    } else if (record == "conference") {
      ok = Conference(fields);
    } else if (record == kRunEndRecord) {
      // at is still the start of this line, which is where the checksummed text ends.
      ok = RunEnd(fields, at);
    } else {
      ok = RefuseLine("is not a record of a report of pellum");
    }
    at = end + 1;
  }
  // Reached with a CSV report that consists of its header alone.
  if (ok && !started_) ok = Refuse("it holds no record: not a report of pellum");
  if (!ok) *refusal = refusal_;
  return ok;
}

bool Reader::TakeFields(std::string_view line, std::string* record, Fields* fields) {
  if (run_->format == ReportFormat::kJsonLines) {
    std::vector<std::pair<std::string, Field>> pairs;
    // The record's name must come first and be a string, since it decides how the rest is read.
    if (!SplitJson(line, &pairs) || pairs.empty() || pairs[0].first != "record" ||
        !pairs[0].second.quoted) {
      return false;
    }
    *record = pairs[0].second.text;
    for (size_t i = 1; i < pairs.size(); ++i) {
      const int column = ColumnOf(pairs[i].first);
      if (column <= 0) return false;  // a name pellum never writes
      fields->byColumn[static_cast<size_t>(column)] = std::move(pairs[i].second);
      fields->present[static_cast<size_t>(column)] = true;
    }
    return true;
  }
  std::vector<Field> row;
  if (!SplitCsv(line, &row) || row.empty()) return false;
  *record = row[0].text;
  // An entry or summary record has the first 12 columns, the others all.
  const size_t width = *record == "entry" || *record == "conference" ? kEntryColumns : kColumns;
  if (row.size() != width) return false;
  for (size_t i = 1; i < row.size(); ++i) {
    // Looked at before the field is moved out in the next line, which leaves raw in an unspecified
    // state.
    fields->present[i] = !row[i].raw.empty();
    fields->byColumn[i] = std::move(row[i]);
  }
  return true;
}

bool Reader::Need(const Fields& fields, const char* name, const Field** field) {
  const int column = ColumnOf(name);
  if (column < 0 || !fields.present[static_cast<size_t>(column)]) {
    return RefuseLine(std::string("has no ") + name);
  }
  *field = &fields.byColumn[static_cast<size_t>(column)];
  return true;
}

// Takes a bare number only: 5 passes, while "5" in quotes is refused even though its text is the
// same.
bool Reader::Number(const Fields& fields, const char* name, int64_t lowest, int64_t highest,
                    int64_t* value) {
  const Field* field = nullptr;
  if (!Need(fields, name, &field)) return false;
  if (field->quoted || !WholeNumber(field->text, lowest, highest, value)) {
    return RefuseLine(std::string("has ") + name + " " + field->raw +
                      ", which is not a number pellum writes there");
  }
  return true;
}

bool Reader::RunStart(const Fields& fields) {
  const Field* action = nullptr;
  const Field* mode = nullptr;
  const Field* time = nullptr;
  const Field* root = nullptr;
  const Field* resolved = nullptr;
  if (!Need(fields, "action", &action) || !Need(fields, "mode", &mode) ||
      !Need(fields, "time", &time) || !Need(fields, "root", &root) ||
      !Need(fields, "resolved_root", &resolved)) {
    return false;
  }
  // Undo reports and dry runs are refused with a reason of their own, because they are genuine
  // reports that simply have nothing to put back.
  if (action->text == "undo") {
    return Refuse(
        "it is the report of an undo, not of a run: undo a run with that run's own "
        "report");
  }
  if (action->text != "repair") return RefuseLine("names an action pellum does not take");
  if (mode->text == "dry-run") {
    return Refuse(
        "it is the report of a dry run, which changed nothing: there is nothing to "
        "undo");
  }
  if (mode->text != "real") return RefuseLine("names a mode pellum does not run in");
  int64_t size = 0, block = 0, conferences = 0, users = 0;
  if (!Number(fields, "users_spm_size", 0, INT64_MAX, &size) ||
      !Number(fields, "block_size", 0, INT64_MAX, &block) ||
      !Number(fields, "total_conferences", 0, INT32_MAX, &conferences) ||
      !Number(fields, "total_users", 1, INT32_MAX, &users)) {
    return false;
  }
  run_->time = time->text;
  run_->root = root->text;
  run_->resolvedRoot = resolved->text;
  // The raw field is what RunUndo compares with the present root; the decoded one serves for
  // messages.
  run_->resolvedRootField = resolved->raw;
  run_->usersSpmSize = size;
  run_->blockSize = block;
  // Number has already held both counts to INT32_MAX, so the casts lose nothing.
  run_->totalConferences = static_cast<int32_t>(conferences);
  run_->totalUsers = static_cast<int32_t>(users);
  return true;
}

bool Reader::Entry(const Fields& fields) {
  ReportedEntry e;
  e.line = line_;
  // Old and new values alternate, so each pair lies side by side; the last pair is 16 bits wide
  // and gets the narrower range below.
  int64_t k = 0, u = 0, values[6] = {};
  static constexpr const char* kValues[6] = {"old_last_read",        "new_last_read",
                                             "old_personal_read",    "new_personal_read",
                                             "old_personal_waiting", "new_personal_waiting"};
  const Field* name = nullptr;
  if (!Number(fields, "conference", 1, INT16_MAX, &k) ||
      !Number(fields, "user", 1, UINT32_MAX, &u) || !Need(fields, "name", &name)) {
    return false;
  }
  for (size_t i = 0; i < 6; ++i) {
    const bool waiting = i >= 4;
    if (!Number(fields, kValues[i], waiting ? INT16_MIN : INT32_MIN,
                waiting ? INT16_MAX : INT32_MAX, &values[i])) {
      return false;
    }
  }
  // RunUndo depends on this: with equal values it could not tell a restored entry from one still
  // to be restored.
  if (values[0] == values[1] && values[2] == values[3] && values[4] == values[5]) {
    return RefuseLine("lists an entry whose values did not change, which pellum never lists");
  }
  e.conference = static_cast<int16_t>(k);
  e.user = static_cast<uint32_t>(u);
  e.nameField = name->raw;
  e.nameText = name->text;
  e.oldLastRead = static_cast<int32_t>(values[0]);
  e.newLastRead = static_cast<int32_t>(values[1]);
  e.oldPersonalRead = static_cast<int32_t>(values[2]);
  e.newPersonalRead = static_cast<int32_t>(values[3]);
  e.oldPersonalWaiting = static_cast<int16_t>(values[4]);
  e.newPersonalWaiting = static_cast<int16_t>(values[5]);
  // emplace leaves an existing element as it is, so on a repeat first points to the earlier entry
  // and its line.
  auto [first, fresh] = listed_.emplace(std::pair{static_cast<int>(k), e.user}, line_);
  if (!fresh) {
    return RefuseLine("lists user " + std::to_string(u) + "'s entry for conference " +
                      std::to_string(k) + " a second time (first on line " +
                      std::to_string(first->second) + ")");
  }
  ++unsummed_[static_cast<int>(k)];
  run_->entries.push_back(std::move(e));
  return true;
}

bool Reader::Conference(const Fields& fields) {
  int64_t k = 0, users = 0, changed = 0;
  // The range is wider than for an entry. A summary of a conference below 1 can only pass with a
  // count of 0, as Entry accepts none there.
  if (!Number(fields, "conference", INT16_MIN, INT16_MAX, &k) ||
      !Number(fields, "users_processed", 0, UINT32_MAX, &users) ||
      !Number(fields, "entries_changed", 0, INT64_MAX, &changed)) {
    return false;
  }
  // A conference without entries reads as 0. Erasing starts the count anew: after three entries
  // for conference 2 and a summary of 3, another summary of it must say 0 unless more entries came
  // between.
  const uint64_t listed = unsummed_[static_cast<int>(k)];
  unsummed_.erase(static_cast<int>(k));
  if (static_cast<uint64_t>(changed) != listed) {
    return RefuseLine("counts " + std::to_string(changed) + " changed entries in conference " +
                      std::to_string(k) + ", but " + std::to_string(listed) +
                      " are listed before it: a line was removed or added");
  }
  return true;
}

bool Reader::RunEnd(const Fields& fields, size_t lineStart) {
  const Field* ending = nullptr;
  const Field* checksum = nullptr;
  int64_t changed = 0;
  if (!Need(fields, "ending", &ending) || !Need(fields, "checksum", &checksum) ||
      !Number(fields, "entries_changed", 0, INT64_MAX, &changed)) {
    return false;
  }
  // Covers the bytes from the start of the text, header included, up to this line but not the line
  // itself, which holds the result.
  const std::string computed = ChecksumText(
      ReportChecksum(0xcbf29ce484222325u, std::string_view(text_).substr(0, lineStart)));
  if (checksum->text != computed) {
    return RefuseLine(
        "holds the checksum of the lines pellum wrote before it, and they are no "
        "longer those lines: the report was changed after the run");
  }
  if (static_cast<uint64_t>(changed) != run_->entries.size()) {
    return RefuseLine("counts " + std::to_string(changed) +
                      " changed entries, but the report "
                      "lists " +
                      std::to_string(run_->entries.size()));
  }
  // Set only once the checksum and the count both agree, so ended also tells RunUndo that the
  // report was checked.
  run_->ended = true;
  run_->ending = ending->text;
  return true;
}

}  // namespace

// Clears *run first, so nothing from an earlier call remains. On false it may hold part of the
// report, and refusal says why.
bool ReadRunReport(const std::string& text, const std::string& name, ReportedRun* run,
                   std::string* refusal) {
  *run = ReportedRun{};
  Reader reader(text, name, run);
  return reader.Read(refusal);
}

}  // namespace pellum
