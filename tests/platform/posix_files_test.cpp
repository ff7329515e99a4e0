// DOS file services over real temporary directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix/posix_platform.h"
#include "support/fs_helpers.h"

namespace pellum::posix {
namespace {

using testing::MakeDir;
using testing::PathExists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Drives one PosixFiles through the platform that owns it. The helpers return handles and
// statuses, so a test can check a failure as easily as a success.
class PosixFilesTest : public ::testing::Test {
 protected:
  // OpenBbsFile takes no platform argument, so the platform has to be installed before a test
  // calls it. TearDown runs before the members are destroyed, so the installed platform is
  // replaced while the old one still exists.
  void SetUp() override { InstallPlatform(platform.AsPlatform()); }
  void TearDown() override { InstallPlatform(Platform{}); }

  // A path as the core forms it: the root with its backslash, then "\NAME\...".
  std::string Dos(const std::string& relative) const { return dir.path() + "\\" + relative; }

  // A failed open marks the test as failed but doesn't end it: the handle is returned either way,
  // and the calls that follow run with it.
  FileHandle OpenOk(const std::string& path, Access access = Access::kReadWrite,
                    Disposition disposition = Disposition::kCreateIfMissing) {
    FileHandle handle = kNoFile;
    EXPECT_EQ(files.Open(path.c_str(), access, Sharing::kDenyNone, disposition, &handle), kOk)
        << path;
    return handle;
  }

  // Closes what it opened, so a test can try many combinations without using up slots in the
  // handle table.
  Status OpenStatus(const std::string& path, Disposition disposition,
                    Access access = Access::kReadWrite) {
    FileHandle handle = kNoFile;
    Status status = files.Open(path.c_str(), access, Sharing::kDenyNone, disposition, &handle);
    if (status == kOk) files.Close(handle);
    return status;
  }

