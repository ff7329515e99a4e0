/*
 * Files are compared here by device and node rather than by path, so that hard links, links and
 * different spellings of one file are recognised as the same. GatherRunFiles builds the map of
 * known files, which CheckStandardStreams and OpenOutputs then search with the identity of each
 * open handle. CheckTree and CheckBeforeFirstWrite work from a fresh listing of MWORK instead, and
 * the latter needs the plan and bbsRoot in the state to be filled in. A check answers with the
 * first problem it finds as one line of text, or with an empty string.
 */
#include "hosted/safety.h"

#include <algorithm>
#include <vector>

#include "hosted/backup.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/text.h"
#include "records/bbs_tree.h"

namespace pellum {
namespace {

// Directories, fifos and devices pass too; only an entry whose kind is kMissing is left out,
// before its identity is used.
bool IsFile(const host::Info& info) {
  return info.kind != host::Kind::kMissing;
}

// A node number is unique only within its device, so both make up the key.
std::pair<uint64_t, uint64_t> Key(const host::Identity& identity) {
  return {identity.device, identity.node};
}

// The data files of MWORK, in the order the checks name them.
constexpr std::string_view kDataFiles[] = {kConferenceFileName, kUserFileName, kEntryFileName};

// The names in MWORK that runs read or write, in any letter case.
bool UsedByRuns(const std::string& name) {
  // A name that matches none of these is still noted by GatherRunFiles, but as not used.
  // CheckStandardStreams lets such a file pass, while OpenOutputs refuses it.
  for (std::string_view data : kDataFiles) {
    if (EqualsIgnoreCase(name, data)) return true;
  }
  return IsBackupName(std::string(kEntryFileName), name) || HeaderFileConference(name) != 0;
}

std::string Refusal(const std::string& label, const std::string& what) {
  return label + " would write over " + what + ": name a file outside the BBS tree";
}

// The line the core's file services give a BBS file that is a link.
std::string LinkRefusal(const std::string& path, const std::string& target) {
  return "cannot open " + path + ": a symbolic link to " + target +
         ": the BBS's files are opened only as ordinary files, never through a link";
}

// The entries of the held directory whose names match name without case.
std::vector<const host::Entry*> Spelled(const std::vector<host::Entry>& entries,
                                        const std::string& name) {
  // The pointers lead into entries, which must outlive the result and must not grow while it is in
  // use.
  std::vector<const host::Entry*> found;
  for (const host::Entry& entry : entries) {
    if (EqualsIgnoreCase(entry.name, name)) found.push_back(&entry);
  }
  return found;
}

std::string SeveralNames(const host::Directory& mwork, const std::string& name,
                         std::vector<const host::Entry*> spellings) {
  std::vector<std::string> names;
  for (const host::Entry* entry : spellings) names.push_back(entry->name);
  // Sorted so that the line does not depend on the order of the listing: users.dat and USERS.DAT
  // are always named as "USERS.DAT, users.dat".
  std::sort(names.begin(), names.end());
  std::string text = "cannot open " + host::PathIn(mwork, name) + ": several names match:";
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " " : ", ") + names[i];
  return text;
}

// A file of the run, by its identity: a file with several names (hard links,
// or a link's target named too) is used when any of its names is.
void Note(RunFiles* run, const host::Identity& identity, std::string path, bool used) {
  // The first name noted for an identity stays unless a used one follows an unused one. If
  // notes.txt is a hard link to USERS.SPM and is listed first, the later USERS.SPM replaces it, so
  // a refusal names the file the operator knows. The path is copied into emplace because the next
  // line may still move it.
  auto [at, added] = run->files.emplace(Key(identity), RunFiles::Known{path, used});
  if (!added && used && !at->second.used) at->second = RunFiles::Known{std::move(path), true};
}

// A stop request during the checks ends the run as the poll between two
// users does.
void StopIfRequested() {
  if (Keyboard().StopRequested()) EndStopped();
}

}  // namespace

