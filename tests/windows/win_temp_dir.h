// A directory of a test's own under the wine prefix's temporary directory,
// removed with everything in it at the end; names in it as DOS paths (bytes
// in code page 437) and as wide paths.
#pragma once

#include <string>

namespace pellum::windows::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory itself, without a trailing backslash.
  const std::string& Dos() const { return dos_; }
  const std::wstring& Wide() const { return wide_; }
  std::string Dos(const std::string& name) const { return dos_ + "\\" + name; }
  std::wstring Wide(const std::wstring& name) const { return wide_ + L"\\" + name; }

  // A file holding bytes; false when it cannot be made.
  bool MakeFile(const std::wstring& name, const std::string& bytes = "") const;
  bool MakeDirectory(const std::wstring& name) const;

 private:
  std::wstring wide_;
  std::string dos_;
};

bool Exists(const std::wstring& path);
// The bytes of a file, or "<missing>".
std::string Contents(const std::wstring& path);
// Wide text as bytes of code page 437, for building DOS paths.
std::string ToCp437(const std::wstring& text);

}  // namespace pellum::windows::testing
