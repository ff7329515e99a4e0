// The file service's files opened by name inside their directory, held open
// from its first use: whatever stands at a BBS file's name that is no
// ordinary file of that name (a link, a link to nothing, a fifo, a device,
// a directory) is refused before any of it is opened, and nothing is made
// or changed where a link points; a directory on the way may be a link,
// followed once, when its handle is taken.
#include "platform/windows/held_directories.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/windows/windows_files.h"
#include "windows/host_nodes.h"
#include "windows/win_temp_dir.h"

namespace pellum::windows {
namespace {

using testing::Contents;
using testing::Exists;

class HeldDirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::UnderWine()) {
      GTEST_SKIP() << "the host's links, fifos and device nodes are made with wine's host tools";
    }
    ASSERT_TRUE(dir.MakeDirectory(L"MWORK"));
    ASSERT_TRUE(dir.MakeDirectory(L"outside"));
    ASSERT_TRUE(dir.MakeFile(L"outside\\secret", "the secret"));
    ASSERT_TRUE(dir.MakeFile(L"MWORK\\USERS.SPM", "entries"));
  }
  Status Open(const std::string& name, Access access, Disposition disposition, FileHandle* handle) {
    return files->Open(dir.Dos("MWORK\\" + name).c_str(), access, Sharing::kDenyNone, disposition,
                       handle);
  }

  testing::TempDir dir;
  std::unique_ptr<WindowsFiles> files = std::make_unique<WindowsFiles>(437);
};

TEST_F(HeldDirectoriesTest, WhatIsNoOrdinaryFileOfItsNameIsRefusedBeforeItIsOpened) {
  testing::HostNodes nodes;
  struct Case {
    const char* name;
    const char* what;  // what the name is made
    Status status;
    const char* text;  // the start of what the refusal says
  } cases[] = {
      {"USERS.DAT", "link out", kRefusedLink, "a link to "},
      {"MCONF.DAT", "link beside", kRefusedLink, "a link to "},
      {"M0001.HDR", "link to nothing", kRefusedDanglingLink,
       "a link to a file that does not exist"},
      {"M0002.HDR", "fifo", kRefusedNotAFile, "not an ordinary file"},
      {"M0003.HDR", "directory", ERROR_ACCESS_DENIED, ""},
  };
  const std::string outside = dir.Dos("outside\\secret");
  for (const Case& c : cases) {
    const std::string path = dir.Dos("MWORK\\" + std::string(c.name));
    const std::string what = c.what;
    if (what == "link out") nodes.Link(path, outside);
    if (what == "link beside") nodes.Link(path, "USERS.SPM");
    if (what == "link to nothing") nodes.Link(path, dir.Dos("outside\\made-by-the-run"));
    if (what == "fifo") nodes.Fifo(path);
    if (what == "directory") {
      ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    }
    for (Disposition disposition : {Disposition::kOpenExisting, Disposition::kCreateIfMissing}) {
      for (Access access : {Access::kReadWrite, Access::kWriteOnly, Access::kReadOnly}) {
        FileHandle handle = kNoFile;
        Status status = Open(c.name, access, disposition, &handle);
        EXPECT_EQ(status, c.status)
            << c.name << " (" << what << "), access " << static_cast<int>(access) << ": "
            << files->DescribeError(status);
        EXPECT_EQ(handle, kNoFile);
        std::string text = files->DescribeError(status);
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
      }
    }
    // A create-new finds the name taken, whatever it is.
    FileHandle handle = kNoFile;
    EXPECT_EQ(Open(c.name, Access::kReadWrite, Disposition::kCreateExclusive, &handle),
              ERROR_FILE_EXISTS)
        << c.name;
  }
  // The links say where they point; nothing was made or changed there.
  FileHandle handle = kNoFile;
  Open("USERS.DAT", Access::kReadWrite, Disposition::kCreateIfMissing, &handle);
  EXPECT_EQ(std::string(files->DescribeError(kRefusedLink)),
            "a link to " + outside +
                ": the BBS's files are opened only as ordinary files, never through a link");
  Open("MCONF.DAT", Access::kReadWrite, Disposition::kCreateIfMissing, &handle);
  EXPECT_EQ(std::string(files->DescribeError(kRefusedLink)),
            "a link to " + dir.Dos("MWORK\\USERS.SPM") +
                ": the BBS's files are opened only as ordinary files, never through a link");
  EXPECT_EQ(Contents(dir.Wide(L"outside\\secret")), "the secret");
  EXPECT_EQ(Contents(dir.Wide(L"MWORK\\USERS.SPM")), "entries");
  EXPECT_FALSE(Exists(dir.Wide(L"outside\\made-by-the-run")));
}

