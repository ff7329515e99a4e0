/*
 * Runs the host's own tools from a Win32 test process under wine, to make, replace and remove
 * nodes in a test's tree. Each call turns its Windows paths into host paths, runs one tool through
 * a shell and waits for its exit status. Paths of nodes that were made go into a list, which the
 * destructor works through to remove them.
 */
#include "windows/host_nodes.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "windows/win_process.h"

namespace pellum::windows::testing {
namespace {

// A host program with its arguments, waited for; its exit status. Wine
// starts a host program without a process handle to wait on, so the program
// runs inside a shell that leaves its status in a file of its own, which is
// waited for instead.
unsigned long RunHostTool(const std::string& program, const std::vector<std::string>& arguments) {
  static unsigned runs = 0;
  // Process id and run count keep the names apart: the second run of process 312 waits for
  // /tmp/pellum-host-tool-312-1.
  const std::string status = "/tmp/pellum-host-tool-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(runs++);
  // The program and its arguments arrive as $0 and $@, so the shell never parses their text as
  // script. The status is written under another name and then moved, so the waiting loop cannot
  // open a file that is still empty.
  const std::string script =
      "\"$0\" \"$@\"; echo $? > " + status + ".new; mv " + status + ".new " + status;
  std::wstring commandLine =
      L"/bin/sh -c " + QuoteArgument(Wide(script)) + L" " + QuoteArgument(Wide(program));
  for (const std::string& argument : arguments) commandLine += L" " + QuoteArgument(Wide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    throw std::runtime_error("cannot start " + program);
  }
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  const std::wstring statusFile = L"Z:" + Wide(status);
  // 6000 tries with 5 ms between them, so at least 30 seconds before giving up. The open fails
  // until the shell has moved the file into place; closing the handle then deletes it.
  for (int waited = 0; waited < 30000; waited += 5) {
    HANDLE file = CreateFileW(statusFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // Zeroed and read one byte short, so the text always ends in a null; "1\n" gives 1.
      char text[16] = {};
      DWORD got = 0;
      ReadFile(file, text, sizeof text - 1, &got, nullptr);
      CloseHandle(file);
      return std::strtoul(text, nullptr, 10);
    }
    Sleep(5);
  }
  throw std::runtime_error(program + " did not finish");
}

std::string Required(const std::string& windowsPath) {
  std::string host = HostPath(windowsPath);
  if (host.empty()) throw std::runtime_error("no host path for " + windowsPath);
  return host;
}

}  // namespace

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string HostPath(const std::string& windowsPath) {
  using Convert = char*(CDECL*)(const wchar_t*);
  auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // Only wine exports this function, so on Windows itself every path gives an empty name.
  if (convert == nullptr) return "";
  std::wstring wide = Wide(windowsPath);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  char* host = convert(wide.c_str());
  if (host == nullptr) return "";
  std::string out(host);
  // The name was allocated on the process heap and is the caller's to free, once copied.
  HeapFree(GetProcessHeap(), 0, host);
  return out;
}

HostNodes::~HostNodes() {
  // Newest first. With -f a path already gone, as after Remove, is no error.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) RunHostTool("/bin/rm", {"-f", *it});
}

void HostNodes::Made(const std::string& path) {
  // A path linked twice is listed once.
  if (std::find(made_.begin(), made_.end(), path) == made_.end()) made_.push_back(path);
}

void HostNodes::Link(const std::string& path, const std::string& target) {
  std::string host = Required(path);
  // "C:\x" counts as a Windows path; "../x" does not.
  bool windowsTarget = target.size() > 2 && target[1] == ':';
  std::string to = windowsTarget ? Required(target) : target;
  // Without -n, linking again over a link to a directory would put the new link inside that
  // directory.
  if (unsigned long status = RunHostTool("/bin/ln", {"-sfn", to, host}); status != 0) {
    throw std::runtime_error("cannot link " + path + " to " + target + ": status " +
                             std::to_string(status));
  }
  Made(host);
}

void HostNodes::Fifo(const std::string& path) {
  std::string host = Required(path);
  if (RunHostTool("/usr/bin/mkfifo", {host}) != 0) throw std::runtime_error("no fifo " + path);
  Made(host);
}

void HostNodes::CharacterDevice(const std::string& path, int major, int minor) {
  std::string host = Required(path);
  if (RunHostTool("/bin/mknod", {host, "c", std::to_string(major), std::to_string(minor)}) != 0) {
    throw std::runtime_error("no device node " + path);
  }
  Made(host);
}

void HostNodes::RenameOver(const std::string& from, const std::string& to) {
  if (RunHostTool("/bin/mv", {"-f", Required(from), Required(to)}) != 0) {
    throw std::runtime_error("cannot rename " + from + " to " + to);
  }
}

void HostNodes::CutDown(const std::string& path, long long length) {
  // A length beyond the file's present size would extend it with zeros.
  if (RunHostTool("/usr/bin/truncate", {"-s", std::to_string(length), Required(path)}) != 0) {
    throw std::runtime_error("cannot cut down " + path);
  }
}

void HostNodes::Remove(const std::string& path) {
  std::string host = Required(path);
  // The status is ignored and the path stays listed.
  RunHostTool("/bin/rm", {"-f", host});
}

}  // namespace pellum::windows::testing
