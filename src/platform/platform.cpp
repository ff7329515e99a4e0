/*
 * Holds the process's one Machine, its service pointers null until InstallMachine copies a set in.
 */
#include "platform/platform.h"

namespace pellum {

constinit Machine detail::installedMachine{};

void InstallMachine(const Machine& machine) {
  detail::installedMachine = machine;
}

}  // namespace pellum