TEST_F(HeldDirectoriesTest, NeitherALinkNorWhatIsNoFileIsDeleted) {
  testing::HostNodes nodes;
  nodes.Link(dir.Dos("MWORK\\HDR.TMP"), dir.Dos("outside\\secret"));
  nodes.Link(dir.Dos("MWORK\\OLD.TMP"), dir.Dos("outside\\nothing"));
  nodes.Fifo(dir.Dos("MWORK\\FIFO.TMP"));
  // Wine deletes a link's target when asked to delete the link: refused.
  EXPECT_EQ(files->Delete(dir.Dos("MWORK\\HDR.TMP").c_str()), kRefusedLink);
  EXPECT_EQ(files->Delete(dir.Dos("MWORK\\OLD.TMP").c_str()), kRefusedDanglingLink);
  EXPECT_EQ(Contents(dir.Wide(L"outside\\secret")), "the secret");
  EXPECT_TRUE(Exists(dir.Wide(L"MWORK\\HDR.TMP")));
  // Nor anything that is no file.
  EXPECT_EQ(files->Delete(dir.Dos("MWORK\\FIFO.TMP").c_str()), kRefusedNotAFile);
  // Wine's listing leaves out a link to nothing; its name is still found,
  // so that HDR.TMP or a header file never passes for missing.
  bool found = false;
  ASSERT_EQ(files->FindFirst(dir.Dos("MWORK\\OLD.TMP").c_str(), kAttrReadOnly, &found), kOk);
  EXPECT_TRUE(found);
  ASSERT_EQ(files->FindFirst(dir.Dos("MWORK\\NEW.TMP").c_str(), kAttrReadOnly, &found), kOk);
  EXPECT_FALSE(found);
}

TEST_F(HeldDirectoriesTest, ADeviceNodeIsNeverOpened) {
  testing::HostNodes nodes;
  try {
    nodes.CharacterDevice(dir.Dos("MWORK\\M0001.HDR"), 1, 3);  // the host's null device
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what() << ": making a device node needs root";
  }
  for (Access access : {Access::kReadWrite, Access::kWriteOnly, Access::kReadOnly}) {
    FileHandle handle = kNoFile;
    EXPECT_EQ(Open("M0001.HDR", access, Disposition::kOpenExisting, &handle), kRefusedNotAFile);
  }
}

TEST_F(HeldDirectoriesTest, DirectoriesOnTheWayMayBeLinksFollowedOnceWhenTheirHandleIsTaken) {
  testing::HostNodes nodes;
  ASSERT_TRUE(dir.MakeDirectory(L"elsewhere"));
  ASSERT_TRUE(dir.MakeDirectory(L"elsewhere\\MWORK"));
  ASSERT_TRUE(dir.MakeFile(L"elsewhere\\MWORK\\USERS.SPM", "other entries"));
  nodes.Link(dir.Dos("root"), dir.Dos());  // the root a link to the tree
  const std::string users = dir.Dos("root\\MWORK\\USERS.SPM");
  FileHandle first = kNoFile;
  ASSERT_EQ(files->Open(users.c_str(), Access::kReadWrite, Sharing::kDenyNone,
                        Disposition::kOpenExisting, &first),
            kOk);
  // The link now points elsewhere; the run's MWORK is the one it took.
  nodes.Link(dir.Dos("root"), dir.Dos("elsewhere"));
  FileHandle second = kNoFile;
  ASSERT_EQ(files->Open(users.c_str(), Access::kReadOnly, Sharing::kDenyNone,
                        Disposition::kOpenExisting, &second),
            kOk);
  char bytes[16] = {};
  uint32_t got = 0;
  ASSERT_EQ(files->ReadAt(second, 0, reinterpret_cast<uint8_t*>(bytes), sizeof bytes, &got), kOk);
  EXPECT_EQ(std::string(bytes, got), "entries");
  EXPECT_EQ(files->Close(first), kOk);
  EXPECT_EQ(files->Close(second), kOk);
  // The name of the file is still the one it was opened by.
  EXPECT_STREQ(files->FileName(first), users.c_str());
}

