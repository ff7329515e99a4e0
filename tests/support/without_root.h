// A test's part that file modes must stop, run where they do: root passes
// every permission check, so as root the part runs in a child process that
// has given root up, as the owner of the tree it works in.
#pragma once

#include <functional>
#include <string>

namespace pellum::testing {

enum class Unprivileged {
  kRan,        // the part ran; its failures are the test's (as root: the child's exit)
  kCannotRun,  // root could not give its rights up here: the caller skips
};

// As an ordinary user: part() here. As root: tree (and everything in it) is
// given to an unprivileged user, and part() runs in a child as that user,
// whose GoogleTest failures print as usual and fail the test. Nothing part()
// does in the child reaches this process but its files.
Unprivileged WithoutRoot(const std::string& tree, const std::function<void()>& part);

}  // namespace pellum::testing
