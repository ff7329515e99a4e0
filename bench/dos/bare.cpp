// BARE.EXE ROOT: the DOS calls an /ALL run of PELLUM.EXE must make, and
// nothing else. For every conference of MWORK\MCONF.DAT its header file read
// once in reads of 64 KB less 16 bytes, and 66 bytes for each of its headers
// written to BARE.TMP in the current directory in writes of as much; then for
// every user record of MWORK\USERS.DAT the keyboard polled (INT 16h), the
// user's two names read (122 bytes) and the user's entry for the conference
// in MWORK\USERS.SPM read and written back as read (13 bytes), each transfer
// after its seek. No name is cleaned, looked up or counted and no counter is
// shown: the floor under a run that does the required work. Errorlevel 0, 1
// on a failure.
#include <cstdint>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"

using namespace pellum::dos;

namespace {

constexpr uint16_t kPiece = 0xFFF0;
constexpr uint32_t kRecord = 1024;
constexpr uint32_t kIndexEntry = 66;
constexpr uint32_t kNames = 122;
constexpr uint32_t kEntry = 13;

char root[100];
char path[128];
uint8_t record[kNames];

uint16_t Near(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

const char* PathOf(const char* name) {
  uint8_t n = 0;
  for (const char* p = root; *p != '\0'; ++p) path[n++] = *p;
  for (const char* p = name; *p != '\0'; ++p) path[n++] = *p;
  path[n] = '\0';
  return path;
}

// Function 42h, then 3Fh or 40h: as PELLUM.EXE positions every transfer.
bool SeekAndTransfer(uint8_t function, uint16_t handle, uint32_t position, uint16_t segment,
                     uint16_t offset, uint16_t count, uint16_t* done) {
  Registers seek;
  seek.ax = 0x4200;
  seek.bx = handle;
  seek.cx = static_cast<uint16_t>(position >> 16);
  seek.dx = static_cast<uint16_t>(position);
  Int21(seek);
  if (seek.Carry()) return false;
  Registers r;
  r.ax = static_cast<uint16_t>(function << 8);
  r.bx = handle;
  r.cx = count;
  r.dx = offset;
  r.ds = segment;
  Int21(r);
  *done = r.ax;
  return !r.Carry();
}

uint32_t LengthOf(uint16_t handle) {
  Registers r;
  r.ax = 0x4202;
  r.bx = handle;
  Int21(r);
  return uint32_t{r.dx} << 16 | r.ax;
}

// MWORK\Mnnnn.HDR for 1 to 9999.
const char* HeaderFileName(uint32_t k) {
  static char name[] = "\\MWORK\\M0000.HDR";
  for (int digit = 11; digit >= 8; --digit, k /= 10) name[digit] = static_cast<char>('0' + k % 10);
  return name;
}

bool Conference(uint32_t k, uint16_t buffer, uint16_t users, uint32_t userCount, uint16_t entries,
                uint32_t block) {
  uint32_t headers = 0;
  int32_t file = DosOpen(PathOf(HeaderFileName(k)), 0x40);
  if (file >= 0) {
    for (uint32_t at = 0;; at += kPiece) {
      uint16_t got = 0;
      if (!SeekAndTransfer(0x3F, static_cast<uint16_t>(file), at, buffer, 0, kPiece, &got)) {
        return false;
      }
      if (got < kPiece) break;
    }
    headers = LengthOf(static_cast<uint16_t>(file)) / kRecord;
    DosClose(static_cast<uint16_t>(file));
  }
  int32_t index = DosCreate("BARE.TMP");
  if (index < 0) return false;
  for (uint32_t at = 0, bytes = headers * kIndexEntry; at < bytes; at += kPiece) {
    const uint32_t piece = bytes - at < kPiece ? bytes - at : kPiece;
    uint16_t done = 0;
    if (!SeekAndTransfer(0x40, static_cast<uint16_t>(index), at, buffer, 0,
                         static_cast<uint16_t>(piece), &done)) {
      return false;
    }
  }
  DosClose(static_cast<uint16_t>(index));

  const uint16_t data = DataSegment();
  for (uint32_t u = 1; u <= userCount; ++u) {
    Registers key;
    key.ax = 0x0100;
    Int16(key);
    uint16_t done = 0;
    const uint32_t entry = (u - 1) * block + (k - 1) * kEntry;
    if (!SeekAndTransfer(0x3F, users, (u - 1) * kRecord, data, Near(record), kNames, &done) ||
        !SeekAndTransfer(0x3F, entries, entry, data, Near(record), kEntry, &done) ||
        !SeekAndTransfer(0x40, entries, entry, data, Near(record), kEntry, &done)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int DosMain(const char* tail, uint8_t length) {
  uint8_t i = 0;
  while (i < length && tail[i] == ' ') ++i;
  uint8_t n = 0;
  while (i < length && tail[i] != ' ' && n < 90) root[n++] = tail[i++];
  while (n > 0 && root[n - 1] == '\\') --n;
  root[n] = '\0';
  if (n == 0) return 1;

  const uint16_t buffer = DosAllocate(kPiece).segment;
  int32_t conferences = DosOpen(PathOf("\\MWORK\\MCONF.DAT"), 0x40);
  int32_t users = DosOpen(PathOf("\\MWORK\\USERS.DAT"), 0x40);
  int32_t entries = DosOpen(PathOf("\\MWORK\\USERS.SPM"), 0x42);
  if (buffer == 0 || conferences < 0 || users < 0 || entries < 0) return 1;
  const uint32_t conferenceCount = LengthOf(static_cast<uint16_t>(conferences)) / kRecord;
  const uint32_t userCount = LengthOf(static_cast<uint16_t>(users)) / kRecord;
  if (userCount == 0 || conferenceCount > 9999) return 1;
  const uint32_t block = LengthOf(static_cast<uint16_t>(entries)) / userCount;
  for (uint32_t k = 1; k <= conferenceCount; ++k) {
    if (!Conference(k, buffer, static_cast<uint16_t>(users), userCount,
                    static_cast<uint16_t>(entries), block)) {
      return 1;
    }
  }
  return 0;
}
