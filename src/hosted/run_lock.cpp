#include "hosted/run_lock.h"

#include "hosted/host.h"

namespace pellum {

std::string TakeRunLocks(const std::string& bbsRoot, bool dryRun, bool undo) {
  host::Directory mwork;
  const bool hasMwork = host::HoldBbsDirectory(bbsRoot, &mwork) == host::kOk;
  if (hasMwork) {
    // A dry run shares the lock with other dry runs; a real run holds it alone.
    host::Error error = host::LockDirectory(mwork, !dryRun);
    if (error == host::kBusy) {
      return "another pellum is repairing this BBS (" + mwork.path +
             "): let it finish, then run again";
    }
    if (error != host::kOk) return "cannot lock " + mwork.path + ": " + host::ErrorText(error);
  }
  if (dryRun || undo) return "";
  host::Directory cwd;
  if (host::Error error = host::HoldCurrentDirectory(&cwd); error != host::kOk) {
    return "cannot lock the current directory: " + host::ErrorText(error);
  }
  // Run from inside MWORK: the tree's lock covers HDR.TMP too (a second lock
  // on the same directory would meet the first).
  host::Info here, tree;
  if (hasMwork && host::DescribeDirectory(cwd, &here) == host::kOk &&
      host::DescribeDirectory(mwork, &tree) == host::kOk && here.identity == tree.identity) {
    return "";
  }
  host::Error error = host::LockDirectory(cwd, true);
  if (error == host::kBusy) {
    return "another pellum is using HDR.TMP in " + cwd.path +
           ", the current directory: run this one from another directory";
  }
  if (error != host::kOk) return "cannot lock " + cwd.path + ": " + host::ErrorText(error);
  return "";
}

}  // namespace pellum
