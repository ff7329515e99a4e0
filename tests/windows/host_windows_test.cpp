// The host interface over Win32 where Windows has its own ways: roots with
// drives and shares, names without letter case, the lock as the share mode
// of a directory handle, text for the operator in UTF-8 with CR LF, and the
// answers the dry run gives as WindowsFiles gives them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "hosted/host.h"
#include "platform/windows/paths.h"
#include "platform/windows/windows_files.h"
#include "support/fs_helpers.h"
#include "windows/win_process.h"

namespace pellum::testing {
namespace {

TEST(WindowsHost, PathsEndAtADriveOrAShare) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
  } cases[] = {
      {"C:\\BBS\\MWORK", "C:\\BBS", "MWORK"},
      {"C:\\BBS", "C:\\", "BBS"},
      {"C:\\", "C:\\", ""},
      {"C:/BBS/MWORK", "C:/BBS", "MWORK"},
      {"\\\\server\\share\\BBS", "\\\\server\\share\\", "BBS"},
      {"\\\\server\\share\\", "\\\\server\\share\\", ""},
      {"BBS\\MWORK", "BBS", "MWORK"},
      {"USERS.SPM", ".", "USERS.SPM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ParentOf(c.path), c.parent) << c.path;
    EXPECT_EQ(host::NameOf(c.path), c.name) << c.path;
  }
  EXPECT_EQ(host::Join("C:\\BBS", "MWORK"), "C:\\BBS\\MWORK");
  EXPECT_EQ(host::Join("C:\\", "BBS"), "C:\\BBS");
  EXPECT_TRUE(host::SamePath("C:\\BBS\\Report.CSV", "c:\\bbs\\report.csv"));
  EXPECT_FALSE(host::SamePath("C:\\BBS\\report.csv", "C:\\BBS\\report.txt"));
}

TEST(WindowsHost, TheLockMeetsOnlyAnotherLockNeverTheBbsUseOfTheDirectory) {
  TempDir dir;
  MakeDir(dir / "MWORK");
  WriteFile(dir / "MWORK\\USERS.SPM", "entries");
  std::wstring mwork = windows::testing::Wide(dir / "MWORK");
  // Standing in the directory, as a BBS or a console window may.
  wchar_t saved[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(mwork.c_str()));
  ASSERT_EQ(host::LockDirectory(dir / "MWORK", true), host::kOk);
  EXPECT_EQ(host::LockDirectory(dir / "MWORK", false), host::kBusy);
  // Listing it, opening a file inside as the BBS does, making a new one.
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((mwork + L"\\*").c_str(), &entry);
  EXPECT_NE(search, INVALID_HANDLE_VALUE);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  HANDLE file = CreateFileW((mwork + L"\\USERS.SPM").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  HANDLE made = CreateFileW((mwork + L"\\NEW.DAT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(made, INVALID_HANDLE_VALUE);
  if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
  // The check that a file can be made there does not meet the lock either.
  EXPECT_EQ(host::CheckCanCreateIn(dir / "MWORK"), host::kOk);
  SetCurrentDirectoryW(saved);
}

TEST(WindowsHost, WhatCannotBeMadeIsNamedAsWin32FilesWouldName) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_EQ(host::CheckCanCreateIn(dir / "missing"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(host::CheckCanCreateIn(dir / "file"), ERROR_DIRECTORY);
  EXPECT_EQ(host::CheckWritable(dir / "missing\\screen.bin"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(host::CheckWritable(dir.path()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(host::CheckWritable(dir / "file"), host::kOk);

  // The dry run's answers are those of the real file service.
  windows::WindowsFiles files(windows::PathCodePage());
  FileHandle h = kNoFile;
  EXPECT_EQ(files.Open((dir / "missing.dat").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                       Disposition::kOpenExisting, &h),
            host::Answer(host::Refusal::kNotFound));
  EXPECT_TRUE(host::IsNotFound(host::Answer(host::Refusal::kNotFound)));
  EXPECT_EQ(files.Open((dir / "file").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                       Disposition::kCreateExclusive, &h),
            host::Answer(host::Refusal::kCreatedOverFile));
  EXPECT_EQ(files.Open(dir.path().c_str(), Access::kReadWrite, Sharing::kDenyNone,
                       Disposition::kCreateExclusive, &h),
            host::Answer(host::Refusal::kCreatedOverDir));
  EXPECT_EQ(files.Delete(dir.path().c_str()), host::Answer(host::Refusal::kDeleteDirectory));
}

TEST(WindowsHost, TextForTheOperatorIsUtf8WithCrLfInAFile) {
  if (windows::PathCodePage() != 437) GTEST_SKIP() << "the bytes below are code page 437";
  TempDir dir;
  host::File file;
  ASSERT_EQ(host::CreateOrTruncate(dir / "lines.txt", &file), host::kOk);
  EXPECT_EQ(host::WriteText(file, "pellum: caf\x82\nsecond\n"), host::kOk);
  // Bytes are bytes: a report's UTF-8 goes as it is.
  EXPECT_EQ(host::WriteAll(file, "r\xc3\xa9\n", 4), host::kOk);
  EXPECT_EQ(host::Close(file), host::kOk);
  EXPECT_EQ(ReadFile(dir / "lines.txt"), "pellum: caf\xc3\xa9\r\nsecond\r\nr\xc3\xa9\n");
}

}  // namespace
}  // namespace pellum::testing
