/*
 * Decides whether a run may start, by comparing the files it would touch with each other and with
 * its outputs. Both checks find MWORK through MworkOf and return at the first conflict with the
 * line to show, or an empty string when they find none. Files are compared by device and node
 * where they exist, since one file can have several names; paths and names are compared for
 * outputs that do not exist yet. CheckOutputs works from the options alone, while CheckTree needs
 * the root and the range of conferences.
 */
#include "hosted/safety.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "hosted/host.h"
#include "platform/dos_names.h"

namespace pellum {
namespace {

// While exists is false there is no file whose identity could be compared, and only canonical
// tells where the output will be.
struct Output {
  std::string label;  // as the operator wrote it: "--report=r.csv"
  std::string canonical;
  host::Info info;
  bool exists = false;
};

// True for whatever exists at the path, directories and devices included, not just regular files.
bool IsFile(const host::Info& info) {
  return info.kind != host::Kind::kMissing;
}

// Whether dir, or a directory above it, is the one with identity.
bool Inside(const std::string& dir, const host::Identity& identity) {
  // Identities are compared at each level, so the spelling of dir does not matter. A level that
  // cannot be described counts as no match and the walk goes on upwards.
  std::string at = dir;
  for (;;) {
    host::Info info;
    if (host::Describe(at, &info) == host::kOk && info.kind == host::Kind::kDirectory &&
        info.identity == identity) {
      return true;
    }
    std::string up = host::ParentOf(at);
    if (up.empty() || up == at) return false;  // the root
    at = up;
  }
}

// A header file's name (M0001.HDR to M9999.HDR) gives its number; 0 otherwise.
int HeaderNumber(const std::string& name) {
  // Nine characters are the M, four digits and .HDR. M0012.HDR gives 12; M0000.HDR gives 0, the
  // same as a name that does not fit, so conference 0 never counts as having a header file.
  if (name.size() != 9 || (name[0] != 'M' && name[0] != 'm') ||
      !EqualsIgnoreCase(name.substr(5), ".HDR")) {
    return 0;
  }
  int k = 0;
  for (size_t i = 1; i < 5; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    k = k * 10 + (name[i] - '0');
  }
  return k;
}

// The names in MWORK that runs read or write, in any letter case.
bool UsedByRuns(const std::string& name) {
  for (const char* data : {"MCONF.DAT", "USERS.DAT", "USERS.SPM"}) {
    if (EqualsIgnoreCase(name, data)) return true;
  }
  // Compared as a prefix, so a backup with anything after .BAK counts too.
  const std::string backups = "USERS.SPM.BAK";
  if (name.size() >= backups.size() && EqualsIgnoreCase(name.substr(0, backups.size()), backups)) {
    return true;
  }
  return HeaderNumber(name) != 0;
}

std::string Refusal(const std::string& label, const std::string& what) {
  return label + " would write over " + what + ": name a file outside the BBS tree";
}

}  // namespace

std::string MworkOf(const std::string& bbsRoot) {
  std::string host;
  std::string ambiguity;
  if (host::ResolveBbsPath(bbsRoot + "\\MWORK", &host, &ambiguity) != host::kOk) return "";
  host::Info info;
  if (host::Describe(host, &info) != host::kOk || info.kind != host::Kind::kDirectory) return "";
  return host;
}

std::string CheckOutputs(const ProgramOptions& options) {
  std::vector<Output> outputs;
  auto add = [&](const std::string& label, const std::string& path) {
    Output output;
    output.label = label;
    // A directory that does not exist: the open fails later with its own line.
    if (host::Canonical(path, &output.canonical) != host::kOk) return;
    host::Describe(output.canonical, &output.info);
    output.exists = IsFile(output.info);
    outputs.push_back(output);
  };
  // A report to "-" has no path to check; the test of the standard streams at the end covers it.
  if (!options.reportPath.empty() && options.reportPath != "-") {
    add("--report=" + options.reportPath, options.reportPath);
  }
  if (!options.dumpScreenPath.empty()) {
    add("--dump-screen=" + options.dumpScreenPath, options.dumpScreenPath);
  }

  // What the run reads or writes: everything in MWORK, and HDR.TMP here.
  std::string mwork;
  host::Info mworkInfo;
  if (!options.root.empty()) {
    std::string root = options.root;
    // MworkOf expects a root that ends in a separator, and the option may come without one.
    if (root.back() != '/' && root.back() != '\\') root += '\\';
    mwork = MworkOf(root);
    if (!mwork.empty()) host::Describe(mwork, &mworkInfo);
  }
  // Each with whether the run itself reads or writes it (the BBS's data
  // files, the header files, the backups, HDR.TMP), rather than only
  // standing in MWORK.
  struct Protected {
    std::string path;
    bool used;
  };
  // Keyed by device and node, so that an output that is a hard link to one of these files is found
  // under whatever name it has.
  std::map<std::pair<uint64_t, uint64_t>, Protected> protectedFiles;
  if (!mwork.empty()) {
    std::vector<std::string> names;
    host::ListDirectory(mwork, &names);
    for (const std::string& name : names) {
      host::Info info;
      std::string path = host::Join(mwork, name);
      if (host::Describe(path, &info) == host::kOk && IsFile(info)) {
        protectedFiles.emplace(std::pair{info.identity.device, info.identity.node},
                               Protected{path, UsedByRuns(name)});
      }
    }
  }
  const std::string cwd = host::CurrentDirectory();
  host::Info cwdInfo;
  host::Describe(cwd, &cwdInfo);
  {
    // The directory is listed, rather than HDR.TMP looked up, so that the name is found in any
    // letter case.
    std::vector<std::string> names;
    host::ListDirectory(cwd, &names);
    for (const std::string& name : names) {
      host::Info info;
      if (EqualsIgnoreCase(name, "HDR.TMP") &&
          host::Describe(host::Join(cwd, name), &info) == host::kOk && IsFile(info)) {
        protectedFiles.emplace(std::pair{info.identity.device, info.identity.node},
                               Protected{host::Join(cwd, name) + " (the header index)", true});
      }
    }
  }

  for (size_t i = 0; i < outputs.size(); ++i) {
    const Output& o = outputs[i];
    const std::string dir = host::ParentOf(o.canonical);
    // Catches a new file in MWORK as well as an existing one, at any depth. The lookup after it is
    // for an existing output elsewhere that is the same file as one in the map.
    if (mworkInfo.kind == host::Kind::kDirectory && Inside(dir, mworkInfo.identity)) {
      return Refusal(o.label, o.canonical + ", inside the BBS's MWORK directory");
    }
    if (o.exists) {
      auto found = protectedFiles.find({o.info.identity.device, o.info.identity.node});
      if (found != protectedFiles.end()) return Refusal(o.label, found->second.path);
    }
    host::Info dirInfo;
    // The map holds only files that exist now. An HDR.TMP still to be made is recognized by its
    // name and by its directory being the current one.
    if (EqualsIgnoreCase(host::NameOf(o.canonical), "HDR.TMP") &&
        host::Describe(dir, &dirInfo) == host::kOk && dirInfo.identity == cwdInfo.identity) {
      return Refusal(o.label, "HDR.TMP, the header index this run makes in the current directory");
    }
    for (size_t j = 0; j < i; ++j) {
      const Output& other = outputs[j];
      // Two outputs that do not exist yet can only be matched by path; two existing ones may have
      // different paths and still be one file.
      if (host::SamePath(other.canonical, o.canonical) ||
          (o.exists && other.exists && other.info.identity == o.info.identity)) {
        return o.label + " and " + other.label + " name the same file: give each its own";
      }
    }
  }

  // The dump is written at every ending, a usage ending too: one that cannot
  // be written is known now.
  if (!options.dumpScreenPath.empty()) {
    if (host::Error error = host::CheckWritable(options.dumpScreenPath); error != host::kOk) {
      return "cannot write screen dump " + options.dumpScreenPath + ": " + host::ErrorText(error);
    }
  }

  // Standard output or error redirected into a file the run reads or writes.
  const std::pair<const char*, host::File> streams[] = {{"standard output", host::StandardOutput()},
                                                        {"standard error", host::StandardError()}};
  for (const auto& [label, file] : streams) {
    host::Info info;
    // Terminals, pipes and streams that cannot be described are passed over: only a regular file
    // can be one of the run's own.
    if (host::DescribeOpen(file, &info) != host::kOk || info.kind != host::Kind::kRegular) continue;
    auto found = protectedFiles.find({info.identity.device, info.identity.node});
    // Milder than the rule for named outputs: standard output sent to RUN.LOG in MWORK passes,
    // sent to USERS.DAT it is refused.
    if (found != protectedFiles.end() && found->second.used) {
      return std::string(label) + " is " + found->second.path +
             ", a file this run reads or writes: redirect it elsewhere";
    }
  }
  return "";
}

std::string CheckTree(const std::string& bbsRoot, int firstK, int lastK) {
  const std::string mwork = MworkOf(bbsRoot);
  if (mwork.empty()) return "";  // the core names the missing directory itself

  struct Named {
    std::string path;
    host::Info info;
  };
  std::vector<Named> files;
  for (const char* name : {"MCONF.DAT", "USERS.DAT", "USERS.SPM"}) {
    std::string host;
    std::string ambiguity;
    if (host::ResolveBbsPath(bbsRoot + "\\MWORK\\" + name, &host, &ambiguity) != host::kOk) {
      return "cannot open " + host + ": " + ambiguity;
    }
    host::Info info;
    host::Describe(host, &info);
    files.push_back({host, info});
  }

  // The header files the run will look for, found in one listing: a search
  // per conference would read the directory thousands of times.
  std::vector<std::string> names;
  host::ListDirectory(mwork, &names);
  // Indexed by conference number, so 9999 needs ten thousand places; place 0 stays false.
  std::vector<bool> present(10000);
  for (const std::string& name : names) {
    if (int k = HeaderNumber(name); k != 0) present[static_cast<size_t>(k)] = true;
  }
  // Clamped to the numbers a header name can hold, which also keeps the index within present: 0 to
  // 20000 becomes 1 to 9999.
  for (int k = std::max(firstK, 1); k <= std::min(lastK, 9999); ++k) {
    if (!present[static_cast<size_t>(k)]) continue;
    char relative[32];
    std::snprintf(relative, sizeof relative, "\\MWORK\\M%04d.HDR", k);
    std::string host;
    std::string ambiguity;
    if (host::ResolveBbsPath(bbsRoot + relative, &host, &ambiguity) != host::kOk) {
      return "cannot open " + host + ": " + ambiguity;
    }
    host::Info info;
    bool isLink = false;
    host::Describe(host, &info);
    // Listed but missing means either that the file was deleted meanwhile, which is no error, or
    // that the name is a link without a target. DescribeLink tells the two apart.
    if (info.kind == host::Kind::kMissing) {
      host::Info link;
      host::DescribeLink(host, &link, &isLink);
      if (!isLink) continue;  // gone since the listing
      return host +
             " is a link to a file that does not exist: a header file must be an ordinary file";
    }
    if (info.kind != host::Kind::kRegular) {
      return host + " is " +
             (info.kind == host::Kind::kDirectory
                  ? "a directory"
                  : "not an ordinary file (a fifo, socket or device)") +
             ": a header file must be an ordinary file";
    }
    files.push_back({host, info});
  }

  for (size_t i = 0; i < files.size(); ++i) {
    if (!IsFile(files[i].info)) continue;
    // Each pair is compared once, and the file added earlier is named first: if M0003.HDR and
    // M0007.HDR are one file, the line begins with M0003.HDR. Missing files are skipped, having no
    // identity to compare.
    for (size_t j = 0; j < i; ++j) {
      if (IsFile(files[j].info) && files[j].info.identity == files[i].info.identity) {
        return files[j].path + " and " + files[i].path +
               " are the same file (a link): the BBS's files must be separate files";
      }
    }
  }
  return "";
}

}  // namespace pellum