  TempDir dir;
  PosixPlatform platform{PosixOptions{.keyboardFd = -1, .screenFd = -1}};
  // Must stay below platform: members are initialized in the order they are declared, and this
  // reference comes from a call on platform.
  PosixFiles& files = platform.FileSystem();
};

// DescribeError is given only the status, so the names it lists come from what files remembered of
// the failed call. That memory has to survive DisplayPath, which an error message calls for the
// same path before the reason is printed.
TEST_F(PosixFilesTest, SeveralSpellingsOfOneNameAreAnErrorThatNamesThem) {
  MakeDir(dir / "MWORK");
  WriteFile(dir / "MWORK/M0001.HDR", "upper");
  WriteFile(dir / "MWORK/m0001.hdr", "lower");
  EXPECT_EQ(OpenStatus(Dos("\\MWORK\\M0001.Hdr"), Disposition::kOpenExisting),
            kStatusAmbiguousName);
  EXPECT_STREQ(files.DescribeError(kStatusAmbiguousName),
               "several names match: M0001.HDR, m0001.hdr");
  // Naming the path for the message leaves the reason intact.
  EXPECT_EQ(std::string(files.DisplayPath(Dos("\\MWORK\\M0001.Hdr").c_str())),
            dir / "MWORK/M0001.Hdr");
  EXPECT_STREQ(files.DescribeError(kStatusAmbiguousName),
               "several names match: M0001.HDR, m0001.hdr");

  // A search in a directory named ambiguously says so, and why.
  MakeDir(dir / "Dir");
  MakeDir(dir / "DIR");
  bool found = true;
  // This failure replaces the remembered names: the next description lists the two directories and
  // no longer the two M0001 files.
  EXPECT_EQ(files.FindFirst(Dos("\\dir\\*.*").c_str(), 0, &found), kStatusAmbiguousName);
  EXPECT_FALSE(found);
  EXPECT_STREQ(files.DescribeError(kStatusAmbiguousName), "several names match: DIR, Dir");
  EXPECT_EQ(files.Delete(Dos("\\dir\\x").c_str()), kStatusAmbiguousName);
}

TEST_F(PosixFilesTest, AmbiguousDataFileEndsTheRunNamingBothNames) {
  MakeDir(dir / "MWORK");
  WriteFile(dir / "MWORK/USERS.DAT", "");
  WriteFile(dir / "MWORK/users.dat", "");
  std::string path = Dos("\\MWORK\\Users.Dat");
  // The call runs in a child process, which must end with kExitFatal and print text matching this
  // pattern on stderr. The path in the message keeps the spelling asked for, since neither file on
  // disk was chosen.
  EXPECT_EXIT(OpenBbsFile(path.c_str()), ::testing::ExitedWithCode(kExitFatal),
              "pellum: cannot open .*/MWORK/Users.Dat: several names match: USERS.DAT, "
              "users.dat");
}

TEST_F(PosixFilesTest, OpenFindsTheFileWhateverItsCase) {
  MakeDir(dir / "mwork");
  WriteFile(dir / "mwork/mconf.dat", "abc");
  FileHandle handle =
      OpenOk(Dos("\\MWORK\\MCONF.DAT"), Access::kReadWrite, Disposition::kOpenExisting);
  int64_t length = -1;
  EXPECT_EQ(files.Length(handle, &length), kOk);
  EXPECT_EQ(length, 3);
  // FileName gives the spelling found on disk, not the one asked for.
  EXPECT_EQ(std::string(files.FileName(handle)), dir / "mwork/mconf.dat");
  EXPECT_EQ(files.Close(handle), kOk);
  // An upper-case MWORK here would mean that the open had made a second directory beside mwork.
  EXPECT_FALSE(PathExists(dir / "MWORK"));
}

// Guards against a remembered spelling going stale: the same DOS name is opened after each change
// to the directory, and the bytes read tell which file was picked.
TEST_F(PosixFilesTest, EachOpenFindsTheSpellingOnDiskAsItIsThen) {
  auto contents = [this] {
    FileHandle handle = OpenOk(Dos("\\USERS.DAT"), Access::kReadOnly, Disposition::kOpenExisting);
    uint8_t buffer[16];
    uint32_t got = 0;
    EXPECT_EQ(files.ReadAt(handle, 0, buffer, sizeof buffer, &got), kOk);
    files.Close(handle);
    return std::string(reinterpret_cast<char*>(buffer), got);
  };
  // A directory that changed long ago or a moment ago answers the same:
  // date it back after some of the changes, as time would.
  int age = 0;
  // Sets the directory's access and modification times 10, then 20, then 30 seconds back. A
  // growing age keeps one call from repeating the time set by the one before, so an answer
  // remembered under that time could not pass for a current one.
  auto settle = [&] {
    age += 10;
    timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
  };
  WriteFile(dir / "users.dat", "lower");
  settle();
  EXPECT_EQ(contents(), "lower");
  EXPECT_EQ(contents(), "lower");
  WriteFile(dir / "USERS.DAT", "exact");  // the exact name wins as soon as it exists
  EXPECT_EQ(contents(), "exact");
  settle();
  EXPECT_EQ(contents(), "exact");
  // With the exact name gone and the other file respelled, Users.Dat is the only match without
  // case, so its contents, "lower", are expected again.
  ASSERT_EQ(unlink((dir / "USERS.DAT").c_str()), 0);
  ASSERT_EQ(rename((dir / "users.dat").c_str(), (dir / "Users.Dat").c_str()), 0);
  EXPECT_EQ(contents(), "lower");
  settle();
  EXPECT_EQ(contents(), "lower");
  // Now uSERS.DAT and Users.Dat both match without case and neither is exact, so the open that
  // worked a moment ago has to fail.
  WriteFile(dir / "uSERS.DAT", "second");
  EXPECT_EQ(OpenStatus(Dos("\\USERS.DAT"), Disposition::kOpenExisting), kStatusAmbiguousName);
}

TEST_F(PosixFilesTest, CreateIfMissingMakesAnEmptyFileOnlyInAnExistingDirectory) {
  MakeDir(dir / "MWORK");
  FileHandle handle = OpenOk(Dos("\\MWORK\\USERS.SPM"));
  EXPECT_EQ(files.Close(handle), kOk);
  ASSERT_TRUE(PathExists(dir / "MWORK/USERS.SPM"));
  EXPECT_EQ(ReadFile(dir / "MWORK/USERS.SPM"), "");

  // Only the last component may be created. A missing directory gives the host's ENOENT and is not
  // made on the way.
  EXPECT_EQ(OpenStatus(Dos("\\NOWORK\\USERS.SPM"), Disposition::kCreateIfMissing), ENOENT);
  EXPECT_FALSE(PathExists(dir / "NOWORK"));
}

TEST_F(PosixFilesTest, OpenExistingNeverCreates) {
  EXPECT_EQ(OpenStatus(Dos("\\M0001.HDR"), Disposition::kOpenExisting), ENOENT);
  EXPECT_FALSE(PathExists(dir / "M0001.HDR"));
}

// The host's open alone would not give this answer: it lets a directory be opened for reading, and
// an exclusive create reports EEXIST. All nine combinations must give EISDIR, so callers have one
// status to deal with.
TEST_F(PosixFilesTest, ADirectoryIsNeverOpenedAsAFile) {
  MakeDir(dir / "MWORK");
  for (Disposition disposition :
       {Disposition::kOpenExisting, Disposition::kCreateIfMissing, Disposition::kCreateExclusive}) {
    for (Access access : {Access::kReadWrite, Access::kWriteOnly, Access::kReadOnly}) {
      EXPECT_EQ(OpenStatus(Dos("\\MWORK"), disposition, access), EISDIR)
          << static_cast<int>(disposition) << "/" << static_cast<int>(access);
    }
  }
}

// The name counts as taken whether it holds a file, a link or a directory. Each refusal is
// followed by a check that nothing was overwritten or created, except for the directory, which is
// told apart by EISDIR instead of EEXIST.
TEST_F(PosixFilesTest, ExclusiveCreateRefusesAnythingThatHasTheName) {
  WriteFile(dir / "HDR.TMP", "old");
  EXPECT_EQ(OpenStatus(dir / "HDR.TMP", Disposition::kCreateExclusive), EEXIST);
  EXPECT_EQ(ReadFile(dir / "HDR.TMP"), "old");

  WriteFile(dir / "target", "keep");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "LINK.TMP").c_str()), 0);
  EXPECT_EQ(OpenStatus(dir / "LINK.TMP", Disposition::kCreateExclusive), EEXIST);
  EXPECT_EQ(ReadFile(dir / "target"), "keep");

  // Not even a dangling link is followed to create its target.
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "DANGLE.TMP").c_str()), 0);
  EXPECT_EQ(OpenStatus(dir / "DANGLE.TMP", Disposition::kCreateExclusive), EEXIST);
  EXPECT_FALSE(PathExists(dir / "elsewhere"));

  MakeDir(dir / "DIR.TMP");
  EXPECT_EQ(OpenStatus(dir / "DIR.TMP", Disposition::kCreateExclusive), EISDIR);
  // A status that is a host errno value is described in the system's own words.
  EXPECT_STREQ(files.DescribeError(EISDIR), "Is a directory");

  FileHandle handle = OpenOk(dir / "NEW.TMP", Access::kReadWrite, Disposition::kCreateExclusive);
  EXPECT_EQ(files.Close(handle), kOk);
  EXPECT_TRUE(PathExists(dir / "NEW.TMP"));
}

