// pellum_generate: writes a synthetic BBS tree for demos, tests and benchmarks.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bbsgen.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: pellum_generate [--seed=N] [--conferences=N] [--messages=N] [--users=N]\n"
               "                       [--drift=F] ROOT\n");
}

}  // namespace

int main(int argc, char** argv) {
  pellum::bbsgen::Options options;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* prefix) -> const char* {
      std::string p = prefix;
      return arg.rfind(p, 0) == 0 ? argv[i] + p.size() : nullptr;
    };
    if (const char* v = value("--seed=")) {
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
      Usage();
      return 1;
    } else {
      root = arg;
    }
  }
  if (root.empty()) {
    Usage();
    return 1;
  }
  try {
    pellum::bbsgen::Generate(root, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellum_generate: %s\n", e.what());
    return 1;
  }
  return 0;
}
