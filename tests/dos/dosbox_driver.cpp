/*
 * Starts one DOSBox process for a whole list of cases and collects what each left behind.
 * RunInDosBox makes a scratch folder, writes a configuration and a batch file into it, has Start
 * run the emulator until it exits or the timeout passes, then reads one errorlevel file and one
 * screen dump per case. A case's index in the list is the link between both sides: it names the
 * files the batch writes and picks the ones read back. The row and attribute readers work on the
 * raw dump, and WithExactTail builds a command line that can be put among a case's commands.
 */
#include "dosbox_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pellum::dostest {
namespace fs = std::filesystem;

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
// 4000 bytes. Row and Attribute take a dump of any other size as no screen.
constexpr size_t kScreenBytes = kColumns * kRows * 2;

// A file that can't be opened reads as an empty string; RunInDosBox relies on this for cases that
// left no files.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

// DOSBox reads its configuration and the batch file line by line; DOS wants CR LF.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Configuration(const DosBoxOptions& options, const fs::path& scratch) {
  std::vector<std::string> lines = {
      "[sdl]",
      "fullscreen=false",
      "output=surface",
      "[render]",
      "frameskip=0",
      "[cpu]",
      "core=normal",
      "cputype=386",  // a 486 instruction in our code is then an invalid opcode
      options.cycles > 0 ? "cycles=fixed " + std::to_string(options.cycles) : "cycles=max",
      "[mixer]",
      "nosound=true",
      "[speaker]",
      "pcspeaker=false",
      "[sblaster]",
      "sbtype=none",
      "[midi]",
      "mpu401=none",
      "[dos]",
      options.xms ? "xms=true" : "xms=false",
      "ems=false",
      "umb=false",
      "[autoexec]",
      "mount c " + Quoted(options.driveC),
      "mount d " + Quoted(scratch),
      "mount t " + Quoted(options.programs),
  };
  for (const auto& [letter, path] : options.moreDrives) {
    lines.push_back(std::string("mount ") + letter + " " + Quoted(path));
  }
  // CALL comes back here when the batch file ends, so the exit after it closes DOSBox. Every drive
  // has to be mounted before this line.
  lines.push_back("call d:\\run.bat");
  lines.push_back("exit");
  return Lines(lines);
}

std::string Batch(const std::vector<DosCase>& cases) {
  std::vector<std::string> lines = {"@echo off"};
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string n = std::to_string(i);
    lines.push_back("cls");
    lines.push_back("c:");
    lines.push_back("cd \\");
    lines.push_back("set E=");
    for (const std::string& command : cases[i].commands) lines.push_back(command);
    // IF ERRORLEVEL n holds for every n up to the errorlevel, so E ends as the
    // errorlevel. No redirection inside the IF: DOSBox opens (and empties) the
    // file of an IF's command even when the condition is false.
    for (int level = 0; level < 256; ++level) {
      lines.push_back("if errorlevel " + std::to_string(level) + " set E=" + std::to_string(level));
    }
    // %E% is saved before scrdump.exe runs, as a program run in between would set an errorlevel of
    // its own. The output goes to a file, so the screen dumped next is still the case's. The blank
    // before > ends up in the file and is skipped when the number is parsed.
    lines.push_back("echo %E% >D:\\EL\\" + n + ".TXT");
    lines.push_back("t:\\scrdump.exe D:\\SCR\\" + n + ".BIN");
  }
  // Upper case throughout: DOSBox makes the names of new host files upper case.
  lines.push_back("echo done >D:\\DONE.TXT");
  return Lines(lines);
}

// Runs DOSBox, its output into a file, killed at the deadline.
void Start(DosRun& run, const DosBoxOptions& options, const fs::path& scratch) {
  fs::path log = scratch / "dosbox.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Has to follow the open of descriptor 1: the actions run in order, and this one sends stderr to
  // the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  std::vector<std::string> environment = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                          "HOME=" + scratch.string()};
  // Inherited entries that would compete with the three set above are left out, and DISPLAY is
  // dropped as well.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("SDL_") || entry.starts_with("HOME=") || entry.starts_with("DISPLAY=")) {
      continue;
    }
    environment.emplace_back(entry);
  }
  // Holds pointers into the strings of environment, so it is filled only once that vector has
  // stopped growing; a later push could move the strings.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = PELLUM_DOSBOX;
  std::string conf = (scratch / "dosbox.conf").string();
  std::vector<char*> argv = {program.data(), const_cast<char*>("-conf"), conf.data(), nullptr};

  auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + program);

  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - started > options.timeout) {
      // After the kill, the blocking waitpid collects the child and fills status, which then
      // reports signal 9, so run.status becomes 128 + 9 = 137.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after the process has ended, when its output is complete.
  run.output = ReadAll(log);
}

}  // namespace

