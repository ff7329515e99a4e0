// The seam between pellum and the machine it runs on, one small interface per
// facility: DOS-style file services, the keyboard, the BIOS text screen with
// the console, memory, and the ways a run ends. Everything outside
// src/platform reaches the operating system only through these, so the core
// runs headless, can be faulted in tests, and ports; a layer in front of one
// facility (a dry run, a fault injector) wraps that facility alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/far_memory.h"
#include "platform/target.h"

namespace pellum {

// DOS gives a program's own files handles from 5 on (0 to 4 are its standard
// devices), and every platform here does the same: a zeroed slot holds no
// file, so the data files' state starts as zero bytes in static storage.
using FileHandle = int16_t;
inline constexpr FileHandle kNoFile = 0;

// 0 is success; anything else is the platform's error code (errno on POSIX).
using Status = int32_t;
inline constexpr Status kOk = 0;

enum class Access : uint8_t { kReadWrite, kWriteOnly, kReadOnly };

// Recorded with every open; DOS enforces it, POSIX does not.
enum class Sharing : uint8_t { kDenyNone, kCompatibility };

enum class Disposition : uint8_t {
  kOpenExisting,     // fail when missing
  kCreateIfMissing,  // a file missing from an existing directory is created empty
  kCreateExclusive,  // create new; fail when anything at all has the name
};

// Attribute bits of the DOS directory search (find first).
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// Keys delivered by PollKey.
inline constexpr int kNoKey = -1;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyExtended = 0x100;   // an arrow or function key: one key, not ESC
inline constexpr int kKeyTerminate = 0x200;  // the process was asked to stop (a signal)

// Exit statuses of the endings.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitTerminated = 2;
inline constexpr int kExitFatal = 3;

// The text video memory: at B000 in mode 7 (the monochrome one), at B800
// in every other mode.
inline constexpr uint8_t kMonoMode = 7;
inline constexpr uint16_t kMonoSegment = 0xB000;
inline constexpr uint16_t kColourSegment = 0xB800;
inline constexpr uint16_t TextVideoSegment(uint8_t mode) {
  return mode == kMonoMode ? kMonoSegment : kColourSegment;
}
inline constexpr bool IsTextVideoSegment(uint16_t segment) {
  return segment == kColourSegment || segment == kMonoSegment;
}

struct VideoMode {
  uint8_t mode;
  uint8_t columns;
  uint8_t page;
};

// The longest transfer WriteIfUnchanged takes.
inline constexpr uint32_t kMaxCompareWrite = 16;

// DOS file services. Paths arrive as the core forms them (backslashes,
// doubled separators); the platform translates them.
class FileService {
 public:
  // Opens path with exactly the access asked for: the order in which a
  // refused open is retried with less access is the core's (OpenBbsFile,
  // platform/files.h), never a port's. A file that another program makes
  // between the look and the create of kCreateIfMissing is opened, not refused.
  virtual Status Open(const char* path, Access access, Sharing sharing, Disposition disposition,
                      FileHandle* handle) = 0;
  // Reads up to count bytes at position; *got < count only at the end of file.
  virtual Status ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                        uint32_t* got) = 0;
  // Writes all count bytes at position (extending the file) or fails. A count
  // of 0 writes nothing and changes nothing (INT 21h function 40h with CX = 0
  // would cut the file there: a platform must not pass it on). A write that
  // would extend the file and fails leaves the file as long as it was, so
  // that no torn record stands at its end (every port keeps this by
  // WriteCuttingBack, platform/cut_back.h); what it tore inside the file is
  // the caller's to put back (WriteAtRestoring).
  virtual Status WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                         uint32_t count) = 0;
  virtual Status Length(FileHandle handle, FilePosition* length) = 0;
  virtual Status Close(FileHandle handle) = 0;
  virtual Status Delete(const char* path) = 0;
  // Directory search: is there an entry matching pattern ("*.*" allowed in the
  // last component) whose attributes fit the mask, as DOS find-first has it?
  virtual Status FindFirst(const char* pattern, uint8_t attributes, bool* found) = 0;
  // The name of an open file as the operator knows it, for messages.
  virtual const char* FileName(FileHandle handle) = 0;
  // A core-formed path as the operator would type it, for messages.
  virtual const char* DisplayPath(const char* path) = 0;
  virtual const char* DescribeError(Status status) = 0;
  // True where '/' separates path components (POSIX); on DOS it only starts a switch.
  virtual bool SlashSeparatesPaths() = 0;

  // Writes count bytes (at most kMaxCompareWrite) at position, inside the
  // file, only while the file still holds expected there, compared
  // immediately before the store: another program (a BBS node) may have
  // written them since they were read. *stored says whether the store was
  // made (on a failure: whether it was tried, so that the bytes may be
  // torn); when not, nothing was written and current holds what the file
  // holds now (zeros past its end). The default reads, compares and writes
  // through the calls above; a service that can do it closer together
  // (one masked store after a compare of mapped bytes) does.
  virtual Status WriteIfUnchanged(FileHandle handle, FilePosition position, const uint8_t* expected,
                                  const uint8_t* bytes, uint32_t count, uint8_t* current,
                                  bool* stored) {
    // Inline, like every default here: the interface then has no vtable of
    // its own, and a machine's file services need nothing else to link.
    *stored = false;
    uint32_t got = 0;
    if (Status status = ReadAt(handle, position, current, count, &got); status != kOk) {
      return status;
    }
    for (uint32_t i = got; i < count; ++i) current[i] = 0;
    if (std::memcmp(current, expected, count) != 0) return kOk;
    *stored = true;
    return WriteAt(handle, position, bytes, count);
  }
  // Whether the name handle was opened by, in the directory it was opened
  // in, still names handle's file: false when another file has been put in
  // its place (a restore, a new copy renamed over it) or it was removed.
  // The default answers true: a machine where no one can replace an open
  // file's name (DOS) has nothing to compare.
  virtual Status StillAtName(FileHandle /*handle*/, bool* same) {
    *same = true;
    return kOk;
  }
  // Cuts handle's file to length bytes (a file the program made itself,
  // written again in place). False when that failed, or when the service
  // cannot cut files, which is the default: the caller then makes the file
  // anew instead.
  virtual bool CutTo(FileHandle /*handle*/, FilePosition /*length*/) { return false; }
  // A read that a job (WorkService) makes on a thread of its own, of a
  // handle the core opened and keeps open until the job is waited for: by a
  // system call, never through a mapping, never ending the run; *got < count
  // only at the end of the file. False when it failed, or when the service
  // cannot serve reads from other threads, which is the default: a layer in
  // front of the files (a dry run, a fault injector) then keeps the run on
  // one thread, as the job that fails is done again in order.
  virtual bool ReadFromAnyThread(FileHandle /*handle*/, FilePosition /*position*/,
                                 uint8_t* /*buffer*/, uint32_t /*count*/, uint32_t* got) {
    *got = 0;
    return false;
  }

 protected:
  ~FileService() = default;
};

