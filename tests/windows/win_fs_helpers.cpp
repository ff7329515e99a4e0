// support/fs_helpers.h for the Windows build, so that the hosted program's
// tests and the end-to-end model and fixtures of tests/e2e serve the runs of
// pellum.exe under wine: real directories under the temporary directory,
// whole files, the built program run as a child with its standard streams
// captured, left running or held in a write, and the Windows platform
// without a console.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/windows/windows_platform.h"
#include "support/fs_helpers.h"
#include "windows/win_process.h"

#ifndef PELLUM_EXE
// Used when the build names no program: a bare name, which ProgramPath leaves as it is because it
// does not begin with '/'.
#define PELLUM_EXE "pellum.exe"
#endif

namespace pellum::testing {
namespace {

// A test's path as the file calls take it: backslashes only, a path of the
// build tree (under wine, drive Z: is '/') on that drive, and a full path
// longer than MAX_PATH in its \\?\ form, which is the only one taken there.
std::wstring FilePath(const std::string& path) {
  // ProgramPath comes first because it knows a POSIX path by its leading '/', which the loop below
  // would turn into a backslash. "/tmp/a" becomes "Z:\tmp\a" on the way.
  std::wstring wide = windows::testing::Wide(windows::testing::ProgramPath(path));
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  bool full = wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\';
  return full && wide.size() >= MAX_PATH ? L"\\\\?\\" + wide : wide;
}

}  // namespace

TempDir::TempDir() {
  // Kept in narrow form for the shared helpers; FilePath widens it again at each use.
  path_ = windows::testing::Narrow(windows::testing::NewTemporaryDirectory(L"pellum-e2e-"));
}

TempDir::~TempDir() {
  // Errors are collected here and dropped: a destructor must not throw, and a file still held by a
  // process may refuse to go.
  std::error_code ignored;
  std::filesystem::path path(FilePath(path_));
  // Tests make files read-only now and then; Win32 deletes none of those.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path, ignored);
}

// CREATE_ALWAYS empties a file that is already there, so the result holds just these bytes; with
// no bytes the loop is skipped and an empty file is left.
void WriteFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(FilePath(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    // At most 1 MiB a turn, so the count fits a DWORD whatever the size: 2.5 MiB goes out as 1
    // MiB, 1 MiB and 512 KiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    // The leading :: picks the Win32 call, which this namespace's own WriteFile would otherwise
    // hide. A success that wrote nothing counts as a failure, or the loop would never end.
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      CloseHandle(file);
      throw std::runtime_error("cannot write " + path);
    }
    done += written;
  }
  CloseHandle(file);
}

// A file that cannot be opened reads as "", the same as an empty one; PathExists tells the two
// apart. Full sharing lets a running program go on writing or deleting the file meanwhile.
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

