// The host interface's held directories and outputs over Win32: MWORK held
// by the very handle the file service opens the BBS's files in; names in it
// described as they are (a link with its target, a fifo, nothing); an
// output opened without a byte of it cut, known by its handle, found inside
// MWORK by the identities above it, and taken away again only when the run
// made it; the backup's calls never going through a link.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hosted/host.h"
#include "platform/windows/held_directories.h"
#include "platform/windows/windows_files.h"
#include "support/fs_helpers.h"
#include "windows/host_nodes.h"
#include "windows/win_process.h"

namespace pellum::testing {
namespace {

using windows::testing::HostNodes;

class HostHeld : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(dir / "bbs\\MWORK");
    WriteFile(dir / "bbs\\MWORK\\USERS.SPM", "entries");
    WriteFile(dir / "secret", "the secret");
  }
  // The process holds its directories until it ends; a test lets them go
  // before its tree goes (std::filesystem under wine waits forever on a
  // directory that is still open).
  void TearDown() override { windows::ProcessDirectories().CloseAll(); }
  std::string Root() const { return dir / "bbs\\"; }  // as the core forms it
  TempDir dir;
};

TEST_F(HostHeld, MworkIsHeldByTheHandleTheFileServiceOpensItsFilesIn) {
  HostNodes nodes;
  if (!windows::testing::UnderWine()) GTEST_SKIP() << "the root's link is made with host tools";
  MakeDir(dir / "other\\MWORK");
  WriteFile(dir / "other\\MWORK\\USERS.SPM", "other entries");
  nodes.Link(dir / "root", dir / "bbs");
  host::Directory mwork;
  ASSERT_EQ(host::HoldBbsDirectory(dir / "root\\", &mwork), host::kOk);
  // The root now points elsewhere: the run's files are still those of the
  // MWORK it took, for the host and for the file service alike.
  nodes.Link(dir / "root", dir / "other");
  host::Directory again;
  ASSERT_EQ(host::HoldBbsDirectory(dir / "root\\", &again), host::kOk);
  EXPECT_EQ(again.value, mwork.value);
  host::Entry entry;
  ASSERT_EQ(host::DescribeIn(mwork, "USERS.SPM", &entry), host::kOk);
  EXPECT_EQ(entry.info.size, 7);
  windows::WindowsFiles files(437, &windows::ProcessDirectories());
  FileHandle handle = kNoFile;
  ASSERT_EQ(files.Open((dir / "root\\\\MWORK\\USERS.SPM").c_str(), Access::kReadOnly,
                       Sharing::kDenyNone, Disposition::kOpenExisting, &handle),
            kOk);
  uint8_t bytes[16] = {};
  uint32_t got = 0;
  ASSERT_EQ(files.ReadAt(handle, 0, bytes, sizeof bytes, &got), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got), "entries");
  EXPECT_EQ(files.Close(handle), kOk);
}

