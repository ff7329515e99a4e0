/*
 * Checks WindowsFiles against a real directory: each test works through the service's handles and
 * then looks at the same files through plain Win32 calls, as another program would. The fixture
 * supplies a fresh directory and a fresh service, and its helpers turn transfers into strings that
 * compare in one step. The first tests cover opening, positions, handles and deletion. The later
 * ones cover names shown to users, refusals caused by other holders, and files read through a
 * mapped view while another program writes to them or cuts them short.
 */
#include "platform/windows/windows_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "windows/host_nodes.h"
#include "windows/win_temp_dir.h"

namespace pellum::windows {
namespace {

// The Win32 codes as Status, so that the comparisons below have the same type on both sides.
constexpr Status kFileNotFound = ERROR_FILE_NOT_FOUND;
constexpr Status kPathNotFound = ERROR_PATH_NOT_FOUND;
constexpr Status kAccessDenied = ERROR_ACCESS_DENIED;
constexpr Status kFileExists = ERROR_FILE_EXISTS;
constexpr Status kInvalidHandle = ERROR_INVALID_HANDLE;
constexpr Status kSharingViolation = ERROR_SHARING_VIOLATION;

class WindowsFilesTest : public ::testing::Test {
 protected:
  // A refused open fails the test but does not stop it; the caller then goes on with kNoFile or
  // whatever Open left in the handle. By default a missing file is created, also for read-only
  // access.
  FileHandle OpenOrFail(const std::string& name, Access access = Access::kReadWrite,
                        Sharing sharing = Sharing::kDenyNone,
                        Disposition disposition = Disposition::kCreateIfMissing) {
    FileHandle handle = kNoFile;
    Status status = files->Open(dir.Dos(name).c_str(), access, sharing, disposition, &handle);
    EXPECT_EQ(status, kOk) << name << ": " << files->DescribeError(status);
    return handle;
  }
  // Bytes and failures come back in one string, so a single comparison checks both: an error reads
  // as "<error 5>", and a short read returns just the bytes that were there.
  std::string Read(FileHandle handle, int64_t position, uint32_t count) {
    std::string out(count, '\0');
    uint32_t got = 0;
    Status status =
        files->ReadAt(handle, position, reinterpret_cast<uint8_t*>(out.data()), count, &got);
    if (status != kOk) return "<error " + std::to_string(status) + ">";
    out.resize(got);
    return out;
  }
  Status Write(FileHandle handle, int64_t position, const std::string& bytes) {
    return files->WriteAt(handle, position, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size()));
  }
  int64_t LengthOf(FileHandle handle) {
    // Starts at -1, so that a Length that fails without setting it cannot pass for an empty file.
    int64_t length = -1;
    EXPECT_EQ(files->Length(handle, &length), kOk);
    return length;
  }