// True for directories as well as files.
bool PathExists(const std::string& path) {
  return GetFileAttributesW(FilePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  // The iterator without an error code throws when the directory is missing. It does not descend,
  // but subdirectories are listed by name.
  for (const auto& entry : std::filesystem::directory_iterator(FilePath(directory))) {
    names.push_back(windows::testing::Narrow(entry.path().filename().wstring()));
  }
  // The iterator promises no order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

void MakeDir(const std::string& path) {
  // Missing parents are made too, and a directory that already exists is no error.
  std::filesystem::create_directories(std::filesystem::path(FilePath(path)));
}

// The program's name goes in twice: as the file to start and, quoted, as the first word of the
// command line, which the child sees as argv[0]. It is not passed through ProgramPath here, so the
// caller gives it in Windows form.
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

namespace {

// Shared by the runs that take a Launch, by RunningPellum and by HeldRun, so that all of them
// start the program in the same way.
windows::testing::Child PellumChild(const Launch& launch) {
  std::wstring program = windows::testing::Wide(windows::testing::ProgramPath(PELLUM_EXE));
  std::wstring commandLine = windows::testing::QuoteArgument(program);
  for (const std::string& arg : launch.args) {
    commandLine += L" " + windows::testing::QuoteArgument(windows::testing::Wide(arg));
  }
  windows::testing::Child child;
  child.program = program;
  child.commandLine = commandLine;
  child.directory = windows::testing::Wide(launch.cwd);
  child.input = launch.input;
  child.environment = launch.env;
  // Left empty, the child's output is captured; set, it is appended to that file and the result's
  // out stays empty.
  if (!launch.stdoutPath.empty()) child.outputFile = FilePath(launch.stdoutPath);
  return child;
}

}  // namespace

ProcessResult RunPellum(const Launch& launch) {
  return windows::testing::Run(PellumChild(launch));
}

// The text carries both sizes, so one comparison covers length and allocation, and a missing file
// compares as "missing".
std::string SizeOnDisk(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  std::wstring wide = FilePath(path);
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return "missing";
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 3 give
  // 4294967299.
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  DWORD high = 0;
  DWORD low = GetCompressedFileSizeW(wide.c_str(), &high);  // what a sparse file takes
  uint64_t onDisk = (static_cast<uint64_t>(high) << 32) | low;
  return "size " + std::to_string(size) + " on disk " + std::to_string(onDisk);
}

struct RunningPellum::Impl {
  // The Child is a temporary; Running reads it during construction and keeps no reference to it.
  explicit Impl(const Launch& launch) : running(PellumChild(launch)) {}
  windows::testing::Running running;
  bool finished = false;
};

RunningPellum::RunningPellum(const Launch& launch) : impl_(new Impl(launch)) {}
RunningPellum::~RunningPellum() = default;  // Running kills what still runs

void RunningPellum::Kill() {
  impl_->running.Kill();
}

ProcessResult RunningPellum::Finish() {
  return impl_->running.Finish();
}

// The pipe's read end stays with the test. While nobody reads from it, the child's blocked write
// cannot finish.
struct HeldRun::Impl {
  HANDLE read = nullptr;
  size_t filler = 0;
  std::unique_ptr<windows::testing::Running> running;
};

// Leaves room bytes free in a 4096-byte pipe: with room 10, 4086 filler bytes go in first and a
// write of 11 bytes blocks. room must be at most 4096, or the subtraction wraps.
HeldRun::HeldRun(const std::vector<std::string>& args, const std::string& cwd, size_t room)
    : impl_(new Impl) {
  constexpr DWORD kCapacity = 4096;
  HANDLE write = nullptr;
  // Made without inheritance, so the child cannot get the read end; Running makes an inheritable
  // duplicate of the write end.
  if (!CreatePipe(&impl_->read, &write, nullptr, kCapacity)) throw std::runtime_error("pipe");
  std::string filler(kCapacity - room, '#');
  DWORD put = 0;
  if (!filler.empty() &&
      (!::WriteFile(write, filler.data(), static_cast<DWORD>(filler.size()), &put, nullptr) ||
       put != filler.size())) {
    throw std::runtime_error("filler");
  }
  impl_->filler = filler.size();
  Launch launch{args, cwd, ""};
  windows::testing::Child child = PellumChild(launch);
  child.output = write;
  impl_->running = std::make_unique<windows::testing::Running>(child);
  // The child must hold the last write end, or the reading loop in Release would never see the end
  // of the pipe.
  CloseHandle(write);
  // Held: a write that does not fit waits with its bytes already counted in
  // the pipe, so more than its capacity waiting means the run is inside it.
  for (int i = 0; i < 200000; ++i) {
    DWORD waiting = 0;
    if (PeekNamedPipe(impl_->read, nullptr, 0, nullptr, &waiting, nullptr) && waiting > kCapacity) {
      return;
    }
    // A run that has ended will not write any more, so the remaining turns are not waited out.
    if (impl_->running->Exited()) break;
    Sleep(1);
  }
  throw std::runtime_error("the run never reached its report write");
}

HeldRun::~HeldRun() {
  // A null read end means that Release or Kill has already drained the pipe and collected the run.
  if (impl_->read != nullptr) Release();
}

// The pipe is drained before Finish, because the child sits in its write until there is room and
// Finish waits without limit.
ProcessResult HeldRun::Release() {
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(impl_->read, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    out.append(buffer, got);
  }
  CloseHandle(impl_->read);
  impl_->read = nullptr;
  ProcessResult r = impl_->running->Finish();
  // Finish finds no captured file for a run that wrote to a pipe, so out is set here, past the
  // filler. The min keeps substr from throwing if less than the filler was read.
  r.out = out.substr(std::min(impl_->filler, out.size()));
  return r;
}

// Killed before the pipe is drained: the other way round, the blocked write would complete and the
// run would go on.
ProcessResult HeldRun::Kill() {
  impl_->running->Kill();
  return Release();
}

std::string Printed(const std::string& text) {
  std::string out;
  for (char c : text) {
    // "a\nb" becomes "a\r\nb"; a '\r' already in the text is kept, so "\r\n" comes out as
    // "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A null value removes the variable. The change is to this process's Win32 environment, which
// children started afterwards get.
void SetEnvironment(const std::string& name, const char* value) {
  std::wstring wide = windows::testing::Wide(name);
  if (value == nullptr) {
    SetEnvironmentVariableW(wide.c_str(), nullptr);
  } else {
    SetEnvironmentVariableW(wide.c_str(), windows::testing::Wide(value).c_str());
  }
}

host::File BrokenPipe() {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) throw std::runtime_error("pipe");
  CloseHandle(read);  // nobody reads: a write fails
  return host::File{reinterpret_cast<intptr_t>(write)};
}

struct HeadlessPlatform::Impl {
  // One handle to the null device serves as keyboard, screen and error stream: reads meet the end
  // at once and writes vanish. Static, since it runs while the platform member is still being
  // initialized.
  static windows::WindowsOptions Headless() {
    HANDLE nowhere =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    windows::WindowsOptions options;
    options.keyboard = nowhere;
    options.screen = nowhere;
    options.error = nowhere;
    return options;
  }
  windows::WindowsPlatform platform{Headless()};
};

HeadlessPlatform::HeadlessPlatform() : impl_(std::make_unique<Impl>()) {}
HeadlessPlatform::~HeadlessPlatform() = default;
Machine HeadlessPlatform::AsMachine() {
  return impl_->platform.AsMachine();
}
// The reference points into the platform held by impl_, so it is good only while this object
// lives.
FileService& HeadlessPlatform::Files() {
  return impl_->platform.FileSystem();
}

}  // namespace pellum::testing
