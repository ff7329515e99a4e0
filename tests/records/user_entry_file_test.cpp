/*
 * Tests how a user's thirteen-byte entry for one conference is located, read and written in
 * USERS.SPM. A test sets the lengths of MCONF.DAT, USERS.DAT and USERS.SPM, from which the layout
 * is worked out, then opens a UserEntryFile and moves an entry between the file and the object's
 * buffer. It compares the buffer or the file with bytes worked out by hand. The entry file has to
 * be open before a transfer, and the buffer filled before a write. Accesses that cannot go on end
 * the run, which is observed in a child process or through the message that machine_ keeps.
 */
#include "records/user_entry_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/core/bbs_test.h"

namespace pellum::testing {
namespace {

// The length is passed explicitly because entries hold NUL bytes, at which a plain C string would
// stop.
std::string EntryBytes(const UserEntryFile& file) {
  return std::string(reinterpret_cast<const char*>(file.UserEntry()),
                     UserEntryFile::kUserEntryLength);
}

// Callers pass exactly thirteen bytes. Nothing here bounds the copy: a longer string would run
// past the entry, and a shorter one would leave the tail of the previous entry in place.
void SetEntry(UserEntryFile& file, const std::string& bytes) {
  std::copy(bytes.begin(), bytes.end(), file.MutableUserEntry());
}

// The layout depends on MCONF.DAT and USERS.DAT only through their lengths, so zeros will do for
// them. USERS.SPM needs distinct bytes, or an entry taken from a wrong offset would still compare
// equal.
class EntryFileTest : public BbsTest {
 protected:
  // The three files by their lengths; USERS.SPM gets bytes that differ by offset.
  void Files(size_t conferenceBytes, size_t userBytes, size_t entryBytes) {
    WriteFile(Mwork("MCONF.DAT"), Zeros(conferenceBytes));
    WriteFile(Mwork("USERS.DAT"), Zeros(userBytes));
    WriteFile(Mwork("USERS.SPM"), Pattern(entryBytes));
  }
  std::string Spm() const { return ReadFile(Mwork("USERS.SPM")); }
};

// Cannot be mistaken for a real position: those start at 0, where user 1's entry for conference 1
// lies.
constexpr int64_t kOutOfRange = -1;

// Users and conferences count from 1, so an entry lies at (u - 1) * B + (k - 1) * 13. With 390
// bytes over 3 users B is 130, and user 2's entry for conference 3 is at 130 + 26 = 156. With 392
// bytes, 130.67 rounds to a B of 131 and user 3's block starts at 262. The positions listed leave
// the full thirteen bytes inside the file; running past its end has tests of its own.
struct Location {
  const char* what;
  size_t conferenceBytes, userBytes, entryBytes;
  uint32_t u;
  int16_t k;
  int64_t position;  // kOutOfRange: nothing is transferred
};

// Lengths of MCONF.DAT / USERS.DAT are rounded halves-to-even into C' and N',
// and the block B is USERS.SPM's length over N', rounded the same way.
const Location kLocations[] = {
    {"3 users of 10 conferences: (2,3)", 10240, 3072, 390, 2, 3, 156},
    {"3 users of 10 conferences: (1,1)", 10240, 3072, 390, 1, 1, 0},
    {"3 users of 10 conferences: last entry", 10240, 3072, 390, 3, 10, 377},
    {"user 0", 10240, 3072, 390, 0, 1, kOutOfRange},
    {"user above N'", 10240, 3072, 390, 4, 1, kOutOfRange},
    {"conference 0", 10240, 3072, 390, 1, 0, kOutOfRange},
    {"conference -1", 10240, 3072, 390, 1, -1, kOutOfRange},
    {"conference above C'", 10240, 3072, 390, 1, 11, kOutOfRange},
    {"USERS.DAT 1536 gives N' 2 and B 26", 3072, 1536, 52, 2, 1, 26},
    {"USERS.DAT 1536: (2,2)", 3072, 1536, 52, 2, 2, 39},
    {"USERS.DAT 1536: (1,2) fills the block", 3072, 1536, 52, 1, 2, 13},
    {"USERS.DAT 1536: user 3 is above N'", 3072, 1536, 52, 3, 1, kOutOfRange},
    {"USERS.DAT 2560 gives N' 2 (2.5 to even)", 3072, 2560, 52, 2, 1, 26},
    {"USERS.DAT 2560: user 3 is above N'", 3072, 2560, 52, 3, 1, kOutOfRange},
    {"USERS.DAT 3584 gives N' 4 (3.5 to even)", 3072, 3584, 4 * 39, 4, 1, 117},
    {"USERS.DAT 1535 rounds down to 1", 3072, 1535, 39, 2, 1, kOutOfRange},
    {"MCONF.DAT 1536 gives C' 2", 1536, 1024, 39, 1, 2, 13},
    {"MCONF.DAT 1536: conference 3 is above C'", 1536, 1024, 39, 1, 3, kOutOfRange},
    {"MCONF.DAT 2560 gives C' 2", 2560, 1024, 39, 1, 2, 13},
    {"MCONF.DAT 2560: conference 3 is above C'", 2560, 1024, 39, 1, 3, kOutOfRange},
    {"MCONF.DAT 3584 gives C' 4", 3584, 1024, 52, 1, 4, 39},
    {"MCONF.DAT 511 gives C' 0", 511, 1024, 39, 1, 1, kOutOfRange},
    {"MCONF.DAT 512 gives C' 0 (0.5 to even)", 512, 1024, 39, 1, 1, kOutOfRange},
    {"MCONF.DAT 513 gives C' 1", 513, 1024, 39, 1, 1, 0},
    {"USERS.SPM 391 over 3 gives B 130", 10240, 3072, 391, 3, 1, 260},
    {"USERS.SPM 392 over 3 gives B 131", 10240, 3072, 392, 3, 1, 262},
    {"no users at all", 10240, 0, 390, 1, 1, kOutOfRange},
};

TEST_F(EntryFileTest, ReadTakesTheThirteenBytesAtTheEntrysPosition) {
  for (const Location& c : kLocations) {
    Files(c.conferenceBytes, c.userBytes, c.entryBytes);
    UserEntryFile file(Root());
    file.OpenEntryFile();
    // Filling the buffer first lets a refused read be told from one that cleared or overwrote it:
    // for numbers out of range these bytes must still be there.
    std::string sentinel(13, '\x5A');
    SetEntry(file, sentinel);
    bool read = file.ReadConferenceEntry(c.u, c.k);
    if (c.position == kOutOfRange) {
      EXPECT_FALSE(read) << c.what;
      EXPECT_EQ(EntryBytes(file), sentinel) << c.what;
    } else {
      EXPECT_TRUE(read) << c.what;
      EXPECT_EQ(EntryBytes(file), Pattern(c.entryBytes).substr(c.position, 13)) << c.what;
    }
    file.CloseEntryFile();
  }
}

TEST_F(EntryFileTest, WriteStoresTheThirteenBytesAtTheSamePosition) {
  for (const Location& c : kLocations) {
    Files(c.conferenceBytes, c.userBytes, c.entryBytes);
    UserEntryFile file(Root());
    file.OpenEntryFile();
    std::string written(13, '\x5A');
    SetEntry(file, written);
    bool wrote = file.WriteConferenceEntry(c.u, c.k);
    // Starts as the untouched pattern, and only the thirteen bytes at the position are replaced.
    // Comparing the whole file therefore also catches a write that spills into a neighbouring
    // entry or changes the length, and, for numbers out of range, one that happens at all.
    std::string expected = Pattern(c.entryBytes);
    if (c.position == kOutOfRange) {
      EXPECT_FALSE(wrote) << c.what;
    } else {
      EXPECT_TRUE(wrote) << c.what;
      expected.replace(c.position, 13, written);
    }
    file.CloseEntryFile();
    EXPECT_EQ(Spm(), expected) << c.what;
  }
}

// One user gets a block of 125 bytes, and conference 10 starts at 9 * 13 = 117, which leaves 8
// bytes to read; the other 5 come back as zeros. Writing the same buffer stores all thirteen
// bytes, so the file grows to 130.
TEST_F(EntryFileTest, AnEntryRunningPastTheEndReadsZerosAndWritingExtendsTheFile) {
  // One user of ten conferences; the last entry's final 5 bytes are missing.
  Files(10240, 1024, 125);
  UserEntryFile file(Root());
  file.OpenEntryFile();
  ASSERT_TRUE(file.ReadConferenceEntry(1, 10));
  std::string original = Pattern(125);
  EXPECT_EQ(EntryBytes(file), original.substr(117) + Zeros(5));
  ASSERT_TRUE(file.WriteConferenceEntry(1, 10));
  EXPECT_EQ(Spm(), original + Zeros(5));
}

// A repaired entry is stored only when it changed, and only while the file
// still holds what was read; one reaching past the end is written as it is.
TEST_F(EntryFileTest, ARepairedEntryIsStoredOnlyWhenChangedAndWhileTheFileHoldsWhatWasRead) {
  using Stored = UserEntryFile::Stored;
  struct Case {
    const char* what;
    size_t entryBytes;  // of USERS.SPM, one user of ten conferences
    int16_t k;
    bool change;            // the repair changes the entry
    std::string meanwhile;  // written at the entry after the read ("": nothing)
    Stored stored;
  } cases[] = {
      {"unchanged inside the file", 130, 3, false, "", Stored::kUnchanged},
      {"changed inside the file", 130, 3, true, "", Stored::kStored},
      {"changed, and rewritten meanwhile", 130, 3, true, std::string(13, 'n'),
       Stored::kChangedMeanwhile},
      {"unchanged, and rewritten meanwhile", 130, 3, false, std::string(13, 'n'),
       Stored::kUnchanged},
      {"unchanged, reaching past the end", 125, 10, false, "", Stored::kStored},
      {"out of range", 130, 11, true, "", Stored::kOutOfRange},
  };
  for (const Case& c : cases) {
    Files(10240, 1024, c.entryBytes);
    UserEntryFile file(Root());
    file.OpenEntryFile();
    file.FixRunLayout(1, 1, 10);
    file.BeginPass();
    // The result is not checked because conference 11 is refused; the buffer then stays as it was,
    // and that is what the later compare expects.
    file.ReadConferenceEntry(1, c.k);
    const std::string read = EntryBytes(file);
    // No block start is added, since user 1's block begins at 0: conference 3 is at 26 and
    // conference 10 at 117.
    const size_t at = static_cast<size_t>(c.k - 1) * 13;
    if (!c.meanwhile.empty()) machine_.PatchFile(Mwork("USERS.SPM"), at, c.meanwhile);
    // Taken after the other writer's bytes are in, so they must survive in every case that stores
    // nothing.
    const std::string before = Spm();
    if (c.change) SetEntry(file, std::string(13, 'r'));
    EXPECT_EQ(file.StoreRepairedEntry(1, c.k), c.stored) << c.what;
    std::string expected = before;
    switch (c.stored) {
      case Stored::kStored:
        // For the entry reaching past the end, 117 + 13 lengthens the expected file from 125 to
        // 130 bytes, so that the replace covers thirteen existing bytes. Inside the file the
        // length stays at 130.
        expected.resize(std::max(expected.size(), at + 13), '\0');
        expected.replace(at, 13, EntryBytes(file));
        EXPECT_EQ(file.PassStores(), 1u) << c.what;
        break;
      // The repaired bytes must be gone. Both the buffer and the copy used for comparing take what
      // the file now holds; if only one were refreshed, the next attempt would repair or compare
      // stale bytes.
      case Stored::kChangedMeanwhile:
        EXPECT_EQ(EntryBytes(file), c.meanwhile) << c.what << ": to be repaired again";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.EntryAsRead()), 13), c.meanwhile)
            << c.what;
        break;
      // Covers the unchanged entry and the one out of range. The copy must still be what was read
      // even where the buffer was changed afterwards, as for conference 11.
      default:
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.EntryAsRead()), 13), read)
            << c.what;
        break;
    }
    EXPECT_EQ(Spm(), expected) << c.what;
    file.EndPass();
    file.CloseEntryFile();
  }
}

