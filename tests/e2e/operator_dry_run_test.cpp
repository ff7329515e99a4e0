// The operator's dry run and change report, end to end: a dry run leaves
// every byte as it was, and its report is the real run's report, which lists
// exactly the entries the real run changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bbsgen.h"
#include "e2e/bbs_fixture.h"
#include "e2e/operator_fixture.h"
#include "e2e/operator_records.h"
#include "hosted/host.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

namespace fs = std::filesystem;
using Record = std::map<std::string, std::string>;

// These are the first ten bytes of a 13-byte entry as EntryAt() reads them. The last three bytes
// are not part of the comparison.
struct Values {
  int32_t lastRead, personalRead;
  int16_t waiting;
  bool operator==(const Values&) const = default;
};

// The values of entry (u, k) as the run locates it in a USERS.SPM of this
// length; bytes past the end read as zero.
Values EntryAt(const std::string& spm, int64_t users, int64_t u, int64_t k, int64_t length) {
  int64_t block = length / users;  // to the nearest, a half to the even neighbour
  int64_t rest = length % users;
  // With 51 bytes and 2 users, block is 25 and rest is 1: an exact half, and 25 is odd, so the
  // block becomes 26. With 53 bytes the half falls on an even 26, which stays.
  if (2 * rest > users || (2 * rest == users && (block & 1) != 0)) ++block;
  // The file holds one block per user, and in it one 13-byte entry per conference; u and k count
  // from 1. With blocks of 26, user 2's entry for conference 2 starts at 26 + 13 = 39.
  size_t at = static_cast<size_t>((u - 1) * block + (k - 1) * 13);
  std::string e(13, '\0');
  // An entry may be cut off by the end of the file: at offset 39 of 51 bytes, 12 bytes are copied
  // and the thirteenth stays zero. The test on the offset comes first because substr throws when
  // it starts beyond the end.
  if (at < spm.size()) e.replace(0, std::min<size_t>(13, spm.size() - at), spm.substr(at, 13));
  return {Get32(e, 0), Get32(e, 4), Get16(e, 8)};
}

using Key = std::pair<int, int>;  // conference, user

// The entry records of a report, by conference and user, with their old and new values.
std::map<Key, std::pair<Values, Values>> ListedChanges(const std::vector<Record>& records) {
  std::map<Key, std::pair<Values, Values>> listed;
  for (const Record& r : records) {
    // The report also holds a summary record for each conference, which has no place in this map.
    if (r.at("record") != "entry") continue;
    // CsvRecords() leaves empty fields out, so at() throws if an entry record lacks one of its
    // values, rather than letting it pass as zero.
    auto v = [&](const char* key) { return std::stoi(r.at(key)); };
    Values before{v("old_last_read"), v("old_personal_read"),
                  static_cast<int16_t>(v("old_personal_waiting"))};
    Values after{v("new_last_read"), v("new_personal_read"),
                 static_cast<int16_t>(v("new_personal_waiting"))};
    EXPECT_NE(before, after) << "an unchanged entry is listed";
    // emplace does not replace an existing key, so a second record for the same entry is noticed
    // here and the first one's values are kept.
    bool fresh = listed.emplace(Key{v("conference"), v("user")}, std::pair{before, after}).second;
    EXPECT_TRUE(fresh) << "entry listed twice";
  }
  return listed;
}