// The current directory belongs to the whole process, so it has to be put back for the tests that
// follow. Between the two chdir calls only EXPECT checks are used, because a failing ASSERT would
// return with the directory still changed.
TEST_F(PosixFilesTest, RelativeNamesAreInTheCurrentDirectory) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  FileHandle handle = OpenOk("HDR.TMP", Access::kReadWrite, Disposition::kCreateExclusive);
  // A relative name stays relative: no directory is put in front of it.
  EXPECT_STREQ(files.FileName(handle), "HDR.TMP");
  EXPECT_EQ(files.Close(handle), kOk);
  bool found = false;
  EXPECT_EQ(files.FindFirst("hdr.tmp", 0, &found), kOk);
  EXPECT_TRUE(found);
  EXPECT_EQ(files.Delete("HDR.TMP"), kOk);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_FALSE(PathExists(dir / "HDR.TMP"));
}

TEST_F(PosixFilesTest, ReadAtReportsWhatItGotAndLeavesTheRestToTheCaller) {
  WriteFile(dir / "DATA", "0123456789");
  FileHandle handle = OpenOk(dir / "DATA");
  struct Case {
    int64_t position;
    uint32_t count;
    uint32_t got;
    std::string bytes;
  };
  // The file holds 10 bytes, so 4 bytes asked at position 8 give 2, "89". A read at or past the
  // end is kOk with a count of 0, which makes the count the only sign of the end of the file.
  const Case cases[] = {
      {0, 4, 4, "0123"}, {8, 4, 2, "89"}, {10, 4, 0, ""}, {100, 4, 0, ""}, {3, 0, 0, ""},
  };
  for (const Case& c : cases) {
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), uint8_t{0xEE});
    // An impossible count to start with, so the cases that expect 0 show that ReadAt stores it.
    // The buffer is longer than the largest request, 4 bytes, which keeps buffer[got] below inside
    // it.
    uint32_t got = 99;
    EXPECT_EQ(files.ReadAt(handle, c.position, buffer, c.count, &got), kOk);
    EXPECT_EQ(got, c.got) << c.position;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), c.bytes);
    EXPECT_EQ(buffer[got], 0xEE) << "bytes past the end are the caller's to fill";
  }
  uint32_t got = 0;
  uint8_t buffer[4];
  EXPECT_EQ(files.ReadAt(handle, -1, buffer, 4, &got), EINVAL);
  EXPECT_EQ(files.Close(handle), kOk);
}