// User 2's entry for conference 3 is at 13 + 26 = 39, wholly past the 26 bytes, so it reads as
// zeros. Writing it leaves a gap from 26 to 38, which must be filled with zeros, and a file of 52
// bytes.
TEST_F(EntryFileTest, TheLastUsersEntriesMayGrowTheFile) {
  // Two users in 26 bytes: blocks of 13. User 2's block overlaps nothing.
  Files(3072, 2048, 26);
  UserEntryFile file(Root());
  file.OpenEntryFile();
  ASSERT_TRUE(file.ReadConferenceEntry(2, 3));
  EXPECT_EQ(EntryBytes(file), Zeros(13));
  SetEntry(file, std::string(13, 'c'));
  ASSERT_TRUE(file.WriteConferenceEntry(2, 3));
  EXPECT_EQ(Spm(), Pattern(26) + Zeros(13) + std::string(13, 'c'));
}

// The open creates a file of 0 bytes, so B starts at 0 and grows to 13, 26 and 39 with the writes.
// User 1's block starts at 0 whatever B is, which is why the entries still land at 0, 13 and 26.
TEST_F(EntryFileTest, ASingleUsersEntriesBuildAMissingFile) {
  WriteFile(Mwork("MCONF.DAT"), Zeros(3072));
  WriteFile(Mwork("USERS.DAT"), Zeros(1024));
  UserEntryFile file(Root());
  file.OpenEntryFile();
  ASSERT_TRUE(PathExists(Mwork("USERS.SPM")));
  for (int16_t k : std::initializer_list<int16_t>{1, 2, 3}) {
    SetEntry(file, std::string(13, static_cast<char>('0' + k)));
    ASSERT_TRUE(file.WriteConferenceEntry(1, k));
  }
  EXPECT_EQ(Spm(), std::string(13, '1') + std::string(13, '2') + std::string(13, '3'));
}

