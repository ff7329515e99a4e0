// pellum_generate: writes a synthetic BBS tree for demos, tests and benchmarks.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "bbsgen.h"

namespace {

constexpr const char* kUsage =
    "usage: pellum_generate [--seed=N] [--conferences=N] [--messages=N] [--users=N]\n"
    "                       [--drift=F] [--force] ROOT\n";

constexpr const char* kHelp =
    "Writes a synthetic Vostra BBS tree under ROOT: an ordinary file at the root and\n"
    "MWORK with MCONF.DAT, one header file per conference, USERS.DAT and USERS.SPM.\n"
    "\n"
    "  --seed=N          the random seed (1)\n"
    "  --conferences=N   message conferences (3)\n"
    "  --messages=N      messages per conference (40)\n"
    "  --users=N         user records (12)\n"
    "  --drift=F         share (0 to 1) of entries whose pointers have drifted (0.3)\n"
    "  --force           write over a ROOT that already holds files\n"
    "  --help            show this help and exit\n"
    "\n"
    "A ROOT that holds anything is left alone unless --force is given.\n";

}  // namespace

int main(int argc, char** argv) {
  pellum::bbsgen::Options options;
  std::string root;
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Gives a pointer into argv[i] just past the prefix, or null when the argument does not begin
    // with it, so the chain below both tests and binds in one step. "--seed=7" yields "7";
    // "--seed=" yields an empty string, not null, and so counts as given and parses as 0.
    auto value = [&](const char* prefix) -> const char* {
      std::string p = prefix;
      return arg.rfind(p, 0) == 0 ? argv[i] + p.size() : nullptr;
    };
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--force") {
      force = true;
    } else if (const char* v = value("--seed=")) {
      options.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    } else if (const char* c = value("--conferences=")) {
      options.conferences = std::atoi(c);
    } else if (const char* m = value("--messages=")) {
      options.messagesPerConference = std::atoi(m);
    } else if (const char* u = value("--users=")) {
      options.users = std::atoi(u);
    } else if (const char* d = value("--drift=")) {
      options.drift = std::atof(d);
    } else if (arg.rfind("--", 0) == 0 || !root.empty()) {
      // Must stay behind the known options, since they begin with "--" too. "--seed 7" without the
      // equals sign ends here, and so does a second ROOT.
      std::fputs(kUsage, stderr);
      return 1;
    } else {
      root = arg;
    }
  }
  if (root.empty()) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  try {
    std::error_code error;
    // An existing ROOT passes without --force only as an empty directory; a plain file is refused.
    // The error_code overloads return false instead of throwing, so a directory that cannot be
    // listed counts as not empty and is refused as well.
    if (!force && std::filesystem::exists(root, error) &&
        !(std::filesystem::is_directory(root, error) && std::filesystem::is_empty(root, error))) {
      std::fprintf(stderr,
                   "pellum_generate: %s already exists and is not empty: give --force to write "
                   "over it\n",
                   root.c_str());
      return 1;
    }
    pellum::bbsgen::Generate(root, options);
  } catch (const std::exception& e) {
    // Generate reports failure by throwing; catching the base class also turns filesystem and
    // allocation errors into a message and exit status 1.
    std::fprintf(stderr, "pellum_generate: %s\n", e.what());
    return 1;
  }
  return 0;
}