// The first write gives "abc". The second starts at 5, two bytes past the end, and leaves abc, two
// zero bytes, abc: 8 bytes. The third replaces the b at position 1 with an a and must not shorten
// the file.
TEST_F(PosixFilesTest, WriteAtExtendsTheFileAndFillsAGapWithZeros) {
  FileHandle handle = OpenOk(dir / "USERS.SPM");
  const uint8_t bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(files.WriteAt(handle, 0, bytes, 3), kOk);
  EXPECT_EQ(files.WriteAt(handle, 5, bytes, 3), kOk);
  EXPECT_EQ(files.WriteAt(handle, 1, bytes, 1), kOk);
  int64_t length = 0;
  EXPECT_EQ(files.Length(handle, &length), kOk);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(files.Close(handle), kOk);
  // The length is passed because the text has zero bytes in it; without it the string would end at
  // the first one.
  EXPECT_EQ(ReadFile(dir / "USERS.SPM"), std::string("aac\0\0abc", 8));
}

// The host reports a transfer in the wrong direction as EBADF, the same value that a handle which
// is not open gives. Separate statuses keep the two apart and let the message say how the file was
// opened.
TEST_F(PosixFilesTest, TransfersAgainstTheHandlesAccessFailWithAClearReason) {
  WriteFile(dir / "FILE", "xyz");
  const uint8_t byte = 'q';
  uint8_t buffer[3];
  uint32_t got = 0;

  FileHandle reader = OpenOk(dir / "FILE", Access::kReadOnly, Disposition::kOpenExisting);
  EXPECT_EQ(files.ReadAt(reader, 0, buffer, 3, &got), kOk);
  Status status = files.WriteAt(reader, 0, &byte, 1);
  EXPECT_EQ(status, kStatusOpenReadOnly);
  EXPECT_STREQ(files.DescribeError(status), "file is open read-only");
  EXPECT_EQ(files.Close(reader), kOk);

  FileHandle writer = OpenOk(dir / "FILE", Access::kWriteOnly, Disposition::kOpenExisting);
  EXPECT_EQ(files.WriteAt(writer, 0, &byte, 1), kOk);
  status = files.ReadAt(writer, 0, buffer, 3, &got);
  EXPECT_EQ(status, kStatusOpenWriteOnly);
  EXPECT_STREQ(files.DescribeError(status), "file is open write-only");
  EXPECT_EQ(files.Close(writer), kOk);
  EXPECT_EQ(ReadFile(dir / "FILE"), "qyz");
}

