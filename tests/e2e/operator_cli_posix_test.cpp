// The manual page and the tools beside the program (the picture of a screen
// dump, the generator of test bases), which are for POSIX.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/bbs_fixture.h"
#include "e2e/operator_fixture.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// Starts groff, the picture tool and the generator as separate processes and judges them by exit
// status, output and the files they leave. The options looked for in the manual come from
// HelpOptions and not from a list kept here. The picture tool is fed a dump that the program has
// just written. The generator is tried on existing, empty and absent directories, since what it
// may write depends on what is there.
TEST(OperatorManual, ManPageRendersAndCoversEveryOption) {
  std::string page = std::string(PELLUM_SOURCE_DIR) + "/pellum.1";
  // Asserted before the skip, so a missing page fails even on a machine without groff.
  ASSERT_TRUE(PathExists(page));
  if (!PathExists("/usr/bin/groff")) GTEST_SKIP() << "groff is not installed";
  TempDir dir;
  // The -P-cbou switches turn off colour sequences and overstriking, so words can be found as
  // plain text. With -ww every groff warning is on, which gives the empty standard error its
  // meaning.
  ProcessResult r =
      RunProcess("/usr/bin/groff", {"-man", "-Tascii", "-P-cbou", "-ww", page}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "") << "groff warnings";
  for (const std::string& option : HelpOptions()) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  for (const char* fact : {"EXIT STATUS", "Process Successful!", "Process Terminated!",
                           "USERS.SPM.BAK", "/dev/null"}) {
    EXPECT_NE(r.out.find(fact), std::string::npos) << fact;
  }
}

TEST(ScreenPicture, ShowsTheScreenWithItsColoursAndEscapesText) {
  TempDir dir;
  // The usage screen has '<' and '>' in it, and blinking red.
  ProcessResult usage = RunPellum({"--dump-screen=" + (dir / "usage.bin")}, dir.path());
  // Without a directory the program shows its usage screen and ends with 1, and the dump is still
  // written.
  ASSERT_EQ(usage.status, 1);
  std::string tool = std::string(PELLUM_BINARY);
  // The tool is looked for in the directory of the program itself.
  tool = tool.substr(0, tool.rfind('/')) + "/pellum_screen_picture";
  ProcessResult picture = RunProcess(tool, {"--title=a <usage> screen", dir / "usage.bin"}, "");
  ASSERT_EQ(picture.status, 0) << picture.err;
  const std::string& svg = picture.out;
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"400\"", 0),
            0u);
  EXPECT_NE(svg.find("<title>a &lt;usage&gt; screen</title>"), std::string::npos);
  EXPECT_NE(svg.find("&lt;</text>"), std::string::npos) << "'<' of the usage line";
  // A '<' of the text left unescaped just before a tag would show up as two in a row.
  EXPECT_EQ(svg.find("<<"), std::string::npos);
  // Red (blinking, drawn steady) after the CP437 small square; then light red.
  EXPECT_NE(svg.find("fill=\"#AA0000\">\xe2\x96\xa0INVALID<"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#FF5555\">Correct<"), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

  ProcessResult cropped = RunProcess(tool, {"--rows=8-18", dir / "usage.bin"}, "");
  // Rows 8 to 18 include both ends, so there are 11, and 11 * 16 pixels = 176. The full height of
  // 400 is 25 such rows.
  EXPECT_NE(cropped.out.find("height=\"176\""), std::string::npos);
  WriteFile(dir / "short.bin", "not a screen");
  EXPECT_EQ(RunProcess(tool, {dir / "short.bin"}, "").status, 1);
}

TEST(Generator, HelpsAndNeverWritesOverATreeUnlessForced) {
  TempDir dir;
  ProcessResult help = RunProcess(PELLUM_GENERATOR, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--force"), std::string::npos) << help.out;
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  Tree t = MakeTree(dir / "bbs");
  t.Put("USERS.SPM", "the sysop's own entries");
  ProcessResult refused = RunProcess(PELLUM_GENERATOR, {"--users=5", t.root}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("give --force"), std::string::npos) << refused.err;
  EXPECT_EQ(t.Get("USERS.SPM"), "the sysop's own entries");
  // The tree held only USERS.SPM, so a missing USERS.DAT shows that the refusal came before any
  // other file was made.
  EXPECT_FALSE(PathExists(t.mwork() + "/USERS.DAT"));

  ProcessResult forced = RunProcess(PELLUM_GENERATOR, {"--force", "--users=5", t.root}, dir.path());
  EXPECT_EQ(forced.status, 0) << forced.err;
  // A user record takes 1024 bytes, so five users give 5120.
  EXPECT_EQ(t.Get("USERS.DAT").size(), 5u * 1024);

  // A directory that exists but is empty needs no --force.
  MakeDir(dir / "empty");
  EXPECT_EQ(RunProcess(PELLUM_GENERATOR, {"--users=2", dir / "empty"}, dir.path()).status, 0);
  EXPECT_TRUE(PathExists(dir / "empty/MWORK/USERS.SPM"));
}

TEST(Generator, RefusesANumberItCannotReadWithTheUsageLine) {
  TempDir dir;
  // These cover letters, an empty value, trailing text, a sign, a fraction and values out of
  // range. The seed 4294967296 is one more than 32 bits can hold, and 4294967295 is accepted
  // below.
  for (const char* option :
       {"--users=abc", "--users=", "--users=12x", "--users=-1", "--users=99999999999",
        "--conferences=1.5", "--messages=ten", "--seed=4294967296", "--drift=2", "--drift=x"}) {
    ProcessResult result = RunProcess(PELLUM_GENERATOR, {option, dir / "bbs"}, dir.path());
    EXPECT_EQ(result.status, 1) << option;
    EXPECT_NE(result.err.find(std::string("cannot read ") + option), std::string::npos)
        << option << ": " << result.err;
    EXPECT_NE(result.err.find("usage: pellum_generate"), std::string::npos) << option;
    // The options are judged before anything is created, so a refused run leaves no directory
    // behind.
    EXPECT_FALSE(PathExists(dir / "bbs")) << option;
  }
  // The edges that are numbers still are.
  ProcessResult edges = RunProcess(
      PELLUM_GENERATOR, {"--users=0", "--seed=4294967295", "--drift=.5", dir / "bbs"}, dir.path());
  EXPECT_EQ(edges.status, 0) << edges.err;
  EXPECT_TRUE(PathExists(dir / "bbs/MWORK/USERS.SPM"));
}

}  // namespace
}  // namespace pellum::testing
