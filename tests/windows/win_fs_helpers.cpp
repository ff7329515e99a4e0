// support/fs_helpers.h for the Windows build, so that the end-to-end model
// and fixtures of tests/e2e serve the runs of pellum.exe under wine: real
// directories under the temporary directory, whole files, and the built
// program run as a child with its standard streams captured.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fs_helpers.h"
#include "windows/win_process.h"

#ifndef PELLUM_EXE
#define PELLUM_EXE "pellum.exe"
#endif

namespace pellum::testing {
namespace {

std::atomic<unsigned> counter{0};

// A test's path as the file calls take it: backslashes only, and a full path
// longer than MAX_PATH in its \\?\ form, which is the only one taken there.
std::wstring FilePath(const std::string& path) {
  std::wstring wide = windows::testing::Wide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  bool full = wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\';
  return full && wide.size() >= MAX_PATH ? L"\\\\?\\" + wide : wide;
}

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary directory");
  std::wstring wide = std::wstring(base, length) + L"pellum-e2e-" +
                      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  std::error_code ignored;
  std::filesystem::remove_all(wide, ignored);
  if (!CreateDirectoryW(wide.c_str(), nullptr)) throw std::runtime_error("cannot make temp dir");
  path_ = windows::testing::Narrow(wide);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::path path(FilePath(path_));
  // Tests make files read-only now and then; Win32 deletes none of those.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(FilePath(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      CloseHandle(file);
      throw std::runtime_error("cannot write " + path);
    }
    done += written;
  }
  CloseHandle(file);
}

std::string ReadFile(const std::string& path) {
  HANDLE file = CreateFileW(FilePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
    out.append(buffer, got);
  CloseHandle(file);
  return out;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(FilePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeDir(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(FilePath(path)));
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& input) {
  std::wstring commandLine = windows::testing::QuoteArgument(windows::testing::Wide(program));
  for (const std::string& arg : args) {
    commandLine += L" " + windows::testing::QuoteArgument(windows::testing::Wide(arg));
  }
  windows::testing::Child child;
  child.program = windows::testing::Wide(program);
  child.commandLine = commandLine;
  child.directory = windows::testing::Wide(cwd);
  child.input = input;
  return windows::testing::Run(child);
}

ProcessResult RunPellum(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& input) {
  return RunProcess(windows::testing::ProgramPath(PELLUM_EXE), args, cwd, input);
}

}  // namespace pellum::testing
