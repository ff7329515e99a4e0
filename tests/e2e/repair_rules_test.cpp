// The per-user rules, case by case, through whole single-conference runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// Checks how one run resets a user's last-read number, personal-read number (R) and waiting count,
// each case on a fresh tree with one conference. RunCase turns messages and users into the data
// files, runs the program with /1 and decodes the rewritten USERS.SPM into one Values per user, in
// the order given. ExpectValues then compares these with numbers worked out by hand rather than by
// a model, so the tests state the rules themselves.
struct Message {
  int32_t number;
  std::string to;
  bool received;
};

struct Values {
  int32_t lastRead, personalRead;
  int16_t waiting;
};

// One conference with high message H, the messages, and the users given as
// (name, alt, lastRead before); returns each user's entry after the run.
std::vector<Values> RunCase(
    int32_t high, const std::vector<Message>& messages,
    const std::vector<std::tuple<std::string, std::string, int32_t>>& users) {
  TempDir dir;
  Tree t = MakeTree(dir / "bbs");
  t.Put("MCONF.DAT", ConferenceRecord(high));
  std::string headers, usersDat, spm;
  for (const Message& m : messages) headers += HeaderRecord(m.number, m.to, m.received);
  t.Put("M0001.HDR", headers);
  for (const auto& [name, alt, lastRead] : users) {
    usersDat += UserRecord(name, alt);
    // The two 77s are stale values: a user without mail must end with 0 in both, so an entry the
    // run left alone would show.
    spm += Entry(lastRead, 77, 77, 1, 2);
  }
  t.Put("USERS.DAT", usersDat);
  t.Put("USERS.SPM", spm);
  ProcessResult r = RunPellum({t.root, "/1"}, dir.path());
  // EXPECT, since gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(r.status, 0) << r.err;
  std::string after = t.Get("USERS.SPM");
  std::vector<Values> values;
  for (size_t u = 0; u < users.size(); ++u) {
    // With one conference the file holds one 13-byte entry per user: last read at 0, personal read
    // at 4, waiting at 8. User 2 starts at byte 13.
    values.push_back({Get32(after, u * 13), Get32(after, u * 13 + 4), Get16(after, u * 13 + 8)});
    // The 1 and 2 written above as the last two fields must come back unchanged.
    EXPECT_EQ(Get16(after, u * 13 + 10), 1);
    EXPECT_EQ(after[u * 13 + 12], 2);
  }
  return values;
}

void ExpectValues(const Values& got, const Values& want, const char* what) {
  EXPECT_EQ(got.lastRead, want.lastRead) << what;
  EXPECT_EQ(got.personalRead, want.personalRead) << what;
  EXPECT_EQ(got.waiting, want.waiting) << what;
}

// A last-read number below 0 or above the high message becomes 0 first; then, if it lies past the
// first waiting message, it drops to one before it. 900 against high 500 gives 0 and stays 0 with
// 120 waiting; the other order would give 119. At 120 itself nothing changes.
TEST(RepairRules, PersonalMailAndLastReadFollowTheRules) {
  struct Case {
    const char* what;
    int32_t high;
    std::vector<Message> messages;
    std::string name, alt;
    int32_t lastReadBefore;
    Values want;
  } cases[] = {
      {"first waiting decides R, later ones only count",
       500,
       {{100, "JOHN DOE", true},
        {105, "JOHN DOE", false},
        {110, "JOHN DOE", true},
        {112, "JOHN DOE", false}},
       "JOHN DOE",
       "",
       300,
       {104, 104, 2}},
      {"all received: R is the last received",
       500,
       {{90, "JOHN DOE", true}, {140, "JOHN DOE", true}},
       "JOHN DOE",
       "",
       200,
       {200, 140, 0}},
      {"no personal mail, below zero", 500, {{10, "ALL", false}}, "JOHN DOE", "", -5, {0, 0, 0}},
      {"no personal mail, past the high message", 500, {}, "JOHN DOE", "", 501, {0, 0, 0}},
      {"no personal mail, at the high message", 500, {}, "JOHN DOE", "", 500, {500, 0, 0}},
      {"past the first waiting",
       500,
       {{120, "JOHN DOE", false}},
       "JOHN DOE",
       "",
       150,
       {119, 119, 1}},
      {"at the first waiting", 500, {{120, "JOHN DOE", false}}, "JOHN DOE", "", 120, {120, 119, 1}},
      {"before the first waiting",
       500,
       {{120, "JOHN DOE", false}},
       "JOHN DOE",
       "",
       100,
       {100, 119, 1}},
      {"range rule first, then the waiting rule",
       500,
       {{120, "JOHN DOE", false}},
       "JOHN DOE",
       "",
       900,
       {0, 119, 1}},
      {"a waiting message numbered 0 counts as none",
       500,
       {{0, "JOHN DOE", false}, {7, "JOHN DOE", false}},
       "JOHN DOE",
       "",
       50,
       {50, -1, 2}},
      {"the alternate name's mail is the user's",
       500,
       {{30, "NIGHTOWL", true}, {31, "MARY ANN", false}},
       "MARY ANN",
       "NIGHTOWL",
       40,
       {30, 30, 1}},
      {"a name equal to the alternate name counts once",
       500,
       {{31, "SYSOP", false}},
       "SYSOP",
       "SYSOP",
       0,
       {0, 30, 1}},
      {"empty names own the empty addressee",
       500,
       {{5, "", false}, {6, "ALL", false}},
       "",
       "",
       9,
       {4, 4, 1}},
      {"letter case and a leading blank differ",
       500,
       {{5, "john doe", false}, {6, " JOHN DOE", false}},
       "JOHN DOE",
       "",
       9,
       {9, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<Values> got = RunCase(c.high, c.messages, {{c.name, c.alt, c.lastReadBefore}});
    ASSERT_EQ(got.size(), 1u);
    ExpectValues(got[0], c.want, c.what);
  }
}

// Both last-read numbers lie past message 300, but only John owns it. Mary keeps 400; a first
// waiting message carried over from John would pull her down to 299.
TEST(RepairRules, NoUserSeesAnotherUsersFirstWaitingMessage) {
  std::vector<Values> got =
      RunCase(500, {{300, "JOHN DOE", false}}, {{"JOHN DOE", "", 450}, {"MARY ANN", "", 400}});
  ExpectValues(got[0], {299, 299, 1}, "user 1");
  ExpectValues(got[1], {400, 0, 0}, "user 2");
}

}  // namespace
}  // namespace pellum::testing