// For a user who is not the last, an entry must end inside the block, or it would overlap the next
// user's. With 385 bytes over 3 users B is 128, while conference 10 ends at 130 within its block,
// so user 2 is refused although the file itself is long enough.
TEST_F(EntryFileTest, AnEntryOutsideItsUsersBlockEndsTheRunUntouched) {
  struct Case {
    size_t userBytes, entryBytes;
    uint32_t u;
    int16_t k;
    const char* message;
  } cases[] = {
      {2048, 26, 1, 3,
       "USERS\\.SPM \\(C:\\\\BBS\\\\MWORK\\\\USERS\\.SPM\\) is 26 bytes, too short for 2 users: "
       "its blocks of 13 bytes cannot hold conference 3"},
      {2048, 0, 1, 1,
       "USERS\\.SPM \\(.*\\) is 0 bytes, too short for 2 users: its blocks of 0 bytes cannot "
       "hold conference 1"},
      {3072, 385, 2, 10,
       "is 385 bytes, too short for 3 users: its blocks of 128 bytes cannot hold conference 10"},
  };
  for (const Case& c : cases) {
    WriteFile(Mwork("MCONF.DAT"), Zeros(10240));
    WriteFile(Mwork("USERS.DAT"), Zeros(c.userBytes));
    WriteFile(Mwork("USERS.SPM"), Pattern(c.entryBytes));
    UserEntryFile file(Root());
    file.OpenEntryFile();
    // EXPECT_EXIT runs its statement in a child process, so the exit leaves this object open for
    // the write and the close below.
    EXPECT_EXIT(file.ReadConferenceEntry(c.u, c.k), ::testing::ExitedWithCode(3), c.message);
    EXPECT_EXIT(file.WriteConferenceEntry(c.u, c.k), ::testing::ExitedWithCode(3), c.message);
    file.CloseEntryFile();
    EXPECT_EQ(Spm(), Pattern(c.entryBytes)) << c.message;
  }
}

