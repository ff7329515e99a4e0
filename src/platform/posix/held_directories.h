// The directories the BBS's files are opened in (MWORK, the current
// directory for HDR.TMP), each opened once, at its first use, and held from
// then on: every later open, search or delete in it goes through that one
// handle, whatever happens to the names above it meanwhile. The open
// resolves links in the path then, once. The file services and the hosted
// program's host interface share them, so that the checks, the backup and
// the run see the same directory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/mapping_policy.h"

namespace pellum::posix {

struct HeldDirectory {
  int fd = -1;
  std::string hostPath;  // as resolved when it was taken, for messages
  FileIdentity identity;
};

// The directory of a core-formed DOS directory path ("" for the current
// directory), taken now unless it is held already; *held stays valid until
// ReleaseHeldDirectories. A relative path is held per current directory.
// Several names that differ only in case are kStatusAmbiguousName (its text
// through *ambiguity); a missing directory is the open's error.
Status HoldDirectory(const std::string& dosDirectory, const HeldDirectory** held,
                     std::string* ambiguity);

// Lets every held directory go (a test's next tree; the file services' end).
void ReleaseHeldDirectories();

// name's spelling in the directory: itself when it is there as given, else
// the one entry that matches it without case, else itself (missing).
// Several matches are kStatusAmbiguousName, their text through *ambiguity.
// When the name is there as given, its look (without following a link) goes
// to *seen, if asked, and *looked is set: the caller's own look would only
// repeat it.
Status MatchName(int directory, const std::string& name, std::string* actual,
                 std::string* ambiguity, struct stat* seen = nullptr, bool* looked = nullptr);

// The text of a link, or empty when it cannot be read.
std::string LinkTarget(int directory, const std::string& name);

}  // namespace pellum::posix
