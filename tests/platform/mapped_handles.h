// What a test of mapped host files needs: probes of a file as this process
// maps it and as another descriptor reads and writes it, and a fixture of
// PosixFiles handles that opens a file and uses it until it is mapped.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/posix/posix_files.h"
#include "support/fs_helpers.h"

namespace pellum::posix {

inline std::string Pattern(size_t length, unsigned seed = 1) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return bytes;
}

// Whether this process has the file mapped, and writable.
struct MapState {
  bool mapped = false;
  bool writable = false;
};
inline MapState MappingOf(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return {};
  std::ifstream maps("/proc/self/maps");
  std::string line;
  MapState state;
  while (std::getline(maps, line)) {
    size_t at = line.find(real);
    if (at == std::string::npos || at + std::strlen(real) != line.size()) continue;
    state.mapped = true;
    size_t permissions = line.find(' ') + 1;
    state.writable = state.writable || line[permissions + 1] == 'w';
  }
  return state;
}

// What pread gives on a descriptor of its own: the bytes, and how many.
inline std::string Pread(const std::string& path, int64_t position, uint32_t count) {
  int fd = open(path.c_str(), O_RDONLY);
  std::string bytes(count, '\0');
  ssize_t n = pread(fd, bytes.data(), count, position);
  close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

inline void PwriteAt(const std::string& path, int64_t position, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), position), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

class MappedHandlesTest : public ::testing::Test {
 protected:
  FileHandle Open(const std::string& path, Access access = Access::kReadWrite) {
    FileHandle handle = kNoFile;
    EXPECT_EQ(
        files.Open(path.c_str(), access, Sharing::kDenyNone, Disposition::kOpenExisting, &handle),
        kOk)
        << path;
    return handle;
  }

  std::string Read(FileHandle handle, int64_t position, uint32_t count) {
    std::string bytes(count, '\xEE');
    uint32_t got = 0;
    EXPECT_EQ(files.ReadAt(handle, position, reinterpret_cast<uint8_t*>(bytes.data()), count, &got),
              kOk);
    bytes.resize(got);
    return bytes;
  }

  Status Write(FileHandle handle, int64_t position, const std::string& bytes) {
    return files.WriteAt(handle, position, reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<uint32_t>(bytes.size()));
  }

  // Opens the file and uses it until the platform has mapped it.
  FileHandle OpenMapped(const std::string& path, Access access = Access::kReadWrite) {
    FileHandle handle = Open(path, access);
    for (int i = 0; i < 16 && !MappingOf(path).mapped; ++i) Read(handle, 0, 1);
    EXPECT_TRUE(MappingOf(path).mapped) << path;
    return handle;
  }

  testing::TempDir dir;
  PosixFiles files;
};

}  // namespace pellum::posix