// The limit holds for the block length and the start of the entry, not for its last byte. With a B
// of 2147483642, user 2's first entry starts 5 below the limit and is read although it ends beyond
// it, while conference 2 would start at 2147483655 and ends the run. In the last case the position
// would be 0, but the B of 2147483648 does not fit by itself.
TEST_F(EntryFileTest, APositionBeyondSigned32BitsEndsTheRun) {
  // Sparse files of some GiB: the blocks are large enough to push positions past 2^31 - 1.
  struct Case {
    const char* what;
    size_t userBytes;
    uint64_t entryBytes;
    uint32_t u;
    int16_t k;
    bool fits;
  } cases[] = {
      {"blocks of 1 GiB: user 2 at 2^30", 3072, 3ull << 30, 2, 1, true},
      {"blocks of 1 GiB: user 3 at 2^31", 3072, 3ull << 30, 3, 1, false},
      {"block start just fits", 2048, 2 * (uint64_t{INT32_MAX} - 5), 2, 1, true},
      {"block start plus the entry offset does not", 2048, 2 * (uint64_t{INT32_MAX} - 5), 2, 2,
       false},
      {"a block wider than 32 bits", 1024, uint64_t{INT32_MAX} + 1, 1, 1, false},
  };
  for (const Case& c : cases) {
    Files(10240, c.userBytes, 0);
    // Setting the length without writing data keeps the file sparse and leaves the zeros that the
    // reads below expect.
    Resize(Mwork("USERS.SPM"), c.entryBytes);
    UserEntryFile file(Root());
    file.OpenEntryFile();
    if (c.fits) {
      EXPECT_TRUE(file.ReadConferenceEntry(c.u, c.k)) << c.what;
      EXPECT_EQ(EntryBytes(file), Zeros(13)) << c.what;
    } else {
      EXPECT_EXIT(file.ReadConferenceEntry(c.u, c.k), ::testing::ExitedWithCode(3),
                  "USERS\\.SPM.*does not fit")
          << c.what;
      EXPECT_EXIT(file.WriteConferenceEntry(c.u, c.k), ::testing::ExitedWithCode(3),
                  "USERS\\.SPM.*does not fit")
          << c.what;
    }
    file.CloseEntryFile();
  }
}

