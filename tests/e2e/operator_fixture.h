// What the operator's end-to-end tests share, those of every host and the
// POSIX-only ones (*_posix_test.cpp): the options the help names, snapshots
// of trees, the bases the runs start from, and the table of slips that are
// refused before the first write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/bbs_fixture.h"
#include "hosted/options.h"
#include "support/fs_helpers.h"

namespace pellum::testing {

// The long options the help names, such as "--dry-run" and "--report".
inline std::set<std::string> HelpOptions() {
  std::set<std::string> options;
  std::string help = HelpText();
  std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  return options;
}

// Every file under dir, with its bytes (a link as its target's text, a file
// too large to read whole as its length and the room it takes on disk).
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = fs::relative(it->path(), dir).string();
    fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      files[relative] = "link to " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status) && fs::file_size(it->path()) > (64u << 20)) {
      files[relative] = SizeOnDisk(it->path().string());  // a huge sparse file
    } else if (fs::is_regular_file(status)) {
      files[relative] = ReadFile(it->path().string());
    } else {
      files[relative] = fs::is_directory(status) ? "directory" : "special";
    }
  }
  return files;
}

inline size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The program's own lines, where the screen shares standard error.
inline std::string PellumLines(const std::string& text) {
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, 8, "pellum: ") == 0) lines += text.substr(at, end - at);
    at = end;
  }
  return lines;
}

// The length of the first run record of a real run with these arguments
// (its report on standard output), as a dry run writes it: the same but for
// "dry-run" in place of "real", and a time of the same length.
inline size_t RealRunStartLength(std::vector<std::string> args, const std::string& cwd) {
  args.insert(args.begin(), "--dry-run");
  ProcessResult dry = RunPellum(args, cwd);
  const size_t start = dry.out.find("\nrun_start,") + 1;
  EXPECT_NE(start, 0u) << dry.out;
  return dry.out.find('\n', start) + 1 - start - (std::string("dry-run").size() - 4);
}

// Three users and two conferences with work in both; the current directory
// (work) beside the tree.
struct Base {
  TempDir dir;
  Tree tree;
  std::string cwd;
  std::string original;  // USERS.SPM as made
  Base() : tree(MakeTree(dir / "bbs")), cwd(dir / "work") {
    MakeDir(cwd);
    tree.Put("MCONF.DAT", ConferenceRecord(110) + ConferenceRecord(50));
    tree.Put("USERS.DAT", UserRecord("JOHN DOE", "") + UserRecord("MARY ANN", "NIGHTOWL") +
                              UserRecord("SYSOP", ""));
    tree.Put("M0001.HDR",
             HeaderRecord(100, "JOHN DOE", true) + HeaderRecord(105, "JOHN DOE", false) +
                 HeaderRecord(107, "NIGHTOWL", true) + HeaderRecord(110, "MARY ANN", false));
    tree.Put("M0002.HDR", HeaderRecord(40, "SYSOP", false));
    for (int u = 0; u < 3; ++u) original += Entry(900, 7, 9, 1, 3) + Entry(45, 0, 0, 0, 2);
    tree.Put("USERS.SPM", original);
  }
  std::string M(const std::string& name) const { return tree.M(name); }
};

// A slip refused before the first write: nothing in the tree or the current
// directory changes, and one line on standard error says why.
struct Refusal {
  const char* what;
  std::function<void(Base&)> prepare;
  std::function<std::vector<std::string>(const Base&)> args;
  int status;
  std::vector<std::string> says;  // parts of that line
  std::vector<std::pair<std::string, std::string>> env = {};
  bool stdoutIntoUsersSpm = false;  // standard output appended to USERS.SPM
};

inline void ExpectEachRefusedBeforeTheFirstWrite(const std::vector<Refusal>& refusals) {
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.what);
    Base b;
    if (c.prepare) c.prepare(b);
    Launch l{c.args(b), b.cwd, "", c.env};
    if (c.stdoutIntoUsersSpm) l.stdoutPath = b.M("USERS.SPM");
    auto before = Snapshot(b.dir.path());
    ProcessResult r = RunPellum(l);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& part : c.says) {
      EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
    }
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(Snapshot(b.dir.path()), before) << "the tree or the current directory changed";
  }
}

// Three users and two conferences with work in both, for the backups.
inline Tree BackupBase(const TempDir& dir) {
  Tree t = MakeTree(dir / "bbs");
  t.Put("MCONF.DAT", ConferenceRecord(110) + ConferenceRecord(50));
  t.Put("USERS.DAT",
        UserRecord("JOHN DOE", "") + UserRecord("MARY ANN", "NIGHTOWL") + UserRecord("SYSOP", ""));
  t.Put("M0001.HDR", HeaderRecord(100, "JOHN DOE", true) + HeaderRecord(105, "JOHN DOE", false));
  t.Put("M0002.HDR", HeaderRecord(40, "SYSOP", false));
  std::string spm;
  for (int u = 0; u < 3; ++u) spm += Entry(900, 7, 9, 1, 3) + Entry(45, 0, 0, 0, 2);
  t.Put("USERS.SPM", spm);
  return t;
}

inline std::vector<std::string> MworkNames(const Tree& t) {
  return NamesIn(t.mwork());
}

}  // namespace pellum::testing