// One waiting key without waiting, or kNoKey.
class KeyboardService {
 public:
  virtual int PollKey() = 0;
  // Whether the process has been asked to stop (a signal; Ctrl+C or
  // Ctrl+Break; the console closed), without taking a key: cheap, for the
  // long steps outside the user pass, which poll it every few hundred
  // records. ESC is never a stop request: it is read only between two users.
  // The default: no request ever comes.
  virtual bool StopRequested() { return false; }

 protected:
  ~KeyboardService() = default;
};

// The BIOS video facilities (INT 10h 0Fh, 03h, 08h, the BIOS data area and
// text memory) and the console output through DOS, with a cursor of its own.
class ScreenService {
 public:
  virtual VideoMode GetVideoMode() = 0;
  virtual void GetCursor(uint8_t page, uint8_t* row, uint8_t* column) = 0;  // 0-based
  virtual uint8_t GetAttributeAtCursor(uint8_t page) = 0;
  virtual uint16_t BiosDataWord(uint16_t offset) = 0;  // offset within segment 0040
  virtual uint8_t BiosDataByte(uint16_t offset) = 0;
  // The text video memory at segment; empty where there is none, and for
  // any segment but the two text segments (IsTextVideoSegment).
  virtual FarMemory VideoMemory(uint16_t segment) = 0;

  virtual void ConsoleClear() = 0;
  virtual void ConsoleGoto(uint8_t row, uint8_t column) = 0;  // 1-based
  virtual void ConsoleColor(uint8_t colour) = 0;              // PC palette, on black
  virtual void ConsolePrint(const char* text, size_t length) = 0;
  // A counter that changes with every user: show(row, column, value) puts it
  // on the screen through the console calls above. A machine whose screen is
  // looked at only now and then (a frame on a tick, the endings, a dump) may
  // keep just the last one and show it before anything looks at the screen
  // and before any other screen call, so that every look finds the screen as
  // if each had been shown; the default shows each at once.
  virtual void ShowCounterLater(uint8_t row, uint8_t column, int32_t value,
                                void (*show)(uint8_t row, uint8_t column, int32_t value)) {
    show(row, column, value);
  }