TEST(HeldFiles, AFileKnowsWhetherItsNameStillHoldsIt) {
  if (!testing::UnderWine()) GTEST_SKIP() << "the new copy is renamed in with the host's mv";
  testing::TempDir dir;
  testing::HostNodes nodes;
  ASSERT_TRUE(dir.MakeFile(L"USERS.SPM", "entries"));
  ASSERT_TRUE(dir.MakeFile(L"restored", "the restored copy"));
  WindowsFiles files(437);
  FileHandle handle = kNoFile;
  ASSERT_EQ(files.Open(dir.Dos("USERS.SPM").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                       Disposition::kOpenExisting, &handle),
            kOk);
  bool same = false;
  ASSERT_EQ(files.StillAtName(handle, &same), kOk);
  EXPECT_TRUE(same);
  // A restore renames a new copy over the name while the run holds the old file.
  nodes.RenameOver(dir.Dos("restored"), dir.Dos("USERS.SPM"));
  ASSERT_EQ(files.StillAtName(handle, &same), kOk);
  EXPECT_FALSE(same);
  ASSERT_TRUE(DeleteFileW(dir.Wide(L"USERS.SPM").c_str()));
  ASSERT_EQ(files.StillAtName(handle, &same), kOk);
  EXPECT_FALSE(same) << "the name is gone";
  EXPECT_EQ(files.Close(handle), kOk);
  EXPECT_EQ(files.StillAtName(handle, &same), static_cast<Status>(ERROR_INVALID_HANDLE));
}

// The same refusal for the system's own links, where it has them: wine makes
// none (its CreateSymbolicLinkW makes nothing, and reparse points cannot be set).
TEST(HeldDirectoriesOfWindows, ASymbolicLinkIsRefusedByItsReparseTag) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.MakeDirectory(L"MWORK"));
  ASSERT_TRUE(dir.MakeFile(L"secret", "the secret"));
  CreateSymbolicLinkW(dir.Wide(L"MWORK\\USERS.SPM").c_str(), dir.Wide(L"secret").c_str(),
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  DWORD attributes = GetFileAttributesW(dir.Wide(L"MWORK\\USERS.SPM").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "this system made no symbolic link (wine makes none; Windows wants the right)";
  }
  WindowsFiles files(437);
  FileHandle handle = kNoFile;
  EXPECT_EQ(files.Open(dir.Dos("MWORK\\USERS.SPM").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                       Disposition::kCreateIfMissing, &handle),
            kRefusedLink);
  EXPECT_EQ(std::string(files.DescribeError(kRefusedLink)).rfind("a link to ", 0), 0u);
  // Deleting it removes the link, never the file it points to.
  EXPECT_EQ(files.Delete(dir.Dos("MWORK\\USERS.SPM").c_str()), kOk);
  EXPECT_EQ(Contents(dir.Wide(L"secret")), "the secret");
}

TEST(HeldFiles, OneDirectoryIsOneHandleHoweverItsPathIsWritten) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.MakeDirectory(L"MWORK"));
  HeldDirectories held;
  const std::wstring plain = dir.Wide(L"MWORK");
  const std::wstring forms[] = {plain, plain + L"\\", L"\\\\?\\" + plain,
                                L"\\\\?\\" + plain + L"\\"};
  int first = -1;
  ASSERT_EQ(held.Hold(plain.c_str(), plain.size(), &first), kOk);
  for (const std::wstring& form : forms) {
    int index = -1;
    ASSERT_EQ(held.Hold(form.c_str(), form.size(), &index), kOk) << testing::ToCp437(form);
    EXPECT_EQ(index, first) << testing::ToCp437(form);
  }
  int other = -1;
  ASSERT_EQ(held.Hold(dir.Wide().c_str(), dir.Wide().size(), &other), kOk);
  EXPECT_NE(other, first);
  int missing = -1;
  const std::wstring nowhere = dir.Wide(L"NOWHERE");
  EXPECT_EQ(held.Hold(nowhere.c_str(), nowhere.size(), &missing),
            static_cast<Status>(ERROR_PATH_NOT_FOUND));
}

TEST(DirectoryLength, TheLastComponentSplitsOffAndARootKeepsItsSeparator) {
  struct Case {
    const wchar_t* path;
    size_t directory;  // characters of the directory part
    size_t name;       // where the last component starts
  } cases[] = {
      {L"C:\\BBS\\MWORK\\USERS.SPM", 12, 13},
      {L"C:\\HDR.TMP", 3, 3},
      {L"\\\\?\\C:\\BBS\\USERS.SPM", 10, 11},
      {L"\\\\?\\C:\\HDR.TMP", 7, 7},
      {L"\\\\server\\share\\HDR.TMP", 15, 15},
      {L"\\\\server\\share\\BBS\\HDR.TMP", 18, 19},
      {L"\\\\?\\UNC\\server\\share\\HDR.TMP", 21, 21},
      {L"C:\\BBS\\", 0, 7},   // no name after the separator
      {L"\\\\.\\NUL", 0, 7},  // a device
      {L"\\\\server\\share", 0, 14},
  };
  for (const Case& c : cases) {
    size_t name = 99;
    EXPECT_EQ(DirectoryLength(c.path, wcslen(c.path), &name), c.directory)
        << testing::ToCp437(c.path);
    if (c.directory != 0) {
      EXPECT_EQ(name, c.name) << testing::ToCp437(c.path);
    }
  }
}

}  // namespace
}  // namespace pellum::windows
