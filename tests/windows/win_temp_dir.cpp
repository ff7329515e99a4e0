/*
 * Gives a test a directory of its own, lets it make files and directories there, and deletes the
 * whole tree at the end. The constructor keeps the path in wide form and in code page 437, and the
 * destructor works from the wide one. Making things reports failure as false instead of throwing;
 * Exists and Contents take whole paths, not names inside the directory.
 */
#include "windows/win_temp_dir.h"

#include <windows.h>

#include <stdexcept>
#include <vector>

#include "windows/win_process.h"

namespace pellum::windows::testing {
namespace {

// Depth first; read-only entries are made writable first, as Win32 will not
// delete them otherwise.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      // Following these two entries would recurse into the same directory for ever or climb out of
      // the tree.
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &entry));
    // Closed before the removal below, as an open search handle can keep the directory in place.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

// Characters that the code page lacks are replaced, so the result need not convert back to the
// same text.
std::string ToCp437(const std::wstring& text) {
  int bytes = WideCharToMultiByte(437, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                  nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(437, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
}

TempDir::TempDir() {
  wide_ = NewTemporaryDirectory(L"pellum-test-");
  dos_ = ToCp437(wide_);
}

TempDir::~TempDir() {
  // In the long form: a test may have left a tree deeper than MAX_PATH.
  RemoveTree(L"\\\\?\\" + wide_);
}

bool TempDir::MakeFile(const std::wstring& name, const std::string& bytes) const {
  HANDLE file = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Empty bytes need no write: creating the file was enough. A partial write counts as failure,
  // though the file remains.
  bool ok = bytes.empty() ||
            (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size());
  CloseHandle(file);
  return ok;
}

bool TempDir::MakeDirectory(const std::wstring& name) const {
  return CreateDirectoryW(Wide(name).c_str(), nullptr) != 0;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Contents(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(file);
  return out;
}

}  // namespace pellum::windows::testing
