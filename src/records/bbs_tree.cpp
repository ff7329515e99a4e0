#include "records/bbs_tree.h"

#include "platform/dos_names.h"
#include "platform/files.h"

namespace pellum {
namespace {

bool IsSeparator(char c, bool slashSeparates) {
  return c == '\\' || (slashSeparates && c == '/');
}

// In kHeaderFilePathPattern: where the digits begin, and how many there are.
constexpr size_t kHeaderDigitsAt = kDataDirectoryPath.size() + 2;  // after "\\M"
constexpr size_t kHeaderDigits = 4;
static_assert(Prefix(kHeaderFilePathPattern, kDataDirectoryPath.size()) == kDataDirectoryPath);
static_assert(From(kHeaderFilePathPattern, kHeaderDigitsAt) == "0000.HDR");
// The pattern up to its "M" and n of its zeros, by n.
constexpr std::string_view kHeaderPrefixes[] = {
    Prefix(kHeaderFilePathPattern, kHeaderDigitsAt),
    Prefix(kHeaderFilePathPattern, kHeaderDigitsAt + 1),
    Prefix(kHeaderFilePathPattern, kHeaderDigitsAt + 2),
    Prefix(kHeaderFilePathPattern, kHeaderDigitsAt + 3)};
constexpr std::string_view kHeaderSuffix =
    From(kHeaderFilePathPattern, kHeaderDigitsAt + kHeaderDigits);

}  // namespace

std::string_view SeparatorAfterRoot(std::string_view root, bool slashSeparates) {
  return root.empty() || !IsSeparator(root.back(), slashSeparates) ? "\\" : "";
}

bool FormBbsRoot(std::string_view root, bool slashSeparates, PathText* bbsRoot) {
  bbsRoot->Clear();
  bbsRoot->Append(root).Append(SeparatorAfterRoot(root, slashSeparates));
  return bbsRoot->Fits();
}

void FormBbsPath(std::string_view bbsRoot, std::string_view relativeName, PathText* path) {
  path->Clear();
  path->Append(bbsRoot).Append(relativeName);
  if (path->Fits()) return;
  MessageText message("path too long: ");
  message.Append(bbsRoot).Append(relativeName);
  FatalError(message.view());
}

bool FormHeaderFilePath(int32_t k, PathText* relativeName) {
  if (k < 1 || k > kLastHeaderFile) return false;
  // The four-prefix rule: the pattern up to its "M" and as many of its zeros
  // as make the number four digits, then the number and ".HDR".
  std::string_view prefix = k < 10     ? kHeaderPrefixes[3]
                            : k < 100  ? kHeaderPrefixes[2]
                            : k < 1000 ? kHeaderPrefixes[1]
                                       : kHeaderPrefixes[0];
  relativeName->Clear();
  relativeName->Append(prefix).AppendNumber(static_cast<int16_t>(k)).Append(kHeaderSuffix);
  return true;
}

bool FormHeaderFileName(int32_t k, PathText* name) {
  PathText path;
  if (!FormHeaderFilePath(k, &path)) return false;
  name->Clear();
  name->Append(From(path.view(), kDataDirectoryPath.size() + 1));
  return true;
}

int16_t HeaderFileConference(std::string_view name) {
  // The pattern's name in MWORK: "M0000.HDR".
  const std::string_view pattern = From(kHeaderFilePathPattern, kDataDirectoryPath.size() + 1);
  const size_t digitsAt = kHeaderDigitsAt - (kDataDirectoryPath.size() + 1);
  if (name.size() != pattern.size() ||
      !EqualsIgnoreCase(Prefix(name, digitsAt), Prefix(pattern, digitsAt)) ||
      !EqualsIgnoreCase(From(name, digitsAt + kHeaderDigits),
                        From(pattern, digitsAt + kHeaderDigits))) {
    return 0;
  }
  int16_t k = 0;
  for (size_t i = digitsAt; i < digitsAt + kHeaderDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    k = static_cast<int16_t>(k * 10 + (name[i] - '0'));
  }
  return k;
}

}  // namespace pellum
