// The dry run in front of the host's own platform, for its tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hosted/dry_run.h"
#include "support/fs_helpers.h"

namespace pellum::testing {

// Puts a dry run in front of a headless platform, with HDR.TMP in a temporary directory as its
// second argument. The helpers go through the dry run alone and check each status, so a test looks
// at the disk separately.
class DryRunTest : public ::testing::Test {
 protected:
  DryRunTest() : dry(real.AsPlatform(), dir / "HDR.TMP") {}

  FileHandle Open(const std::string& path, Disposition disposition = Disposition::kOpenExisting,
                  Access access = Access::kReadWrite) {
    FileHandle handle = kNoFile;
    // EXPECT, because ASSERT cannot be used in a function returning a value: after a failure the
    // test goes on.
    EXPECT_EQ(dry.Open(path.c_str(), access, Sharing::kDenyNone, disposition, &handle), kOk)
        << path;
    return handle;
  }
  std::string Read(FileHandle handle, int64_t position, uint32_t count) {
    std::string bytes(count, '?');
    uint32_t got = 0;
    EXPECT_EQ(dry.ReadAt(handle, position, reinterpret_cast<uint8_t*>(bytes.data()), count, &got),
              kOk);
    // Cut to the bytes reported: 4 asked at the end of a 7-byte file give "".
    bytes.resize(got);
    return bytes;
  }
  void Write(FileHandle handle, int64_t position, const std::string& bytes) {
    EXPECT_EQ(dry.WriteAt(handle, position, reinterpret_cast<const uint8_t*>(bytes.data()),
                          static_cast<uint32_t>(bytes.size())),
              kOk);
  }
  int64_t Length(FileHandle handle) {
    int64_t length = -1;
    EXPECT_EQ(dry.Length(handle, &length), kOk);
    return length;
  }
  bool Found(const std::string& pattern) {
    bool found = false;
    EXPECT_EQ(dry.FindFirst(pattern.c_str(), 0, &found), kOk);
    return found;
  }

  // Order matters: dry is built from dir and real, and destroyed before them.
  TempDir dir;
  HeadlessPlatform real;
  DryRun dry;
};

}  // namespace pellum::testing
