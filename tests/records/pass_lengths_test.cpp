// Inside a pass the entry layout's lengths are kept and the user records read
// through one handle; the results must be those of measuring and opening
// afresh at every access.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/user_entry_file.h"
#include "records/user_file.h"
#include "support/core/bbs_test.h"

namespace pellum::testing {
namespace {

struct Step {
  bool write;
  uint32_t u;
  int16_t k;
};

struct Scenario {
  const char* what;
  size_t conferenceBytes, userBytes, entryBytes;
  std::vector<Step> steps;
};

// Growing USERS.SPM past its end changes the block size B for what follows.
const Scenario kScenarios[] = {
    {"the last user's writes grow a short file",
     3072,
     2048,
     26,
     {{true, 2, 1},
      {true, 2, 2},
      {false, 1, 1},
      {true, 2, 1},
      {true, 2, 3},
      {false, 2, 1},
      {false, 1, 2},
      {true, 1, 2}}},
    {"an empty file grows from nothing",
     2048,
     1024,
     0,
     {{true, 1, 2}, {false, 1, 1}, {true, 1, 1}, {false, 1, 2}}},
    {"out-of-range numbers transfer nothing",
     2048,
     1536,
     52,
     {{true, 3, 1}, {true, 1, 3}, {true, 0, 1}, {true, 1, 0}, {false, 2, 2}, {true, 2, 2}}},
    {"a file of the right size is rewritten in place",
     10240,
     3072,
     390,
     {{false, 2, 3}, {true, 2, 3}, {true, 3, 10}, {false, 3, 10}, {true, 1, 1}}},
};

class PassLengthsTest : public BbsTest {
 protected:
  void Files(const Scenario& s) {
    WriteFile(Mwork("MCONF.DAT"), Zeros(s.conferenceBytes));
    WriteFile(Mwork("USERS.DAT"), Zeros(s.userBytes));
    WriteFile(Mwork("USERS.SPM"), Pattern(s.entryBytes));
  }

  // What the steps read, in order, and the file they leave.
  std::string Run(const Scenario& s, bool inPass) {
    Files(s);
    UserEntryFile entries(Root());
    entries.OpenEntryFile();
    if (inPass) entries.BeginPass();
    std::string seen;
    uint8_t mark = 0x40;
    for (const Step& step : s.steps) {
      if (step.write) {
        for (uint32_t i = 0; i < UserEntryFile::kUserEntryLength; ++i)
          entries.MutableUserEntry()[i] = ++mark;
        seen += entries.WriteConferenceEntry(step.u, step.k) ? "w" : "-";
      } else {
        seen += entries.ReadConferenceEntry(step.u, step.k) ? "r" : "-";
        seen.append(reinterpret_cast<const char*>(entries.UserEntry()),
                    UserEntryFile::kUserEntryLength);
      }
    }
    if (inPass) entries.EndPass();
    entries.CloseEntryFile();
    EXPECT_EQ(machine_.OpenFiles(), 0) << s.what << ": every length was measured and let go";
    return seen + "|" + ReadFile(Mwork("USERS.SPM"));
  }
};

TEST_F(PassLengthsTest, KeptLengthsGiveTheResultsOfFreshOnes) {
  for (const Scenario& s : kScenarios) {
    std::string fresh = Run(s, false);
    std::string kept = Run(s, true);
    EXPECT_EQ(kept, fresh) << s.what;
  }
}

TEST_F(PassLengthsTest, OutsideAPassEveryAccessMeasuresAfresh) {
  WriteFile(Mwork("MCONF.DAT"), Zeros(1024));
  WriteFile(Mwork("USERS.DAT"), Zeros(1024));
  WriteFile(Mwork("USERS.SPM"), Pattern(13));
  UserEntryFile entries(Root());
  entries.OpenEntryFile();
  entries.BeginPass();
  EXPECT_TRUE(entries.ReadConferenceEntry(1, 1));
  entries.EndPass();
  // MCONF.DAT gone to nothing: the next access sees it.
  WriteFile(Mwork("MCONF.DAT"), "");
  EXPECT_FALSE(entries.ReadConferenceEntry(1, 1));
  entries.CloseEntryFile();
}

TEST_F(PassLengthsTest, UserRecordsAreReadAfreshForEveryUserOfAPass) {
  WriteFile(Mwork("USERS.DAT"), UserRecordWith(BbsField("JOHN DOE"), BbsField("NIGHTOWL")) +
                                    UserRecordWith(BbsField("MARY"), BbsField("")));
  UserFile users(Root());
  users.BeginPass();
  users.ReadUserRecord(1);
  EXPECT_EQ(users.GetUserName(), "JOHN DOE");
  EXPECT_EQ(users.GetAltName(), "NIGHTOWL");
  users.ReadUserRecord(2);
  EXPECT_EQ(users.GetUserName(), "MARY");
  EXPECT_EQ(users.GetAltName(), "");
  // The BBS changes the file in place during the pass.
  WriteFile(Mwork("USERS.DAT"), UserRecordWith(BbsField("PAUL"), BbsField("SYSOP")));
  users.ReadUserRecord(1);
  EXPECT_EQ(users.GetUserName(), "PAUL");
  EXPECT_EQ(users.GetAltName(), "SYSOP");
  users.ReadUserRecord(2);  // now past the end: zeros, the empty names
  EXPECT_EQ(users.GetUserName(), "");
  EXPECT_EQ(users.GetAltName(), "");
  users.EndPass();
  users.ReadUserRecord(1);
  EXPECT_EQ(users.GetUserName(), "PAUL");
}

}  // namespace
}  // namespace pellum::testing
