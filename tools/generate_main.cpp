// pellum_generate: writes a synthetic BBS tree for demos, tests and benchmarks.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "bbsgen.h"

namespace {

// Turns the command line into an Options and a root path, then hands both to Generate, which
// writes the tree. The options start at the struct's defaults and a flag overwrites one field, so
// the last of a repeated flag stands. Values go through strict readers before they are stored, and
// the first one refused ends the run before anything is written. The exit status is 0 for a
// written tree or the help, and 1 when the line is refused or the writing fails.
constexpr const char* kUsage =
    "usage: pellum_generate [--seed=N] [--conferences=N] [--messages=N] [--users=N]\n"
    "                       [--drift=F] [--force] ROOT\n";

// The numbers in brackets repeat the defaults of Options in bbsgen.h by hand; a change there must
// be made here too.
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

// A whole decimal number from 0 to max, nothing else: "abc", "12x", "-1" and
// "" are refused instead of being read as 0 or a part.
bool ReadCount(const char* text, unsigned long max, unsigned long& out) {
  // strtoul would skip leading blanks and take a sign, turning "-1" into a huge value, so the
  // first character has to be a digit.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoul reports overflow through errno but does not clear it on success; a value left from an
  // earlier call would refuse a good number.
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

bool ReadCount(const char* text, int& out) {
  unsigned long value = 0;
  if (!ReadCount(text, INT_MAX, value)) return false;
  out = static_cast<int>(value);
  return true;
}

// A share from 0 to 1, written as a decimal fraction.
bool ReadShare(const char* text, double& out) {
  // Shuts out what strtod would also take: blanks, signs, "inf" and "nan". A lone "." gets past
  // here, but strtod converts nothing and leaves end on it, so the next test refuses it.
  if ((*text < '0' || *text > '9') && *text != '.') return false;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(value) || value < 0 || value > 1) return false;
  out = value;
  return true;
}

// A value the generator cannot read: which one, then the usage line.
int Refuse(const std::string& arg) {
  std::fprintf(stderr, "pellum_generate: cannot read %s\n", arg.c_str());
  std::fputs(kUsage, stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  pellum::bbsgen::Options options;
  std::string root;
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Gives the text after the prefix, or null when the argument is another flag. It points into
    // argv, not into a temporary: "--seed=7" gives "7", and "--seed=" gives "", which the readers
    // refuse.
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
      unsigned long seed = 0;
      if (!ReadCount(v, UINT32_MAX, seed)) return Refuse(arg);
      options.seed = static_cast<uint32_t>(seed);
    } else if (const char* c = value("--conferences=")) {
      if (!ReadCount(c, options.conferences)) return Refuse(arg);
    } else if (const char* m = value("--messages=")) {
      if (!ReadCount(m, options.messagesPerConference)) return Refuse(arg);
    } else if (const char* u = value("--users=")) {
      if (!ReadCount(u, options.users)) return Refuse(arg);
    } else if (const char* d = value("--drift=")) {
      if (!ReadShare(d, options.drift)) return Refuse(arg);
    } else if (arg.rfind("--", 0) == 0 || !root.empty()) {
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
    // A missing ROOT or an empty directory may be written to; an ordinary file of that name is
    // refused, as it is no directory. With the error argument these calls return false instead of
    // throwing.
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
    std::fprintf(stderr, "pellum_generate: %s\n", e.what());
    return 1;
  }
  return 0;
}
