/*
 * Holds the process's one set of service pointers, which InstallPlatform overwrites whole.
 */
#include "platform/platform.h"

namespace pellum {

constinit Platform detail::installedPlatform{};
constinit detail::NoWorkers detail::noWorkers;

void InstallPlatform(const Platform& platform) {
  detail::installedPlatform = platform;
}

}  // namespace pellum