RunFiles GatherRunFiles(const std::string& root) {
  RunFiles run;
  if (!root.empty()) {
    // '/' separates paths on every host.
    const std::string bbsRoot = root + std::string(SeparatorAfterRoot(root, true));
    host::Directory mwork;
    // run.mwork is set only when the directory is both held and described, so an open run.mwork
    // means that mworkInfo is valid. A root without MWORK is not refused here.
    if (host::HoldBbsDirectory(bbsRoot, &mwork) == host::kOk &&
        host::DescribeDirectory(mwork, &run.mworkInfo) == host::kOk) {
      run.mwork = mwork;
    }
  }
  if (run.mwork.open()) {
    std::vector<host::Entry> entries;
    host::ListIn(run.mwork, &entries);
    for (const host::Entry& entry : entries) {
      if (!IsFile(entry.info)) continue;
      Note(&run, entry.info.identity, host::PathIn(run.mwork, entry.name), UsedByRuns(entry.name));
      // A link's mode is not taken, and a mode of 0 leaves the default of 0666. The mask drops
      // execute and special bits: 0755 becomes 0644, and 0640 stays as it is.
      if (EqualsIgnoreCase(entry.name, kEntryFileName) && !entry.link && entry.info.mode != 0) {
        run.usersSpmMode = entry.info.mode & 0666;
      }
    }
  }
  if (host::HoldCurrentDirectory(&run.cwd) == host::kOk &&
      host::DescribeDirectory(run.cwd, &run.cwdInfo) == host::kOk) {
    std::vector<host::Entry> entries;
    host::ListIn(run.cwd, &entries);
    for (const host::Entry& entry : entries) {
      // Other files of the current directory are not noted, so an output may replace them. If the
      // current directory is MWORK itself, HDR.TMP may already be noted as unused, and this second
      // Note marks it used.
      if (EqualsIgnoreCase(entry.name, kIndexFileName) && IsFile(entry.info)) {
        Note(&run, entry.info.identity, host::PathIn(run.cwd, entry.name) + " (the header index)",
             true);
      }
    }
  } else {
    // A directory that was held but could not be described is dropped, so that an open run.cwd
    // vouches for cwdInfo.
    run.cwd = host::Directory{};
  }
  return run;
}

std::string CheckStandardStreams(const RunFiles& run, bool* outputSafe, bool* errorSafe) {
  std::string refusal;
  const std::pair<const char*, host::File> streams[] = {{"standard output", host::StandardOutput()},
                                                        {"standard error", host::StandardError()}};
  bool* safe[] = {outputSafe, errorSafe};
  for (size_t i = 0; i < 2; ++i) {
    *safe[i] = true;
    host::Info info;
    // Terminals, pipes and streams that cannot be described keep their flag at true, since they
    // are no regular file of the run.
    if (host::DescribeOpen(streams[i].second, &info) != host::kOk ||
        info.kind != host::Kind::kRegular) {
      continue;
    }
    auto found = run.files.find(Key(info.identity));
    if (found == run.files.end() || !found->second.used) continue;
    *safe[i] = false;
    // The text names the first bad stream, but the loop goes on so that both flags are right. With
    // both streams sent to USERS.DAT, both flags become false and the line speaks of standard
    // output.
    if (refusal.empty()) {
      refusal = std::string(streams[i].first) + " is " + found->second.path +
                ", a file this run reads or writes: redirect it elsewhere";
    }
  }
  return refusal;
}

