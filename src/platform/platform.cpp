#include "platform/platform.h"

namespace pellum {
namespace {
Platform* installed = nullptr;
}

Platform& Sys() { return *installed; }
void InstallPlatform(Platform* platform) { installed = platform; }

}  // namespace pellum