TEST_F(PosixFilesTest, AHandleThatIsNotOpenIsRefused) {
  FileHandle handle = OpenOk(dir / "USERS.DAT");
  EXPECT_EQ(files.Close(handle), kOk);
  int64_t length = 0;
  uint8_t buffer[1];
  uint32_t got = 0;
  // Covers a handle closed a moment ago, zero, kNoFile and a number outside the table. Closing the
  // first again must give EBADF too, not kOk.
  for (FileHandle bad : {handle, FileHandle{0}, kNoFile, FileHandle{999}}) {
    EXPECT_EQ(files.Length(bad, &length), EBADF);
    EXPECT_EQ(files.ReadAt(bad, 0, buffer, 1, &got), EBADF);
    EXPECT_EQ(files.WriteAt(bad, 0, buffer, 1), EBADF);
    EXPECT_EQ(files.Close(bad), EBADF);
  }
  // A failed close can still name its file.
  EXPECT_EQ(std::string(files.FileName(handle)), dir / "USERS.DAT");
}

// A handle's value is used again once its slot is free: after handles[3] is closed, the next open
// returns the same value. A copy of a handle kept past its close may therefore refer to another
// file.
TEST_F(PosixFilesTest, TheHandleTableIsFiniteAndSlotsAreReused) {
  std::vector<FileHandle> handles;
  for (int i = 0; i < PosixFiles::kSlots; ++i) {
    handles.push_back(OpenOk(dir / ("F" + std::to_string(i))));
  }
  EXPECT_EQ(OpenStatus(dir / "ONE.MORE", Disposition::kCreateIfMissing), EMFILE);
  EXPECT_EQ(files.Close(handles[3]), kOk);
  FileHandle again = OpenOk(dir / "ONE.MORE");
  EXPECT_EQ(again, handles[3]);
  EXPECT_EQ(std::string(files.FileName(again)), dir / "ONE.MORE");
  // The value in handles[3] now stands for ONE.MORE, so this loop closes that file as well.
  for (FileHandle h : handles) files.Close(h);
}

// The link is asked for in lower case, so Delete also has to find the spelling on disk. It must
// then remove the link and leave the target with its contents.
TEST_F(PosixFilesTest, DeleteRemovesALinkItselfAndRefusesADirectory) {
  WriteFile(dir / "target", "keep");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "HDR.TMP").c_str()), 0);
  EXPECT_EQ(files.Delete((dir / "hdr.tmp").c_str()), kOk);
  EXPECT_FALSE(PathExists(dir / "HDR.TMP"));
  EXPECT_EQ(ReadFile(dir / "target"), "keep");

  MakeDir(dir / "SUB");
  EXPECT_EQ(files.Delete((dir / "SUB").c_str()), EISDIR);
  EXPECT_TRUE(PathExists(dir / "SUB"));
  EXPECT_EQ(files.Delete((dir / "MISSING").c_str()), ENOENT);
}

