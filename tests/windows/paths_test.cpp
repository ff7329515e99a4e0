#include "platform/windows/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "platform/windows/windows_files.h"
#include "windows/win_temp_dir.h"

namespace pellum::windows {
namespace {

// A translated path can exceed 32,000 characters, so the result lives on the heap rather than in a
// test's stack frame.
std::unique_ptr<WidePath> NewPath() {
  return std::make_unique<WidePath>();
}

// A failure comes back as "<error N>", which matches no expected path, so the failed comparison
// prints the status. The default code page suits the ASCII-only cases.
std::wstring Translate(const std::string& path, uint32_t codePage = 437) {
  auto out = NewPath();
  Status status = DosPathToWide(path.c_str(), codePage, out.get());
  if (status != kOk) return L"<error " + std::to_wstring(status) + L">";
  // length excludes the terminating null, and the text holds no null before it.
  EXPECT_EQ(out->length, std::wcslen(out->text));
  return std::wstring(out->text, out->length);
}

std::wstring CurrentDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, length);
}

struct Case {
  const char* dos;
  const wchar_t* win32;
};

TEST(DosPathToWide, SeparatorsDrivesAndUncNames) {
  const Case cases[] = {
      // The core forms a root with one backslash, then a name that begins with one.
      {"C:\\VOSTRA\\\\MWORK\\MCONF.DAT", L"C:\\VOSTRA\\MWORK\\MCONF.DAT"},
      {"C:/VOSTRA/MWORK/USERS.SPM", L"C:\\VOSTRA\\MWORK\\USERS.SPM"},
      {"C:\\/\\\\VOSTRA//\\USERS.DAT", L"C:\\VOSTRA\\USERS.DAT"},
      {"C:\\VOSTRA\\", L"C:\\VOSTRA\\"},
      {"C:\\VOSTRA\\*.*", L"C:\\VOSTRA\\*.*"},
      {"C:\\VOSTRA\\.\\MWORK\\..\\M0001.HDR", L"C:\\VOSTRA\\M0001.HDR"},
      {"\\\\server\\share\\\\MWORK\\USERS.SPM", L"\\\\server\\share\\MWORK\\USERS.SPM"},
      {"//server/share/MWORK", L"\\\\server\\share\\MWORK"},
      {"\\\\\\server\\\\share\\X", L"\\\\server\\share\\X"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Translate(c.dos), c.win32) << c.dos;
  }
}

TEST(DosPathToWide, RelativeNamesAreCompletedFromTheCurrentDirectory) {
  std::wstring here = CurrentDirectory();
  // Only a drive's root, such as C:\, already ends in a backslash; adding another there would
  // spoil the expected names.
  if (here.back() != L'\\') here += L'\\';
  EXPECT_EQ(Translate("HDR.TMP"), here + L"HDR.TMP");
  EXPECT_EQ(Translate("MWORK\\\\USERS.DAT"), here + L"MWORK\\USERS.DAT");
  // A name from the root of the current drive.
  EXPECT_EQ(Translate("\\MWORK\\MCONF.DAT"), here.substr(0, 2) + L"\\MWORK\\MCONF.DAT");
}

TEST(DosPathToWide, BytesAreDecodedInTheGivenCodePage) {
  // 0x82 is e-acute in both code pages; 0x9B is a cent sign in 437 and o-slash in 850.
  EXPECT_EQ(Translate("C:\\CAF\x82\\\x9B", 437), L"C:\\CAF\u00E9\\\u00A2");
  // The bytes are those of the line above, so only the code page argument can change the last
  // character.
  EXPECT_EQ(Translate("C:\\CAF\x82\\\x9B", 850), L"C:\\CAF\u00E9\\\u00F8");
}

TEST(DosPathToWide, ATrailByteThatLooksLikeABackslashDoesNotSplitTheName) {
  CPINFO info;
  if (!GetCPInfo(932, &info)) GTEST_SKIP() << "code page 932 is not installed";
  // 0x95 0x5C is one character in code page 932; its second byte is '\'.
  EXPECT_EQ(Translate("C:\\\x95\x5C\\\\X", 932), L"C:\\\u8868\\X");
  // The bytes 95 5C 5C are one character and one real separator. Collapsing doubled backslashes
  // before decoding would lose that separator.
  EXPECT_EQ(Translate("C:\\\x95\x5C\\", 932), L"C:\\\u8868\\");
}