// Measuring a length opens the file, and opening creates it when missing, so even a read can leave
// empty files behind. An empty file counts as no conferences or no users, which puts every number
// out of range: the access returns false and does not end the run.
TEST_F(EntryFileTest, MissingHostFilesInMworkAreCreatedEmptyByTheAccess) {
  UserEntryFile file(Root());
  file.OpenEntryFile();
  EXPECT_FALSE(file.ReadConferenceEntry(1, 1));  // no conferences
  for (const char* name : {"MCONF.DAT", "USERS.SPM"}) {
    ASSERT_TRUE(PathExists(Mwork(name))) << name;
    EXPECT_EQ(ReadFile(Mwork(name)), "") << name;
  }
  WriteFile(Mwork("MCONF.DAT"), Zeros(1024));
  EXPECT_FALSE(file.ReadConferenceEntry(1, 1));  // no users
  ASSERT_TRUE(PathExists(Mwork("USERS.DAT")));
  EXPECT_EQ(ReadFile(Mwork("USERS.DAT")), "");
  // The order matters: the entry file comes from the open, then the access measures the
  // conferences before the users.
  EXPECT_EQ(machine_.created,
            (std::vector<std::string>{"C:\\BBS\\MWORK\\USERS.SPM", "C:\\BBS\\MWORK\\MCONF.DAT",
                                      "C:\\BBS\\MWORK\\USERS.DAT"}));
}

