/*
 * Checks which entries a DOS attribute mask lets a search find, first on bare attribute bits with
 * FitsDosMask, then through FindFirst on entries made in a temporary directory. The fixture sets
 * each entry's Win32 attributes, reads them back, and reduces a search to found or not found once
 * its status is kOk. A test makes its entries before it searches, and has to look for a skip
 * itself, because a skip raised in the helper ends only the helper.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/windows/windows_files.h"
#include "windows/win_temp_dir.h"

namespace pellum::windows {
namespace {

constexpr uint8_t H = kAttrHidden;
constexpr uint8_t S = kAttrSystem;
constexpr uint8_t D = kAttrDirectory;
constexpr uint8_t R = kAttrReadOnly;
constexpr uint8_t A = kAttrArchive;
constexpr uint8_t V = kAttrVolume;

// Hidden, system and directory bits set on the entry must all be in the mask: H | S against H
// fails because S is left over. Extra mask bits exclude nothing, so a plain entry fits H | S | D.
TEST(FitsDosMask, HiddenSystemAndDirectoryNeedTheirBitsTheOthersNever) {
  struct Case {
    uint32_t entry;
    uint8_t mask;
    bool fits;
  } cases[] = {
      {0, 0, true},
      {FILE_ATTRIBUTE_NORMAL, 0, true},
      {A, 0, true},
      {R, 0, true},
      {R | A, 0, true},
      {H, 0, false},
      {H, H, true},
      {S, 0, false},
      {S, S, true},
      {D, 0, false},
      {D, D, true},
      {D, R | D, true},  // FileExists: read-only plus directory
      {H | D, D, false},
      {H | D, H | D, true},
      {H | S, H, false},
      {H | S, H | S, true},
      {0, H | S | D, true},
      // Only the volume bit asks for the label alone.
      {0, V, false},
      {D, V, false},
      {0, V | D, true},
      // Win32's own bits above the DOS ones change nothing.
      {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | A, 0, true},
      {FILE_ATTRIBUTE_REPARSE_POINT | D, D, true},
      {FILE_ATTRIBUTE_REPARSE_POINT | D, 0, false},
  };
  for (const Case& c : cases) {
    // The unary plus promotes the uint8_t mask to int, so that a failure prints a number and not a
    // character.
    EXPECT_EQ(FitsDosMask(c.entry, c.mask), c.fits) << std::hex << c.entry << " in " << +c.mask;
  }
}

class FindFirstTest : public ::testing::Test {
 protected:
  // The entry made, with the Win32 attributes asked for, or a skip when the
  // file system under wine cannot keep them.
  void Make(const std::wstring& name, DWORD attributes, bool directory = false) {
    ASSERT_TRUE(directory ? dir.MakeDirectory(name) : dir.MakeFile(name, "x"));
    // Zero leaves the entry as it was created, with no check of what the file system kept.
    if (attributes == 0) return;
    std::wstring path = dir.Wide(name);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));
    // Only the requested bits and the directory bit are compared, so an archive bit added by the
    // system is no mismatch. A hidden directory must read back as exactly hidden plus directory.
    DWORD kept = GetFileAttributesW(path.c_str()) & (attributes | FILE_ATTRIBUTE_DIRECTORY);
    if (kept != (attributes | (directory ? FILE_ATTRIBUTE_DIRECTORY : 0))) {
      GTEST_SKIP() << "the file system does not keep the attributes " << attributes;
    }
  }
  // No match is still kOk with found false; any other status fails the test here.
  bool Found(const std::string& pattern, uint8_t mask) {
    bool found = false;
    Status status = files->FindFirst(dir.Dos(pattern).c_str(), mask, &found);
    EXPECT_EQ(status, kOk) << pattern << ": " << files->DescribeError(status);
    return found;
  }

  testing::TempDir dir;
  std::unique_ptr<WindowsFiles> files = std::make_unique<WindowsFiles>(437);
};

TEST_F(FindFirstTest, EachKindOfEntryAgainstTheMasks) {
  Make(L"PLAIN.DAT", 0);
  Make(L"READONLY.DAT", FILE_ATTRIBUTE_READONLY);
  Make(L"HIDDEN.DAT", FILE_ATTRIBUTE_HIDDEN);
  Make(L"SYSTEM.DAT", FILE_ATTRIBUTE_SYSTEM);
  Make(L"MWORK", 0, true);
  Make(L"SECRET", FILE_ATTRIBUTE_HIDDEN, true);
  // Without this return the table would run against entries lacking their attributes.
  if (IsSkipped()) return;
  struct Case {
    const char* pattern;
    uint8_t mask;
    bool found;
  } cases[] = {
      {"PLAIN.DAT", 0, true},   {"plain.dat", 0, true},       {"READONLY.DAT", 0, true},
      {"HIDDEN.DAT", 0, false}, {"HIDDEN.DAT", H, true},      {"HIDDEN.DAT", S | D, false},
      {"SYSTEM.DAT", 0, false}, {"SYSTEM.DAT", S, true},      {"MWORK", 0, false},
      {"MWORK", R | D, true},   {"SECRET", D, false},         {"SECRET", H | D, true},
      {"PLAIN.DAT", V, false},  {"MISSING.DAT", 0xFF, false}, {"*.DAT", 0, true},
      {"H*.DAT", 0, false},     {"H*.DAT", H, true},          {"S*", 0, false},
      {"S*", S, true},          {"S*", H | D, true},          {"M*", 0, false},
      {"M*", D, true},
  };
  // S* matches both SYSTEM.DAT and SECRET by name, so the mask decides: S admits the file, H | D
  // the directory, 0 neither.
  for (const Case& c : cases) {
    EXPECT_EQ(Found(c.pattern, c.mask), c.found) << c.pattern << " with mask " << +c.mask;
  }
}

TEST_F(FindFirstTest, StarDotStarMatchesEveryNameDottedOrNot) {
  Make(L"README", 0);
  EXPECT_TRUE(Found("*.*", 0));
  EXPECT_TRUE(Found("README.*", 0));
  EXPECT_TRUE(Found("R?ADME", 0));
  EXPECT_FALSE(Found("*.TXT", 0));
}

TEST_F(FindFirstTest, ADirectoryWithoutOrdinaryFilesHasNoMatchForThem) {
  // The run's check of the root: "*.*" and ordinary files only.
  Make(L"MWORK", 0, true);
  Make(L"HIDDEN.DAT", FILE_ATTRIBUTE_HIDDEN);
  Make(L"SYSTEM.DAT", FILE_ATTRIBUTE_SYSTEM);
  if (IsSkipped()) return;
  EXPECT_FALSE(Found("*.*", 0));
  EXPECT_TRUE(Found("*.*", D));
  EXPECT_FALSE(Found("MWORK\\*.*", 0));
  // A subdirectory holds "." and "..", as on DOS.
  EXPECT_TRUE(Found("MWORK\\*.*", D));
  // Made only now, since the search above needed MWORK without files. The next pattern has two
  // separators in a row and must still find it.
  Make(L"MWORK\\MCONF.DAT", 0);
  EXPECT_TRUE(Found("MWORK\\\\*.*", 0));
}

TEST_F(FindFirstTest, NamesThatCannotMatchAreNoMatchNotAnError) {
  Make(L"PLAIN.DAT", 0);
  const char* patterns[] = {"NOWHERE\\*.*", "NOWHERE\\PLAIN.DAT", "PLAIN.DAT\\*.*", "", "\\",
                            "MWORK\\"};
  // Mask 0xFF rules out nothing by a missing attribute bit, so the names alone cause the misses.
  for (const char* pattern : patterns) {
    EXPECT_FALSE(Found(pattern, 0xFF)) << pattern;
  }
  // Starts true to prove that FindFirst itself clears it.
  bool found = true;
  EXPECT_EQ(files->FindFirst("", 0, &found), kOk);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace pellum::windows
