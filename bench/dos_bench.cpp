// The DOS program's speed in DOSBox (no XMS), one session at fixed cycles and
// one at max: an /ALL run of PELLUM.EXE in the memory a PC has free against
// READALL.EXE, which only reads every file of the same base once in large
// reads, and against BARE.EXE, which makes only the DOS calls such a run
// must make; one pass with the name table against the same pass with the
// literal scan of HDR.TMP (SCANLOG.EXE started with too little memory for
// the table); and one pass over a large conference with little memory free
// against the same with plenty; and one pass over a conference of 5,000
// and one of 16,000 messages with 300 KB free, in a session without XMS and
// one with DOSBox's XMS driver (the names' table in extended memory). Each case's time is taken
// from the host's clock at the ends of the cases, less the batch file's own steps (an empty case).
// Prints the figures; asserts nothing.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "dosbox_driver.h"

namespace fs = std::filesystem;
using pellum::dostest::DosBoxOptions;
using pellum::dostest::DosCase;
using pellum::dostest::DosRun;

namespace {

// Generates four BBS bases in a work directory, builds one list of DOS commands over them and
// replays that list in a DOSBox session for each pair of cycle setting and XMS choice. Settings
// holds the defaults that main overwrites from the command line. The cases and their kinds sit in
// parallel vectors, so the index of a result leads to its kind. A case has no start time of its
// own: it is timed from the end of the case before it, which makes the order of the list part of
// the measurement.
struct Settings {
  std::string work = "bench-dos-work";
  int conferences = 10;
  int messages = 2000;
  int users = 500;
  int scanMessages = 2000;
  int scanUsers = 40;
  int largeMessages = 5000;
  int largeUsers = 1000;
  int hugeMessages = 16000;
  int freeKb = 560;
  // This, highKb and hugeMessages have no command-line option; they change only here.
  int lowKb = 300;
  int highKb = 600;
  // 0 stands for max, both in the parsing of --cycles and in the printed headings.
  std::vector<int> cycles = {20000, 0};
  int repeat = 2;
  std::string programs = pellum::dostest::DosBuildDir().string();
};

// Leaves *value untouched when arg is another option, so main can try the names one after another.
bool Take(const std::string& arg, const char* name, std::string* value) {
  std::string prefix = std::string("--") + name + "=";
  // A search backwards from position 0 can match only at the start, so "--scan-users=40" is not
  // taken for "users".
  if (arg.rfind(prefix, 0) != 0) return false;
  *value = arg.substr(prefix.size());
  return true;
}

// Adds up the sizes the file system reports without reading any contents; a root that does not
// exist throws.
uintmax_t TreeBytes(const fs::path& root) {
  uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

// The conventional memory an MZ program needs to start, in KB rounded up.
int StartKb(const fs::path& exe) {
  FILE* f = std::fopen(exe.c_str(), "rb");
  // -1 also covers a file shorter than the 32 header bytes and one without the MZ signature.
  if (f == nullptr) return -1;
  unsigned char h[32] = {};
  size_t got = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  // Header words are stored low byte first, so the letters M, Z read as 0x5A4D.
  auto word = [&h](int at) { return static_cast<uint32_t>(h[at] | h[at + 1] << 8); };
  if (got < sizeof h || word(0) != 0x5A4D) return -1;
  // Word 4 counts 512-byte pages and word 2 the bytes used in the last one, 0 meaning a full page.
  // With 10 pages and 100 bytes: 5120 - 412 = 4708.
  uint32_t fileBytes = word(4) * 512 - (word(2) == 0 ? 0 : 512 - word(2));
  // 256 bytes of program segment prefix, the image without its header, and the least extra memory
  // asked for, the last two given in 16-byte paragraphs. Going on with 4708, a header of 2
  // paragraphs and 64 extra: 256 + 4708 - 32 + 1024 = 5956 bytes, which is returned as 6 KB.
  uint32_t bytes = 256 + fileBytes - word(8) * 16 + word(10) * 16;
  return static_cast<int>((bytes + 1023) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string v;
    if (Take(arg, "work", &v)) {
      s.work = v;
    } else if (Take(arg, "conferences", &v)) {
      s.conferences = std::stoi(v);
    } else if (Take(arg, "messages", &v)) {
      s.messages = std::stoi(v);
    } else if (Take(arg, "users", &v)) {
      s.users = std::stoi(v);
    } else if (Take(arg, "scan-messages", &v)) {
      s.scanMessages = std::stoi(v);
    } else if (Take(arg, "scan-users", &v)) {
      s.scanUsers = std::stoi(v);
    } else if (Take(arg, "cycles", &v)) {
      // One value replaces the whole default list, leaving two sessions instead of four.
      s.cycles = {v == "max" ? 0 : std::stoi(v)};
    } else if (Take(arg, "large-messages", &v)) {
      s.largeMessages = std::stoi(v);
    } else if (Take(arg, "large-users", &v)) {
      s.largeUsers = std::stoi(v);
    } else if (Take(arg, "free-kb", &v)) {
      s.freeKb = std::stoi(v);
    } else if (Take(arg, "programs", &v)) {
      s.programs = v;
    } else if (Take(arg, "repeat", &v)) {
      // At least one round, or the kinds below would have no time to take a minimum of.
      s.repeat = std::max(1, std::stoi(v));
    } else {
      std::printf(
          "usage: pellum_dos_bench [--work=DIR] [--conferences=N] [--messages=N] [--users=N]\n"
          "       [--scan-messages=N] [--scan-users=N] [--large-messages=N] [--large-users=N]\n"
          "       [--free-kb=N] [--cycles=N|max] [--repeat=N] [--programs=DIR]\n"
          "Runs PELLUM.EXE, READALL.EXE, BARE.EXE and SCANLOG.EXE of %s (or DIR) in DOSBox,\n"
          "at 20000 cycles and at max unless --cycles names one.\n",
          pellum::dostest::DosBuildDir().c_str());
      return arg == "--help" ? 0 : 2;
    }
  }
  if (!pellum::dostest::DosBoxAvailable()) {
    std::fprintf(stderr, "pellum_dos_bench: no DOSBox\n");
    return 1;
  }
  const fs::path programs = fs::absolute(s.programs);
  for (const char* program : {"PELLUM.EXE", "READALL.EXE", "BARE.EXE", "SCANLOG.EXE", "TAIL.EXE"}) {
    if (!fs::exists(programs / program)) {
      std::fprintf(stderr, "pellum_dos_bench: no %s in %s\n", program, programs.c_str());
      return 1;
    }
  }

  fs::path work = fs::absolute(s.work);
  // Whatever --work names is deleted here, before anything is generated, and again after a
  // completed run; it must not be a directory with other contents.
  fs::remove_all(work);
  fs::path driveC = work / "C";
  for (const char* dir : {"RUN", "SCAN", "LOW", "HIGH", "HUGE"}) {
    fs::create_directories(driveC / dir);
  }
  pellum::bbsgen::Options base;
  base.seed = 7;
  base.conferences = s.conferences;
  base.messagesPerConference = s.messages;
  base.users = s.users;
  base.drift = 0.3;
  pellum::bbsgen::Generate((driveC / "BBS").string(), base);
  // Copied from base, so the drift and any option not set below stay the same across the bases.
  pellum::bbsgen::Options scan = base;
  scan.seed = 8;
  scan.conferences = 1;
  scan.messagesPerConference = s.scanMessages;
  scan.users = s.scanUsers;
  pellum::bbsgen::Generate((driveC / "SCANBBS").string(), scan);
  pellum::bbsgen::Options large = base;
  large.seed = 9;
  large.conferences = 1;
  large.messagesPerConference = s.largeMessages;
  large.users = s.largeUsers;
  pellum::bbsgen::Generate((driveC / "LARGE").string(), large);
  // Differs from large only in seed and message count, so figure 4 compares two conferences with
  // the same number of users.
  pellum::bbsgen::Options huge = large;
  huge.seed = 10;
  huge.messagesPerConference = s.hugeMessages;
  pellum::bbsgen::Generate((driveC / "HUGE").string(), huge);
  // Taken before any session, so files the programs create later are not counted.
  const uintmax_t baseBytes = TreeBytes(driveC / "BBS");

  // Too little memory for the scan base's table: 1 KB beyond what SCANLOG needs.
  const int leaveKb = StartKb(programs / "SCANLOG.EXE") + 1;
  const std::string runIn = "t:\\tail.exe /M:" + std::to_string(s.freeKb) + " ";
  // kKinds is the number of kinds and sizes the array of best times; a new kind goes before it.
  enum Kind { kEmpty, kReadAll, kBare, kRun, kTable, kLiteral, kLow, kHigh, kHuge, kKinds };
  std::vector<Kind> kinds;
  std::vector<DosCase> cases;
  // The only place that fills kinds and cases, which must stay the same length and in the same
  // order.
  auto add = [&](Kind kind, const char* name, const char* dir, std::string command) {
    kinds.push_back(kind);
    cases.push_back({name, {std::string("cd ") + dir, std::move(command)}});
  };
  // This first case is never timed: its end is the starting mark for the case after it. With 2
  // repeats the list has 1 + 2 * 9 = 19 cases, 18 of them timed.
  add(kEmpty, "empty", "RUN", "rem");
  // The kinds take turns within a round, so a slow spell of the host is less likely to hit every
  // sample of one kind.
  for (int r = 0; r < s.repeat; ++r) {
    add(kEmpty, "empty", "RUN", "rem");
    add(kReadAll, "read all", "RUN", "t:\\readall.exe C:\\BBS");
    add(kBare, "bare", "RUN", "t:\\bare.exe C:\\BBS");
    add(kRun, "run", "RUN", runIn + "t:\\pellum.exe C:\\BBS /ALL");
    add(kTable, "table", "SCAN", "t:\\scanlog.exe C:\\SCANBBS /1");
    add(kLiteral, "literal", "SCAN",
        "t:\\tail.exe /M:" + std::to_string(leaveKb) + " t:\\scanlog.exe C:\\SCANBBS /1");
    add(kLow, "low memory", "LOW",
        "t:\\tail.exe /M:" + std::to_string(s.lowKb) + " t:\\scanlog.exe C:\\LARGE /1");
    add(kHigh, "high memory", "HIGH",
        "t:\\tail.exe /M:" + std::to_string(s.highKb) + " t:\\scanlog.exe C:\\LARGE /1");
    add(kHuge, "huge, low memory", "HUGE",
        "t:\\tail.exe /M:" + std::to_string(s.lowKb) + " t:\\scanlog.exe C:\\HUGE /1");
  }

  std::printf("DOSBox; base %d conferences x %d messages x %d users (%.1f MB)\n", s.conferences,
              s.messages, s.users, double(baseBytes) / 1e6);
  bool failed = false;
  struct Session {
    int cycles;
    bool xms;
  };
  std::vector<Session> sessions;
  for (int cycles : s.cycles) {
    sessions.push_back({cycles, false});
    sessions.push_back({cycles, true});
  }
  // The bases are not generated again between sessions, so later sessions work on files that
  // earlier ones may have changed.
  for (const auto [cycles, xms] : sessions) {
    DosBoxOptions options;
    options.xms = xms;
    options.driveC = driveC;
    options.programs = programs;
    options.cycles = cycles;
    options.timeout = std::chrono::milliseconds(3600 * 1000);
    // Removed so that the passes printed for a session cannot come from the one before.
    for (const char* dir : {"SCAN", "LOW", "HIGH", "HUGE"}) {
      fs::remove(driveC / dir / "SCANS.TXT");
    }
    DosRun run = pellum::dostest::RunInDosBox(options, cases);
    // The loop below indexes run.cases by position in cases, so a short result cannot be used.
    // This return leaves the work directory in place.
    if (!run.finished || run.cases.size() != cases.size()) {
      std::fprintf(stderr, "pellum_dos_bench: the DOSBox session did not finish\n%s\n",
                   run.output.c_str());
      return 1;
    }

    // Each kind's best time, less the batch file's own steps.
    double best[kKinds];
    // A start value above any real time, so the first sample of each kind replaces it.
    std::fill(std::begin(best), std::end(best), 1e30);
    for (size_t i = 1; i < cases.size(); ++i) {
      // If the case before ended at 10.0 and this one at 12.5, this one took 2.5 s, the batch
      // file's steps included.
      double seconds = run.cases[i].endedAt - run.cases[i - 1].endedAt;
      best[kinds[i]] = std::min(best[kinds[i]], seconds);
      // A failed case still counts in the times and the figures are still printed; only the exit
      // status tells of it.
      if (run.cases[i].errorlevel != 0) {
        std::fprintf(stderr, "%s ended with errorlevel %d\n", cases[i].name.c_str(),
                     run.cases[i].errorlevel);
        failed = true;
      }
    }
    // A missing file gives an empty string, so the report line is printed all the same.
    auto scans = [&](const char* dir) {
      FILE* f = std::fopen((driveC / dir / "SCANS.TXT").c_str(), "rb");
      std::string text;
      if (f == nullptr) return text;
      for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
      std::fclose(f);
      return text;
    };
    const double overhead = best[kEmpty];
    // The floor of 1 ms keeps the ratios finite: a case no slower than the empty one would
    // otherwise give zero or a negative divisor.
    auto net = [&](Kind kind) { return std::max(best[kind] - overhead, 1e-3); };
    std::printf("\n-- cycles %s, %s\n", cycles > 0 ? std::to_string(cycles).c_str() : "max",
                xms ? "XMS driver loaded" : "no XMS");
    std::printf("batch steps between two cases: %.3f s (taken off each figure below)\n", overhead);
    std::printf(
        "1. /ALL run of PELLUM.EXE with %d KB free %.3f s; READALL.EXE reading every file once "
        "(%.1f MB) %.3f s: %.2fx\n",
        s.freeKb, net(kRun), double(baseBytes) / 1e6, net(kReadAll), net(kRun) / net(kReadAll));
    std::printf(
        "   BARE.EXE making only the DOS calls such a run must make (the header files read, the "
        "index written; per user the poll, the names read, the entry read and written) %.3f s: "
        "PELLUM.EXE takes %.2fx BARE.EXE\n",
        net(kBare), net(kRun) / net(kBare));
    // The strings from scans are temporaries that live until the end of the whole printf call, so
    // c_str() is valid inside it but must not be kept.
    std::printf(
        "2. one pass over %d headers and %d users: name table %.3f s, literal scan of "
        "HDR.TMP %.3f s: the table is %.1fx faster (passes: %s, T table, L literal)\n",
        s.scanMessages, s.scanUsers, net(kTable), net(kLiteral), net(kLiteral) / net(kTable),
        scans("SCAN").c_str());
    std::printf(
        "3. one pass over %d headers and %d users with %d KB free %.3f s, with %d KB free %.3f s: "
        "%.2fx (passes: %s with %d KB, %s with %d KB)\n",
        s.largeMessages, s.largeUsers, s.lowKb, net(kLow), s.highKb, net(kHigh),
        net(kLow) / net(kHigh), scans("LOW").c_str(), s.lowKb, scans("HIGH").c_str(), s.highKb);
    // Uses the low-memory time of figure 3 again as the smaller of its two conferences.
    std::printf(
        "4. with %d KB free: one pass over %d headers %.3f s, over %d headers %.3f s (passes: %s "
        "and %s; X the names' table in extended memory, C the chains)\n",
        s.lowKb, s.largeMessages, net(kLow), s.hugeMessages, net(kHuge), scans("LOW").c_str(),
        scans("HUGE").c_str());
  }
  fs::remove_all(work);
  return failed ? 1 : 0;
}