TEST(DosPathToWide, UnusablePathsFail) {
  auto out = NewPath();
  EXPECT_EQ(DosPathToWide("", 437, out.get()), static_cast<Status>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(DosPathToWide(nullptr, 437, out.get()), static_cast<Status>(ERROR_PATH_NOT_FOUND));
  std::string huge = "C:\\" + std::string(kWidePathCapacity, 'A');
  EXPECT_EQ(DosPathToWide(huge.c_str(), 437, out.get()),
            static_cast<Status>(ERROR_FILENAME_EXCED_RANGE));
  CPINFO info;
  // An if rather than a skip, so the checks above still count where code page 932 is absent.
  if (GetCPInfo(932, &info)) {
    // A lead byte with nothing after it.
    EXPECT_EQ(DosPathToWide("C:\\X\x95", 932, out.get()), static_cast<Status>(ERROR_INVALID_NAME));
  }
}

// "C:\" and components of 'A' up to exactly length characters in all.
std::string DrivePathOfLength(size_t length) {
  std::string path = "C:";
  while (path.size() < length) {
    size_t left = length - path.size();
    // left counts the backslash too. For length 260 it goes 258, 157, 56, giving names of 100, 100
    // and 55 characters: 2 + 101 + 101 + 56 = 260.
    path += "\\" + std::string(left > 101 ? 100 : left - 1, 'A');
  }
  return path;
}

// MAX_PATH is 260 and counts the terminating null, so 259 characters is the longest plain path and
// 260 the first with the prefix.
TEST(DosPathToWide, PathsThatDoNotFitMaxPathTakeTheLongForm) {
  struct Boundary {
    size_t length;
    bool prefixed;
  } boundaries[] = {{MAX_PATH - 2, false}, {MAX_PATH - 1, false}, {MAX_PATH, true},
                    {MAX_PATH + 1, true},  {2000, true},          {32000, true}};
  for (const Boundary& b : boundaries) {
    std::string dos = DrivePathOfLength(b.length);
    ASSERT_EQ(dos.size(), b.length);
    // Widening byte by byte is correct here because the path is pure ASCII.
    std::wstring expected(dos.begin(), dos.end());
    if (b.prefixed) expected = L"\\\\?\\" + expected;
    EXPECT_EQ(Translate(dos), expected) << b.length;
  }
}

TEST(DosPathToWide, TheLongFormIsNormalizedFirst) {
  // After \\?\ Win32 takes every character as it stands: doubled
  // separators, slashes and dots must be gone before the prefix goes on.
  std::string long_name(300, 'B');
  EXPECT_EQ(Translate("C:/VOSTRA\\\\.\\X\\..\\" + long_name + "//MCONF.DAT"),
            L"\\\\?\\C:\\VOSTRA\\" + std::wstring(300, L'B') + L"\\MCONF.DAT");
  EXPECT_EQ(Translate("\\\\server\\share\\\\" + long_name),
            L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'B'));
}

TEST(DosPathToWide, AFileDeeperThanMaxPathOpensThroughItsDosName) {
  testing::TempDir dir;
  // Made with the long form itself: plain Win32 calls stop at MAX_PATH.
  std::wstring wide = L"\\\\?\\" + dir.Wide();
  std::string dos = dir.Dos();
  for (int level = 0; level < 4; ++level) {
    wide += L"\\" + std::wstring(90, static_cast<wchar_t>(L'a' + level));
    dos += "\\\\" + std::string(90, static_cast<char>('a' + level));
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr)) << GetLastError();
  }
  dos += "\\USERS.SPM";
  ASSERT_GT(dos.size(), static_cast<size_t>(MAX_PATH));

  auto files = std::make_unique<WindowsFiles>(437);
  FileHandle handle = kNoFile;
  ASSERT_EQ(files->Open(dos.c_str(), Access::kReadWrite, Sharing::kDenyNone,
                        Disposition::kCreateIfMissing, &handle),
            kOk);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(files->WriteAt(handle, 0, bytes, 3), kOk);
  EXPECT_EQ(files->Close(handle), kOk);
  // Starts false, so a FindFirst that reports kOk without finding the file still fails the test.
  bool found = false;
  EXPECT_EQ(files->FindFirst(dos.c_str(), 0, &found), kOk);
  EXPECT_TRUE(found);
  // Read through the hand-built wide path, which shows that the DOS name reached the intended
  // directory.
  EXPECT_EQ(testing::Contents(wide + L"\\USERS.SPM"), "\x01\x02\x03");
  EXPECT_EQ(files->Delete(dos.c_str()), kOk);
  EXPECT_FALSE(testing::Exists(wide + L"\\USERS.SPM"));
}

}  // namespace
}  // namespace pellum::windows
