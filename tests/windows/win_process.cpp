/*
 * Starts child processes through CreateProcessW with the standard streams a test asks for, and
 * collects their exit status and output. Running's constructor prepares the handles and writes the
 * whole input before the start, then closes its own copies. Captured output goes to temporary
 * files, not pipes, so a child that writes much is not blocked by a test that has yet to read.
 * Finish waits and reads those files; the destructor ends a child still running and then deletes
 * them. After a failed start the process handle stays null, which the other methods check.
 */
#include "windows/win_process.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <stdexcept>

namespace pellum::windows::testing {
namespace {

// Numbers the output files within this process; atomic, so that children started from several
// threads still get names of their own.
std::atomic<unsigned> outputs{0};

std::string ReadWhole(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Also the ordinary case of output sent elsewhere: the name was reserved but no file was made,
  // and the result is empty.
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(file);
  return out;
}

// A child can inherit only handles marked inheritable. The sharing lets ReadWhole open a captured
// file even while some process still holds it for writing.
HANDLE Inheritable(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This process's environment with the changes, as CreateProcessW takes it:
// NAME=value strings one after another, an empty one at the end.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::wstring> entries;
  wchar_t* current = GetEnvironmentStringsW();
  // Each string is followed by its null, so the next begins one past its length; an empty string
  // ends the block.
  for (const wchar_t* at = current; at != nullptr && *at != L'\0'; at += std::wcslen(at) + 1) {
    entries.emplace_back(at);
  }
  if (current != nullptr) FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : changes) {
    std::wstring wideName = Wide(name);
    // Drops the old entry of the same name, ignoring case as Windows does with variable names: a
    // change to "Path" removes "PATH=...". The '=' must stand right after the name, so
    // "PATHEXT=..." stays.
    std::erase_if(entries, [&](const std::wstring& entry) {
      return entry.size() > wideName.size() && entry[wideName.size()] == L'=' &&
             CompareStringOrdinal(entry.data(), static_cast<int>(wideName.size()), wideName.data(),
                                  static_cast<int>(wideName.size()), TRUE) == CSTR_EQUAL;
    });
    entries.push_back(wideName + L"=" + Wide(value));
  }
  std::wstring block;
  // For A=1 and B=2 this gives A=1, null, B=2, null; the null added on return is the empty string
  // that ends the block.
  for (const std::wstring& entry : entries) block += entry + L'\0';
  return block + L'\0';
}

// Only makes up a name, creating nothing. The first child of process 412 gets
// pellum-child-412-0.out and pellum-child-412-1.err.
std::wstring OutputFile(const wchar_t* what) {
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  return std::wstring(base) + L"pellum-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(outputs++) + L"." + what;
}

}  // namespace