// Compares USERS.SPM before and after a real run entry by entry: the entries
// whose values differ must be exactly the listed ones, with the listed values.
void ExpectChangesAreListed(const Tree& t, const std::string& before, const std::string& after,
                            const std::vector<Record>& records, int conferences) {
  // A user record takes 1024 bytes, so the length of USERS.DAT gives the number of users.
  int64_t users = static_cast<int64_t>(t.Get("USERS.DAT").size() / 1024);
  std::map<Key, std::pair<Values, Values>> listed = ListedChanges(records);
  std::set<Key> changed;
  for (int k = 1; k <= conferences; ++k) {
    for (int u = 1; u <= users; ++u) {
      // Each side is located with its own file length: if the run lengthened USERS.SPM, the block
      // size may differ and the same entry may lie at another offset.
      Values old = EntryAt(before, users, u, k, static_cast<int64_t>(before.size()));
      Values now = EntryAt(after, users, u, k, static_cast<int64_t>(after.size()));
      if (old == now) continue;
      changed.insert({k, u});
      auto it = listed.find({k, u});
      // This must be an ASSERT, since the lines below dereference the iterator. It leaves only
      // this helper; the calling test goes on.
      ASSERT_NE(it, listed.end()) << "entry " << u << "/" << k << " changed but is not listed";
      EXPECT_EQ(it->second.first, old) << "old values of " << u << "/" << k;
      EXPECT_EQ(it->second.second, now) << "new values of " << u << "/" << k;
    }
  }
  // The loop above finds changes that are not listed; this one finds listed entries that did not
  // change. An entry of a conference above the given count also fails here, as it never gets into
  // changed.
  for (const auto& [key, values] : listed) {
    EXPECT_TRUE(changed.count(key))
        << "listed entry " << key.second << "/" << key.first << " was not changed";
  }
}

struct Generated {
  uint32_t seed;
  int conferences, messages, users;
};

TEST(OperatorDryRun, LeavesTreeAndIndexAsTheyWereAndReportsWhatTheRealRunChanges) {
  for (const Generated& g :
       {Generated{11, 4, 60, 25}, Generated{12, 2, 300, 80}, Generated{13, 6, 0, 9}}) {
    SCOPED_TRACE("seed " + std::to_string(g.seed));
    TempDir dir;
    bbsgen::Options options;
    options.seed = g.seed;
    options.conferences = g.conferences;
    options.messagesPerConference = g.messages;
    options.users = g.users;
    options.drift = 0.5;
    bbsgen::Generate(dir / "bbs", options);
    Tree t{dir / "bbs"};
    MakeDir(dir / "run");
    std::string run = dir / "run";
    WriteFile(run + "/HDR.TMP", "an index from some earlier run");
    auto treeBefore = Snapshot(t.root);
    auto runBefore = Snapshot(run);
    std::string spmBefore = t.Get("USERS.SPM");

    ProcessResult dry = RunPellum(
        {"--dry-run", "--report=-", "--dump-screen=" + (dir / "dry.screen"), t.root, "/ALL"}, run);
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Snapshot(t.root), treeBefore);
    EXPECT_EQ(Snapshot(run), runBefore) << "HDR.TMP or the current directory changed";

    std::string realReport = dir / "real.csv";
    ProcessResult real = RunPellum(
        {"--report=" + realReport, "--dump-screen=" + (dir / "real.screen"), t.root, "/ALL"}, run);
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(WithoutRunRecords(dry.out), WithoutRunRecords(ReadFile(realReport)));
    EXPECT_EQ(ReadFile(dir / "dry.screen"), ReadFile(dir / "real.screen"));
    EXPECT_NE(ReadFile(run + "/HDR.TMP"), "an index from some earlier run");

    std::vector<Record> records = CsvRecords(dry.out);
    ExpectChangesAreListed(t, spmBefore, t.Get("USERS.SPM"), records, g.conferences);
    int summaries = 0;
    size_t listedTotal = 0;
    for (const Record& r : records) {
      if (r.at("record") != "conference") continue;
      EXPECT_EQ(r.at("conference"), std::to_string(++summaries));
      EXPECT_EQ(r.at("users_processed"), std::to_string(g.users));
      listedTotal += std::stoul(r.at("entries_changed"));
    }
    EXPECT_EQ(summaries, g.conferences);
    EXPECT_EQ(listedTotal, ListedChanges(records).size());
    if (g.messages > 0) {
      EXPECT_GT(listedTotal, 0u) << "the drift should give work";
    }
  }
}

