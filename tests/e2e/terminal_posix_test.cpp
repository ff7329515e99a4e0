// Whole runs of the built program on a pseudo-terminal, as a sysop starts
// them by hand: where the screen goes for each size of terminal, TERM, locale
// and redirection; the one-line progress and the lines after it; and the
// terminal as it was found after every ending. Each run's tree is checked
// against the model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "e2e/bbs_fixture.h"
#include "platform/posix/presenter.h"
#include "run/screens.h"
#include "support/fs_helpers.h"
#include "support/terminal_session.h"

namespace pellum::testing {
namespace {

constexpr int kConferences = 6;

// A generated base with work in every conference, and what a run must leave.
struct Base {
  TempDir dir;
  Tree tree;
  std::string cwd;
  std::string entriesBefore;
  ExpectedRun expected;
  Base() : tree{dir / "bbs"}, cwd(dir / "cwd") {
    bbsgen::Generate(tree.root, bbsgen::Options{.seed = 31,
                                                .conferences = kConferences,
                                                .messagesPerConference = 60,
                                                .users = 300,
                                                .drift = 0.5});
    MakeDir(cwd);
    entriesBefore = tree.Get("USERS.SPM");
    std::vector<int> all;
    for (int k = 1; k <= kConferences; ++k) all.push_back(k);
    expected = ModelRun(tree, all);
  }
  std::string Dump() const { return ReadFile(dir / "screen.bin"); }
  std::string DumpOption() const { return "--dump-screen=" + (dir / "screen.bin"); }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool HasByteAbove7F(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// What the terminal shows: its output fed to a model of its size.
ScreenModel Shown(const PseudoTerminal& terminal) {
  ScreenModel screen(terminal.columns(), terminal.rows());
  screen.Feed(terminal.Output());
  return screen;
}

// The 1-based row below the dump's last row that is not blank.
int Below(const std::string& dump) {
  return LastNonBlankRow(reinterpret_cast<const uint8_t*>(dump.data())) + 1;
}

// "" when the terminal shows the dump's rows down to its last one that is not
// blank from its row top on (as many of them as are on it: a terminal of few
// rows scrolled the first ones away); otherwise the first that differs.
std::string ShowsTheDump(const ScreenModel& screen, const std::string& dump, bool ascii,
                         int top = 1) {
  const std::vector<std::string> rows = DumpRows(dump, ascii);
  if (rows.empty()) return "no screen dump";
  for (int row = 1; row < Below(dump) && top + row - 1 <= screen.rows(); ++row) {
    if (top + row - 1 < 1) continue;
    const std::string want = rows[static_cast<size_t>(row - 1)];
    const std::string got = screen.Row(top + row - 1);
    if (got != want)
      return "row " + std::to_string(row) + " shows \"" + got + "\", not \"" + want + "\"";
  }
  return "";
}

// The row of the model at or after from whose text begins with prefix; 0 if none.
int RowStarting(const ScreenModel& screen, const std::string& prefix, int from = 1) {
  for (int row = from; row <= screen.rows(); ++row) {
    if (screen.Row(row).rfind(prefix, 0) == 0) return row;
  }
  return 0;
}

TEST(Terminal, WhereTheScreenGoes) {
  enum class Shows { kLive, kProgress, kText };
  struct Case {
    const char* what;
    unsigned short columns, rows;
    std::vector<std::string> env;
    Stream out, err;
    bool reportOnStandardOutput;  // --report=-, the screen on standard error
    Shows shows;
    bool ascii;
  };
  const Case cases[] = {
      {"80x25", 80, 25, {}, Stream::kTerminal, Stream::kTerminal, false, Shows::kLive, false},
      {"80x24, the most common size: rows 19 to 24 are left out",
       80,
       24,
       {},
       Stream::kTerminal,
       Stream::kTerminal,
       false,
       Shows::kLive,
       false},
      {"80x18, as many rows as the screens use",
       80,
       18,
       {},
       Stream::kTerminal,
       Stream::kTerminal,
       false,
       Shows::kLive,
       false},
      {"120x40", 120, 40, {}, Stream::kTerminal, Stream::kTerminal, false, Shows::kLive, false},
      {"80x17, a row short: the progress line",
       80,
       17,
       {},
       Stream::kTerminal,
       Stream::kTerminal,
       false,
       Shows::kProgress,
       false},
      {"79x25, a column short",
       79,
       25,
       {},
       Stream::kTerminal,
       Stream::kTerminal,
       false,
       Shows::kProgress,
       false},
      {"40x10", 40, 10, {}, Stream::kTerminal, Stream::kTerminal, false, Shows::kProgress, false},
      {"TERM=dumb",
       80,
       25,
       {"TERM=dumb"},
       Stream::kTerminal,
       Stream::kTerminal,
       false,
       Shows::kText,
       false},
      {"TERM unset",
       80,
       25,
       {"TERM"},
       Stream::kTerminal,
       Stream::kTerminal,
       false,
       Shows::kText,
       false},
      {"LC_ALL=C over LANG=C.UTF-8: ASCII frames",
       80,
       25,
       {"LC_ALL=C"},
       Stream::kTerminal,
       Stream::kTerminal,
       false,
       Shows::kLive,
       true},
      {"no locale at all: POSIX, ASCII",
       80,
       25,
       {"LANG"},
       Stream::kTerminal,
       Stream::kTerminal,
       false,
       Shows::kLive,
       true},
      {"LC_CTYPE=en_US.utf8 over LANG=C",
       80,
       25,
       {"LANG=C", "LC_CTYPE=en_US.utf8"},
       Stream::kTerminal,
       Stream::kTerminal,
       false,
       Shows::kLive,
       false},
      {"| tee log: the progress line on standard error",
       80,
       25,
       {},
       Stream::kPipe,
       Stream::kTerminal,
       false,
       Shows::kProgress,
       false},
      {"--report=- | less",
       80,
       25,
       {},
       Stream::kPipe,
       Stream::kTerminal,
       true,
       Shows::kProgress,
       false},
      {"--report=- > file: the panel live on standard error",
       80,
       25,
       {},
       Stream::kNull,
       Stream::kTerminal,
       true,
       Shows::kLive,
       false},
      {"--report=- on the terminal: its lines are not crossed",
       80,
       25,
       {},
       Stream::kTerminal,
       Stream::kTerminal,
       true,
       Shows::kText,
       false},
      {"2> a file, a small terminal: nothing while it runs, nor a jumble of rows at the end",
       60,
       20,
       {},
       Stream::kTerminal,
       Stream::kNull,
       false,
       Shows::kText,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    PseudoTerminal terminal(c.columns, c.rows);
    const termios mode = terminal.Mode();
    const int flags = terminal.Flags();
    JobSetup setup;
    setup.args = {b.DumpOption(), b.tree.root, "/ALL"};
    if (c.reportOnStandardOutput) setup.args.insert(setup.args.begin(), "--report=-");
    setup.cwd = b.cwd;
    setup.env = c.env;
    setup.out = c.out;
    setup.err = c.err;
    TerminalJob job(terminal, setup);
    ASSERT_EQ(job.Wait(), 0) << job.Err();
    terminal.Sync();
    EXPECT_EQ(b.tree.Get("USERS.SPM"), b.expected.usersSpm);
    EXPECT_EQ(ReadFile(b.cwd + "/HDR.TMP"), b.expected.hdrTmp);
    const std::string dump = b.Dump();
    const std::string text = RenderText(reinterpret_cast<const uint8_t*>(dump.data()),
                                        c.ascii ? Glyphs::kAscii : Glyphs::kUtf8);
    const std::string summary = "pellum: 6 conferences of 6 completed";
    // The summary stands below whatever the screen showed.
    if (c.err == Stream::kTerminal) {
      ASSERT_TRUE(terminal.WaitFor(summary));
    } else if (c.columns >= 80) {
      ASSERT_TRUE(terminal.WaitFor("Process Successful!"));
    }
    const std::string output = terminal.Output();
    const ScreenModel screen = Shown(terminal);

    EXPECT_EQ(terminal.Mode().c_lflag, mode.c_lflag) << "the terminal's mode as found";
    EXPECT_EQ(terminal.Flags(), flags);
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_TRUE(screen.PenReset());
    // The screen as text goes where the screen goes when it is not drawn live,
    // unless that is a terminal too narrow for its rows.
    const bool textOnTerminal =
        c.shows != Shows::kLive && c.columns >= 80 &&
        (c.reportOnStandardOutput ? c.err == Stream::kTerminal : c.out == Stream::kTerminal);
    EXPECT_EQ(HasByteAbove7F(output), !c.ascii && (c.shows == Shows::kLive || textOnTerminal))
        << "glyphs in UTF-8 where the locale's characters are";
    const std::string progress = "\rpellum: conference ";
    switch (c.shows) {
      case Shows::kLive: {
        EXPECT_EQ(Count(output, "\x1b[2J"), 1u) << "cleared once, then drawn in place";
        EXPECT_EQ(output.find(progress), std::string::npos);
        // The summary right below the last row, the screen above it.
        const int row = RowStarting(screen, summary);
        ASSERT_NE(row, 0);
        if (c.rows >= 20) {
          EXPECT_EQ(row, 19);
        }
        EXPECT_EQ(ShowsTheDump(screen, dump, c.ascii, row - 18), "");
        break;
      }
      case Shows::kProgress: {
        EXPECT_EQ(output.find("\x1b[2J"), std::string::npos) << "no panel";
        // Drawn at the first user, within the width, shorter rather than cut.
        const std::string first = c.columns > 40 ? "pellum: conference 1 of 6, user 0 of 300"
                                                 : "pellum: conference 1/6, user 0/300";
        EXPECT_NE(output.find("\r" + first + "\x1b[K"), std::string::npos) << "a progress line";
        EXPECT_NE(output.find("\r\x1b[K"), std::string::npos) << "cleared before what follows";
        for (int row = 1; row <= screen.rows(); ++row) {
          EXPECT_EQ(screen.Row(row).find("pellum: conference "), std::string::npos)
              << "a progress line left standing in row " << row;
        }
        // Each drawing of it fits the width, to be drawn again in place.
        for (size_t at = output.find(progress); at != std::string::npos;
             at = output.find(progress, at + 1)) {
          size_t end = output.find("\x1b[K", at);
          ASSERT_NE(end, std::string::npos);
          EXPECT_LT(end - at - 1, c.columns);
        }
        const int row = RowStarting(screen, summary);
        EXPECT_NE(row, 0) << "the summary line";
        if (c.out == Stream::kTerminal && c.columns >= 80) {
          EXPECT_EQ(screen.Row(row - 1).substr(0, 49), std::string(30, ' ') + "Process Successful!")
              << "the screen as text, then the summary";
        }
        break;
      }
      case Shows::kText:
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << "no sequence at all";
        if (!textOnTerminal && c.err != Stream::kTerminal) {
          EXPECT_EQ(output, "") << "nothing for a terminal that shows neither text nor lines";
        }
        break;
    }
    // Nothing reaches the terminal's last column, or past 79: no line wrapped
    // (but for a report asked for on the terminal, whose lines are data).
    const size_t room = std::min<size_t>(79, c.columns - 1u);
    const bool reportShown = c.reportOnStandardOutput && c.out == Stream::kTerminal;
    for (int row = 1; row <= screen.rows() && !reportShown; ++row) {
      const std::string shown = screen.Row(row);
      const auto width = static_cast<size_t>(
          std::count_if(shown.begin(), shown.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
      EXPECT_LE(width, room) << "row " << row << ": " << shown;
    }
    if (textOnTerminal) {
      std::string lines;  // the terminal ends its lines with CR LF
      for (char ch : text) lines += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      EXPECT_NE(output.find(lines), std::string::npos) << "the final screen as text";
    }
    if (c.out == Stream::kPipe) {
      const std::string out = job.Out();
      if (c.reportOnStandardOutput) {
        EXPECT_EQ(out.rfind("record,conference,", 0), 0u) << "the report";
        EXPECT_NE(out.find("conference,6,,,,,,,,,300,"), std::string::npos) << "the whole report";
      } else {
        EXPECT_EQ(out, RenderText(reinterpret_cast<const uint8_t*>(dump.data())))
            << "the screen as UTF-8 text down the pipe";
      }
    }
  }
}

TEST(Terminal, EveryEndingLeavesTheTerminalAsItWasFound) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // after the dump option; "ROOT" stands for the tree
    std::string typedBefore;        // keys waiting when the run starts
    int status;
    const char* lineAfter;  // the line on standard error below the screen
    bool repaired;          // the tree is the model's; otherwise as it was
  };
  const Case cases[] = {
      {"success", {"ROOT", "/ALL"}, "", 0, "pellum: 6 conferences of 6 completed", true},
      {"ESC", {"ROOT", "/ALL"}, "\x1b", 2, "pellum: terminated in conference 1", false},
      {"the usage screen",
       {"ROOT", "/0"},
       "",
       1,
       "pellum: the switch /0 reads as conference 0",
       false},
      {"a fatal error: a root without MWORK",
       {"ROOT/MWORK", "/ALL"},
       "",
       3,
       "pellum: cannot open ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base b;
    PseudoTerminal terminal(80, 24);
    const termios mode = terminal.Mode();
    const int flags = terminal.Flags();
    if (!c.typedBefore.empty()) {
      terminal.Type(c.typedBefore);
      ASSERT_TRUE(terminal.WaitFor("^[")) << "echoed before the run begins";
    }
    JobSetup setup;
    setup.args = {b.DumpOption()};
    for (std::string a : c.args) {
      if (a.rfind("ROOT", 0) == 0) a = b.tree.root + a.substr(4);
      setup.args.push_back(a);
    }
    setup.cwd = b.cwd;
    TerminalJob job(terminal, setup);
    ASSERT_EQ(job.Wait(), c.status);
    terminal.Sync();
    EXPECT_EQ(b.tree.Get("USERS.SPM"), c.repaired ? b.expected.usersSpm : b.entriesBefore);
    ASSERT_TRUE(terminal.WaitFor(c.lineAfter));
    const ScreenModel screen = Shown(terminal);
    EXPECT_EQ(terminal.Mode().c_lflag, mode.c_lflag);
    EXPECT_EQ(terminal.Mode().c_cc[VMIN], mode.c_cc[VMIN]);
    EXPECT_EQ(terminal.Flags(), flags);
    EXPECT_TRUE(screen.CursorVisible());
    EXPECT_TRUE(screen.PenReset());
    EXPECT_EQ(ShowsTheDump(screen, b.Dump(), false), "") << "the final screen stays";
    EXPECT_EQ(RowStarting(screen, c.lineAfter), Below(b.Dump())) << "the line below it";
  }
}

// Two conferences without messages and users users with empty names, in
// sparse files; the entries of the first 300 users in conference 2 are ones
// the run changes, so that their report records can hold the run there.
Tree ManyUsers(const std::string& root, uint32_t users) {
  Tree t = MakeTree(root);
  t.Put("MCONF.DAT", ConferenceRecord(100) + ConferenceRecord(100));
  t.Put("USERS.DAT", "");
  std::filesystem::resize_file(t.M("USERS.DAT"), uint64_t{users} * 1024);
  t.Put("USERS.SPM", "");
  std::filesystem::resize_file(t.M("USERS.SPM"), uint64_t{users} * 26);
  FILE* spm = std::fopen(t.M("USERS.SPM").c_str(), "r+b");
  const std::string entry = Entry(999, 0, 0);  // beyond the highest message: set to 0
  for (uint32_t u = 1; u <= 300; ++u) {
    std::fseek(spm, static_cast<long>((u - 1) * 26 + 13), SEEK_SET);
    std::fwrite(entry.data(), 1, entry.size(), spm);
  }
  std::fclose(spm);
  return t;
}

// The characters of a row, a glyph counting one.
size_t Characters(const std::string& row) {
  return static_cast<size_t>(
      std::count_if(row.begin(), row.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

TEST(Terminal, CountsPastTheFieldsKeepThePanelWholeAndTheProgressLineEveryDigit) {
  struct Size {
    unsigned short columns, rows;
  };
  for (uint32_t users : {32768u, 99999u, 100000u, 100001u}) {
    for (Size size : {Size{80, 25}, Size{60, 20}, Size{40, 20}}) {
      // Ctrl-C early in the second pass, after a first that counted to the end.
      for (bool interrupted : {false, true}) {
        SCOPED_TRACE(std::to_string(users) + " users, " + std::to_string(size.columns) + "x" +
                     std::to_string(size.rows) + (interrupted ? ", Ctrl-C" : ""));
        TempDir dir;
        Tree t = ManyUsers(dir / "bbs", users);
        MakeDir(dir / "cwd");
        HeldReport report(dir / "report.fifo");
        PseudoTerminal terminal(size.columns, size.rows);
        JobSetup setup;
        setup.args = {"--dump-screen=" + (dir / "screen.bin"), report.Option(), t.root, "/ALL"};
        setup.cwd = dir / "cwd";
        TerminalJob job(terminal, setup);
        ASSERT_TRUE(report.WaitUntilHeld());
        if (interrupted) terminal.Type("\x03");
        const std::string records = report.ReadToEnd();
        ASSERT_EQ(job.Wait(), interrupted ? 2 : 0);
        terminal.Sync();
        // Held in the record of the last user it wrote, stopped at the next one's poll.
        const size_t last = records.rfind("\nentry,2,");
        ASSERT_NE(last, std::string::npos);
        const uint32_t shown =
            interrupted ? static_cast<uint32_t>(std::stoul(records.substr(last + 9))) : users;
        const std::string dump = ReadFile(dir / "screen.bin");
        const std::vector<std::string> rows = DumpRows(dump);
        // The user counter stands in its field, the brackets around it whole.
        const std::string field = FitCounter(static_cast<int32_t>(shown), 5).c_str();
        EXPECT_EQ(rows[14].substr(rows[14].find("Fixed \xe2\x96\xa0[", 40)),
                  "Fixed \xe2\x96\xa0[" + field + "]\xe2\x96\xa0\xc2\xb7\xc2\xb7\xc2\xb7");
        EXPECT_EQ(Characters(rows[13]), 79u) << rows[13];
        EXPECT_EQ(Characters(rows[14]), 79u) << rows[14];
        const ScreenModel screen = Shown(terminal);
        const std::string output = terminal.Output();
        if (size.columns >= 80) {
          // Live: the terminal's cells are the dump's, then the summary alone.
          EXPECT_EQ(ShowsTheDump(screen, dump, false), "");
          EXPECT_EQ(RowStarting(screen, "pellum: "), Below(dump));
          for (int row = Below(dump) + 1; row <= screen.rows(); ++row) {
            const std::string text = screen.Row(row);
            EXPECT_TRUE(text.empty() || text.rfind("        ", 0) == 0)
                << "row " << row << ": " << text;
          }
        } else {
          // The progress line, every time with every digit of the totals.
          const std::regex line(
              "(pellum: conference [12] of 2, user [0-9]+ of |pellum: conference [12]/2, user "
              "[0-9]+/|conf [12]/2, user [0-9]+/)" +
              std::to_string(users));
          size_t drawn = 0;
          for (size_t at = output.find('\r'); at != std::string::npos;
               at = output.find('\r', at + 1)) {
            const size_t end = output.find("\x1b[K", at);
            if (end == std::string::npos || end == at + 1) continue;
            const std::string text = output.substr(at + 1, end - at - 1);
            EXPECT_TRUE(std::regex_match(text, line)) << text;
            EXPECT_LT(text.size(), size.columns);
            ++drawn;
          }
          EXPECT_GT(drawn, 0u);
          // Then only the lines that end the run: no row of the panel, no
          // progress line left standing.
          for (int row = 1; row <= screen.rows(); ++row) {
            const std::string text = screen.Row(row);
            EXPECT_TRUE(text.empty() || text.rfind("pellum: ", 0) == 0 ||
                        text.rfind("        ", 0) == 0)
                << "row " << row << ": " << text;
            EXPECT_LT(Characters(text), size.columns) << "row " << row;
          }
        }
        EXPECT_NE(output.find(interrupted ? "pellum: terminated in conference 2"
                                          : "pellum: 2 conferences of 2 completed"),
                  std::string::npos);
      }
    }
  }
}

TEST(Terminal, QuietShowsNothingOnTheTerminalAndLeavesItsKeys) {
  Base b;
  PseudoTerminal terminal(80, 25);
  const termios mode = terminal.Mode();
  JobSetup setup;
  setup.args = {"-q", b.DumpOption(), b.tree.root, "/ALL"};
  setup.cwd = b.cwd;
  TerminalJob job(terminal, setup);
  ASSERT_EQ(job.Wait(), 0);
  terminal.Sync();
  EXPECT_EQ(terminal.Output(), "") << "no panel, no progress line, no summary";
  EXPECT_EQ(terminal.Mode().c_lflag, mode.c_lflag) << "the terminal never taken";
  EXPECT_EQ(b.tree.Get("USERS.SPM"), b.expected.usersSpm);
  EXPECT_NE(DumpRows(b.Dump())[17].find("Process Successful!"), std::string::npos)
      << "the dump as asked";
}

}  // namespace
}  // namespace pellum::testing