  testing::TempDir dir;
  // Members are destroyed in reverse order, so the service goes before the directory it worked in.
  std::unique_ptr<WindowsFiles> files = std::make_unique<WindowsFiles>(437);
};

TEST(ShareFlags, DenyNoneSharesEverythingCompatibilityAllButDelete) {
  // The delete flag is the whole difference between the two modes; the test of DenyNone against
  // Compatibility below shows what it does to a file in use.
  EXPECT_EQ(ShareFlags(Sharing::kDenyNone),
            static_cast<uint32_t>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  EXPECT_EQ(ShareFlags(Sharing::kCompatibility),
            static_cast<uint32_t>(FILE_SHARE_READ | FILE_SHARE_WRITE));
}

TEST_F(WindowsFilesTest, DispositionsAgainstAFileThatIsThereOrNot) {
  struct Case {
    Disposition disposition;
    bool existsBefore;
    Status status;
    const char* contentsAfter;  // nullptr: still missing
  } cases[] = {
      {Disposition::kOpenExisting, false, kFileNotFound, nullptr},
      {Disposition::kOpenExisting, true, kOk, "old"},
      {Disposition::kCreateIfMissing, false, kOk, ""},
      {Disposition::kCreateIfMissing, true, kOk, "old"},  // opened, never cut
      {Disposition::kCreateExclusive, false, kOk, ""},
      {Disposition::kCreateExclusive, true, kFileExists, "old"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a name of its own, case0.dat onwards, so that no file made by an earlier case
    // changes what the next one finds.
    std::wstring name = L"case" + std::to_wstring(n++) + L".dat";
    if (c.existsBefore) {
      ASSERT_TRUE(dir.MakeFile(name, "old"));
    }
    FileHandle handle = kNoFile;
    std::string dos = dir.Dos(testing::ToCp437(name));
    Status status =
        files->Open(dos.c_str(), Access::kReadWrite, Sharing::kDenyNone, c.disposition, &handle);
    EXPECT_EQ(status, c.status) << dos;
    if (status == kOk) {
      EXPECT_GE(handle, WindowsFiles::kFirstHandle);
      EXPECT_EQ(files->Close(handle), kOk);
    } else {
      // A refused open must leave no number behind that a caller could mistake for an open file.
      EXPECT_EQ(handle, kNoFile);
    }
    // A null pointer and "" are different expectations: the file does not exist, or it exists and
    // is empty.
    if (c.contentsAfter == nullptr) {
      EXPECT_FALSE(testing::Exists(dir.Wide(name))) << dos;
    } else {
      EXPECT_EQ(testing::Contents(dir.Wide(name)), c.contentsAfter) << dos;
    }
  }
}

TEST_F(WindowsFilesTest, OpensThatMustFailCreateNothing) {
  ASSERT_TRUE(dir.MakeDirectory(L"MWORK"));
  struct Case {
    const char* name;
    Disposition disposition;
    Status status;
  } cases[] = {
      {"NOWHERE\\USERS.DAT", Disposition::kCreateIfMissing, kPathNotFound},
      {"NOWHERE\\USERS.DAT", Disposition::kCreateExclusive, kPathNotFound},
      {"MWORK", Disposition::kOpenExisting, kAccessDenied},  // a directory is not a file
      {"MWORK", Disposition::kCreateIfMissing, kAccessDenied},
  };
  for (const Case& c : cases) {
    FileHandle handle = kNoFile;
    EXPECT_EQ(files->Open(dir.Dos(c.name).c_str(), Access::kReadWrite, Sharing::kDenyNone,
                          c.disposition, &handle),
              c.status)
        << c.name;
    EXPECT_EQ(handle, kNoFile);
  }
  // Nothing at all may have the name of a new file, a directory included.
  FileHandle handle = kNoFile;
  // Checked only for being refused: the test does not fix which code is given when the name
  // belongs to a directory.
  EXPECT_NE(files->Open(dir.Dos("MWORK").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                        Disposition::kCreateExclusive, &handle),
            kOk);
  // A device name opens in Win32, but a file service has no use for it.
  EXPECT_EQ(files->Open("NUL", Access::kReadWrite, Sharing::kDenyNone, Disposition::kOpenExisting,
                        &handle),
            kAccessDenied);
  EXPECT_EQ(handle, kNoFile);
  // The refused creations must not have made the missing parent directory either.
  EXPECT_FALSE(testing::Exists(dir.Wide(L"NOWHERE")));
  // MWORK must still be a directory after all the attempts to open it as a file.
  EXPECT_EQ(GetFileAttributesW(dir.Wide(L"MWORK").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(WindowsFilesTest, TransfersAtPositionsWithinAndBeyondTheEnd) {
  FileHandle h = OpenOrFail("USERS.SPM");
  EXPECT_EQ(Write(h, 0, "abcdef"), kOk);
  EXPECT_EQ(Read(h, 0, 6), "abcdef");
  EXPECT_EQ(Read(h, 2, 3), "cde");
  // Ten bytes are asked for at 4, but a six-byte file has only two from there, so the read is
  // short and still succeeds.
  EXPECT_EQ(Read(h, 4, 10), "ef");  // the end comes first
  EXPECT_EQ(Read(h, 6, 4), "");
  EXPECT_EQ(Read(h, 1000, 4), "");
  EXPECT_EQ(Write(h, 2, "XY"), kOk);  // in place
  EXPECT_EQ(Read(h, 0, 6), "abXYef");
  EXPECT_EQ(LengthOf(h), 6);
  // Past the end: the file grows and the gap reads as zeros.
  EXPECT_EQ(Write(h, 10, "Z"), kOk);
  EXPECT_EQ(LengthOf(h), 11);
  // Six old bytes, four zeros at positions 6 to 9, and the Z at 10 make 11. The length is passed
  // because a string built from the literal alone would stop at the first zero.
  EXPECT_EQ(Read(h, 0, 11), std::string("abXYef\0\0\0\0Z", 11));
  EXPECT_EQ(files->Close(h), kOk);
  EXPECT_EQ(testing::Contents(dir.Wide(L"USERS.SPM")), std::string("abXYef\0\0\0\0Z", 11));
}

TEST_F(WindowsFilesTest, ManyBytesMoveInOneCall) {
  FileHandle h = OpenOrFail("HDR.TMP", Access::kReadWrite, Sharing::kCompatibility,
                            Disposition::kCreateExclusive);
  // 3145745 bytes, a size that is no multiple of a power-of-two block, so the last part moved is
  // an odd one.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // i * 7 alone would repeat every 256 bytes. The slow term i / 251 shifts the pattern, so that a
  // 64 KiB block put in a neighbouring block's place differs from what belongs there by 5 or 6.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  // Begins at 66, so the transfer is not aligned in the file either; the length must come to 66 +
  // 3145745 = 3145811.
  EXPECT_EQ(Write(h, 66, bytes), kOk);
  EXPECT_EQ(LengthOf(h), static_cast<int64_t>(66 + bytes.size()));
  EXPECT_EQ(Read(h, 66, static_cast<uint32_t>(bytes.size())), bytes);
  EXPECT_EQ(files->Close(h), kOk);
}

TEST_F(WindowsFilesTest, PositionsBeyondFourGigabytesKeepTheirHighBits) {
  FileHandle h = OpenOrFail("BIG.DAT");
  const int64_t distant = (int64_t{5} << 30) + 3;  // its low 32 bits alone make 1 GiB + 3
  Status status = Write(h, distant, "far");
  // Where the file system cannot leave the gap unallocated, 5 GiB may not fit; that says nothing
  // about positions, so the test is skipped.
  if (status == ERROR_DISK_FULL) GTEST_SKIP() << "no room for a sparse 5 GiB file";
  ASSERT_EQ(status, kOk) << files->DescribeError(status);
  EXPECT_EQ(LengthOf(h), distant + 3);
  EXPECT_EQ(Read(h, distant, 3), "far");
  // Reads at 1 GiB + 3, where the bytes would have landed had the position lost its high half;
  // zeros show that they did not.
  EXPECT_EQ(Read(h, distant - (int64_t{4} << 30), 3), std::string(3, '\0'));
  EXPECT_EQ(files->Close(h), kOk);
  EXPECT_EQ(files->Delete(dir.Dos("BIG.DAT").c_str()), kOk);
}

TEST_F(WindowsFilesTest, AZeroCountWriteWritesNothingAnywhere) {
  FileHandle h = OpenOrFail("USERS.SPM");
  ASSERT_EQ(Write(h, 0, "0123456789"), kOk);
  // DOS cuts or extends a file at a write of zero bytes; this one does neither.
  for (int64_t position : {int64_t{0}, int64_t{4}, int64_t{10}, int64_t{1000}}) {
    EXPECT_EQ(files->WriteAt(h, position, nullptr, 0), kOk) << position;
    EXPECT_EQ(LengthOf(h), 10) << position;
  }
  EXPECT_EQ(Read(h, 0, 20), "0123456789");
  EXPECT_EQ(files->Close(h), kOk);
}

TEST_F(WindowsFilesTest, PositionsThatNoFileHasAreRefused) {
  FileHandle h = OpenOrFail("USERS.SPM");
  uint8_t byte = 0;
  // Starts at a value that is not zero, so the check below shows that a refused read sets the
  // count itself.
  uint32_t got = 99;
  EXPECT_EQ(files->ReadAt(h, -1, &byte, 1, &got), static_cast<Status>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(files->WriteAt(h, -66, &byte, 1), static_cast<Status>(ERROR_NEGATIVE_SEEK));
  // One byte written at the largest position would end past what int64_t can hold, so it is
  // refused before any transfer.
  EXPECT_EQ(files->WriteAt(h, INT64_MAX, &byte, 1), static_cast<Status>(ERROR_ARITHMETIC_OVERFLOW));
  EXPECT_EQ(LengthOf(h), 0);
  EXPECT_EQ(files->Close(h), kOk);
}

TEST_F(WindowsFilesTest, AHandleServesOnlyTheTransfersItsAccessAllows) {
  ASSERT_TRUE(dir.MakeFile(L"USERS.DAT", "data"));
  // Both handles are open on the file at once, which the default kDenyNone allows; that is how the
  // reader can see the writer's change below.
  FileHandle reader = OpenOrFail("USERS.DAT", Access::kReadOnly);
  FileHandle writer = OpenOrFail("USERS.DAT", Access::kWriteOnly);
  EXPECT_EQ(Read(reader, 0, 4), "data");
  // Plain access denied, as nobody else limits this file; compare kRefusedWriteShared, which names
  // another program as the cause.
  EXPECT_EQ(Write(reader, 0, "x"), kAccessDenied);
  EXPECT_EQ(Read(writer, 0, 4), "<error " + std::to_string(kAccessDenied) + ">");
  EXPECT_EQ(Write(writer, 0, "D"), kOk);
  EXPECT_EQ(Read(reader, 0, 4), "Data");
  EXPECT_EQ(files->Close(reader), kOk);
  EXPECT_EQ(files->Close(writer), kOk);
}

TEST_F(WindowsFilesTest, AReadOnlyFileOpensOnlyForReading) {
  ASSERT_TRUE(dir.MakeFile(L"MCONF.DAT", "conf"));
  ASSERT_TRUE(SetFileAttributesW(dir.Wide(L"MCONF.DAT").c_str(), FILE_ATTRIBUTE_READONLY));
  FileHandle handle = kNoFile;
  // kCreateIfMissing on a file that exists only opens it, so the read-only attribute does not get
  // in the way of reading.
  ASSERT_EQ(files->Open(dir.Dos("MCONF.DAT").c_str(), Access::kReadOnly, Sharing::kDenyNone,
                        Disposition::kCreateIfMissing, &handle),
            kOk);
  EXPECT_EQ(Read(handle, 0, 4), "conf");
  EXPECT_EQ(files->Close(handle), kOk);
  // Tried after the close, so that the attribute, and not an open handle, is the reason for the
  // refusal.
  EXPECT_EQ(files->Delete(dir.Dos("MCONF.DAT").c_str()), kAccessDenied);

  // Windows refuses to open it for writing; wine run by root does not.
  HANDLE probe = CreateFileW(dir.Wide(L"MCONF.DAT").c_str(), GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The probe asks the system directly whether the attribute stops a write open. Where it does
  // not, the expectations below would test the system and not the service.
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    GTEST_SKIP() << "this system lets a read-only file be opened for writing (wine as root); "
                    "AHolderThatSharesOnlyReadingIsNamedAsTheReasonNoWriteCanBeMade shows the "
                    "refusals where wine says no too";
  }
  for (Access access : {Access::kReadWrite, Access::kWriteOnly}) {
    // handle still holds the number of the read-only open closed above, so finding kNoFile
    // afterwards shows that a refused Open overwrites it.
    EXPECT_EQ(files->Open(dir.Dos("MCONF.DAT").c_str(), access, Sharing::kDenyNone,
                          Disposition::kCreateIfMissing, &handle),
              kAccessDenied)
        << static_cast<int>(access);
    EXPECT_EQ(handle, kNoFile);
  }
}

TEST_F(WindowsFilesTest, HandlesThatAreNotOpenAreRefusedByEveryCall) {
  FileHandle closed = OpenOrFail("USERS.SPM");
  ASSERT_EQ(files->Close(closed), kOk);
  // Among them are a slot used and closed, a slot never used, and the first number past the table,
  // kFirstHandle + kSlots.
  const FileHandle handles[] = {kNoFile,
                                0,
                                4,
                                closed,
                                WindowsFiles::kFirstHandle + 1,
                                WindowsFiles::kFirstHandle + WindowsFiles::kSlots,
                                32767};
  for (FileHandle h : handles) {
    uint8_t byte = 0;
    uint32_t got = 1;
    int64_t length = 1;
    EXPECT_EQ(files->ReadAt(h, 0, &byte, 1, &got), kInvalidHandle) << h;
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(files->WriteAt(h, 0, &byte, 1), kInvalidHandle) << h;
    // A write of zero bytes moves nothing but must still look at its handle first.
    EXPECT_EQ(files->WriteAt(h, 0, &byte, 0), kInvalidHandle) << h;
    EXPECT_EQ(files->Length(h, &length), kInvalidHandle) << h;
    EXPECT_EQ(files->Close(h), kInvalidHandle) << h;
  }
}

TEST_F(WindowsFilesTest, AFullTableRefusesTheOpenBeforeCreatingTheFile) {
  // A set, so that its size equals the number of opens only if no handle was given out twice; its
  // first element is the lowest.
  std::set<FileHandle> handles;
  for (int i = 0; i < WindowsFiles::kSlots; ++i) {
    handles.insert(OpenOrFail("F" + std::to_string(i)));
  }
  EXPECT_EQ(handles.size(), static_cast<size_t>(WindowsFiles::kSlots));
  EXPECT_EQ(*handles.begin(), WindowsFiles::kFirstHandle);
  FileHandle extra = kNoFile;
  EXPECT_EQ(files->Open(dir.Dos("EXTRA").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                        Disposition::kCreateIfMissing, &extra),
            static_cast<Status>(ERROR_TOO_MANY_OPEN_FILES));
  // The table has to be checked before the file is created, or a refused open would leave an empty
  // EXTRA behind.
  EXPECT_FALSE(testing::Exists(dir.Wide(L"EXTRA")));
  // A closed slot is used again.
  FileHandle freed = *std::next(handles.begin(), 3);
  ASSERT_EQ(files->Close(freed), kOk);
  // Every other slot is still taken, so the open can succeed only in the one just freed.
  EXPECT_EQ(OpenOrFail("EXTRA"), freed);
  files->CloseAll();
  // After CloseAll none of the numbers may be accepted, including the one that was freed and given
  // out again.
  for (FileHandle h : handles) EXPECT_EQ(files->Close(h), kInvalidHandle);
}

TEST_F(WindowsFilesTest, DenyNoneLetsOthersDeleteAndCompatibilityDoesNot) {
  // Another process (the BBS) opening beside us, as Win32 programs do.
  auto otherOpen = [&](const std::wstring& name, DWORD share) {
    HANDLE h = CreateFileW(dir.Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The error is fetched straight after the failed call, before another call can change it.
    Status status = h == INVALID_HANDLE_VALUE ? GetLastError() : kOk;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return status;
  };
  // Both files stay open up to the closes near the end; the opens and deletes between are judged
  // against these two handles.
  FileHandle shared = OpenOrFail("USERS.SPM", Access::kReadWrite, Sharing::kDenyNone);
  FileHandle own = OpenOrFail("HDR.TMP", Access::kReadWrite, Sharing::kCompatibility);
  EXPECT_EQ(otherOpen(L"USERS.SPM", FILE_SHARE_READ | FILE_SHARE_WRITE), kOk);
  EXPECT_EQ(otherOpen(L"HDR.TMP", FILE_SHARE_READ | FILE_SHARE_WRITE), kOk);
  // Whoever asks for the file alone is refused while we hold it.
  EXPECT_EQ(otherOpen(L"USERS.SPM", 0), kSharingViolation);
  EXPECT_EQ(otherOpen(L"HDR.TMP", 0), kSharingViolation);

  // HDR.TMP is held without delete sharing, so even our own delete is refused, while USERS.SPM can
  // go with its handle still open.
  EXPECT_EQ(files->Delete(dir.Dos("HDR.TMP").c_str()), kSharingViolation);
  EXPECT_EQ(files->Delete(dir.Dos("USERS.SPM").c_str()), kOk);
  EXPECT_EQ(files->Close(shared), kOk);
  EXPECT_EQ(files->Close(own), kOk);
  // The same delete succeeds now, which shows that the open handle alone had stood in its way.
  EXPECT_EQ(files->Delete(dir.Dos("HDR.TMP").c_str()), kOk);
  EXPECT_FALSE(testing::Exists(dir.Wide(L"HDR.TMP")));
  EXPECT_FALSE(testing::Exists(dir.Wide(L"USERS.SPM")));
}

TEST_F(WindowsFilesTest, DeleteRemovesOnlyFiles) {
  ASSERT_TRUE(dir.MakeDirectory(L"MWORK"));
  ASSERT_TRUE(dir.MakeFile(L"HDR.TMP", "x"));
  struct Case {
    const char* name;
    Status status;
  } cases[] = {
      {"HDR.TMP", kOk},
      {"HDR.TMP", kFileNotFound},  // gone by the first
      {"NOWHERE\\HDR.TMP", kPathNotFound},
      {"MWORK", kAccessDenied},
  };
  // The order of the cases matters: the second finds the file missing because the first deleted
  // it.
  for (const Case& c : cases) {
    EXPECT_EQ(files->Delete(dir.Dos(c.name).c_str()), c.status) << c.name;
  }
  EXPECT_TRUE(testing::Exists(dir.Wide(L"MWORK")));
  // An empty name is answered as a missing path, just like one whose directory does not exist.
  EXPECT_EQ(files->Delete(""), kPathNotFound);
}

// The names in a directory, for what a delete leaves behind.
std::set<std::wstring> Listing(const testing::TempDir& dir) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(dir.Wide(L"*").c_str(), &entry);
  // A search that cannot start gives an empty set, which the comparisons in the tests then report.
  if (search == INVALID_HANDLE_VALUE) return names;
  // The first call has already filled entry, so the body runs before the next name is asked for.
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

TEST_F(WindowsFilesTest, ADeletedFileAnotherStillHoldsFreesItsNameAtOnce) {
  ASSERT_TRUE(dir.MakeFile(L"HDR.TMP", "old"));
  // A virus scanner reading the index the run just closed, letting it be deleted.
  HANDLE scanner = CreateFileW(dir.Wide(L"HDR.TMP").c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  // Deleting while the scanner holds the file is possible only because the scanner shares
  // deletion.
  ASSERT_EQ(files->Delete(dir.Dos("HDR.TMP").c_str()), kOk);
  EXPECT_FALSE(testing::Exists(dir.Wide(L"HDR.TMP")));
  // The run's next index is created under the same name while the scanner reads on.
  FileHandle next = OpenOrFail("HDR.TMP", Access::kReadWrite, Sharing::kCompatibility,
                               Disposition::kCreateExclusive);
  // kCreateExclusive fails while the name is taken in any way, so a handle here proves that the
  // old file has really let go of it.
  ASSERT_NE(next, kNoFile);
  EXPECT_EQ(Write(next, 0, "new"), kOk);
  EXPECT_EQ(files->Close(next), kOk);
  char seen[3] = {};
  DWORD got = 0;
  // The scanner's handle still leads to the old file and its bytes, although the name now belongs
  // to the new one.
  EXPECT_TRUE(ReadFile(scanner, seen, 3, &got, nullptr));
  EXPECT_EQ(std::string(seen, got), "old");
  // Closed before the listing: an old file kept under some other name while the scanner read it
  // would show up there if it outlived this handle.
  CloseHandle(scanner);
  // Nothing is left of the old file once the last handle on it is gone.
  EXPECT_EQ(Listing(dir), std::set<std::wstring>{L"HDR.TMP"});
  EXPECT_EQ(testing::Contents(dir.Wide(L"HDR.TMP")), "new");
}

TEST_F(WindowsFilesTest, ARefusedDeleteLeavesTheFileUnderItsOwnName) {
  ASSERT_TRUE(dir.MakeFile(L"LOCKED.TMP", "a"));
  ASSERT_TRUE(dir.MakeFile(L"READONLY.TMP", "b"));
  ASSERT_TRUE(SetFileAttributesW(dir.Wide(L"READONLY.TMP").c_str(), FILE_ATTRIBUTE_READONLY));
  // Shares reading and writing but not deletion, so the delete meets a sharing violation; the
  // read-only file is refused for its attribute instead.
  HANDLE holder =
      CreateFileW(dir.Wide(L"LOCKED.TMP").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(files->Delete(dir.Dos("LOCKED.TMP").c_str()), kSharingViolation);
  EXPECT_EQ(files->Delete(dir.Dos("READONLY.TMP").c_str()), kAccessDenied);
  CloseHandle(holder);
  // Exactly these two names: a refused delete may not leave a file renamed or missing.
  EXPECT_EQ(Listing(dir), (std::set<std::wstring>{L"LOCKED.TMP", L"READONLY.TMP"}));
  // Cleared again because Win32 deletes no read-only file, and the directory has to be removed at
  // the end.
  SetFileAttributesW(dir.Wide(L"READONLY.TMP").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFilesTest, FilesAreNamedByTheirFullPathAlsoAfterTheyAreClosed) {
  ASSERT_TRUE(dir.MakeDirectory(L"MWORK"));
  // The two kinds of separator are mixed on purpose; both must come back as backslashes in the
  // full name.
  std::string formed = dir.Dos() + "\\MWORK/USERS.SPM";  // as the core forms a path
  FileHandle handle = kNoFile;
  ASSERT_EQ(files->Open(formed.c_str(), Access::kReadWrite, Sharing::kDenyNone,
                        Disposition::kCreateIfMissing, &handle),
            kOk);
  const std::string full = dir.Dos() + "\\MWORK\\USERS.SPM";
  EXPECT_EQ(files->FileName(handle), full);
  EXPECT_EQ(files->DisplayPath(formed.c_str()), full);
  EXPECT_EQ(files->Close(handle), kOk);
  EXPECT_EQ(files->FileName(handle), full) << "a failed close still names its file";
  // A slot that never held a file has no name to give, unlike the closed one above, which keeps
  // its last.
  EXPECT_STREQ(files->FileName(WindowsFiles::kFirstHandle + 5), "(no file)");
  EXPECT_STREQ(files->FileName(kNoFile), "(no file)");
  EXPECT_TRUE(files->SlashSeparatesPaths());
}

TEST(DisplayName, LongPathsAreShownWithoutTheirPrefix) {
  struct Case {
    const wchar_t* path;
    const char* shown;
  } cases[] = {
      {L"C:\\VOSTRA\\USERS.SPM", "C:\\VOSTRA\\USERS.SPM"},
      {L"\\\\?\\C:\\VOSTRA\\USERS.SPM", "C:\\VOSTRA\\USERS.SPM"},
      {L"\\\\?\\UNC\\server\\share\\USERS.SPM", "\\\\server\\share\\USERS.SPM"},
      {L"\\\\server\\share\\USERS.SPM", "\\\\server\\share\\USERS.SPM"},
      {L"C:\\CAF\u00C9\\\u8868", "C:\\CAF\x90\\?"},  // what code page 437 lacks is a '?'
  };
  auto path = std::make_unique<WidePath>();
  for (const Case& c : cases) {
    // The path is put together by hand, with its length and text set separately; the two must
    // agree.
    path->length = std::wcslen(c.path);
    std::wcscpy(path->text, c.path);
    char shown[64];
    DisplayName(*path, 437, shown, sizeof(shown));
    EXPECT_STREQ(shown, c.shown);
  }
  // A name longer than the room is cut, never left without its end.
  path->length = std::wcslen(cases[0].path);
  std::wcscpy(path->text, cases[0].path);
  char small[8];
  DisplayName(*path, 437, small, sizeof(small));
  // The path has 19 characters and the buffer 8 places, so at most 7 characters can be shown
  // before the terminating null.
  EXPECT_LT(std::strlen(small), sizeof(small));
}

TEST_F(WindowsFilesTest, AHolderThatSharesOnlyReadingIsNamedAsTheReasonNoWriteCanBeMade) {
  ASSERT_TRUE(dir.MakeFile(L"USERS.SPM", "entries"));
  // A BBS node that writes the file and lets others only read it.
  HANDLE holder =
      CreateFileW(dir.Wide(L"USERS.SPM").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  FileHandle handle = kNoFile;
  for (Access access : {Access::kReadWrite, Access::kWriteOnly}) {
    // The refusal has a code of its own, distinct from the sharing violation expected further
    // down, so that the message can say what the other program does not allow.
    EXPECT_EQ(files->Open(dir.Dos("USERS.SPM").c_str(), access, Sharing::kDenyNone,
                          Disposition::kCreateIfMissing, &handle),
              kRefusedWriteShared)
        << static_cast<int>(access);
  }
  EXPECT_STREQ(files->DescribeError(kRefusedWriteShared),
               "another program has the file open and does not let others write to it");
  // The read-only retry that follows is given, and its writes say the same.
  FileHandle reader = OpenOrFail("USERS.SPM", Access::kReadOnly);
  EXPECT_EQ(Read(reader, 0, 7), "entries");
  // The handle is read-only, which alone would mean access denied; the earlier refusal for this
  // file is what the caller is told instead.
  EXPECT_EQ(Write(reader, 0, "E"), kRefusedWriteShared);
  EXPECT_EQ(files->Close(reader), kOk);
  // A holder that shares nothing refuses every open: the system's own reason.
  CloseHandle(holder);
  // With sharing 0 not even a reader is let in, so blaming a ban on writing would mislead; the
  // system's code is passed on.
  holder = CreateFileW(dir.Wide(L"USERS.SPM").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(files->Open(dir.Dos("USERS.SPM").c_str(), Access::kReadWrite, Sharing::kDenyNone,
                        Disposition::kCreateIfMissing, &handle),
            kSharingViolation);
  CloseHandle(holder);
  // Another file opened read-only after all that refuses writes as the system does.
  FileHandle other = OpenOrFail("MCONF.DAT", Access::kReadOnly);
  // MCONF.DAT does not exist before this test; the open has just created it, and no refusal is
  // remembered for it.
  EXPECT_EQ(Write(other, 0, "x"), kAccessDenied);
  EXPECT_EQ(files->Close(other), kOk);
  // None of the refused writes may have reached the file.
  EXPECT_EQ(testing::Contents(dir.Wide(L"USERS.SPM")), "entries");
}

// A BBS node's own handle on a file, as a Win32 program opens it beside the run.
class NodeHandle {
 public:
  // Shares reading, writing and deletion, so that it can stand beside the service's own handle; a
  // test checks open() before using it.
  explicit NodeHandle(const std::wstring& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~NodeHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Write(int64_t position, const std::string& bytes) {
    // The offset travels with the call, so no separate seek is needed. Only its low half is set,
    // which limits these helpers to positions below 4 GiB.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    DWORD moved = 0;
    ASSERT_TRUE(WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &moved, &at));
  }
  std::string Read(int64_t position, uint32_t count) {
    std::string out(count, '\0');
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    DWORD moved = 0;
    // A failed read counts as no bytes and so gives an empty string; one that meets the end
    // returns the part before it.
    if (!ReadFile(handle_, out.data(), count, &moved, &at)) moved = 0;
    out.resize(moved);
    return out;
  }
  // Cuts the file down to length: the system's answer.
  DWORD CutDown(int64_t length) {
    // Sets the end of the file through this handle; the error code is returned, so that a test can
    // tell a refusal because of a mapped view from other failures.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)
               ? ERROR_SUCCESS
               : GetLastError();
  }

 private:
  HANDLE handle_;
};

// 64 KB of bytes that differ from their neighbours.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  // Runs from 'a' to 'w' and begins again after 23 bytes, so a read that is off by fewer than 23
  // positions gives different text.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

// A BBS file read a few times by the run, as every pass reads USERS.SPM:
// from then on it is read and written through a view.
FileHandle OpenAndUse(WindowsFiles& files, const testing::TempDir& dir, const std::string& name) {
  FileHandle handle = kNoFile;
  EXPECT_EQ(files.Open(dir.Dos(name).c_str(), Access::kReadWrite, Sharing::kDenyNone,
                       Disposition::kOpenExisting, &handle),
            kOk);
  uint8_t bytes[13];
  uint32_t got = 0;
  // Eight reads of 13 bytes, at 0, 13 and so on up to 91, cover bytes 0 to 103. The file has to
  // exist already, as kOpenExisting creates nothing.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(files.ReadAt(handle, i * 13, bytes, 13, &got), kOk);
  return handle;
}

TEST_F(WindowsFilesTest, AViewSeesTheBbsNodesTransfersAndTheNodesSeeOurs) {
  const std::string original = Pattern(64 * 1024);
  ASSERT_TRUE(dir.MakeFile(L"USERS.SPM", original));
  FileHandle h = OpenAndUse(*files, dir, "USERS.SPM");
  NodeHandle node(dir.Wide(L"USERS.SPM"));
  ASSERT_TRUE(node.open());
  // The view is there: no Windows program may cut the file down meanwhile.
  EXPECT_EQ(node.CutDown(100), static_cast<DWORD>(ERROR_USER_MAPPED_FILE));

  // The node writes bytes 1000 to 1003 and the read covers 998 to 1005, so two untouched bytes on
  // each side are compared as well.
  node.Write(1000, "NODE");
  EXPECT_EQ(Read(h, 998, 8), original.substr(998, 2) + "NODE" + original.substr(1004, 2));
  EXPECT_EQ(Write(h, 2000, "ours"), kOk);
  EXPECT_EQ(node.Read(1999, 6), original.substr(1999, 1) + "ours" + original.substr(2004, 1));
  // Near the end the store's window ends at the file's end; the file keeps its length.
  EXPECT_EQ(Write(h, 64 * 1024 - 5, "tail!"), kOk);
  // Sixteen bytes are asked for at 65529 but only seven exist: two old ones and the new tail.
  EXPECT_EQ(node.Read(64 * 1024 - 7, 16), original.substr(64 * 1024 - 7, 2) + "tail!");
  EXPECT_EQ(LengthOf(h), 64 * 1024);

  // The compare-then-store: a node's write since the read keeps its bytes.
  struct Case {
    int64_t position;
    std::string nodeWrites;  // over the entry after the run read it; "" for none
    bool stored;
  } cases[] = {
      {13 * 100, "", true},
      {13 * 101, "n", false},  // one byte of the entry
      {64 * 1024 - 13, "", true},
      {64 * 1024 - 13, "n", false},
  };
  // The positions are 1300, 1313 and twice 65523, where an entry ends with the file. The last case
  // therefore starts from the entry that the third one stored.
  for (const Case& c : cases) {
    const std::string read = Read(h, c.position, 13);
    // Changes the seventh byte of the entry after the run has read it, which is just what the
    // comparison must notice.
    if (!c.nodeWrites.empty()) node.Write(c.position + 6, c.nodeWrites);
    const std::string now = node.Read(c.position, 13);
    const std::string entry = "ENTRY-0123456";
    uint8_t current[13] = {};
    bool stored = false;
    // The call succeeds in both outcomes; stored tells whether the entry was written, and if it
    // was not, current receives the bytes found in the file.
    EXPECT_EQ(files->WriteIfUnchanged(h, c.position, reinterpret_cast<const uint8_t*>(read.data()),
                                      reinterpret_cast<const uint8_t*>(entry.data()), 13, current,
                                      &stored),
              kOk);
    EXPECT_EQ(stored, c.stored) << c.position;
    EXPECT_EQ(node.Read(c.position, 13), c.stored ? entry : now) << c.position;
    if (!c.stored) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(current), 13), now) << c.position;
    }
    // The neighbours are the node's, untouched.
    EXPECT_EQ(node.Read(c.position - 1, 1), Read(h, c.position - 1, 1));
  }
  // Bytes 1297 to 1299 lie just before the entry at 1300, and 1326 to 1328 just after the one at
  // 1313; neither store may have spilled over.
  EXPECT_EQ(node.Read(13 * 100 - 3, 3), original.substr(13 * 100 - 3, 3));
  EXPECT_EQ(node.Read(13 * 101 + 13, 3), original.substr(13 * 101 + 13, 3));

  EXPECT_EQ(files->Close(h), kOk);
  // The same cut that was refused at the start succeeds now, since closing the handle also removed
  // the view.
  EXPECT_EQ(node.CutDown(100), static_cast<DWORD>(ERROR_SUCCESS))
      << "the view went with the handle";
}

TEST_F(WindowsFilesTest, AFileCutDownUnderItsViewReadsAsWhatIsLeftAndIsNeverExtendedByACompare) {
  // Windows refuses to cut a mapped file, as the test above shows, so the situation arises only
  // when a POSIX program does it beside wine.
  if (!testing::UnderWine()) GTEST_SKIP() << "only a POSIX program beside wine can cut it down";
  const std::string original = Pattern(64 * 1024);
  // The first access after the cut, each through the view's own guard.
  enum class First { kRead, kCompareStore, kStore };
  for (First first : {First::kRead, First::kCompareStore, First::kStore}) {
    // Each kind of access gets its own file and handle, so that it is the first to meet the cut
    // and not the second after another has dealt with it.
    const std::wstring name = L"CUT" + std::to_wstring(static_cast<int>(first)) + L".DAT";
    const std::string dos = testing::ToCp437(name);
    ASSERT_TRUE(dir.MakeFile(name, original));
    FileHandle h = OpenAndUse(*files, dir, dos);
    testing::HostNodes host;
    // The view was set up over 64 KiB; from here on only the first 100 bytes of the file exist.
    host.CutDown(dir.Dos(dos), 100);
    const std::string entry = "ENTRY-0123456";
    switch (first) {
      case First::kRead:
        // Position 60000 was inside the view but is now past the end, so the answer is an ordinary
        // empty read and not a fault.
        EXPECT_EQ(Read(h, 60000, 16), "");
        break;
      case First::kCompareStore: {
        uint8_t current[13];
        // Filled with 0x55, and stored set to true, so that the zeros and the false expected below
        // must come from the call.
        std::memset(current, 0x55, sizeof current);
        bool stored = true;
        // The expected bytes are those from before the cut. They are no longer there, so nothing
        // is stored, current reads as zeros and the length stays at 100.
        EXPECT_EQ(files->WriteIfUnchanged(
                      h, 60000, reinterpret_cast<const uint8_t*>(original.data() + 60000),
                      reinterpret_cast<const uint8_t*>(entry.data()), 13, current, &stored),
                  kOk);
        EXPECT_FALSE(stored);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(current), 13), std::string(13, '\0'));
        EXPECT_EQ(LengthOf(h), 100);
        break;
      }
      case First::kStore:
        // A plain write past the end extends the file, as any write there does.
        EXPECT_EQ(Write(h, 60000, entry), kOk);
        // The entry's 13 bytes from 60000 set the new end at 60013.
        EXPECT_EQ(LengthOf(h), 60013);
        EXPECT_EQ(Read(h, 60000, 13), entry);
        break;
    }
    // What the cut left, and the gap the extension made after it.
    const std::string left =
        original.substr(90, 10) + (first == First::kStore ? std::string(6, '\0') : "");
    // Sixteen bytes from 90: ten survive the cut, up to 99. After the plain store the file goes
    // on, so six zeros of the gap follow; in the other two cases the read ends at 100.
    EXPECT_EQ(Read(h, 90, 16), left) << dos;
    EXPECT_EQ(files->Close(h), kOk);
  }
}

TEST_F(WindowsFilesTest, TheProgramsOwnFileIsCutToBeWrittenAgainInPlace) {
  FileHandle index = OpenOrFail("HDR.TMP", Access::kReadWrite, Sharing::kCompatibility,
                                Disposition::kCreateExclusive);
  ASSERT_EQ(Write(index, 0, std::string(5000, 'i')), kOk);
  // Keeps the first 66 bytes and drops the other 4934, with the handle staying open for the next
  // write.
  EXPECT_TRUE(files->CutTo(index, 66));
  EXPECT_EQ(LengthOf(index), 66);
  EXPECT_EQ(Write(index, 66, "next"), kOk);
  // Positions 60 to 65 still hold the old 'i' and the four new bytes follow, so ten of the twenty
  // bytes asked for exist.
  EXPECT_EQ(Read(index, 60, 20), std::string(6, 'i') + "next");
  EXPECT_TRUE(files->CutTo(index, 0));
  EXPECT_EQ(LengthOf(index), 0);
  // A negative length is refused; like the closed and the read-only handle below, it shows as
  // false and not as a Status.
  EXPECT_FALSE(files->CutTo(index, -1));
  EXPECT_EQ(files->Close(index), kOk);
  EXPECT_FALSE(files->CutTo(index, 0)) << "closed";
  FileHandle reader = OpenOrFail("HDR.TMP", Access::kReadOnly);
  EXPECT_FALSE(files->CutTo(reader, 0));
  EXPECT_EQ(files->Close(reader), kOk);
}

TEST_F(WindowsFilesTest, ErrorTextsNameTheSystemsReason) {
  // Copied into strings at once, so that the second call cannot affect the first text.
  std::string notFound = files->DescribeError(kFileNotFound);
  std::string denied = files->DescribeError(kAccessDenied);
  EXPECT_FALSE(notFound.empty());
  EXPECT_NE(notFound, denied);
  // The system's own messages usually end in a period and a line break; the service has to take
  // those off, so that the text can stand inside a longer line.
  for (const std::string& text : {notFound, denied}) {
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), ' ') << text;
  }
}

}  // namespace
}  // namespace pellum::windows