std::string OpenOutputs(const ProgramOptions& options, const RunFiles& run, Outputs* outputs) {
  if (options.reportPath == "-" && host::ClosedAtStart(host::StandardOutput())) {
    return "--report=- asks for standard output, which was closed when pellum started: give "
           "the report a file, or leave standard output open";
  }
  struct Opened {
    std::string label;
    const std::string* path;
    host::Output* output;
    const char* failure;  // how a failed open is said
  };
  std::vector<Opened> opened;
  if (!options.reportPath.empty() && options.reportPath != "-") {
    // The flags say that an output was asked for, not that it is open. DiscardOutputs may
    // therefore be handed an output whose open failed or was never reached.
    outputs->report = true;
    opened.push_back({"--report=" + options.reportPath, &options.reportPath, &outputs->reportFile,
                      "cannot create report "});
  }
  if (!options.dumpScreenPath.empty()) {
    outputs->dump = true;
    opened.push_back({"--dump-screen=" + options.dumpScreenPath, &options.dumpScreenPath,
                      &outputs->dumpFile, "cannot write screen dump "});
  }
  for (size_t i = 0; i < opened.size(); ++i) {
    const Opened& o = opened[i];
    // The report gets no wider permissions than the entries it lists.
    const uint32_t mode = o.output == &outputs->reportFile ? run.usersSpmMode : 0666;
    if (host::Error error = host::OpenOutput(*o.path, mode, o.output); error != host::kOk) {
      // The empty result here does not mean that the outputs are open: the caller has to look at
      // StopRequested() itself before going on.
      if (host::StopRequested()) return "";  // the wait for a reader ended by a stop request
      return o.failure + *o.path + ": " + host::ErrorText(error);
    }
    const host::Output& output = *o.output;
    const std::string where = host::PathIn(output.directory, output.name);
    if (run.mwork.open()) {
      bool inside = false;
      // When the place of the output cannot be determined, it is refused just as if it lay inside.
      if (host::Error error = host::OutputInside(output, run.mwork, &inside); error != host::kOk) {
        return o.label + ": cannot tell whether " + where + " lies inside the BBS's MWORK (" +
               host::ErrorText(error) + "): name a file outside the BBS tree";
      }
      if (inside) return Refusal(o.label, where + ", inside the BBS's MWORK directory");
    }
    // This catches what the directory test cannot: a hard link outside MWORK to a file within it.
    // Any known file counts here, used or not.
    auto found = run.files.find(Key(output.info.identity));
    if (found != run.files.end()) return Refusal(o.label, found->second.path);
    host::Info directory;
    // With --report=hdr.tmp and no such file before, the open above has just created it, so
    // run.files cannot know it. The name and the identity of its directory give it away instead.
    if (run.cwd.open() && EqualsIgnoreCase(output.name, kIndexFileName) &&
        host::DescribeDirectory(output.directory, &directory) == host::kOk &&
        directory.identity == run.cwdInfo.identity) {
      return Refusal(o.label, "HDR.TMP, the header index this run makes in the current directory");
    }
    // Comparing with the earlier outputs is enough to cover each pair once. It also works for a
    // path that did not exist before, because the first open created the file and the second one
    // found it.
    for (size_t j = 0; j < i; ++j) {
      if (opened[j].output->info.identity == output.info.identity) {
        return o.label + " and " + opened[j].label + " name the same file: give each its own";
      }
    }
  }
  return "";
}

void DiscardOutputs(Outputs* outputs) {
  if (outputs->report) host::DiscardOutput(&outputs->reportFile);
  if (outputs->dump) host::DiscardOutput(&outputs->dumpFile);
  // With the flags cleared, a second call discards nothing.
  outputs->report = false;
  outputs->dump = false;
}