 protected:
  ~ScreenService() = default;
};

// Memory for the few structures that need more than their fixed size.
class MemoryService {
 public:
  // Memory the core addresses directly; nullptr when there is none.
  virtual void* Allocate(size_t bytes) = 0;
  virtual void Release(void* block) = 0;
  // Memory reached through FarMemory (on DOS, beyond the data segment);
  // empty when there is none.
  virtual FarMemory AllocateFar(uint32_t bytes) = 0;
  virtual void ReleaseFar(FarMemory block) = 0;
  // Memory beyond what the program can address (XMS on DOS), reached only by
  // copies to and from near memory: a handle, 0 when there is none (the
  // default). Every block is given back at every ending, fatal included.
  virtual uint16_t AllocateExtended(uint32_t /*bytes*/) { return 0; }
  virtual void ReleaseExtended(uint16_t /*handle*/) {}
  virtual void CopyToExtended(uint16_t /*handle*/, uint32_t /*offset*/, const void* /*from*/,
                              uint32_t /*bytes*/) {}
  virtual void CopyFromExtended(uint16_t /*handle*/, uint32_t /*offset*/, void* /*to*/,
                                uint32_t /*bytes*/) {}

 protected:
  ~MemoryService() = default;
};

// Both endings present the final screen and restore the terminal.
class EndingService {
 public:
  [[noreturn]] virtual void Exit(int status) = 0;
  // One line naming the operation and the file; exits with kExitFatal.
  [[noreturn]] virtual void Fatal(const char* message) = 0;

 protected:
  ~EndingService() = default;
};

// Work the core hands to a machine's threads: a conference pass's reading,
// prepared while earlier passes write. Run() may call only
// Files().ReadFromAnyThread and Memory(), and never ends the run: whatever
// fails there is done again in order by the core, which then meets the
// failure where a run on one thread meets it.
class Job {
 public:
  virtual void Run() = 0;

 protected:
  ~Job() = default;
};

// The machine's threads for jobs. The default (DOS, the in-memory machine,
// any machine that installs none) has none: Workers() is 0, Start refuses,
// and the core does all the work itself in today's single sequence.
class WorkService {
 public:
  // How many jobs may run at once beside the caller.
  virtual uint32_t Workers() { return 0; }
  // Queues job for a worker; false (nothing queued) when there is none.
  virtual bool Start(Job& /*job*/) { return false; }
  // Returns once a started job has run, everything it stored visible to the
  // caller. Every started job is waited for exactly once.
  virtual void Wait(Job& /*job*/) {}
  // A monotonic clock in milliseconds (wrapping), for the age of a job's reading.
  virtual uint32_t Milliseconds() { return 0; }

 protected:
  ~WorkService() = default;
};

// The facilities of this process, installed once by the entry point (or a test).
struct Platform {
  FileService* files = nullptr;
  KeyboardService* keyboard = nullptr;
  ScreenService* screen = nullptr;
  MemoryService* memory = nullptr;
  EndingService* endings = nullptr;
  WorkService* work = nullptr;  // none: no threads
};

namespace detail {
extern Platform installedPlatform;
// The work service of a machine that installs none.
class NoWorkers final : public WorkService {
 public:
  constexpr NoWorkers() = default;
};
extern NoWorkers noWorkers;
}  // namespace detail

void InstallPlatform(const Platform& platform);

// Inline: every file access and console print of the core goes through these.
inline FileService& Files() {
  return *detail::installedPlatform.files;
}
inline KeyboardService& Keyboard() {
  return *detail::installedPlatform.keyboard;
}
inline ScreenService& Screen() {
  return *detail::installedPlatform.screen;
}
inline MemoryService& Memory() {
  return *detail::installedPlatform.memory;
}
inline EndingService& Endings() {
  return *detail::installedPlatform.endings;
}
inline WorkService& Work() {
  WorkService* work = detail::installedPlatform.work;
  return work != nullptr ? *work : detail::noWorkers;
}

}  // namespace pellum