// A refused open is retried write-only, then read-only: the entry can then
// be written but not read, or read but not written, and the transfer the
// access refuses ends the run naming the file.
TEST_F(EntryFileTest, ARefusedOpenIsRetriedWriteOnlyThenReadOnly) {
  const std::string spm = "C:\\BBS\\MWORK\\USERS.SPM";
  const std::string denied = ": access denied";
  struct Case {
    const char* what;
    std::vector<Access> refused;
    uint8_t attributes;
    uint64_t opens;          // the attempts the open makes
    std::string openEnding;  // empty: the open succeeds
    std::string readEnding;  // empty: the read works
    std::string writeEnding;
  } cases[] = {
      {"nothing refused: read/write", {}, 0, 1, "", "", ""},
      {"read/write refused: write-only",
       {Access::kReadWrite},
       0,
       2,
       "",
       "cannot read " + spm + denied,
       ""},
      {"read/write and read-only refused: write-only",
       {Access::kReadWrite, Access::kReadOnly},
       0,
       2,
       "",
       "cannot read " + spm + denied,
       ""},
      // The restore is refused as the write was: nothing was written.
      {"read/write and write-only refused: read-only",
       {Access::kReadWrite, Access::kWriteOnly},
       0,
       3,
       "",
       "",
       "cannot write " + spm + denied},
      {"the read-only attribute: read-only",
       {},
       kAttrReadOnly,
       3,
       "",
       "",
       "cannot write " + spm + denied},
      {"every access refused: the first refusal is named",
       {Access::kReadWrite, Access::kWriteOnly, Access::kReadOnly},
       0,
       3,
       "cannot open " + spm + denied,
       "",
       ""},
  };
  for (const Case& c : cases) {
    Remove(Mwork("USERS.SPM"));
    Files(1024, 1024, 13);
    for (Access access : c.refused) machine_.RefuseAccess(Mwork("USERS.SPM"), access);
    machine_.SetAttributes(Mwork("USERS.SPM"), c.attributes);
    UserEntryFile file(Root());
    // The counter runs on across the cases, so only the difference belongs to this open.
    const uint64_t opens = machine_.Calls(MemoryPlatform::Call::kOpen);
    // A status of -1 means that the callable returned without ending the run.
    int status = RunUntilEnding(machine_, [&] { file.OpenEntryFile(); });
    EXPECT_EQ(machine_.Calls(MemoryPlatform::Call::kOpen) - opens, c.opens) << c.what;
    if (!c.openEnding.empty()) {
      EXPECT_EQ(status, kExitFatal) << c.what;
      EXPECT_EQ(machine_.fatalMessage, c.openEnding) << c.what;
      continue;
    }
    ASSERT_EQ(status, -1) << c.what << ": " << machine_.fatalMessage;

    status = RunUntilEnding(machine_, [&] { file.ReadConferenceEntry(1, 1); });
    if (c.readEnding.empty()) {
      EXPECT_EQ(status, -1) << c.what << ": " << machine_.fatalMessage;
      EXPECT_EQ(EntryBytes(file), Pattern(13)) << c.what;
    } else {
      EXPECT_EQ(status, kExitFatal) << c.what;
      EXPECT_EQ(machine_.fatalMessage, c.readEnding) << c.what;
    }
    SetEntry(file, std::string(13, 'w'));
    status = RunUntilEnding(machine_, [&] { file.WriteConferenceEntry(1, 1); });
    if (c.writeEnding.empty()) {
      EXPECT_EQ(status, -1) << c.what << ": " << machine_.fatalMessage;
    } else {
      EXPECT_EQ(status, kExitFatal) << c.what;
      EXPECT_EQ(machine_.fatalMessage, c.writeEnding) << c.what;
    }
    file.CloseEntryFile();
    // Only the write's outcome decides the content: where reading alone was refused, the new bytes
    // must still have arrived.
    EXPECT_EQ(Spm(), c.writeEnding.empty() ? std::string(13, 'w') : Pattern(13)) << c.what;
  }
}

// An entry rewritten in place whose write fails part-way gets its old bytes
// back before the run ends: the entry is old or new, never torn.
TEST_F(EntryFileTest, AWriteFailingPartWayPutsTheOldBytesBack) {
  const std::string spm = "C:\\BBS\\MWORK\\USERS.SPM";
  struct Case {
    const char* what;
    size_t conferenceBytes, entryBytes;
    int16_t k;
    bool restoreFails;
    std::string message;
    std::string after;  // USERS.SPM at the end
  } cases[] = {
      {"inside the file", 1024, 13, 1, false, "cannot write " + spm + ": disk full", Pattern(13)},
      {"an entry extending the file: the extension is cut back", 10240, 125, 10, false,
       "cannot write " + spm + ": disk full", Pattern(125)},
      {"the restore fails too", 1024, 13, 1, true,
       "cannot write " + spm + ": disk full; putting the old bytes back failed too: write fault",
       std::string(6, 'w') + Pattern(13).substr(6)},
  };
  for (const Case& c : cases) {
    Files(c.conferenceBytes, 1024, c.entryBytes);
    machine_.ClearFailures();
    UserEntryFile file(Root());
    file.OpenEntryFile();
    ASSERT_TRUE(file.ReadConferenceEntry(1, c.k)) << c.what;
    SetEntry(file, std::string(13, 'w'));
    // The failing write still stores the first 6 of the 13 bytes, as the last case's expected
    // content shows, so without a restore the entry would be torn.
    machine_.Inject({.call = MemoryPlatform::Call::kWrite,
                     .name = Mwork("USERS.SPM"),
                     .error = kDosDiskFull,
                     .partial = true});
    if (c.restoreFails) {
      // The second write is the one putting the old bytes back. It stores nothing, so the 6 new
      // bytes stay in front of the 7 old ones, and the message carries both errors, the first
      // failure leading.
      machine_.Inject({.call = MemoryPlatform::Call::kWrite,
                       .nth = 2,
                       .name = Mwork("USERS.SPM"),
                       .error = kDosWriteFault});
    }
    int status = RunUntilEnding(machine_, [&] { file.WriteConferenceEntry(1, c.k); });
    EXPECT_EQ(status, kExitFatal) << c.what;
    EXPECT_EQ(machine_.fatalMessage, c.message) << c.what;
    file.CloseEntryFile();
    EXPECT_EQ(Spm(), c.after) << c.what;
  }
}

