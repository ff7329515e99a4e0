// The record files over the POSIX platform on real files too large for 16 or
// 31 bits of position: sparse files of some GiB, whose entries lie beyond
// any mapping, and a header file of more than 32767 records. The core's own
// arithmetic on such files is tested on the in-memory machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "records/header_file.h"
#include "records/user_entry_file.h"
#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// Plants a few bytes far inside otherwise empty files and checks that UserEntryFile and HeaderFile
// find them there through the installed platform. The fixture installs that platform before a test
// opens a record file and takes it out again afterwards. Files are prepared and results checked
// with standard streams, so a wrong position in the platform cannot hide itself. The pattern made
// here repeats every 23 bytes, so a shifted 13-byte entry does not compare equal.
std::string Bytes(size_t length, char seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

class LargeFilesTest : public ::testing::Test {
 protected:
  LargeFilesTest() : platform_(posix::PosixOptions{.keyboardFd = -1, .screenFd = -1}) {
    InstallPlatform(platform_.AsPlatform());
    MakeDir(Mwork());
  }
  // Runs before the members are destroyed, so the installed Platform does not outlast platform_.
  ~LargeFilesTest() override { InstallPlatform(Platform{}); }

  std::string Root() const { return dir_.path() + "/"; }
  std::string Mwork() const { return dir_ / "MWORK"; }
  std::string Mwork(const std::string& name) const { return Mwork() + "/" + name; }

  // A file of length bytes, all a hole but for bytes at position.
  static void Sparse(const std::string& path, uint64_t length, uint64_t position,
                     const std::string& bytes) {
    // resize_file needs an existing file. The hole it adds reads as zeros and, where the file
    // system supports holes, takes up no disk space.
    WriteFile(path, "");
    std::filesystem::resize_file(path, length);
    Patch(path, position, bytes);
  }
  static void Patch(const std::string& path, uint64_t position, const std::string& bytes) {
    // Opened for reading as well, because out alone would cut the file to nothing.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(position));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string At(const std::string& path, uint64_t position, size_t count) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(position));
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    return bytes;
  }

  TempDir dir_;
  posix::PosixPlatform platform_;
};

TEST_F(LargeFilesTest, EntriesBeyondTheMappingAndAcrossTwoGiBAreReadAndWrittenWhereTheyLie) {
  // The entry file is divided evenly among the users, 1024 bytes of USERS.DAT each. In the first
  // case 3 GiB for 3 users puts user 2 at 2^30. In the second, user 2 starts at 2147483642, so 6
  // of the 13 bytes lie below 2^31 and 7 from there on.
  struct Case {
    const char* what;
    size_t userBytes;
    uint64_t entryBytes;
    uint32_t u;
    uint64_t position;
  } cases[] = {
      {"blocks of 1 GiB: user 2 at 2^30", 3072, uint64_t{3} << 30, 2, uint64_t{1} << 30},
      {"an entry across 2^31", 2048, 2 * (uint64_t{INT32_MAX} - 5), 2, uint64_t{INT32_MAX} - 5},
  };
  for (const Case& c : cases) {
    WriteFile(Mwork("MCONF.DAT"), std::string(10240, '\0'));
    WriteFile(Mwork("USERS.DAT"), std::string(c.userBytes, '\0'));
    Sparse(Mwork("USERS.SPM"), c.entryBytes, c.position, Bytes(13, 'a'));
    UserEntryFile file(Root());
    file.OpenEntryFile();
    ASSERT_TRUE(file.ReadConferenceEntry(c.u, 1)) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.UserEntry()), 13), Bytes(13, 'a'))
        << c.what;
    // Stored low byte first, as 01 02 03 04 in the entry's first 4 bytes; the other 9 must go back
    // as they were read.
    file.SetLastRead(0x04030201);
    ASSERT_TRUE(file.WriteConferenceEntry(c.u, 1)) << c.what;
    file.CloseEntryFile();
    EXPECT_EQ(At(Mwork("USERS.SPM"), c.position, 13), "\x01\x02\x03\x04" + Bytes(13, 'a').substr(4))
        << c.what;
    EXPECT_EQ(std::filesystem::file_size(Mwork("USERS.SPM")), c.entryBytes) << c.what;
    std::filesystem::remove(Mwork("USERS.SPM"));
  }
}

TEST_F(LargeFilesTest, AHeaderFileOfMoreThan32767RecordsIsReadToItsLastRecord) {
  std::string last(1024, '\0');
  last.replace(61, 8, "FAR AWAY");  // then a NUL
  // 40000 is 0x9C40, so byte 303 gets 0x40 and byte 304 gets 0x9C. Taken as signed 16 bits it
  // would read as -25536.
  last[303] = static_cast<char>(40000 & 0xFF);
  last[304] = static_cast<char>(40000 >> 8);
  last[319] = 0x10;
  // The last record starts at 32768 * 1024 = 33554432. Its number, 32769, would be -32767 in
  // signed 16 bits.
  Sparse(Mwork("M0001.HDR"), 32769u * 1024, 32768u * 1024, last);
  HeaderFile file(Root());
  ASSERT_EQ(file.OpenHeaderFile(1), 1);
  EXPECT_EQ(file.CountHeaders(), 32769);
  file.ReadUsedFields(32769);
  EXPECT_EQ(file.GetMessageNumber(), 40000);
  EXPECT_EQ(file.GetToName(), "FAR AWAY");
  EXPECT_EQ(file.GetReceived(), 1);
  // Record 32768 lies in the hole, so the 0 also shows that nothing of the record read before is
  // left.
  file.ReadHeader(32768);
  EXPECT_EQ(file.GetMessageNumber(), 0);
  file.CloseHeaderFile();
}

}  // namespace
}  // namespace pellum::testing
