// The terminals a run finds on its descriptors: what it may do with them
// (draw the panel live, keep a one-line progress, read keys), chosen from
// facts gathered at the start and again after a stop, a continue or a
// resize; and the keyboard's mode, saved once and given back by a function
// that a signal handler may call, with the bytes that leave the screen tidy.
//
// Only generic POSIX code belongs in this directory.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

namespace pellum::posix {

// TERM unset, empty or "dumb": a terminal that takes no cursor or colour
// sequences.
bool IsDumbTerminal(const char* term);

// Whether the locale the environment names for characters (LC_ALL, else
// LC_CTYPE, else LANG: the first one set and not empty) is a UTF-8 one. None
// set is the POSIX locale, whose characters are ASCII. Any may be null.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// What a descriptor leads to.
enum class StreamKind : uint8_t {
  kNone,      // no descriptor
  kTerminal,  // a terminal
  kProgram,   // a pipe, fifo or socket: another program may read it
  kFile,      // anything else: a file, /dev/null, another device
};

struct StreamFacts {
  StreamKind kind = StreamKind::kNone;
  dev_t device = 0;  // a terminal's device
  // A terminal: in its foreground process group, or not the controlling
  // terminal of this process (no job control applies to it then).
  bool foreground = false;
  unsigned columns = 0;  // a terminal's size; 0 when it does not say
  unsigned rows = 0;
};

// Facts about fd as it is now.
StreamFacts DescribeStream(int fd);

struct TerminalFacts {
  StreamFacts screen;     // where the screen goes
  StreamFacts report;     // standard output when it carries the change report instead
  StreamFacts error;      // standard error
  StreamFacts keyboard;   // standard input
  bool dumb = false;      // TERM says the terminal takes no sequences
  bool progress = false;  // there is a progress line to show
};

// Screens use rows 1 to 18; a terminal of that many rows shows them whole.
inline constexpr unsigned kLiveColumns = 80;
inline constexpr unsigned kLiveRows = 18;

enum class Display : uint8_t {
  kText,      // nothing while the run goes; the final screen as text at the end
  kLive,      // the panel drawn live on the screen's terminal
  kProgress,  // one line on standard error, redrawn in place; the text at the end
};

struct TerminalUse {
  Display display = Display::kText;
  // Keys from the keyboard's terminal, in raw mode. (A keyboard that is not
  // a terminal is read byte by byte whatever this says.)
  bool keys = false;
};

// The panel is live on a terminal of its own in the foreground, not dumb and
// at least 80 x 18; the report on standard output must then go to a file (on
// the terminal its lines would cross the panel; down a pipe, a program such
// as less may share the terminal). Otherwise a standard error that is a
// foreground terminal, not dumb, keeps the progress line, unless the report
// is written to that terminal. Keys come from the terminal drawn on, and only
// while standard output leads to no other program, which might read the same
// terminal.
TerminalUse ChooseTerminalUse(const TerminalFacts& facts);

// The terminal's state that a signal handler restores, in static storage.
// The main flow changes it only with the asynchronous signals blocked; a
// handler reads it and clears what it undid.
namespace terminal_state {

// Takes raw mode (no line editing, no echo, reads that never wait) on the
// terminal fd, saving its mode the first time; false when it cannot.
bool TakeRawMode(int fd);
// Gives the saved mode back now, if raw mode is in force.
void GiveBackMode(bool drain);
bool RawModeInForce();

// The descriptor flags of a keyboard that is not a terminal, changed to
// non-blocking reads; given back at the end.
bool MakeNonBlocking(int fd);
void GiveBackFlags();

// The bytes that put the terminal's screen back (colours reset, cursor
// shown, below the panel; or the progress line cleared), written to fd by a
// restore. Empty: nothing to put back.
void SetLeaveBytes(int fd, const char* bytes, size_t length);

// Async-signal-safe. The screen's bytes, then the mode; with flags, the
// keyboard's descriptor flags too. Nothing of a terminal whose foreground
// process group is another's.
void RestoreFromSignal(bool flags);

// A new run's start: nothing saved, nothing to put back.
void Forget();

}  // namespace terminal_state

}  // namespace pellum::posix