TEST_F(EntryFileTest, MissingMworkEndsTheRunNamingTheFile) {
  Remove(Mwork());
  UserEntryFile file(Root());
  EXPECT_EXIT(file.OpenEntryFile(), ::testing::ExitedWithCode(3), "USERS\\.SPM");
}

// The lengths give one user and one conference, so the access is not turned away as out of range
// and has to end on the file that was not opened.
TEST_F(EntryFileTest, AccessWithoutTheOpenFileEndsTheRun) {
  Files(1024, 1024, 13);
  UserEntryFile file(Root());
  EXPECT_EXIT(file.ReadConferenceEntry(1, 1), ::testing::ExitedWithCode(3),
              "USERS\\.SPM.*not open");
}

// The fields are 32 bits at offsets 0 and 4, 16 bits at 8 and 10, and one byte at 12. Values with
// the top bit set, such as 0x84030201 and 0x9234, expose a byte that is sign-extended or misplaced
// when the number is put together.
TEST_F(EntryFileTest, FieldsAreLittleEndianAtTheirOffsets) {
  UserEntryFile file(Root());
  const std::string bytes(
      "\x01\x02\x03\x84"
      "\xFF\xFF\xFF\xFF"
      "\x34\x92"
      "\x01\x00"
      "\x03",
      13);
  SetEntry(file, bytes);
  EXPECT_EQ(file.GetLastRead(), static_cast<int32_t>(0x84030201u));
  EXPECT_EQ(file.GetPersonalRead(), -1);
  EXPECT_EQ(file.GetPersonalWaiting(), static_cast<int16_t>(0x9234));
  EXPECT_EQ(file.GetFlagWord(), 1);
  EXPECT_EQ(file.GetFlagBits(), 3);

  file.SetLastRead(0x0A0B0C0D);
  file.SetPersonalRead(-2);
  file.SetPersonalWaiting(-32768);
  EXPECT_EQ(EntryBytes(file), std::string("\x0D\x0C\x0B\x0A"
                                          "\xFE\xFF\xFF\xFF"
                                          "\x00\x80"
                                          "\x01\x00"
                                          "\x03",
                                          13))
      << "the flags stay as they were";
}

// The entry starts at 156, so the three setters cover 156 to 165 and the flags at 166 to 168 go
// back as they were read. Writing without the read before it would replace them with whatever the
// buffer held.
TEST_F(EntryFileTest, AnEntryReadChangedAndWrittenKeepsTheHostFlags) {
  Files(10240, 3072, 390);
  std::string original = Pattern(390);
  UserEntryFile file(Root());
  file.OpenEntryFile();
  ASSERT_TRUE(file.ReadConferenceEntry(2, 3));
  file.SetLastRead(500);
  file.SetPersonalRead(450);
  file.SetPersonalWaiting(2);
  ASSERT_TRUE(file.WriteConferenceEntry(2, 3));
  std::string expected = original;
  PutLe32(expected, 156, 500);
  PutLe32(expected, 160, 450);
  PutLe16(expected, 164, 2);
  EXPECT_EQ(Spm(), expected);
}

}  // namespace
}  // namespace pellum::testing
