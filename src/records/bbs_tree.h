// The BBS's tree as every part of the program knows it, said once: the root
// with its one trailing separator, the directory that holds the data files,
// their names, the header files' name rule and the width of the records.
// The core forms its paths from these (the root, a backslash, MWORK, a
// backslash, the name: "C:\BBS\" gives "C:\BBS\\MWORK\USERS.SPM", which the
// platform takes as it comes); the hosted program asks them of the same.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace pellum {

// The directory that holds the BBS's data files, and their names in it.
inline constexpr std::string_view kDataDirectory = "MWORK";
inline constexpr std::string_view kConferenceFileName = "MCONF.DAT";
inline constexpr std::string_view kUserFileName = "USERS.DAT";
inline constexpr std::string_view kEntryFileName = "USERS.SPM";
// The header index a run makes, in the current directory (not in the tree).
inline constexpr std::string_view kIndexFileName = "HDR.TMP";

// The data directory's path under the root, with its leading backslash.
inline constexpr std::string_view kDataDirectoryPath = "\\MWORK";
static_assert(kDataDirectoryPath.size() == 1 + kDataDirectory.size() &&
              From(kDataDirectoryPath, 1) == kDataDirectory);
// Whether path is name in the data directory as the core forms it under the
// root: the directory's path, a backslash, the name.
constexpr bool IsDataFilePath(std::string_view path, std::string_view name) {
  const size_t directory = kDataDirectoryPath.size();
  return path.size() == directory + 1 + name.size() &&
         Prefix(path, directory) == kDataDirectoryPath && path[directory] == '\\' &&
         From(path, directory + 1) == name;
}
// The data files' paths under the root, spelled whole: forming one is one append.
inline constexpr std::string_view kConferenceFilePath = "\\MWORK\\MCONF.DAT";
inline constexpr std::string_view kUserFilePath = "\\MWORK\\USERS.DAT";
inline constexpr std::string_view kEntryFilePath = "\\MWORK\\USERS.SPM";
static_assert(IsDataFilePath(kConferenceFilePath, kConferenceFileName));
static_assert(IsDataFilePath(kUserFilePath, kUserFileName));
static_assert(IsDataFilePath(kEntryFilePath, kEntryFileName));

// The records of MCONF.DAT, USERS.DAT and the header files, whose length
// also lays out USERS.SPM's blocks.
inline constexpr uint32_t kBbsRecordLength = 1024;

// The root as the run takes it: as given, with one trailing separator. What
// it is given for that: a backslash, or nothing when it already ends in one
// (or in '/' where slashes separate paths).
std::string_view SeparatorAfterRoot(std::string_view root, bool slashSeparates);
// The root with it; false when it does not fit.
bool FormBbsRoot(std::string_view root, bool slashSeparates, PathText* bbsRoot);
// bbsRoot (as FormBbsRoot makes it) + relativeName (a path above, which
// begins with a backslash) into *path; a path that does not fit ends the run
// naming it.
void FormBbsPath(std::string_view bbsRoot, std::string_view relativeName, PathText* path);

// The header files: MWORK\Mnnnn.HDR for conferences 1 to 9,999, the number
// in four digits. Every path of one is as long as this one.
inline constexpr int16_t kLastHeaderFile = 9999;
inline constexpr std::string_view kHeaderFilePathPattern = "\\MWORK\\M0000.HDR";
// The header file's name for conference k ("M0007.HDR"), or false (nothing
// formed) when k has none.
bool FormHeaderFileName(int32_t k, PathText* name);
// Its path under the root, with the leading backslash ("\MWORK\M0007.HDR").
bool FormHeaderFilePath(int32_t k, PathText* relativeName);
// The conference whose header file a name in MWORK is, in any letter case;
// 0 for a name that is none.
int16_t HeaderFileConference(std::string_view name);

}  // namespace pellum
