#include "platform/platform.h"

namespace pellum {

constinit Platform detail::installedPlatform{};

void InstallPlatform(const Platform& platform) {
  detail::installedPlatform = platform;
}

}  // namespace pellum
