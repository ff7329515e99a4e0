// When a handle's file is mapped, mapped again and let go, and the mapping
// kept across a close: whatever happens to the file, reads give what pread
// gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/mapped_handles.h"

namespace pellum::posix {
namespace {

using testing::WriteFile;

using MappingPolicyTest = MappedHandlesTest;

TEST_F(MappingPolicyTest, AHandleMapsItsFileOnceItIsInUseAndCanBeRead) {
  struct Case {
    const char* name;  // a file of its own, so that no mapping is kept from another case
    Access access;
    size_t length;
    int transfers;
    bool mapped;
    bool writable;
  };
  const Case cases[] = {
      {"TWO.DAT", Access::kReadWrite, 5000, 3, false, false},  // a read or two
      {"USED.DAT", Access::kReadWrite, 5000, 4, true, true},
      {"READ.DAT", Access::kReadOnly, 5000, 4, true, false},
      {"WRITE.DAT", Access::kWriteOnly, 5000, 16, false, false},  // mmap needs a readable fd
      {"EMPTY.DAT", Access::kReadWrite, 0, 16, false, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    WriteFile(path, Pattern(c.length));
    FileHandle handle = Open(path, c.access);
    for (int i = 0; i < c.transfers; ++i) {
      if (c.access == Access::kWriteOnly) {
        EXPECT_EQ(Write(handle, 13 * i, "ABCDEFGHIJKLM"), kOk);
      } else {
        Read(handle, 13 * i, 13);
      }
    }
    EXPECT_EQ(MappingOf(path).mapped, c.mapped) << c.name;
    EXPECT_EQ(MappingOf(path).writable, c.writable) << c.name;
    EXPECT_EQ(files.Close(handle), kOk);
    EXPECT_FALSE(MappingOf(path).mapped) << c.name << ": a file closed once keeps no pages";
  }
}

TEST_F(MappingPolicyTest, ReadsGiveWhatPreadGivesInsideAtTheEndAndAfterGrowth) {
  const std::string path = dir / "M0001.HDR";
  WriteFile(path, Pattern(10000));
  FileHandle handle = OpenMapped(path);

  struct Case {
    int64_t position;
    uint32_t count;
  };
  const Case before[] = {{0, 1024},  {4090, 13},  {8191, 2},  {9987, 13},
                         {9990, 13}, {10000, 13}, {20000, 4}, {5, 0}};
  for (const Case& c : before) {
    EXPECT_EQ(Read(handle, c.position, c.count), Pread(path, c.position, c.count)) << c.position;
  }

  // The file grows through another descriptor: first a little (read past the
  // mapping by pread), then far past it (mapped afresh).
  PwriteAt(path, 10000, Pattern(300, 2));
  EXPECT_EQ(Read(handle, 9990, 20), Pread(path, 9990, 20));
  EXPECT_EQ(Read(handle, 10200, 200), Pread(path, 10200, 200));
  PwriteAt(path, 10300, Pattern(200000, 3));
  const Case after[] = {{9990, 20}, {10300, 1024}, {150000, 1024}, {210290, 13}, {210300, 1}};
  for (const Case& c : after) {
    EXPECT_EQ(Read(handle, c.position, c.count), Pread(path, c.position, c.count)) << c.position;
  }
  EXPECT_EQ(files.Close(handle), kOk);
  EXPECT_FALSE(MappingOf(path).mapped) << "a closed file keeps no pages";
}

TEST_F(MappingPolicyTest, AFileOpenedAgainAndAgainReadsAsIfOpenedAfresh) {
  // Opened once per pass, the file's mapping outlives a close; whatever
  // happened to the file in between, reads give what a new open's would.
  const std::string path = dir / "USERS.DAT";
  const std::string other = dir / "NEW.DAT";
  auto pass = [&](const char* when) {
    FileHandle handle = OpenMapped(path);
    for (int64_t position : {int64_t{0}, int64_t{5000}, int64_t{9990}, int64_t{12000}}) {
      EXPECT_EQ(Read(handle, position, 122), Pread(path, position, 122)) << when << position;
    }
    EXPECT_EQ(files.Close(handle), kOk);
  };
  auto deletedMapped = [] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("/USERS.DAT (deleted)") != std::string::npos) return true;
    }
    return false;
  };
  WriteFile(path, Pattern(10240));
  pass("first");
  EXPECT_FALSE(MappingOf(path).mapped) << "a file closed once keeps no pages";
  pass("second");
  EXPECT_TRUE(MappingOf(path).mapped) << "a file closed twice keeps its mapping";
  PwriteAt(path, 5000, "CHANGED WHILE CLOSED");
  pass("changed");
  ASSERT_EQ(truncate(path.c_str(), 6000), 0);
  pass("shrunk");
  PwriteAt(path, 6000, Pattern(8000, 5));
  pass("grown again");
  WriteFile(other, Pattern(10240, 6));
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  pass("replaced");
  EXPECT_FALSE(deletedMapped()) << "a replaced file keeps no pages";
  pass("replaced, again");
  // Deleted by someone else, the file's pages stay until the next open or
  // close lets them go; deleted by us, they go at once.
  pass("before delete");
  EXPECT_EQ(files.Delete(path.c_str()), kOk);
  EXPECT_FALSE(deletedMapped()) << "a deleted file keeps no pages";
}

TEST_F(MappingPolicyTest, LengthStaysExactWhileTheFileIsMapped) {
  const std::string path = dir / "USERS.SPM";
  WriteFile(path, Pattern(5000));
  FileHandle handle = OpenMapped(path);
  int64_t length = 0;
  PwriteAt(path, 5000, "tail");
  ASSERT_EQ(files.Length(handle, &length), kOk);
  EXPECT_EQ(length, 5004);
  ASSERT_EQ(truncate(path.c_str(), 100), 0);
  ASSERT_EQ(files.Length(handle, &length), kOk);
  EXPECT_EQ(length, 100);
  EXPECT_EQ(Read(handle, 90, 20), Pread(path, 90, 20));
  EXPECT_EQ(files.Close(handle), kOk);
}

}  // namespace
}  // namespace pellum::posix
