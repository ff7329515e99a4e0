/*
 * Checks the two comparisons of names without case, wildcard match and plain equality, on literal
 * strings alone.
 */
#include "platform/dos_names.h"

#include <gtest/gtest.h>

namespace pellum {
namespace {

TEST(DosWildcardMatch, MatchesAsDosDoesWithoutCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "USERS.DAT", true},       {"*.*", "README", true},
      {"*.*", ".profile", true},        {"*.DAT", "users.dat", true},
      {"*.DAT", "users.spm", false},    {"M????.HDR", "m0001.hdr", true},
      {"M????.HDR", "M001.HDR", false}, {"README.*", "README", true},
      {"README.*", "READ", false},      {"*", "anything.at.all", true},
      {"USERS.DAT", "Users.Dat", true}, {"?", "", false},
      {"a*b*c", "aXXbYYc", true},       {"a*b*c", "aXXbYY", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(EqualsIgnoreCase, LettersOnlyWithoutCase) {
  EXPECT_TRUE(EqualsIgnoreCase("Users.Dat", "USERS.DAT"));
  EXPECT_FALSE(EqualsIgnoreCase("USERS.DAT", "USERS.DA"));
  // Only ASCII letters fold: CP437's accented letters are other bytes.
  EXPECT_FALSE(EqualsIgnoreCase("\x81", "\x9a"));
  // These two differ by 0x20, just as 'A' and 'a' do, but are not letters.
  EXPECT_FALSE(EqualsIgnoreCase("[", "{"));
}

}  // namespace
}  // namespace pellum
