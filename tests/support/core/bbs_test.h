// A BBS tree on the in-memory machine for the data-file tests: the root
// C:\BBS with its MWORK directory, and C:\WORK as the current directory,
// where HDR.TMP goes. The tree is reached under the names a test of real
// directories would use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "support/core/bbs_records.h"
#include "support/core/memory_platform.h"

namespace pellum::testing {

class BbsTest : public ::testing::Test {
 protected:
  BbsTest() {
    machine_.AddDirectory(Mwork());
    machine_.AddDirectory(Work());
    machine_.SetCurrentDirectory(Work());
  }

  // The root as run control hands it on: ending in a separator.
  static std::string Root() { return "C:\\BBS\\"; }
  static std::string Mwork() { return "C:\\BBS\\MWORK"; }
  static std::string Mwork(const std::string& name) { return Mwork() + "\\" + name; }
  static std::string Work() { return "C:\\WORK"; }
  static std::string Work(const std::string& name) { return Work() + "\\" + name; }

  void WriteFile(std::string_view name, std::string_view bytes) { machine_.PutFile(name, bytes); }
  std::string ReadFile(std::string_view name) const { return machine_.GetFile(name); }
  bool PathExists(std::string_view name) const { return machine_.Exists(name); }
  void MakeDir(std::string_view name) { machine_.AddDirectory(name); }
  void Remove(std::string_view name) { machine_.Remove(name); }
  void Resize(std::string_view name, uint64_t length) { machine_.SetLength(name, length); }

  MemoryPlatform machine_;
};

}  // namespace pellum::testing
