// The run records that open and close every report: what run it was, over
// which tree, and how it ended, with a checksum of the lines before the
// last; between a dry and a real run of the same base they are the only
// lines that differ, in CSV and in JSON Lines alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "e2e/bbs_fixture.h"
#include "e2e/operator_fixture.h"
#include "e2e/operator_records.h"
#include "hosted/options.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

using Record = std::map<std::string, std::string>;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

// FNV-1a, 64 bits, as 16 hexadecimal digits.
std::string Fnv1a(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3u;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::vector<Record> Parse(const std::string& report, bool csv) {
  return csv ? CsvRecords(report) : ParseJsonLines(report);
}

std::string Version() {
  const std::string text = VersionText();  // "pellum 0.9 (...)"
  return text.substr(7, text.find(' ', 7) - 7);
}

// The report's last record closes it: its checksum is that of every byte before it.
void ExpectClosedByItsChecksum(const std::string& report, const Record& end) {
  const size_t last = report.rfind('\n', report.size() - 2) + 1;
  EXPECT_EQ(end.at("checksum"), Fnv1a(report.substr(0, last)));
}

struct Generated {
  TempDir dir;
  std::string cwd = dir / "work";
  std::string root = "bbs";  // as given, relative to the current directory
  Tree tree{cwd + kSeparator + "bbs"};
  explicit Generated(uint32_t seed) {
    MakeDir(cwd);
    bbsgen::Generate(tree.root, bbsgen::Options{.seed = seed,
                                                .conferences = 4,
                                                .messagesPerConference = 60,
                                                .users = 40,
                                                .drift = 0.5});
  }
};

TEST(OperatorRunRecords, ADryAndARealRunDifferOnlyInTheirRunRecords) {
  const std::regex isoTime(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
  for (bool csv : {true, false}) {
    for (const char* conferences : {"ALL", "3"}) {
      SCOPED_TRACE(std::string(csv ? "csv, /" : "jsonl, /") + conferences);
      Generated g(51);
      const std::string spm = g.tree.Get("USERS.SPM");
      std::vector<std::string> args = {"--report=-",
                                       "--report-format=" + std::string(csv ? "csv" : "jsonl"),
                                       g.root, "/" + std::string(conferences)};
      std::vector<std::string> dryArgs = args;
      dryArgs.insert(dryArgs.begin(), "--dry-run");
      ProcessResult dry = RunPellum(dryArgs, g.cwd);
      ASSERT_EQ(dry.status, 0) << dry.err;
      ProcessResult real = RunPellum(args, g.cwd);
      ASSERT_EQ(real.status, 0) << real.err;

      // Line for line the same but for the first run record and the last.
      const std::vector<std::string> dryLines = LinesOf(dry.out), realLines = LinesOf(real.out);
      ASSERT_EQ(dryLines.size(), realLines.size());
      for (size_t i = 0; i < dryLines.size(); ++i) {
        if (dryLines[i] != realLines[i]) {
          EXPECT_TRUE(IsRunRecordLine(realLines[i])) << realLines[i];
        }
      }
      EXPECT_EQ(WithoutRunRecords(dry.out), WithoutRunRecords(real.out));

      for (const auto& [report, mode] :
           {std::pair{&dry.out, "dry-run"}, std::pair{&real.out, "real"}}) {
        const std::vector<Record> records = Parse(*report, csv);
        ASSERT_GE(records.size(), 2u);
        const Record& start = records.front();
        const Record& end = records.back();
        EXPECT_EQ(start.at("record"), "run_start");
        EXPECT_TRUE(std::regex_match(start.at("time"), isoTime)) << start.at("time");
        EXPECT_EQ(start.at("action"), "repair");
        EXPECT_EQ(start.at("mode"), mode);
        EXPECT_EQ(start.at("version"), Version());
        EXPECT_EQ(start.at("root"), g.root);
        EXPECT_EQ(start.at("resolved_root"), std::filesystem::canonical(g.tree.root).string());
        EXPECT_EQ(start.at("conferences_asked"), conferences);
        EXPECT_EQ(start.at("users_spm_size"), std::to_string(spm.size()));
        EXPECT_EQ(start.at("block_size"), std::to_string(spm.size() / 40));
        EXPECT_EQ(start.at("total_conferences"), "4");
        EXPECT_EQ(start.at("total_users"), "40");
        EXPECT_EQ(start.count("backup"), 0u);

        size_t entries = 0;
        for (const Record& r : records) entries += r.at("record") == "entry";
        EXPECT_EQ(end.at("record"), "run_end");
        EXPECT_TRUE(std::regex_match(end.at("time"), isoTime)) << end.at("time");
        EXPECT_LE(start.at("time"), end.at("time"));
        EXPECT_EQ(end.at("ending"), "successful");
        EXPECT_EQ(end.count("message"), 0u);
        const int passes = std::string(conferences) == "ALL" ? 4 : 1;
        EXPECT_EQ(end.at("conferences_completed"), std::to_string(passes));
        EXPECT_EQ(end.at("users_processed"), std::to_string(passes * 40));
        EXPECT_EQ(end.at("entries_changed"), std::to_string(entries));
        EXPECT_GT(entries, 0u);
        ExpectClosedByItsChecksum(*report, end);
      }
    }
  }
}

TEST(OperatorRunRecords, AStoppedOrFailedRunSaysHowItEnded) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string keys;
    int status;
    const char* ending;
  } cases[] = {
      {"ESC before the first user", {"ROOT", "/ALL"}, "\x1b", 2, "terminated"},
      {"a backup that cannot be made", {"--backup", "ROOT", "/ALL"}, "", 3, "fatal"},
      {"with a backup", {"--backup", "ROOT", "/2"}, "", 0, "successful"},
  };
  for (const Case& c : cases) {
    for (bool csv : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (csv ? ", csv" : ", jsonl"));
      Generated g(52);
      if (c.status == 3) MakeDir(g.tree.M("USERS.SPM.BAK.partial"));
      std::vector<std::string> args = {"--report=-",
                                       csv ? "--report-format=csv" : "--report-format=jsonl"};
      for (const std::string& a : c.args) args.push_back(a == "ROOT" ? g.root : a);
      ProcessResult r = RunPellum(args, g.cwd, c.keys);
      ASSERT_EQ(r.status, c.status) << r.err;
      const std::vector<Record> records = Parse(r.out, csv);
      ASSERT_GE(records.size(), 2u);
      EXPECT_EQ(records.front().at("record"), "run_start");
      const Record& end = records.back();
      EXPECT_EQ(end.at("record"), "run_end");
      EXPECT_EQ(end.at("ending"), c.ending);
      ExpectClosedByItsChecksum(r.out, end);
      if (c.status == 3) {
        // The fatal line, as the operator read it.
        EXPECT_EQ(Printed("pellum: " + end.at("message") + "\n"), PellumLines(r.err));
        EXPECT_EQ(records.size(), 2u) << "nothing between: no entry was written";
      } else if (c.status == 2) {
        EXPECT_EQ(end.at("users_processed"), "0");
        EXPECT_EQ(end.at("conferences_completed"), "0");
      } else {
        // Wherever the report is read from: the backup's whole path.
        EXPECT_EQ(records.front().at("backup"),
                  std::filesystem::canonical(g.tree.M("USERS.SPM.BAK")).string());
      }
    }
  }
}

#ifndef _WIN32
TEST(OperatorRunRecords, TheTimesCarryTheirOffsetFromUtc) {
  Generated g(53);
  for (const auto& [zone, offset] : {std::pair{"UTC0", "+00:00"}, std::pair{"IST-05:30", "+05:30"},
                                     std::pair{"NST03:30", "-03:30"}}) {
    SCOPED_TRACE(zone);
    ProcessResult r =
        RunPellum(Launch{{"--dry-run", "--report=-", g.root, "/1"}, g.cwd, "", {{"TZ", zone}}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Record> records = CsvRecords(r.out);
    EXPECT_EQ(records.front().at("time").substr(19), offset);
    EXPECT_EQ(records.back().at("time").substr(19), offset);
  }
}
#endif

}  // namespace
}  // namespace pellum::testing
