// DOS names over POSIX paths: the core's DOS-style paths translated to host
// paths, each component missing under its exact name matched without case,
// and the DOS directory search (find first) with its attribute mask.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pellum::posix {

// Status codes of our own lie outside the errno range.
inline constexpr Status kStatusAmbiguousName = 100001;  // several names differ only in case

// The text of a clash of names: "several names match: A, a".
std::string SeveralNamesMatch(std::vector<std::string> names);

// Backslashes become '/', empty components are dropped; a leading separator
// keeps the path absolute.
std::string TranslateDosPath(const char* path);

// Resolves a core-formed DOS path to a host path: translated as above, then
// each component missing under its exact name is matched without case in its
// directory (one match is taken; a name that matches nothing stays as
// given). Several matches are an error, kStatusAmbiguousName, whose text
// ("several names match: a, A") is returned through *ambiguity.
Status ResolveDosPath(const char* path, std::string* hostPath, std::string* ambiguity);

// How a directory entry looks to a DOS directory search: directory, hidden
// (a name beginning with '.'), read-only (a regular file we cannot write),
// system (fifo, socket, device); a link as its target, a dangling link as an
// ordinary file; kAttrVolume, which no search matches, when it is gone.
uint8_t DosAttributesOf(const std::string& hostPath, const char* name);

// The DOS directory search: *found says whether an entry matches pattern
// ('*' and '?' allowed in its last component, without case) with attributes
// that fit the mask, as find-first has it. A directory that is missing finds
// nothing; a directory named ambiguously is kStatusAmbiguousName, its text
// through *ambiguity.
Status FindDosEntry(const char* pattern, uint8_t attributes, bool* found, std::string* ambiguity);

// The same search for name (wildcards allowed) in a directory held open as
// directory, every entry looked at there (fstatat), never through a path.
// look: the name's look (without following a link) just made by the caller,
// for a name without wildcards that is there as given.
Status FindDosEntryIn(int directory, const std::string& name, uint8_t attributes, bool* found,
                      const struct stat* look = nullptr);

}  // namespace pellum::posix
