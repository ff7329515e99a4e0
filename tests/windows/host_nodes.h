// What a test needs in a tree that Win32 under wine cannot make itself: the
// host's symbolic links, fifos and device nodes, made with the host's own
// tools (wine starts a POSIX program as it starts a Windows one), as a BBS's
// account on the host would make them beside a run. Each is removed again
// by the same tools when the object goes, before a test's directory is
// removed: under wine a Win32 delete of such a link removes its target.
#pragma once

#include <string>
#include <vector>

namespace pellum::windows::testing {

// Whether this process runs under wine (which then has the host's tools).
bool UnderWine();

// The host's own name of a Windows path (wine_get_unix_file_name); empty
// when there is none.
std::string HostPath(const std::string& windowsPath);

class HostNodes {
 public:
  HostNodes() = default;
  ~HostNodes();
  HostNodes(const HostNodes&) = delete;
  HostNodes& operator=(const HostNodes&) = delete;

  // A symbolic link at path (a Windows path) to target, given as the link
  // holds it: a Windows path is made the host's; anything else (a relative
  // name, a host path) is taken as it is. Throws when it cannot be made.
  void Link(const std::string& path, const std::string& target);
  void Fifo(const std::string& path);
  // A character device node with the host's major and minor numbers.
  void CharacterDevice(const std::string& path, int major, int minor);
  // Removes what is at path (the node itself, never a link's target).
  void Remove(const std::string& path);
  // from renamed to, over whatever has that name (as rsync or mv put a new
  // copy in place, which Win32 refuses while the old one is open).
  void RenameOver(const std::string& from, const std::string& to);
  // The file at path cut down to length bytes by the host, as a POSIX
  // program beside wine may while a Windows program has a view of it (which
  // Win32 refuses to every Windows program).
  void CutDown(const std::string& path, long long length);

 private:
  void Made(const std::string& path);
  std::vector<std::string> made_;  // host paths
};

}  // namespace pellum::windows::testing