TEST(OperatorDryRun, CsvAndJsonLinesHoldTheSameRecords) {
  TempDir dir;
  bbsgen::Options options;
  options.seed = 21;
  options.conferences = 3;
  options.messagesPerConference = 50;
  options.users = 20;
  options.drift = 0.6;
  bbsgen::Generate(dir / "bbs", options);
  ProcessResult csv = RunPellum({"--dry-run", "--report=-", dir / "bbs", "/ALL"}, dir.path());
  ProcessResult json = RunPellum(
      {"--dry-run", "--report=-", "--report-format=jsonl", dir / "bbs", "/ALL"}, dir.path());
  ASSERT_EQ(csv.status, 0) << csv.err;
  ASSERT_EQ(json.status, 0) << json.err;
  // The same records, but for the time of the two runs and the checksums of
  // the two texts.
  auto timeless = [](std::vector<Record> records) {
    for (Record& r : records) {
      r.erase("time");
      r.erase("checksum");
    }
    return records;
  };
  std::vector<Record> fromCsv = timeless(CsvRecords(csv.out));
  EXPECT_GT(fromCsv.size(), 5u);
  EXPECT_EQ(fromCsv, timeless(ParseJsonLines(json.out)));
  // With the report on standard output, the screen goes to standard error.
  EXPECT_NE(csv.err.find("Process Successful!"), std::string::npos);
  EXPECT_EQ(csv.out.find("Process Successful!"), std::string::npos);
}

// Trees whose USERS.SPM is missing or too short: the real run creates or
// lengthens it (and so changes the block size as it goes); the dry run must
// see the same growth without making it.
struct ShortEntryFile {
  const char* what;
  int users;
  int conferences;
  int spmLength;  // -1: missing
};

TEST(OperatorDryRun, SimulatesAUsersSpmThatIsCreatedOrGrows) {
  for (const ShortEntryFile& c :
       {ShortEntryFile{"missing, one user", 1, 3, -1}, ShortEntryFile{"empty, one user", 1, 4, 0},
        ShortEntryFile{"one entry of four", 1, 4, 13},
        ShortEntryFile{"last block a byte short", 2, 2, 51}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Tree t = MakeTree(dir / "bbs");
    std::string mconf, users;
    for (int k = 1; k <= c.conferences; ++k) {
      mconf += ConferenceRecord(100 + k);
      char name[16];
      std::snprintf(name, sizeof name, "M%04d.HDR", k);
      t.Put(name, HeaderRecord(90 + k, "JOHN DOE", true) + HeaderRecord(95 + k, "JOHN DOE", false) +
                      HeaderRecord(97, "MARY ANN", false));
    }
    t.Put("MCONF.DAT", mconf);
    for (int u = 1; u <= c.users; ++u) users += UserRecord(u == 1 ? "JOHN DOE" : "MARY ANN", "");
    t.Put("USERS.DAT", users);
    if (c.spmLength >= 0) {
      std::string spm;
      while (static_cast<int>(spm.size()) < c.spmLength) spm += Entry(999, 3, 7, 1, 2);
      spm.resize(static_cast<size_t>(c.spmLength));
      t.Put("USERS.SPM", spm);
    }
    auto before = Snapshot(t.root);
    ExpectedRun expected;
    {
      std::vector<int> all;
      for (int k = 1; k <= c.conferences; ++k) all.push_back(k);
      expected = ModelRun(t, all);
    }

    ProcessResult dry = RunPellum({"--dry-run", "--report=-", t.root, "/ALL"}, dir.path());
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Snapshot(t.root), before);
    EXPECT_FALSE(PathExists(dir / "HDR.TMP"));

    ProcessResult real = RunPellum({"--report=-", t.root, "/ALL"}, dir.path());
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(t.Get("USERS.SPM"), expected.usersSpm);
    EXPECT_GT(t.Get("USERS.SPM").size(), static_cast<size_t>(std::max(c.spmLength, 0)));
    EXPECT_EQ(WithoutRunRecords(dry.out), WithoutRunRecords(real.out));
    EXPECT_FALSE(ListedChanges(CsvRecords(real.out)).empty());
  }
}

TEST(OperatorDryRun, MissingDataFilesAreNotCreated) {
  // USERS.DAT and MCONF.DAT missing: the real run creates both empty and then
  // shows the usage screen; the dry run shows it too and creates nothing.
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  auto before = Snapshot(t.root);
  // Once the real run has created the files they are no longer missing, so the dry run goes first.
  ProcessResult dry = RunPellum({"--dry-run", t.root, "/ALL"}, dir.path());
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(Snapshot(t.root), before);
  ProcessResult real = RunPellum({t.root, "/ALL"}, dir.path());
  EXPECT_EQ(real.status, 1);
  EXPECT_EQ(dry.out, real.out);
  EXPECT_TRUE(PathExists(t.mwork() + "/USERS.DAT"));
}