std::string CheckTree(const std::string& bbsRoot, int firstK, int lastK) {
  host::Directory mwork;
  if (host::HoldBbsDirectory(bbsRoot, &mwork) != host::kOk) {
    return "";  // the core names the missing directory itself
  }
  std::vector<host::Entry> entries;
  if (host::Error error = host::ListIn(mwork, &entries); error != host::kOk) {
    return "cannot list " + mwork.path + ": " + host::ErrorText(error);
  }
  StopIfRequested();

  struct Named {
    std::string path;
    host::Info info;
  };
  std::vector<Named> files;
  for (std::string_view data : kDataFiles) {
    const std::string name(data);
    std::vector<const host::Entry*> spellings = Spelled(entries, name);
    // On a host that tells upper from lower case, USERS.DAT and users.dat can both exist, and
    // choosing either could mean repairing the wrong one.
    if (spellings.size() > 1) return SeveralNames(mwork, name, spellings);
    // A missing data file is no refusal at this point; it simply takes no part in the comparison
    // at the end.
    if (spellings.empty()) continue;
    const host::Entry& entry = *spellings[0];
    const std::string path = host::PathIn(mwork, entry.name);
    if (entry.link) return LinkRefusal(path, entry.target);
    files.push_back({path, entry.info});
  }

  // The header files the run will look for, found in the one listing: a
  // search per conference would read the directory thousands of times.
  std::vector<std::vector<const host::Entry*>> headers(kLastHeaderFile + 1);
  // The conference number is the index into headers, so slot 0 stays empty and a lookup below
  // needs no search.
  for (const host::Entry& entry : entries) {
    if (int k = HeaderFileConference(entry.name); k != 0) {
      headers[static_cast<size_t>(k)].push_back(&entry);
    }
  }
  // The range is cut to the numbers that can have a header file. A lastK of 0 makes the loop
  // empty, which is how an undo skips the header files.
  for (int k = std::max(firstK, 1); k <= std::min(lastK, int{kLastHeaderFile}); ++k) {
    const std::vector<const host::Entry*>& spellings = headers[static_cast<size_t>(k)];
    if (spellings.empty()) continue;
    // A stop request is looked for at conferences 256, 512 and so on, if they have a header file,
    // rather than at each one.
    if ((k & 255) == 0) StopIfRequested();
    PathText name;
    FormHeaderFileName(k, &name);
    if (spellings.size() > 1) return SeveralNames(mwork, std::string(name.view()), spellings);
    const host::Entry& entry = *spellings[0];
    const std::string path = host::PathIn(mwork, entry.name);
    if (entry.link) return LinkRefusal(path, entry.target);
    if (entry.info.kind != host::Kind::kRegular) {
      return path + " is " +
             (entry.info.kind == host::Kind::kDirectory
                  ? "a directory"
                  : "not an ordinary file (a fifo, socket or device)") +
             ": a header file must be an ordinary file";
    }
    files.push_back({path, entry.info});
  }

  // Hard links do not show up as links in the listing, so each file is compared with those before
  // it. The work grows with the square of the number: 1,000 files take up to 499,500 comparisons.
  for (size_t i = 0; i < files.size(); ++i) {
    if (!IsFile(files[i].info)) continue;
    for (size_t j = 0; j < i; ++j) {
      if (IsFile(files[j].info) && files[j].info.identity == files[i].info.identity) {
        return files[j].path + " and " + files[i].path +
               " are the same file (a link): the BBS's files must be separate files";
      }
    }
  }
  return "";
}

std::string CheckBeforeFirstWrite(const RunState& state) {
  const RunPlan& plan = state.plan;
  const ProgramOptions& options = state.options;
  const bool undo = state.undo != nullptr;
  // A run over all conferences checks 1 to totalConferences; a run over one, say 12, checks 12 to
  // 12.
  const int firstK = plan.all ? 1 : plan.conference;
  const int lastK = plan.all ? plan.totalConferences : plan.conference;
  if (std::string problem = CheckTree(state.bbsRoot, firstK, undo ? 0 : lastK); !problem.empty()) {
    return problem;
  }
  // A dry run does not write USERS.SPM, so a file that can only be read is no obstacle to it.
  if (!options.dryRun && plan.entriesWriteRefusal != kOk) {
    PathText path;
    FormBbsPath(state.bbsRoot, kEntryFilePath, &path);
    return std::string("cannot open ") + Files().DisplayPath(path.c_str()) +
           " for writing: " + Files().DescribeError(plan.entriesWriteRefusal);
  }
  if (undo) return "";  // it makes no index
  // A dry run puts its index in the temporary directory and returns here, so it can start from a
  // current directory that cannot be written to.
  if (options.dryRun) {
    std::string directory;
    if (host::Error error = host::TemporaryDirectory(&directory); error != host::kOk) {
      const std::string variable = host::TemporaryVariable();
      return variable + " names " + directory +
             ", where the dry run keeps its index: " + host::ErrorText(error) + "; set " +
             variable + " to a writable directory, or unset it";
    }
    return "";
  }
  const std::string cwd = host::CurrentDirectory();
  // This comes last, as it concerns only a real run, which makes HDR.TMP in the current directory.
  if (host::Error error = host::CheckCanCreateIn(cwd); error != host::kOk) {
    return "cannot make HDR.TMP in " + cwd + ", the current directory: " + host::ErrorText(error) +
           "; run pellum from another directory";
  }
  return "";
}

}  // namespace pellum
