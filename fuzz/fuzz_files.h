// Real files for the hosted program's fuzz targets: one private directory
// per process (removed at its exit), emptied or filled for each input.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_input.h"

namespace pellum::fuzz {

// The process's own directory. Never destroyed, so that the removal at exit
// still finds its name.
inline const std::string& Scratch() {
  static const std::string* path = [] {
    char name[] = "/tmp/pellum-fuzz-XXXXXX";
    Check(mkdtemp(name) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Scratch(), ignored);
    });
    return new std::string(name);
  }();
  return *path;
}

// An empty directory at Scratch()/name, whatever was there.
inline std::string FreshDirectory(const std::string& name) {
  const std::string path = Scratch() + "/" + name;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  std::filesystem::create_directory(path, error);
  Check(!error);
  return path;
}

inline void PutFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  Check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  Check(std::fclose(f) == 0);
}

// The bytes of a file; *exists says whether it is there.
inline std::string GetFile(const std::string& path, bool* exists = nullptr) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (exists != nullptr) *exists = f != nullptr;
  if (f == nullptr) return bytes;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

}  // namespace pellum::fuzz
