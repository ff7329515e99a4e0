#include "hosted/progress_line.h"

#include <algorithm>
#include <iterator>

namespace pellum {
namespace {

// The first of wordings (the longest first) that fits columns, else the last.
template <size_t kCount>
std::string Fitting(const std::string (&wordings)[kCount], size_t columns) {
  for (const std::string& line : wordings) {
    if (line.size() <= columns) return line;
  }
  return wordings[kCount - 1];
}

}  // namespace

std::string ProgressLine(const RunState& state, size_t columns) {
  if (!state.planned) return "";
  const bool dryRun = state.options.dryRun;
  if (state.undo != nullptr) {
    const std::string e = std::to_string(state.undo->examined);
    const std::string n = std::to_string(state.undo->entries);
    const std::string dry = dryRun ? "dry run, " : "";
    const std::string wordings[] = {
        "pellum: " + dry + "undo, entry " + e + " of " + n,
        dry + "undo " + e + "/" + n,
        e + "/" + n,
    };
    return Fitting(wordings, columns);
  }
  const RunPlan& plan = state.plan;
  const RunProgress& progress = Progress();
  const auto users = static_cast<uint64_t>(plan.totalUsers);
  const auto completed = static_cast<uint64_t>(progress.conferencesCompleted);
  // Each pass goes through every user: the users of the pass under way. As
  // on the panel, a finished pass's last user stands until the next one's first.
  uint64_t user = progress.usersProcessed - (plan.all ? completed * users : 0);
  if (user == 0 && completed > 0) user = users;
  std::string conference;
  std::string conferenceShort;
  if (plan.all) {
    const int32_t total = plan.totalConferences;
    const int32_t current = std::min(std::max<int32_t>(progress.conference, 1), total);
    conference = std::to_string(current) + " of " + std::to_string(total);
    conferenceShort = std::to_string(current) + "/" + std::to_string(total);
  } else {
    conference = conferenceShort = std::to_string(plan.conference);
  }
  const std::string u = std::to_string(user);
  const std::string n = std::to_string(users);
  const std::string dry = dryRun ? "dry run, " : "";
  // Shorter wordings for a narrower terminal, the numbers always whole.
  const std::string wordings[] = {
      "pellum: " + dry + "conference " + conference + ", user " + u + " of " + n,
      "pellum: " + dry + "conference " + conferenceShort + ", user " + u + "/" + n,
      dry + "conf " + conferenceShort + ", user " + u + "/" + n,
      (dryRun ? "dry " : "") + conferenceShort + " " + u + "/" + n,
      conferenceShort + " " + u + "/" + n,
  };
  return Fitting(wordings, columns);
}

ProgressSource ProgressOf(const RunState& state) {
  return [&state](unsigned columns) { return ProgressLine(state, columns); };
}

}  // namespace pellum