// File modes do not stop root: these checks run in a child that gave root up.
void RunWithoutRoot(const std::string& directory, void (*body)(const std::string&)) {
  // The account the child changes to is neither the owner nor in the group, so the directory has
  // to be open to others for listing and lookup.
  chmod(directory.c_str(), 0755);
  auto child = [&] {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. Exit code 2 makes the test fail if root could not be dropped, instead of running the
    // checks with root's rights.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
    body(directory);
    // Leaves without running destructors or exit handlers, so the child doesn't clean up its copy
    // of the parent's fixture.
    std::_Exit(0);
  };
  // The child reports back only through its exit code. The empty pattern accepts whatever it
  // printed.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// An EXPECT that fails in the child would not be counted in the parent. This prints the failed
// condition to stderr and exits with 1, which RunWithoutRoot sees as a failure.
#define CHILD_CHECK(condition)                                             \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::_Exit(1);                                                       \
    }                                                                      \
  } while (false)

TEST_F(PosixFilesTest, AReadOnlyFileOpensOnlyForReadingAndCountsAsReadOnly) {
  WriteFile(dir / "USERS.DAT", "data");
  ASSERT_EQ(chmod((dir / "USERS.DAT").c_str(), 0444), 0);
  // The body is passed as a plain function pointer, so the lambda can capture nothing. It gets the
  // directory as an argument and builds a platform of its own.
  RunWithoutRoot(dir.path(), [](const std::string& root) {
    PosixPlatform platform(PosixOptions{.keyboardFd = -1, .screenFd = -1});
    PosixFiles& files = platform.FileSystem();
    std::string path = root + "\\\\users.dat";
    FileHandle handle = kNoFile;
    // The file exists, so kCreateIfMissing has nothing to create and the host's refusal comes
    // through as EACCES. The open does not fall back to read-only by itself: the caller has to ask
    // for that, as the third call does.
    CHILD_CHECK(files.Open(path.c_str(), Access::kReadWrite, Sharing::kDenyNone,
                           Disposition::kCreateIfMissing, &handle) == EACCES);
    CHILD_CHECK(files.Open(path.c_str(), Access::kWriteOnly, Sharing::kDenyNone,
                           Disposition::kCreateIfMissing, &handle) == EACCES);
    CHILD_CHECK(files.Open(path.c_str(), Access::kReadOnly, Sharing::kDenyNone,
                           Disposition::kCreateIfMissing, &handle) == kOk);
    uint8_t buffer[4];
    uint32_t got = 0;
    CHILD_CHECK(files.ReadAt(handle, 0, buffer, 4, &got) == kOk && got == 4);
    CHILD_CHECK(files.Close(handle) == kOk);

    // Found by every mask (read-only never keeps a file out), and not as a plain file.
    bool found = false;
    std::string pattern = root + "\\\\*.*";
    CHILD_CHECK(files.FindFirst(pattern.c_str(), 0, &found) == kOk && found);
    // Compared as a whole value, so any other attribute bit would fail the check too.
    CHILD_CHECK(DosAttributesOf(root + "/USERS.DAT", "USERS.DAT") == kAttrReadOnly);
  });
}

// A write that fails halfway must not leave a partial record at the end of the file. The limit is
// 1000 bytes and the file has 900: of the 200 bytes written at 900, 100 fit, the rest give EFBIG,
// and the file must be back at 900.
TEST_F(PosixFilesTest, AFailedExtendingWriteIsCutBackToTheOldLength) {
  WriteFile(dir / "USERS.SPM", std::string(900, 'x'));
  std::string path = dir / "USERS.SPM";
  auto child = [&path] {
    // By default this signal ends the process when a write goes over the limit. Ignored, it lets
    // the write fail with EFBIG, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    // Set in the child because the limit holds for the whole process, and a lowered hard limit
    // cannot be raised again without privilege. The exit codes 2, 3 and 4 tell which step failed.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    PosixPlatform platform(PosixOptions{.keyboardFd = -1, .screenFd = -1});
    PosixFiles& files = platform.FileSystem();
    FileHandle handle = kNoFile;
    if (files.Open(path.c_str(), Access::kReadWrite, Sharing::kDenyNone, Disposition::kOpenExisting,
                   &handle) != kOk) {
      std::_Exit(3);
    }
    std::vector<uint8_t> bytes(200, 'y');
    // The first 100 bytes fit under the limit, the rest cannot.
    if (files.WriteAt(handle, 900, bytes.data(), 200) != EFBIG) std::_Exit(4);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  // The file is read back in the parent, after the child has ended and where the limit doesn't
  // apply.
  EXPECT_EQ(ReadFile(path), std::string(900, 'x'));
}

}  // namespace
}  // namespace pellum::posix