TEST(OperatorDryRun, EndsWithTheSameFatalErrorAsTheRealRun) {
  // Blocks of 20 bytes hold conference 1 but not conference 2: the run stops
  // at user 1 of conference 2, after conference 1 was written.
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  t.Put("MCONF.DAT", ConferenceRecord(50) + ConferenceRecord(50));
  t.Put("USERS.DAT",
        UserRecord("JOHN DOE", "") + UserRecord("MARY ANN", "") + UserRecord("SYSOP", ""));
  t.Put("M0001.HDR", HeaderRecord(40, "MARY ANN", false));
  std::string spm;
  for (int u = 0; u < 3; ++u) spm += Entry(900, 1, 1) + std::string(7, '\0');
  t.Put("USERS.SPM", spm);
  std::string spmBefore = spm;
  auto before = Snapshot(t.root);

  ProcessResult dry = RunPellum({"--dry-run", "--report=-", t.root, "/ALL"}, dir.path());
  EXPECT_EQ(dry.status, 3);
  EXPECT_EQ(Snapshot(t.root), before);
  ProcessResult real = RunPellum({"--report=-", t.root, "/ALL"}, dir.path());
  EXPECT_EQ(real.status, 3);
  EXPECT_NE(real.err.find("too short"), std::string::npos) << real.err;
  EXPECT_EQ(dry.err, real.err);
  EXPECT_EQ(WithoutRunRecords(dry.out), WithoutRunRecords(real.out));
  std::vector<Record> records = CsvRecords(WithoutRunRecords(real.out));
  ASSERT_EQ(records.size(), 4u);  // three entries of conference 1 and its summary
  EXPECT_EQ(records.back().at("record"), "conference");
  // The last run record ends the report with the fatal line.
  const Record end = CsvRecords(real.out).back();
  EXPECT_EQ(end.at("ending"), "fatal");
  EXPECT_EQ(Printed("pellum: " + end.at("message") + "\n"), PellumLines(real.err));
  ExpectChangesAreListed(t, spmBefore, t.Get("USERS.SPM"), records, 1);
}

TEST(OperatorDryRun, LeavesNothingInTheTemporaryDirectoryHoweverItEnds) {
  struct Case {
    const char* what;
    std::string keys;
    bool tooShort;  // blocks that hold conference 1 but not conference 2
    int status;
  } cases[] = {
      {"a whole run", "", false, 0},
      {"ESC in the middle of a pass, its index open", "x\x1b", false, 2},
      {"a fatal error in the middle of a pass", "", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Tree t = MakeTree(dir / "bbs");
    t.Put("MCONF.DAT", ConferenceRecord(50) + ConferenceRecord(50));
    t.Put("USERS.DAT",
          UserRecord("JOHN DOE", "") + UserRecord("MARY ANN", "") + UserRecord("SYSOP", ""));
    t.Put("M0001.HDR", HeaderRecord(40, "MARY ANN", false));
    t.Put("M0002.HDR", HeaderRecord(45, "SYSOP", false));
    std::string spm;
    for (int u = 0; u < 3; ++u) {
      // The block is 20 bytes in the short case and 26 otherwise, enough for both conferences.
      spm += Entry(900, 1, 1) + (c.tooShort ? std::string(7, '\0') : Entry(900, 1, 1));
    }
    t.Put("USERS.SPM", spm);
    MakeDir(dir / "tmp");
    auto before = Snapshot(t.root);
    // The host's variable for temporary files points to a new, empty directory, so whatever is
    // found there afterwards was left by this run.
    ProcessResult r = RunPellum(Launch{{"--dry-run", t.root, "/ALL"},
                                       dir.path(),
                                       c.keys,
                                       {{host::TemporaryVariable(), dir / "tmp"}}});
    // The status shows that the run ended in the way the case describes; a run that stopped
    // earlier could leave the directory empty without ever having made an index.
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the private index was left behind";
    EXPECT_EQ(Snapshot(t.root), before);
    EXPECT_FALSE(PathExists(dir / "HDR.TMP"));
  }
}

}  // namespace
}  // namespace pellum::testing
