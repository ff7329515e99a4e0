// Real temporary directories and files for tests, and a way to run the built
// program on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellum::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // empty when missing
bool PathExists(const std::string& path);
void MakeDir(const std::string& path);

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs program with args in directory cwd, feeding input on standard input
// (which is then closed). Standard output and error are captured.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& input = "");

// The built program, in cwd.
ProcessResult RunPellum(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& input = "");

}  // namespace pellum::testing