std::string DosCaseResult::Row(int row) const {
  if (screen.size() != kScreenBytes || row < 1 || row > kRows) return {};
  std::string text;
  for (int column = 0; column < kColumns; ++column) {
    // Two bytes a cell, the character first: row 2, column 0 is cell 80, byte 160.
    text += static_cast<char>(screen[static_cast<size_t>(((row - 1) * kColumns + column) * 2)]);
  }
  return text;
}

uint8_t DosCaseResult::Attribute(int row, int column) const {
  if (screen.size() != kScreenBytes) return 0;
  // The attribute is the cell's second byte: row 1, column 1 is byte 1, and row 25, column 80 is
  // byte 3999. Only the dump's size is checked, so the caller must keep row and column in range.
  return screen[static_cast<size_t>(((row - 1) * kColumns + (column - 1)) * 2 + 1)];
}

std::vector<std::string> DosCaseResult::Text() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= kRows && !screen.empty(); ++row) {
    std::string text = Row(row);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased.
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

fs::path DosBuildDir() {
  return PELLUM_DOS_BUILD_DIR;
}

bool DosBoxAvailable() {
  return access(PELLUM_DOSBOX, X_OK) == 0;
}

DosRun RunInDosBox(const DosBoxOptions& given, const std::vector<DosCase>& cases) {
  DosBoxOptions options = given;
  if (options.programs.empty()) options.programs = DosBuildDir();

  std::string pattern = (fs::temp_directory_path() / "pellum-dosbox-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name from here on.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  fs::path scratch = pattern;
  // Both folders must be there before DOSBox starts, since the batch file redirects into them.
  fs::create_directory(scratch / "EL");
  fs::create_directory(scratch / "SCR");
  WriteAll(scratch / "dosbox.conf", Configuration(options, scratch));
  WriteAll(scratch / "run.bat", Batch(cases));

  DosRun run;
  Start(run, options, scratch);
  run.finished = fs::exists(scratch / "DONE.TXT");
  for (size_t i = 0; i < cases.size(); ++i) {
    DosCaseResult result;
    std::string n = std::to_string(i);
    fs::path levelFile = scratch / "EL" / (n + ".TXT");
    std::istringstream level(ReadAll(levelFile));
    // A missing or empty file fails to parse and gives -1, which no recorded errorlevel can be, as
    // those run from 0 to 255.
    if (!(level >> result.errorlevel)) result.errorlevel = -1;
    struct stat st {};
    if (stat(levelFile.c_str(), &st) == 0) {
      result.endedAt =
          static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    }
    std::string screen = ReadAll(scratch / "SCR" / (n + ".BIN"));
    result.screen.assign(screen.begin(), screen.end());
    run.cases.push_back(std::move(result));
  }
  if (!options.keepScratch) fs::remove_all(scratch);
  return run;
}

std::string WithExactTail(std::string_view program, std::string_view tail) {
  size_t first = tail.find_first_not_of(' ');
  size_t last = tail.find_last_not_of(' ');
  std::string encoded;
  for (size_t i = 0; i < tail.size(); ++i) {
    auto byte = static_cast<unsigned char>(tail[i]);
    // Blanks between first and last stay as they are. For " a b " first is 1 and last is 3, so the
    // result is "#20a b#20". A tail of blanks alone has no first, and each one is encoded.
    bool atEnd = first == std::string_view::npos || i < first || i > last;
    bool special = byte == '#' || byte == '%' || byte == '<' || byte == '>' || byte == '|';
    if ((byte == ' ' && atEnd) || special || (byte < 0x21 && byte != ' ') || byte > 0x7E) {
      // Room for "#", two hex digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "#%02X", byte);
      encoded += hex;
    } else {
      encoded += static_cast<char>(byte);
    }
  }
  return "t:\\tail.exe " + std::string(program) + " " + encoded;
}

}  // namespace pellum::dostest