std::wstring Wide(const std::string& text) {
  // The conversion call reports a length of zero as an error, so empty text is answered here.
  // Otherwise the first call measures and the second converts; with the size given, no terminating
  // null is counted.
  if (text.empty()) return L"";
  int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Characters the ANSI code page lacks are replaced by the system's default character, so a name
// survives the way to narrow and back only if the code page holds it.
std::string Narrow(const std::wstring& text) {
  if (text.empty()) return "";
  int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

std::wstring NewTemporaryDirectory(const std::wstring& prefix) {
  static std::atomic<unsigned> made{0};
  wchar_t base[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary directory");
  // Process 412 at tick 5000 gets prefix412-5000-0 first, then -1 and so on; the remainder keeps
  // the tick part to nine digits.
  const std::wstring unique = std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64() % 1000000000);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::wstring path =
        std::wstring(base, length) + prefix + unique + L"-" + std::to_wstring(made++);
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    // Only a name already taken is worth another number; other errors would come back on each try.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary directory: error " +
                           std::to_string(GetLastError()));
}

std::wstring QuoteArgument(const std::wstring& argument) {
  // Plain arguments go through untouched, backslashes included. An empty one must be quoted, or it
  // would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    // Backslashes are counted before they are written, because their meaning depends on what
    // follows: they are literal unless they run up to a quote.
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      out.append(2 * backslashes, L'\\');  // doubled, so that the closing quote stays one
      break;
    }
    if (argument[i] == L'"') {
      // Doubled, plus one to escape the quote itself: a\"b is written as "a\\\"b", one backslash
      // having become three.
      out.append(2 * backslashes + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += argument[i];
  }
  return out + L"\"";
}

std::string ProgramPath(const std::string& path) {
  // Relative paths and those with a drive letter come back unchanged; "/build/pellum.exe" becomes
  // "Z:\build\pellum.exe".
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

Running::Running(const Child& child) {
  out_ = OutputFile(L"out");
  err_ = OutputFile(L"err");
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  // Appended to a file of the caller's, as cmd's 2>> does, or captured.
  HANDLE error =
      child.errorFile.empty()
          ? Inheritable(err_.c_str(), GENERIC_WRITE, CREATE_ALWAYS)
          : Inheritable(child.errorFile.c_str(),
                        FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
  HANDLE feed = nullptr;
  if (child.console) {
    input = Inheritable(L"CONIN$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    output = Inheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  } else {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Room for every key of a test, so that all of them wait before the program starts.
    if (!CreatePipe(&input, &feed, &inherit, 1 << 16)) throw std::runtime_error("CreatePipe");
    // If the child inherited this write end, it would keep its own standard input open and never
    // see the end of it.
    SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
    DWORD written = 0;
    // Nobody reads the pipe yet, so a write larger than its room would block for good; the input
    // has to fit the 64 KiB asked for.
    if (!child.input.empty() &&
        (!WriteFile(feed, child.input.data(), static_cast<DWORD>(child.input.size()), &written,
                    nullptr) ||
         written != child.input.size())) {
      throw std::runtime_error("the keys do not fit the pipe");
    }
    CloseHandle(feed);
    if (child.output != nullptr) {
      // The duplicate is inheritable and is closed after the start, while the caller's handle
      // stays the caller's to close.
      DuplicateHandle(GetCurrentProcess(), child.output, GetCurrentProcess(), &output, 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
    } else if (!child.outputFile.empty()) {
      output = Inheritable(child.outputFile.c_str(),
                           FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
    } else {
      output = Inheritable(out_.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  // Without standard handles: none at all, as a service or a detached job starts one.
  startup.hStdInput = child.noStandardHandles ? nullptr : input;
  startup.hStdOutput = child.noStandardHandles || child.noStandardOutput ? nullptr : output;
  startup.hStdError = child.noStandardHandles ? nullptr : error;
  PROCESS_INFORMATION info{};
  std::wstring environment;
  if (!child.environment.empty()) environment = EnvironmentBlock(child.environment);
  BOOL created = FALSE;
  // Wine now and then refuses a start with an internal error (1359) while
  // its server is busy with other processes; the program never ran, so a
  // few more tries take nothing from what the test checks.
  for (int attempt = 0; attempt < 5 && !created; ++attempt) {
    // CreateProcessW may write into its command line buffer, so each try gets a fresh copy.
    std::wstring commandLine = child.commandLine;
    created = CreateProcessW(child.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                             environment.empty() ? nullptr : environment.data(),
                             child.directory.empty() ? nullptr : child.directory.c_str(), &startup,
                             &info);
    if (!created && GetLastError() != ERROR_INTERNAL_ERROR) break;
    if (!created) Sleep(50);
  }
  // The child has its own copies by now. Keeping the output open here would stop a reader of the
  // caller's pipe from ever seeing its end.
  CloseHandle(input);
  CloseHandle(output);
  CloseHandle(error);
  if (!created) {
    startError_ = GetLastError();
    return;
  }
  process_ = info.hProcess;
  thread_ = info.hThread;
}

Running::~Running() {
  if (process_ != nullptr) {
    if (!Exited()) TerminateProcess(process_, 99);
    // Termination finishes asynchronously. The wait makes sure the child's handles are closed,
    // since the captured files are opened without delete sharing and could not be deleted before
    // that.
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    CloseHandle(thread_);
  }
  DeleteFileW(out_.c_str());
  DeleteFileW(err_.c_str());
}

void Running::Kill() {
  // Does not wait; Finish does that and then reports 99. A child that has already ended keeps its
  // own status.
  if (process_ != nullptr && !Exited()) TerminateProcess(process_, 99);
}

bool Running::Exited() {
  // A wait of zero milliseconds only looks. A child that never started counts as exited, so
  // polling loops end.
  return process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

void Running::Suspend() {
  // Windows counts suspensions, so each Suspend needs its own Resume.
  if (thread_ != nullptr) SuspendThread(thread_);
}

void Running::Resume() {
  if (thread_ != nullptr) ResumeThread(thread_);
}

pellum::testing::ProcessResult Running::Finish() {
  pellum::testing::ProcessResult result;
  // A failed start is reported as a result, not thrown: status 127 and the Windows error in err.
  if (process_ == nullptr) {
    result.status = 127;
    result.err = "the program did not start: error " + std::to_string(startError_);
    return result;
  }
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  result.status = static_cast<int>(code);
  result.out = ReadWhole(out_);
  result.err = ReadWhole(err_);
  return result;
}

pellum::testing::ProcessResult Run(const Child& child) {
  Running running(child);
  // The result is built before running is destroyed, so the files are read before they are
  // deleted.
  return running.Finish();
}

}  // namespace pellum::windows::testing