TEST_F(HostHeld, NamesInTheHeldDirectoryAreDescribedAsTheyAre) {
  HostNodes nodes;
  if (!windows::testing::UnderWine()) GTEST_SKIP() << "links and fifos are made with host tools";
  const std::string mworkPath = dir / "bbs\\MWORK";
  MakeDir(mworkPath + "\\SUB");
  nodes.Link(mworkPath + "\\USERS.DAT", dir / "secret");
  nodes.Link(mworkPath + "\\MCONF.DAT", dir / "nothing");
  nodes.Fifo(mworkPath + "\\M0001.HDR");
  host::Directory mwork;
  ASSERT_EQ(host::HoldBbsDirectory(Root(), &mwork), host::kOk);
  host::Info secret;
  ASSERT_EQ(host::Describe(dir / "secret", &secret), host::kOk);
  struct Case {
    const char* name;
    host::Kind kind;  // of what it leads to
    bool link;
    std::string target;
  } cases[] = {
      {"USERS.SPM", host::Kind::kRegular, false, ""},
      {"users.spm", host::Kind::kRegular, false, ""},  // Windows names have no letter case
      {"SUB", host::Kind::kDirectory, false, ""},
      {"USERS.DAT", host::Kind::kRegular, true, dir / "secret"},
      {"MCONF.DAT", host::Kind::kMissing, true, ""},  // wine cannot tell a dead link's target
      {"M0001.HDR", host::Kind::kOther, false, ""},
      {"M0002.HDR", host::Kind::kMissing, false, ""},
  };
  for (const Case& c : cases) {
    host::Entry entry;
    ASSERT_EQ(host::DescribeIn(mwork, c.name, &entry), host::kOk) << c.name;
    EXPECT_EQ(entry.info.kind, c.kind) << c.name;
    EXPECT_EQ(entry.link, c.link) << c.name;
    EXPECT_EQ(entry.target, c.target) << c.name;
  }
  host::Entry link;
  ASSERT_EQ(host::DescribeIn(mwork, "USERS.DAT", &link), host::kOk);
  EXPECT_EQ(link.info.identity, secret.identity) << "what the link leads to";
  std::vector<host::Entry> entries;
  ASSERT_EQ(host::ListIn(mwork, &entries), host::kOk);
  std::vector<std::string> names;
  for (const host::Entry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  // Wine lists no link to nothing (MCONF.DAT here): only its name finds it.
  EXPECT_EQ(names, (std::vector<std::string>{"M0001.HDR", "SUB", "USERS.DAT", "USERS.SPM"}));
}

TEST_F(HostHeld, TheBackupsCallsNeverGoThroughALink) {
  HostNodes nodes;
  if (!windows::testing::UnderWine()) GTEST_SKIP() << "links are made with host tools";
  const std::string mworkPath = dir / "bbs\\MWORK";
  nodes.Link(mworkPath + "\\USERS.SPM.BAK", dir / "secret");
  host::Directory mwork;
  ASSERT_EQ(host::HoldBbsDirectory(Root(), &mwork), host::kOk);
  host::File file;
  EXPECT_EQ(host::OpenForReadingIn(mwork, "USERS.SPM.BAK", &file), windows::kRefusedLink);
  EXPECT_EQ(host::CreateNewIn(mwork, "USERS.SPM.BAK", 0644, &file), ERROR_FILE_EXISTS);
  EXPECT_EQ(host::RemoveIn(mwork, "USERS.SPM.BAK"), windows::kRefusedLink);
  EXPECT_EQ(ReadFile(dir / "secret"), "the secret");
  // A copy made, then named: never over a name that is taken.
  ASSERT_EQ(host::CreateNewIn(mwork, "USERS.SPM.partial", 0644, &file), host::kOk);
  ASSERT_EQ(host::WriteAll(file, "copy", 4), host::kOk);
  ASSERT_EQ(host::Close(file), host::kOk);
  EXPECT_TRUE(
      host::IsExistsError(host::RenameNoReplaceIn(mwork, "USERS.SPM.partial", "USERS.SPM")));
  ASSERT_EQ(host::RenameNoReplaceIn(mwork, "USERS.SPM.partial", "USERS.SPM.BAK1"), host::kOk);
  EXPECT_EQ(ReadFile(mworkPath + "\\USERS.SPM.BAK1"), "copy");
  EXPECT_EQ(ReadFile(mworkPath + "\\USERS.SPM"), "entries");
  ASSERT_EQ(host::RemoveIn(mwork, "USERS.SPM.BAK1"), host::kOk);
  EXPECT_FALSE(PathExists(mworkPath + "\\USERS.SPM.BAK1"));
}

TEST_F(HostHeld, AnOutputIsKnownByItsHandleBeforeAByteOfItIsCut) {
  const std::string longDirectory =
      dir / (std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" + std::string(100, 'c'));
  MakeDir(longDirectory);
  MakeDir(dir / "bbs\\MWORK\\logs");
  WriteFile(dir / "report.csv", "last night's report");
  struct Case {
    std::string path;
    bool existed;
    bool inside;  // MWORK or below
  } cases[] = {
      {dir / "report.csv", true, false},
      {dir / "new.csv", false, false},
      {longDirectory + "\\screen.bin", false, false},  // beyond MAX_PATH
      {dir / "bbs\\MWORK\\USERS.SPM", true, true},
      {dir / "bbs\\MWORK\\logs\\r.csv", false, true},
  };
  host::Directory mwork;
  ASSERT_EQ(host::HoldBbsDirectory(Root(), &mwork), host::kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = ReadFile(c.path);
    host::Output output;
    ASSERT_EQ(host::OpenOutput(c.path, 0644, &output), host::kOk);
    EXPECT_EQ(output.created, !c.existed);
    EXPECT_EQ(output.info.kind, host::Kind::kRegular);
    host::Info byName;
    ASSERT_EQ(host::Describe(c.path, &byName), host::kOk);
    EXPECT_EQ(output.info.identity, byName.identity);
    bool inside = false;
    ASSERT_EQ(host::OutputInside(output, mwork, &inside), host::kOk);
    EXPECT_EQ(inside, c.inside);
    host::DiscardOutput(&output);
    // Made by the check: gone again; there before: as it was.
    EXPECT_EQ(PathExists(c.path), c.existed);
    if (c.existed) {
      EXPECT_EQ(ReadFile(c.path), before);
    }
  }
}

TEST_F(HostHeld, AnOutputThroughALinkIsWhereTheLinkLeads) {
  HostNodes nodes;
  if (!windows::testing::UnderWine()) GTEST_SKIP() << "links are made with host tools";
  nodes.Link(dir / "innocent.csv", dir / "bbs\\MWORK\\USERS.SPM");
  nodes.Link(dir / "logs", dir / "bbs\\MWORK");
  host::Directory mwork;
  ASSERT_EQ(host::HoldBbsDirectory(Root(), &mwork), host::kOk);
  host::Info users;
  ASSERT_EQ(host::Describe(dir / "bbs\\MWORK\\USERS.SPM", &users), host::kOk);
  for (const std::string& path : {dir / "innocent.csv", dir / "logs\\new.csv"}) {
    SCOPED_TRACE(path);
    host::Output output;
    ASSERT_EQ(host::OpenOutput(path, 0644, &output), host::kOk);
    bool inside = false;
    ASSERT_EQ(host::OutputInside(output, mwork, &inside), host::kOk);
    EXPECT_TRUE(inside);
    if (!output.created) {
      EXPECT_EQ(output.info.identity, users.identity);
    }
    host::DiscardOutput(&output);
  }
  EXPECT_EQ(ReadFile(dir / "bbs\\MWORK\\USERS.SPM"), "entries");
  EXPECT_FALSE(PathExists(dir / "bbs\\MWORK\\new.csv"));
}

}  // namespace
}  // namespace pellum::testing