namespace pellum::posix {
namespace {

// A BBS file is opened only as the ordinary file its own name holds: a link
// (to a file outside the tree, to nothing, to a directory) is refused, with
// its target named, whatever the access and whether it may be created.
TEST_F(PosixFilesTest, ANameThatIsASymbolicLinkIsRefusedNamingItsTarget) {
  MakeDir(dir / "MWORK");
  MakeDir(dir / "elsewhere");
  WriteFile(dir / "secret", "precious");
  struct Case {
    const char* name;
    // The last target is relative and has to appear in the message just as the link stores it,
    // "../secret", not as a full path.
    std::string target;
  } cases[] = {{"USERS.SPM", dir / "secret"},
               {"USERS.DAT", dir / "missing"},
               {"MCONF.DAT", dir / "elsewhere"},
               {"M0001.HDR", "../secret"}};
  for (const Case& c : cases) {
    ASSERT_EQ(symlink(c.target.c_str(), (dir / (std::string("MWORK/") + c.name)).c_str()), 0);
    // The exclusive disposition is left out because a link in the way answers EEXIST there, as the
    // exclusive create test shows.
    for (Disposition disposition : {Disposition::kOpenExisting, Disposition::kCreateIfMissing}) {
      for (Access access : {Access::kReadWrite, Access::kWriteOnly, Access::kReadOnly}) {
        EXPECT_EQ(OpenStatus(Dos(std::string("\\MWORK\\") + c.name), disposition, access),
                  kStatusSymbolicLink)
            << c.name;
        EXPECT_EQ(std::string(files.DescribeError(kStatusSymbolicLink)),
                  "a symbolic link to " + c.target +
                      ": the BBS's files are opened only as ordinary files, never through a link")
            << c.name;
      }
    }
  }
  EXPECT_EQ(ReadFile(dir / "secret"), "precious");
  // The host's open with creation allowed follows a dangling link and makes its target, so the
  // refusal has to come before such an open.
  EXPECT_FALSE(PathExists(dir / "missing")) << "created through a dangling link";
}

// Anything but a regular file where a BBS file should be: refused before it
// is opened for real, so that a fifo without a writer never holds the run
// and a device is never opened for writing.
TEST_F(PosixFilesTest, AFifoOrADeviceInAFilesPlaceIsNeverOpened) {
  MakeDir(dir / "MWORK");
  // If the check before the open were lost, the write-only and read-only opens would wait for
  // another process at the other end, and the test would hang instead of failing.
  ASSERT_EQ(mkfifo((dir / "MWORK/M0001.HDR").c_str(), 0666), 0);
  const bool root = geteuid() == 0;
  // Only root makes a device node: the BBS's account cannot put one there.
  if (root) {
    ASSERT_EQ(mknod((dir / "MWORK/USERS.SPM").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  for (const char* name : {"M0001.HDR", "USERS.SPM"}) {
    // Without root the device node was not made. Creation is allowed in the open below, so it
    // would make an ordinary file here and return kOk.
    if (!root && std::string(name) == "USERS.SPM") continue;
    for (Access access : {Access::kReadWrite, Access::kWriteOnly, Access::kReadOnly}) {
      EXPECT_EQ(
          OpenStatus(Dos(std::string("\\MWORK\\") + name), Disposition::kCreateIfMissing, access),
          kStatusNotRegular)
          << name;
    }
  }
  EXPECT_STREQ(files.DescribeError(kStatusNotRegular),
               "not an ordinary file (a fifo, socket or device): the BBS's files are ordinary "
               "files");
}

// Whether the file open under a name is still the one the name holds: a new
// copy renamed over it or a removal is noticed; the same file under another
// spelling of the name is the same file.
TEST_F(PosixFilesTest, StillAtNameTellsWhetherTheNameStillHoldsTheOpenFile) {
  // Each change gets the path of MWORK and runs while the file is open. Writing in place keeps the
  // same file under the name, so the answer stays true although the contents differ.
  struct Case {
    const char* what;
    void (*change)(const std::string& mwork);
    bool same;
  } cases[] = {
      {"left alone", [](const std::string&) {}, true},
      {"rewritten in place", [](const std::string& m) { WriteFile(m + "/USERS.SPM", "new"); },
       true},
      {"a new copy renamed over it",
       [](const std::string& m) {
         // The copy is a file of its own. After the rename the name leads to it, while the handle
         // still refers to the old file, which no longer has a name.
         WriteFile(m + "/copy", "restored");
         ASSERT_EQ(rename((m + "/copy").c_str(), (m + "/USERS.SPM").c_str()), 0);
       },
       false},
      {"removed", [](const std::string& m) { ASSERT_EQ(unlink((m + "/USERS.SPM").c_str()), 0); },
       false},
      {"renamed to another spelling",
       [](const std::string& m) {
         // The old name is gone from the disk, but looked up without case it still leads to the
         // open file, so the answer is true.
         ASSERT_EQ(rename((m + "/USERS.SPM").c_str(), (m + "/users.spm").c_str()), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    // A new tree for each case, since the changes replace, remove or rename the file that the next
    // case would start from.
    TempDir tree;
    MakeDir(tree / "MWORK");
    WriteFile(tree / "MWORK/USERS.SPM", "old");
    FileHandle handle = OpenOk(tree.path() + "\\MWORK\\USERS.SPM");
    c.change(tree / "MWORK");
    bool same = !c.same;
    EXPECT_EQ(files.StillAtName(handle, &same), kOk) << c.what;
    EXPECT_EQ(same, c.same) << c.what;
    files.Close(handle);
  }
}

// The directory is taken once, at its first use: what happens to its name
// afterwards (MWORK moved away, another put in its place) changes nothing
// for the files opened in it later.
TEST_F(PosixFilesTest, FilesAreOpenedInTheDirectoryTheFirstOpenHeld) {
  MakeDir(dir / "MWORK");
  WriteFile(dir / "MWORK/USERS.DAT", "held");
  FileHandle first = OpenOk(Dos("\\MWORK\\USERS.DAT"), Access::kReadOnly);
  // The file is closed before the directory is moved, so it is the directory that has to be held
  // from here on, not an open file in it.
  files.Close(first);
  ASSERT_EQ(rename((dir / "MWORK").c_str(), (dir / "MOVED").c_str()), 0);
  MakeDir(dir / "MWORK");
  WriteFile(dir / "MWORK/USERS.DAT", "other");
  // The same DOS path as before, but the file read is the one now under MOVED, so "held" is
  // expected. "other" would mean that the path had been looked up again from the root.
  FileHandle again = OpenOk(Dos("\\MWORK\\USERS.DAT"), Access::kReadOnly);
  uint8_t buffer[8];
  uint32_t got = 0;
  EXPECT_EQ(files.ReadAt(again, 0, buffer, sizeof buffer, &got), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "held");
  files.Close(again);
  EXPECT_EQ(ReadFile(dir / "MWORK/USERS.DAT"), "other");
}

}  // namespace
}  // namespace pellum::posix
