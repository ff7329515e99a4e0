// Host files read from a shared mapping and short writes stored into it:
// every result must be what pread and pwrite give, whatever other processes
// do to the file meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/mapped_handles.h"
#include "platform/posix/posix_files.h"
#include "support/fs_helpers.h"

namespace pellum::posix {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using MappedFileTest = MappedHandlesTest;

TEST_F(MappedFileTest, AnotherWritersBytesAreSeenAtOnceAndOursByIt) {
  const std::string path = dir / "USERS.SPM";
  WriteFile(path, Pattern(13 * 400));
  FileHandle handle = OpenMapped(path);
  ASSERT_TRUE(MappingOf(path).writable);

  PwriteAt(path, 13 * 7, "ABCDEFGHIJKLM");
  EXPECT_EQ(Read(handle, 13 * 7, 13), "ABCDEFGHIJKLM");
  EXPECT_EQ(Write(handle, 13 * 9, "nopqrstuvwxyz"), kOk);
  EXPECT_EQ(Pread(path, 13 * 9, 13), "nopqrstuvwxyz");
  EXPECT_EQ(files.Close(handle), kOk);
}

TEST_F(MappedFileTest, AFileShrunkUnderTheMappingReadsAsPreadDoesWithoutACrash) {
  const std::string path = dir / "USERS.DAT";
  struct Case {
    int64_t shrunkTo;
    int64_t position;
    uint32_t count;
  };
  // Beyond the new end's page the mapping faults; within that page the
  // kernel shows zeros, which is what the caller puts after a short read.
  const Case cases[] = {{0, 0, 13}, {5000, 20000, 122}, {5000, 4990, 20}, {4096, 8000, 300}};
  for (const Case& c : cases) {
    WriteFile(path, Pattern(65536));
    FileHandle handle = OpenMapped(path);
    ASSERT_EQ(truncate(path.c_str(), c.shrunkTo), 0);
    std::string got = Read(handle, c.position, c.count);
    std::string expected = Pread(path, c.position, c.count);
    EXPECT_LE(expected.size(), got.size()) << c.position;
    got.resize(c.count, '\0');
    expected.resize(c.count, '\0');
    EXPECT_EQ(got, expected) << "shrunk to " << c.shrunkTo << ", read at " << c.position;
    // The file is usable on: read again, and grown back.
    EXPECT_EQ(Read(handle, 0, 10), Pread(path, 0, 10));
    PwriteAt(path, 0, Pattern(65536, 4));
    EXPECT_EQ(Read(handle, 30000, 100), Pread(path, 30000, 100));
    EXPECT_EQ(files.Close(handle), kOk);
  }
}

TEST_F(MappedFileTest, AnEntryWrittenIntoAShrunkFileLandsAsPwriteWouldPutIt) {
  const std::string path = dir / "USERS.SPM";
  WriteFile(path, Pattern(65536));
  FileHandle handle = OpenMapped(path);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  ASSERT_EQ(Write(handle, 30000, "ABCDEFGHIJKLM"), kOk);
  EXPECT_EQ(ReadFile(path), std::string(30000, '\0') + "ABCDEFGHIJKLM");
  EXPECT_EQ(files.Close(handle), kOk);
}

TEST_F(MappedFileTest, AShortWriteStoresExactlyItsBytesWhereverItLies) {
  const std::string path = dir / "USERS.SPM";
  const int64_t kLength = 13 * 50 + 5;  // not a multiple of 16 nor of 13
  struct Case {
    int64_t length;
    int64_t position;
    uint32_t count;
  };
  const Case cases[] = {
      {kLength, 0, 13},
      {kLength, 13, 13},
      {kLength, 4096 - 6, 13},      // across a page boundary
      {kLength, kLength - 13, 13},  // the window ends at the end of the file
      {kLength, kLength - 20, 13},  // within 16 bytes of the end
      {kLength, kLength - 1, 1},    // the last byte
      {kLength, kLength - 16, 16},  // the widest store, ending at the end
      {kLength, 100, 16},
      {kLength, 30, 8},           // the shortest store built from two loads
      {kLength, kLength - 8, 8},  // ... moved up by half the window
      {kLength, kLength - 11, 9},
      {kLength, kLength - 12, 10},
      {kLength, kLength - 14, 12},
      {kLength, 77, 7},  // shorter ones
      {16, 1, 13},       // the only window is the whole file
      {29, 15, 13},
      {kLength, kLength - 5, 13},    // past the end: extends the file
      {kLength, kLength, 13},        // appended
      {kLength, kLength + 100, 13},  // a gap of zeros before it
      {kLength, 200, 17},            // too long for one store
      {5000, 4096 - 6, 13},          // a page boundary in a file of two pages
  };
  for (const Case& c : cases) {
    const auto length = static_cast<size_t>(c.length);
    // What lies past the end in the page must not come back either.
    std::string expected = Pattern(length + 8192);
    WriteFile(path, expected);
    ASSERT_EQ(truncate(path.c_str(), c.length), 0);
    expected.resize(length);
    FileHandle handle = OpenMapped(path);
    std::string bytes = Pattern(c.count, 9);
    ASSERT_EQ(Write(handle, c.position, bytes), kOk) << c.position;
    size_t end = static_cast<size_t>(c.position) + c.count;
    if (end > expected.size()) expected.resize(end, '\0');
    expected.replace(static_cast<size_t>(c.position), c.count, bytes);
    EXPECT_EQ(Read(handle, 0, static_cast<uint32_t>(expected.size() + 50)), expected)
        << c.length << " " << c.position;
    EXPECT_EQ(files.Close(handle), kOk);
    EXPECT_EQ(ReadFile(path), expected) << c.length << " " << c.position;
  }
}

TEST_F(MappedFileTest, BytesAlreadyInPlaceAndASingleChangedOneEndTheSame) {
  // A store is left out when nothing would change; one differing byte
  // anywhere in the entry, the window shifted or not, still gets stored.
  const std::string path = dir / "USERS.SPM";
  const std::string original = Pattern(13 * 40 + 3);
  for (int64_t position : {int64_t{0}, int64_t{13 * 7}, int64_t{13 * 40 - 10}}) {
    for (int changed : {-1, 0, 6, 12}) {
      WriteFile(path, original);
      FileHandle handle = OpenMapped(path);
      std::string bytes = original.substr(static_cast<size_t>(position), 13);
      if (changed >= 0) bytes[static_cast<size_t>(changed)] ^= 0x5A;
      ASSERT_EQ(Write(handle, position, bytes), kOk);
      std::string expected = original;
      expected.replace(static_cast<size_t>(position), 13, bytes);
      EXPECT_EQ(files.Close(handle), kOk);
      EXPECT_EQ(ReadFile(path), expected) << position << " " << changed;
    }
  }
}

// The entry is stored only while the file still holds the bytes it was
// read as, mapped (one compare and one masked store) or by system calls
// alike; when another writer got there first, nothing is written and what
// it wrote comes back.
TEST_F(MappedFileTest, WriteIfUnchangedStoresOnlyOverTheBytesThatWereRead) {
  // At 4083 the entry ends the file: its store window starts 3 bytes before it.
  for (int64_t at : {int64_t{130}, int64_t{4083}}) {
    for (bool mapped : {true, false}) {
      for (bool meanwhile : {false, true}) {
        const std::string path = dir / (mapped ? "mapped" : "unmapped");
        WriteFile(path, Pattern(4096));
        FileHandle handle = mapped ? OpenMapped(path) : Open(path);
        EXPECT_EQ(MappingOf(path).mapped, mapped);
        const std::string read = Read(handle, at, 13);
        const std::string theirs(13, 'T');
        if (meanwhile) PwriteAt(path, at, theirs);
        const std::string ours(13, 'O');
        uint8_t current[13] = {};
        bool stored = !meanwhile;
        EXPECT_EQ(files.WriteIfUnchanged(handle, at, reinterpret_cast<const uint8_t*>(read.data()),
                                         reinterpret_cast<const uint8_t*>(ours.data()), 13, current,
                                         &stored),
                  kOk);
        EXPECT_EQ(stored, !meanwhile) << mapped;
        EXPECT_EQ(Pread(path, at, 13), meanwhile ? theirs : ours) << mapped << " " << at;
        if (meanwhile) {
          EXPECT_EQ(std::string(reinterpret_cast<char*>(current), 13), theirs) << mapped;
        }
        const auto before = static_cast<size_t>(at - 13);
        EXPECT_EQ(Pread(path, at - 13, 13) + Pread(path, at + 13, 13),
                  Pattern(4096).substr(before, 13) + Pattern(4096).substr(before + 26, 13))
            << "the neighbours stay";
        files.Close(handle);
      }
    }
  }
}

TEST_F(MappedFileTest, AWriteTooSmallForAStoreWindowGoesByPwrite) {
  const std::string path = dir / "USERS.SPM";
  WriteFile(path, "0123456789abcd");  // 14 bytes: no 16-byte window fits
  FileHandle handle = OpenMapped(path);
  EXPECT_EQ(Write(handle, 1, "XYZ"), kOk);
  EXPECT_EQ(files.Close(handle), kOk);
  EXPECT_EQ(ReadFile(path), "0XYZ456789abcd");
}

TEST_F(MappedFileTest, EntriesBesideOnesWrittenConcurrentlyByAnotherDescriptorSurvive) {
  // Entries of 13 bytes side by side: we rewrite entry 1 again and again
  // while another writer counts up in entries 0 and 2 through its own
  // descriptor and checks each value it wrote is still there. A store wider
  // than the entry would put back a neighbour's older bytes.
  const std::string path = dir / "USERS.SPM";
  WriteFile(path, std::string(13 * 64, '\0'));
  FileHandle handle = OpenMapped(path);
  std::atomic<bool> stop{false};
  std::atomic<long> lost{0};
  std::atomic<long> rounds{0};
  std::thread neighbour([&] {
    int fd = open(path.c_str(), O_RDWR);
    for (uint32_t n = 1; !stop.load(); ++n) {
      uint8_t value[13];
      for (int i = 0; i < 13; ++i) value[i] = static_cast<uint8_t>(n >> ((i % 4) * 8));
      for (off_t at : {off_t{0}, off_t{26}}) {
        if (pwrite(fd, value, 13, at) != 13) lost++;
      }
      for (off_t at : {off_t{0}, off_t{26}}) {
        uint8_t back[13];
        if (pread(fd, back, 13, at) != 13 || std::memcmp(back, value, 13) != 0) lost++;
      }
      rounds++;
    }
    close(fd);
  });
  std::string ours(13, '\0');
  for (int i = 0; i < 300000 || rounds.load() < 20000; ++i) {
    for (auto& b : ours) b = static_cast<char>(i);
    ASSERT_EQ(Write(handle, 13, ours), kOk);
    if (i > 5000000) break;
  }
  stop = true;
  neighbour.join();
  EXPECT_EQ(lost.load(), 0) << "a neighbour's bytes were overwritten, in " << rounds << " rounds";
  EXPECT_EQ(Read(handle, 13, 13), ours);
  EXPECT_EQ(files.Close(handle), kOk);
}

TEST_F(MappedFileTest, AReadOnlyHandleReadsFromAMappingAndWritesNothing) {
  const std::string path = dir / "MCONF.DAT";
  WriteFile(path, Pattern(3000));
  FileHandle handle = OpenMapped(path, Access::kReadOnly);
  EXPECT_FALSE(MappingOf(path).writable);
  EXPECT_EQ(Read(handle, 1000, 100), Pread(path, 1000, 100));
  EXPECT_EQ(Write(handle, 13, "ABCDEFGHIJKLM"), kStatusOpenReadOnly);
  EXPECT_EQ(files.Close(handle), kOk);
  EXPECT_EQ(ReadFile(path), Pattern(3000));
}

TEST_F(MappedFileTest, AForkedChildMeetsAShrunkFileAsItsParentWould) {
  // The zero pages come from a reserve made before the fault; a child of a
  // process that made one (this one, by now) meets a shrunk file with its
  // own copy of it, and the parent's stays as it was.
  const std::string path = dir / "USERS.DAT";
  WriteFile(path, Pattern(65536));
  FileHandle handle = OpenMapped(path);
  EXPECT_EQ(files.Close(handle), kOk);
  GTEST_FLAG_SET(death_test_style, "fast");  // a fork, without an exec
  auto child = [&] {
    PosixFiles own;
    FileHandle mine = kNoFile;
    if (own.Open(path.c_str(), Access::kReadOnly, Sharing::kDenyNone, Disposition::kOpenExisting,
                 &mine) != kOk) {
      _exit(2);
    }
    uint8_t buffer[16];
    uint32_t got = 0;
    for (int i = 0; i < 16; ++i) own.ReadAt(mine, 0, buffer, 1, &got);
    if (!MappingOf(path).mapped) _exit(3);
    if (truncate(path.c_str(), 100) != 0) _exit(4);
    if (own.ReadAt(mine, 40000, buffer, 16, &got) != kOk || got != 0) _exit(5);
    if (own.ReadAt(mine, 90, buffer, 16, &got) != kOk || got != 10) _exit(6);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A SIGBUS that is not the platform's own goes where it went before the
// platform's handler was installed. Each case runs in a fresh process, so
// that the handler it installs first is the one found there.
volatile sig_atomic_t busPhase = 0;
void ExitWithPhase(int) {
  _exit(40 + busPhase);
}
void ExitWithPhaseInfo(int, siginfo_t*, void*) {
  _exit(50 + busPhase);
}

enum class Previous : uint8_t { kDefault, kIgnore, kHandler, kInfoHandler };
enum class Trigger : uint8_t { kFault, kSent };

[[noreturn]] void ForeignBusAfterAGuardedOne(const std::string& path, Previous previous,
                                             Trigger trigger) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  switch (previous) {
    case Previous::kDefault:
      action.sa_handler = SIG_DFL;
      break;
    case Previous::kIgnore:
      action.sa_handler = SIG_IGN;
      break;
    case Previous::kHandler:
      action.sa_handler = ExitWithPhase;
      break;
    case Previous::kInfoHandler:
      action.sa_flags = SA_SIGINFO;
      action.sa_sigaction = ExitWithPhaseInfo;
      break;
  }
  sigaction(SIGBUS, &action, nullptr);

  // Phase 1: the platform's own fault, taken back to pread.
  busPhase = 1;
  WriteFile(path, Pattern(65536));
  PosixFiles files;
  FileHandle handle = kNoFile;
  if (files.Open(path.c_str(), Access::kReadWrite, Sharing::kDenyNone, Disposition::kOpenExisting,
                 &handle) != kOk) {
    _exit(2);
  }
  uint8_t buffer[16];
  uint32_t got = 0;
  for (int i = 0; i < 16; ++i) files.ReadAt(handle, 0, buffer, 1, &got);
  if (!MappingOf(path).mapped) _exit(3);
  if (truncate(path.c_str(), 0) != 0) _exit(4);
  if (files.ReadAt(handle, 40000, buffer, 16, &got) != kOk || got != 0) _exit(5);

  // Phase 2: someone else's. This child ends in it, before its own copy of
  // the test's directory could be removed: it removes it first.
  busPhase = 2;
  const std::string directory = path.substr(0, path.rfind('/'));
  if (trigger == Trigger::kSent) {
    unlink(path.c_str());
    rmdir(directory.c_str());
    raise(SIGBUS);
  } else {
    WriteFile(path, Pattern(65536));
    int fd = open(path.c_str(), O_RDONLY);
    auto* own = static_cast<volatile uint8_t*>(mmap(nullptr, 65536, PROT_READ, MAP_SHARED, fd, 0));
    if (truncate(path.c_str(), 0) != 0) _exit(6);
    unlink(path.c_str());
    rmdir(directory.c_str());
    (void)own[40000];
  }
  _exit(0);
}

TEST(MappedFileSignals, AForeignBusErrorGoesWhereItWentBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = dir / "USERS.DAT";
  using ::testing::ExitedWithCode;
  using ::testing::KilledBySignal;
  EXPECT_EXIT(ForeignBusAfterAGuardedOne(path, Previous::kHandler, Trigger::kFault),
              ExitedWithCode(42), "");
  EXPECT_EXIT(ForeignBusAfterAGuardedOne(path, Previous::kInfoHandler, Trigger::kFault),
              ExitedWithCode(52), "");
  EXPECT_EXIT(ForeignBusAfterAGuardedOne(path, Previous::kHandler, Trigger::kSent),
              ExitedWithCode(42), "");
  EXPECT_EXIT(ForeignBusAfterAGuardedOne(path, Previous::kDefault, Trigger::kFault),
              KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(ForeignBusAfterAGuardedOne(path, Previous::kDefault, Trigger::kSent),
              KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(ForeignBusAfterAGuardedOne(path, Previous::kIgnore, Trigger::kFault),
              KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(ForeignBusAfterAGuardedOne(path, Previous::kIgnore, Trigger::kSent),
              ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pellum::posix
