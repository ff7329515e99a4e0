#include "platform/platform.h"

namespace pellum {

Platform* detail::installedPlatform = nullptr;

void InstallPlatform(Platform* platform) {
  detail::installedPlatform = platform;
}

}  // namespace pellum
