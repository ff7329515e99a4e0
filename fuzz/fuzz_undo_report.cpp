// The report an undo reads back, on any bytes: the reader never fails
// other than with its one refusing line. A report written as the program
// writes one (its run records, the entries of any name bytes and values,
// the conferences' summaries, the checksum of it all) is read back entry
// for entry; the same report with any one byte before its last record
// changed is refused. PELLUM_FUZZ_SAY=1 in the environment shows a refusal.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "hosted/report.h"
#include "hosted/run_record.h"
#include "hosted/undo_report.h"

namespace {

using pellum::EntryChange;
using pellum::ReportFormat;
using pellum::fuzz::Check;

constexpr const char* kName = "fuzz.csv";

void ReadAnyBytes(const std::string& text) {
  pellum::ReportedRun run;
  std::string refusal;
  if (!pellum::ReadRunReport(text, kName, &run, &refusal)) {
    Check(refusal.rfind(std::string("cannot undo from ") + kName + ": ", 0) == 0);
    Check(refusal.find('\n') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellum::fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  if ((mode & 0x80) != 0) {  // the rest of the input as a report
    ReadAnyBytes(in.Bytes(size));
    return 0;
  }
  const ReportFormat format = (mode & 1) != 0 ? ReportFormat::kJsonLines : ReportFormat::kCsv;

  pellum::RunStart start;
  start.time = "2026-12-31T23:59:59+01:00";
  // Any path bytes, never none: a run always has a root.
  start.root = "/" + in.Bytes(in.Byte() % 24);
  start.resolvedRoot = "/" + in.Bytes(in.Byte() % 24);
  start.conferencesAsked = "ALL";
  const int conferences = 1 + in.Byte() % 4;
  const uint32_t users = 1 + in.Byte() % 8;
  start.totalConferences = conferences;
  start.totalUsers = static_cast<int32_t>(users);
  start.blockSize = 13 * conferences;
  start.usersSpmSize = start.blockSize * users;

  std::string report = pellum::ReportHeader(format) + pellum::RunStartRecord(format, start);
  std::vector<EntryChange> written;
  for (int k = 1; k <= conferences; ++k) {
    uint64_t changed = 0;
    for (uint32_t u = 1; u <= users; ++u) {
      if ((in.Byte() & 1) == 0) continue;
      EntryChange c;
      c.conference = static_cast<int16_t>(k);
      c.user = u;
      c.name = in.Bytes(in.Byte() % 62);
      c.oldLastRead = static_cast<int32_t>(in.Word() | uint32_t{in.Word()} << 16);
      c.newLastRead = static_cast<int32_t>(in.Word());
      c.oldPersonalRead = static_cast<int32_t>(in.Word() | uint32_t{in.Word()} << 16);
      c.newPersonalRead = c.oldPersonalRead;
      c.oldPersonalWaiting = static_cast<int16_t>(in.Word());
      c.newPersonalWaiting = static_cast<int16_t>(c.oldPersonalWaiting ^ 1);  // one changes
      report += pellum::EntryRecord(format, c);
      written.push_back(c);
      ++changed;
    }
    report += pellum::ConferenceRecord(format, static_cast<int16_t>(k), users, changed);
  }
  const size_t lastRecord = report.size();
  pellum::RunEnd end;
  end.time = "2027-01-01T00:00:01+01:00";
  end.conferencesCompleted = conferences;
  end.usersProcessed = uint64_t{users} * static_cast<uint64_t>(conferences);
  end.entriesChanged = written.size();
  end.checksum = pellum::ChecksumText(pellum::ReportChecksum(0xcbf29ce484222325u, report));
  report += pellum::RunEndRecord(format, end);

  pellum::ReportedRun run;
  std::string refusal;
  const bool read = pellum::ReadRunReport(report, kName, &run, &refusal);
  if (!read && std::getenv("PELLUM_FUZZ_SAY") != nullptr) {
    std::fprintf(stderr, "%s\n%s", refusal.c_str(), report.c_str());
  }
  Check(read);
  Check(run.format == format && run.ended && run.ending == "successful");
  Check(run.totalConferences == conferences && run.totalUsers == static_cast<int32_t>(users));
  Check(run.usersSpmSize == start.usersSpmSize && run.blockSize == start.blockSize);
  Check(run.entries.size() == written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    const pellum::ReportedEntry& e = run.entries[i];
    const EntryChange& c = written[i];
    Check(e.conference == c.conference && e.user == c.user);
    Check(e.nameField ==
          (format == ReportFormat::kCsv ? pellum::CsvName(c.name) : pellum::JsonName(c.name)));
    Check(e.oldLastRead == c.oldLastRead && e.newLastRead == c.newLastRead);
    Check(e.oldPersonalRead == c.oldPersonalRead && e.newPersonalRead == c.newPersonalRead);
    Check(e.oldPersonalWaiting == c.oldPersonalWaiting &&
          e.newPersonalWaiting == c.newPersonalWaiting);
  }

  // One byte changed anywhere the checksum covers: never read as the run's.
  const uint8_t flip = in.Byte();
  if (flip != 0) {
    std::string changed = report;
    const size_t at = (size_t{in.Word()} | size_t{in.Word()} << 16) % lastRecord;
    changed[at] = static_cast<char>(changed[at] ^ flip);
    pellum::ReportedRun again;
    Check(!pellum::ReadRunReport(changed, kName, &again, &refusal));
    ReadAnyBytes(changed);
  }
  return 0;
}
