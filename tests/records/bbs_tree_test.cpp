/*
 * Checks that conference numbers turn into header file names and paths, and that such names turn
 * back into numbers, with 0 for a name that is no header file's. Forming and parsing are tested
 * against literal names and against one another over the whole range from 1 to kLastHeaderFile.
 * The last test ties the separate directory, name and path constants together, so that changing
 * one alone fails.
 */
#include "records/bbs_tree.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace pellum {
namespace {

TEST(FormHeaderFilePath, UsesFourDigitsForOneToNineThousandNineHundredNinetyNine) {
  struct Case {
    int16_t n;
    const char* name;
  } cases[] = {
      {1, "\\MWORK\\M0001.HDR"},    {7, "\\MWORK\\M0007.HDR"},   {9, "\\MWORK\\M0009.HDR"},
      {10, "\\MWORK\\M0010.HDR"},   {42, "\\MWORK\\M0042.HDR"},  {99, "\\MWORK\\M0099.HDR"},
      {100, "\\MWORK\\M0100.HDR"},  {999, "\\MWORK\\M0999.HDR"}, {1000, "\\MWORK\\M1000.HDR"},
      {4711, "\\MWORK\\M4711.HDR"}, {9999, "\\MWORK\\M9999.HDR"}};
  for (const Case& c : cases) {
    // The old text shows that a success replaces the whole name instead of appending to it.
    PathText name("left over");
    ASSERT_TRUE(FormHeaderFilePath(c.n, &name)) << c.n;
    EXPECT_EQ(name.view(), c.name);
  }
}

TEST(FormHeaderFilePath, FormsNothingOutsideTheRange) {
  // 9999 is the last number that fits four digits, so 10000 is the nearest refusal above; a
  // refusal must also leave the caller's text alone.
  for (int16_t n : std::initializer_list<int16_t>{0, -1, -3, -32768, 10000, 32767}) {
    PathText name("left over");
    EXPECT_FALSE(FormHeaderFilePath(n, &name)) << n;
    EXPECT_EQ(name.view(), "left over") << n;
  }
}

// Every conference's header file name reads back as that conference, in
// any letter case; no other name does.
TEST(HeaderFileConference, ReadsBackEveryHeaderFileNameAndNothingElse) {
  for (int32_t k = 1; k <= kLastHeaderFile; ++k) {
    PathText name;
    PathText path;
    ASSERT_TRUE(FormHeaderFileName(k, &name)) << k;
    ASSERT_TRUE(FormHeaderFilePath(k, &path)) << k;
    EXPECT_EQ("\\MWORK\\" + std::string(name.view()), path.view()) << k;
    EXPECT_EQ(HeaderFileConference(name.view()), k) << name.c_str();
  }
  // M042.HDR has a digit too few and M00042.HDR one too many; M0000.HDR has the right shape but a
  // number below 1.
  struct Case {
    const char* name;
    int16_t conference;
  } cases[] = {{"m0042.hdr", 42},    {"M0042.Hdr", 42}, {"M0000.HDR", 0}, {"M042.HDR", 0},
               {"M00042.HDR", 0},    {"M00A2.HDR", 0},  {"N0042.HDR", 0}, {"M0042.HDX", 0},
               {"M0042.HDR.BAK", 0}, {"M0042HDR", 0},   {"", 0},          {"USERS.SPM", 0}};
  for (const Case& c : cases) EXPECT_EQ(HeaderFileConference(c.name), c.conference) << c.name;
}

// The data files' paths are their names in MWORK, as the core forms them.
TEST(BbsTree, DataFilePathsAreTheirNamesInTheDataDirectory) {
  PathText root;
  ASSERT_TRUE(FormBbsRoot("C:\\BBS", false, &root));
  PathText path;
  FormBbsPath(root.view(), kEntryFilePath, &path);
  // The doubled backslash belongs to the expected path and is not collapsed.
  EXPECT_EQ(path.view(), "C:\\BBS\\\\MWORK\\USERS.SPM");
  EXPECT_EQ(std::string(root.view()) + std::string(kDataDirectoryPath) + "\\" +
                std::string(kEntryFileName),
            path.view());
  EXPECT_EQ(kHeaderFilePathPattern.size(), std::string_view("\\MWORK\\M0001.HDR").size());
}

}  // namespace
}  // namespace pellum
