// The program's process under DOS: the entry the start-up code calls, the
// way out, and what start-up learned. Everything here is DOS only.
#pragma once

#include <cstdint>

// Called by the start-up code once the segments, .bss, the stack and the
// static initialisers are ready. tail is the command tail as DOS passed it
// (from PSP:0081, leading blank included, without the closing CR), NUL-
// terminated in our data segment; the result is the errorlevel.
extern "C" int DosMain(const char* tail, uint8_t length);

// Runs the exit handlers, checks the null guard and the bottom of the stack,
// and ends the program with INT 21h function 4Ch: status & 0xFF is the errorlevel.
extern "C" [[noreturn]] void DosExit(int status);

namespace pellum::dos {

inline constexpr int kExitFatal = 3;

// Writes "pellum: " message to standard error, broken at blanks into lines
// narrower than a screen of that many columns, and exits with errorlevel 3.
[[noreturn]] void DosFatal(const char* message, uint8_t columns = 80);

// The segment of the program segment prefix.
uint16_t PspSegment();

// The stack reserve and how much of it the run has touched so far.
uint32_t StackReserve();
uint32_t StackUsed();

// Paragraphs from the PSP to the end of the stack: the program's whole block,
// what start-up keeps with function 4Ah and what a resident program keeps.
uint16_t ProgramParagraphs();

}  // namespace pellum::dos
