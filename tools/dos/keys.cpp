// KEYS.EXE [/T:n] KEY...: puts keys into the BIOS keyboard ring (0040:001E,
// head at 0040:001A, tail at 0040:001C), as if they had been typed.
//
// Without /T the keys are there when KEYS ends. With /T:n KEYS stays resident
// and a timer handler (INT 1Ch) puts them in after n ticks (18.2 a second), so
// that a key arrives in the middle of the next program's run.
//
// A KEY is ESC, ENTER, TAB, SPACE, BS, UP, DOWN, LEFT, RIGHT, F1 to F10, a
// single character (scan code 0), or #hhhh (the BIOS word: scan code, character).
// Errorlevel 0; 1 for a key it does not know or a full ring.
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"

using namespace pellum::dos;

extern "C" {
// key_timer.S: the handler and its two variables live in the code segment.
extern char KeyTimerHandler[];
extern char keyTimerDataSegment[];
extern char keyTimerPrevious[];
// Read by the handler through the data segment.
uint16_t keyTimerTicks = 0;
uint16_t keyTimerCount = 0;
uint16_t keyTimerKeys[32];
}

namespace {

struct NamedKey {
  const char* name;
  uint16_t key;
};
constexpr NamedKey kKeys[] = {
    {"ESC", 0x011B}, {"ENTER", 0x1C0D}, {"TAB", 0x0F09},  {"SPACE", 0x3920}, {"BS", 0x0E08},
    {"UP", 0x4800},  {"DOWN", 0x5000},  {"LEFT", 0x4B00}, {"RIGHT", 0x4D00}, {"F1", 0x3B00},
    {"F2", 0x3C00},  {"F3", 0x3D00},    {"F4", 0x3E00},   {"F5", 0x3F00},    {"F6", 0x4000},
    {"F7", 0x4100},  {"F8", 0x4200},    {"F9", 0x4300},   {"F10", 0x4400},
};

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameWord(const char* word, uint8_t length, const char* name) {
  uint8_t i = 0;
  for (; i < length && name[i] != '\0'; ++i) {
    if (Upper(word[i]) != name[i]) return false;
  }
  return i == length && name[i] == '\0';
}

int HexDigit(char c) {
  c = Upper(c);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key a word names, or -1.
int32_t ParseKey(const char* word, uint8_t length) {
  for (const NamedKey& k : kKeys) {
    if (SameWord(word, length, k.name)) return k.key;
  }
  if (length == 1) return static_cast<uint8_t>(word[0]);
  if (length == 5 && word[0] == '#') {
    int32_t key = 0;
    for (uint8_t i = 1; i < 5; ++i) {
      int digit = HexDigit(word[i]);
      if (digit < 0) return -1;
      key = key * 16 + digit;
    }
    return key;
  }
  return -1;
}

// Into the ring now, with interrupts off so that the keyboard's handler cannot
// move the tail meanwhile. False when the ring is full.
bool Insert(uint16_t key) {
  uint16_t start = PeekWord(kBiosData, 0x80);
  uint16_t end = PeekWord(kBiosData, 0x82);
  if (start == 0) {
    start = 0x1E;
    end = 0x3E;
  }
  asm volatile("cli");
  uint16_t tail = PeekWord(kBiosData, 0x1C);
  auto next = static_cast<uint16_t>(tail + 2);
  if (next >= end) next = start;
  bool room = next != PeekWord(kBiosData, 0x1A);
  if (room) {
    PokeWord(kBiosData, tail, key);
    PokeWord(kBiosData, 0x1C, next);
  }
  asm volatile("sti");
  return room;
}

void Error(const char* text, uint16_t length) {
  DosWrite(kStderr, text, length);
}

}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  uint8_t i = 0;
  while (i < length) {
    while (i < length && tail[i] == ' ') ++i;
    if (i == length) break;
    const char* word = tail + i;
    uint8_t n = 0;
    while (i < length && tail[i] != ' ') ++i, ++n;
    if (n > 3 && word[0] == '/' && Upper(word[1]) == 'T' && word[2] == ':') {
      uint16_t ticks = 0;
      for (uint8_t j = 3; j < n && word[j] >= '0' && word[j] <= '9'; ++j) {
        ticks = static_cast<uint16_t>(ticks * 10 + (word[j] - '0'));
      }
      keyTimerTicks = ticks == 0 ? 1 : ticks;
      continue;
    }
    int32_t key = ParseKey(word, n);
    if (key < 0 || keyTimerCount == sizeof keyTimerKeys / sizeof keyTimerKeys[0]) {
      Error("KEYS: unknown key\r\n", 19);
      return 1;
    }
    keyTimerKeys[keyTimerCount++] = static_cast<uint16_t>(key);
  }

  if (keyTimerTicks == 0) {
    for (uint16_t k = 0; k < keyTimerCount; ++k) {
      if (!Insert(keyTimerKeys[k])) {
        Error("KEYS: the keyboard buffer is full\r\n", 35);
        return 1;
      }
    }
    return 0;
  }

  // Resident: the handler finds our data through the code segment, and passes
  // every tick on to the handler it replaced.
  uint16_t code = CodeSegment();
  PokeWord(code, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(keyTimerDataSegment)),
           DataSegment());
  Registers r;
  r.ax = 0x351C;  // get vector: ES:BX
  Int21(r);
  auto previous = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(keyTimerPrevious));
  PokeWord(code, previous, r.bx);
  PokeWord(code, static_cast<uint16_t>(previous + 2), r.es);
  r = Registers{};
  r.ax = 0x251C;  // set vector: DS:DX
  r.ds = code;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(KeyTimerHandler));
  Int21(r);

  r = Registers{};  // the environment is not needed while resident
  r.ax = 0x4900;
  r.es = PeekWord(PspSegment(), 0x2C);
  Int21(r);
  r = Registers{};
  r.ax = 0x3100;  // keep the program's block and end
  r.dx = ProgramParagraphs();
  Int21(r);
  return 1;  // not reached
}
