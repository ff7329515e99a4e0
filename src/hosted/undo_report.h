// A report read back for an undo: the run it records (its first run record:
// the tree it was made on) and the entries it changed, in the order the run
// wrote them. A text that pellum did not write as it is now is refused, with
// the line that shows it: not pellum's, cut short inside a record, a record
// twice, a summary that counts other lines than it follows, a checksum that
// no longer matches, a dry run's or an undo's report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosted/options.h"

namespace pellum {

// One entry record, its texts as the report holds them (the name's field
// quoted and escaped as written, so that the present name is compared in
// the same form).
struct ReportedEntry {
  size_t line = 0;  // from 1
  int16_t conference = 0;
  uint32_t user = 0;
  std::string nameField;
  std::string nameText;  // the same as text
  int32_t oldLastRead = 0, newLastRead = 0;
  int32_t oldPersonalRead = 0, newPersonalRead = 0;
  int16_t oldPersonalWaiting = 0, newPersonalWaiting = 0;
};

struct ReportedRun {
  ReportFormat format = ReportFormat::kCsv;
  // The first run record.
  std::string time;
  std::string root;               // as given to the run
  std::string resolvedRoot;       // the whole path, as text
  std::string resolvedRootField;  // its field as written
  int64_t usersSpmSize = 0;
  int64_t blockSize = 0;
  int32_t totalConferences = 0;
  int32_t totalUsers = 0;
  // The last one, when the run came to an ending of its own (a killed run
  // has none).
  bool ended = false;
  std::string ending;
  std::vector<ReportedEntry> entries;
};

// Reads text, the report named name; false with the line that refuses it
// ("REPORT ...: line N ...") in *refusal.
bool ReadRunReport(const std::string& text, const std::string& name, ReportedRun* run,
                   std::string* refusal);

}  // namespace pellum
