// FILESCHK.EXE: the DOS file services of PELLUM.EXE (DosFiles) checked under
// DOS itself, case by case, in the current directory, which must be empty.
// Each case writes "name: ok" or "name: FAILED (what)" to FILES.TXT;
// the errorlevel is the number of failed cases.
#include <cstdint>
#include <cstring>

#include "dos/runtime/dos.h"
#include "dos/runtime/process.h"
#include "platform/dos/dos_files.h"

namespace {

using namespace pellum;
using dos::Registers;

// The one object under test, shared by all the cases, so what a case leaves open, closed or
// buffered is the starting state of the next one.
constinit dos::DosFiles files;
// Stays -1 until DosMain has created FILES.TXT. Line casts it to 16 bits unchecked, so nothing may
// be reported before then.
int32_t report = -1;
int failures = 0;

void Line(const char* text) {
  dos::DosWrite(static_cast<uint16_t>(report), text, static_cast<uint16_t>(std::strlen(text)));
}

// The arguments are evaluated before the call, so the file work of a case is over before its name
// is written. A case that hangs therefore leaves no line of its own: the last name in the report
// is the case before it.
void Check(const char* name, bool ok, const char* what) {
  Line(name);
  Line(ok ? ": ok\r\n" : ": FAILED (");
  if (!ok) {
    Line(what);
    Line(")\r\n");
    ++failures;
  }
}

// The handle starts as kNoFile, so that a failed open does not hand back an uninitialised value.
// The caller's status is overwritten by each call and must be checked before the next one.
FileHandle OpenOrZero(const char* path, Access access, Sharing sharing, Disposition disposition,
                      Status* status) {
  FileHandle handle = kNoFile;
  *status = files.Open(path, access, sharing, disposition, &handle);
  return handle;
}

// The value at an offset tells where a read began: offset 3 holds '3' and offset 10 holds 'A'. The
// cases write 20 bytes and leave out the terminating zero.
const uint8_t kBytes[] = "0123456789ABCDEFGHIJ";

// Equal only when both strings end together: for "A" and "AB" the loop stops at the zero of a,
// which differs from 'B'. A shorter b stops it too, so neither is read past its end.
bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

void FileCases() {
  Status status = kOk;
  // Created empty where missing, and found again.
  FileHandle a = OpenOrZero("A.DAT", Access::kReadWrite, Sharing::kDenyNone,
                            Disposition::kCreateIfMissing, &status);
  // Starts at -1, so that the 0 expected next can only have come from Length.
  FilePosition length = -1;
  Check("missing file created empty",
        status == kOk && files.Length(a, &length) == kOk && length == 0, "open or length");
  Check("write extends",
        files.WriteAt(a, 0, kBytes, 20) == kOk && files.Length(a, &length) == kOk && length == 20,
        "length after 20 bytes");
  // A DOS write of 0 bytes sets the file's size to the current position. Passed through to DOS,
  // this call would leave 5 bytes instead of 20.
  Check("a count of 0 writes nothing",
        files.WriteAt(a, 5, kBytes, 0) == kOk && files.Length(a, &length) == kOk && length == 20,
        "the file was cut");
  uint8_t buffer[32] = {};
  uint32_t got = 0;
  Check(
      "read inside",
      files.ReadAt(a, 3, buffer, 4, &got) == kOk && got == 4 && std::memcmp(buffer, "3456", 4) == 0,
      "bytes 3 to 6");
  // 20 - 16 = 4 bytes remain. A short read is a success, and only the count tells.
  Check("read over the end", files.ReadAt(a, 16, buffer, 10, &got) == kOk && got == 4,
        "4 bytes before the end");
  Check("read at the end", files.ReadAt(a, 20, buffer, 10, &got) == kOk && got == 0, "0 bytes");
  Check("close", files.Close(a) == kOk && files.Close(a) != kOk, "closed twice");
  Check("a closed file keeps its name", Same(files.FileName(a), "A.DAT"), files.FileName(a));

  OpenOrZero("MISSING.DAT", Access::kReadWrite, Sharing::kDenyNone, Disposition::kOpenExisting,
             &status);
  Check("open existing: missing", status == 2, "not error 2");
  OpenOrZero("NODIR\\B.DAT", Access::kReadWrite, Sharing::kDenyNone, Disposition::kCreateIfMissing,
             &status);
  Check("created only in an existing directory", status == 3, "not error 3");
  OpenOrZero("A.DAT", Access::kReadWrite, Sharing::kCompatibility, Disposition::kCreateExclusive,
             &status);
  // DOS may answer 50h (file exists) or 5 (access denied); either means the file was not replaced.
  Check("create new: a file has the name", status == 0x50 || status == 5, "created over it");
  OpenOrZero("NUL", Access::kReadWrite, Sharing::kDenyNone, Disposition::kOpenExisting, &status);
  Check("a device is no file", status == dos::kDosNotAFile, "NUL opened");

  // Read-only access: reads go, writes do not.
  FileHandle r = OpenOrZero("A.DAT", Access::kReadOnly, Sharing::kDenyNone,
                            Disposition::kOpenExisting, &status);
  Check("read-only handle",
        status == kOk && files.WriteAt(r, 0, kBytes, 1) != kOk &&
            files.ReadAt(r, 0, buffer, 2, &got) == kOk && got == 2,
        "wrote or could not read");
  files.Close(r);
  // The second delete must give error 2, which shows that the first one really removed the name.
  Check("delete", files.Delete("A.DAT") == kOk && files.Delete("A.DAT") == 2, "not deleted once");
  Check("shown path",
        Same(files.DisplayPath("C:\\BBS\\\\MWORK\\USERS.SPM"), "C:\\BBS\\MWORK\\USERS.SPM"),
        files.DisplayPath("C:\\BBS\\\\MWORK\\USERS.SPM"));
}

// The program's own file: written in batches that wait in memory, read ahead.
void OwnFileCases() {
  Status status = kOk;
  FileHandle t = OpenOrZero("OWN.TMP", Access::kReadWrite, Sharing::kCompatibility,
                            Disposition::kCreateExclusive, &status);
  // OWN.TMP is not deleted afterwards, so a second run in the same directory fails here.
  Check("create new", status == kOk, "not created");
  static uint8_t batch[66 * 64];
  bool written = true;
  for (int32_t b = 0; b < 40; ++b) {  // 169 KB: more than one 64 KB piece
    for (uint32_t i = 0; i < sizeof batch; ++i)
      batch[i] = static_cast<uint8_t>(static_cast<uint32_t>(b) + i);
    // After one failed write the && skips the remaining ones. The cast keeps the offset arithmetic
    // signed.
    written = written &&
              files.WriteAt(t, b * static_cast<int32_t>(sizeof batch), batch, sizeof batch) == kOk;
  }
  // Keeps 40 * 4224 = 168960 for the rest of the OWN.TMP cases, even after 10 bytes are appended
  // there. That is why a read from length + 4 finds 10 - 4 = 6 bytes.
  FilePosition length = 0;
  Check("batches written",
        written && files.Length(t, &length) == kOk &&
            length == 40 * static_cast<int32_t>(sizeof batch),
        "length");
  uint8_t entry[66];
  uint32_t got = 0;
  bool same = true;
  // Batch b holds b + i at byte i, so its byte 66 is b + 66. For b = 7 the read is at 7 * 4224 +
  // 66 = 29634 and must begin with 73.
  for (int32_t b = 0; b < 40 && same; b += 7) {
    same = files.ReadAt(t, b * static_cast<int32_t>(sizeof batch) + 66, entry, 66, &got) == kOk &&
           got == 66 && entry[0] == static_cast<uint8_t>(b + 66);
  }
  Check("read back through the read-ahead", same, "bytes");
  // A write over what the read-ahead holds is what the next read sees.
  uint8_t changed[66];
  std::memset(changed, 'x', sizeof changed);
  Check("a write over the read-ahead is seen",
        files.WriteAt(t, 66, changed, 66) == kOk && files.ReadAt(t, 66, entry, 66, &got) == kOk &&
            got == 66 && entry[0] == 'x',
        "old bytes read");
  // Written while the bytes wait, read at once: the wait ends first.
  Check("waiting bytes are read",
        files.WriteAt(t, length, changed, 10) == kOk &&
            files.ReadAt(t, length, entry, 10, &got) == kOk && got == 10 && entry[9] == 'x',
        "not yet in the file");
  // The end of the file, through the read-ahead.
  Check("read over the end through the read-ahead",
        files.ReadAt(t, length + 4, entry, 20, &got) == kOk && got == 6, "not 6 bytes");
  Check("close", files.Close(t) == kOk, "close");

  // Bytes that wait at the close are in the file after it.
  t = OpenOrZero("OWN2.TMP", Access::kReadWrite, Sharing::kCompatibility,
                 Disposition::kCreateExclusive, &status);
  files.WriteAt(t, 0, kBytes, 20);
  files.Close(t);
  t = OpenOrZero("OWN2.TMP", Access::kReadOnly, Sharing::kDenyNone, Disposition::kOpenExisting,
                 &status);
  Check("waiting bytes written at the close",
        files.Length(t, &length) == kOk && length == 20 &&
            files.ReadAt(t, 10, entry, 10, &got) == kOk && entry[0] == 'A',
        "not there");
  files.Close(t);
  // Giving the buffers back writes what waits (its length, through the same
  // handle: another one sees a new size only once this one is closed).
  t = OpenOrZero("OWN3.TMP", Access::kReadWrite, Sharing::kCompatibility,
                 Disposition::kCreateExclusive, &status);
  files.WriteAt(t, 0, kBytes, 20);
  // Called while the file is still open, so the close cannot be what writes the bytes.
  files.ReleaseBuffers();
  Check("waiting bytes written when the memory goes",
        files.Length(t, &length) == kOk && length == 20 &&
            files.ReadAt(t, 10, entry, 10, &got) == kOk && got == 10 &&
            std::memcmp(entry, "ABCDEFGHIJ", 10) == 0,
        "not there");
  files.Close(t);
  // Comes after the reads and the close, so that they run with the buffers given back.
  files.AllowBuffers();
}

// Find-first with the attribute mask, the caller's DTA kept.
void SearchCases() {
  Registers r;
  r.ax = 0x3900;  // make a directory
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>("SUB"));
  dos::Int21(r);
  // Int21 also returns its results in r, so it is cleared before each new call.
  r = Registers{};
  r.ax = 0x3900;
  // SUB must exist first, as DOS makes one level at a time. Neither result is checked here; a
  // failure shows in the searches below.
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>("SUB\\INNER"));
  dos::Int21(r);

  static uint8_t dta[128];
  // Each of the 128 bytes gets a different value (A5h, A4h, A7h and so on), so a shifted or partly
  // overwritten area is noticed.
  for (int i = 0; i < 128; ++i) dta[i] = static_cast<uint8_t>(0xA5 ^ i);
  r = Registers{};
  // Function 1Ah sets the DTA, where DOS puts search results. The searches below must leave both
  // this address and the pattern as they are.
  r.ax = 0x1A00;
  r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(dta));
  dos::Int21(r);

  bool found = true;
  // Attribute 0 matches ordinary files only, and what SUB holds are directories.
  Check("a directory of subdirectories holds no file",
        files.FindFirst("SUB\\*.*", 0, &found) == kOk && !found, "found");
  Check("the directory bit finds them", files.FindFirst("SUB\\*.*", 0x10, &found) == kOk && found,
        "not found");
  Check("a missing directory is nothing found",
        files.FindFirst("NODIR\\*.*", 0, &found) == kOk && !found, "found or an error");
  Check("files found", files.FindFirst("*.TXT", 0, &found) == kOk && found, "FILES.TXT not found");
  // Relies on OwnFileCases having left OWN2.TMP behind.
  Check("one name", files.FindFirst("OWN2.TMP", 0, &found) == kOk && found, "not found");

  r = Registers{};
  // Function 2Fh returns the current DTA in ES:BX, so segment and offset are both compared.
  r.ax = 0x2F00;
  dos::Int21(r);
  bool kept =
      r.bx == static_cast<uint16_t>(reinterpret_cast<uintptr_t>(dta)) && r.es == dos::DataSegment();
  for (int i = 0; i < 128 && kept; ++i) kept = dta[i] == static_cast<uint8_t>(0xA5 ^ i);
  Check("the DTA kept, its address and its bytes", kept, "changed");
}

}  // namespace

// The order matters: the report must be open before the first case, and SearchCases looks for a
// file that OwnFileCases makes. 255 means there was no report to write to.
extern "C" int DosMain(const char*, uint8_t) {
  report = dos::DosCreate("FILES.TXT");
  if (report < 0) return 255;
  FileCases();
  OwnFileCases();
  SearchCases();
  dos::DosClose(static_cast<uint16_t>(report));
  return failures;
}
