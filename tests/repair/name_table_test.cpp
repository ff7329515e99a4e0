// The name table against the literal scan of HDR.TMP, which stays the reference.
#include "repair/name_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/core/bbs_test.h"
#include "support/core/memory_platform.h"

namespace pellum::testing {
namespace {

using namespace std::string_literals;

// A scan's result, from a fresh one as the repair hands it over.
template <typename Scanner>
ScanResult ScanOf(Scanner&& scanner, std::string_view name, std::string_view alt) {
  ScanResult result;
  scanner.Scan(name, alt, result);
  return result;
}

std::string Describe(const ScanResult& r) {
  return "W=" + std::to_string(r.waiting) + " R=" + std::to_string(r.personalRead) +
         " F=" + std::to_string(r.firstWaiting);
}

// Names built to meet the scan's corners: the same person in other case or
// with a leading space, an inner NUL, 59, 60 and 61 characters, the empty name.
const std::vector<std::string> kNamePool = {
    "JOHN DOE",
    "john doe",
    " JOHN DOE",
    "JOHN",
    "SYSOP",
    "A",
    "AB\0XY"s,
    "X\0"s,
    std::string(59, 'M'),
    std::string(60, 'M'),
    std::string(61, 'M'),
    std::string(60, 'N') + "O",
    "",
};

// The raw 61-byte toName field of a header, in one of the forms BBS tools leave.
std::string RandomToField(std::mt19937& rng) {
  const std::string& name = kNamePool[rng() % kNamePool.size()];
  switch (rng() % 8) {
    case 0:
      return std::string(61, ' ');  // all spaces: the empty name
    case 1:
      return std::string(61, '\0');  // no space at all: the empty name too
    case 2: {
      // A space after the NUL runs the name on past it.
      std::string field = "SYSOP\0xyz abc\0"s;
      field.resize(61, ' ');
      return field;
    }
    case 3: {
      // 61 bytes without a NUL keep only the text up to the first space.
      std::string field = "JOHN DOE " + std::string(52, 'Q');
      return field.substr(0, 61);
    }
    default: {
      std::string field = name.substr(0, 60);
      field += '\0';
      field.resize(61, rng() % 5 == 0 ? '\0' : ' ');
      return field;
    }
  }
}

int32_t RandomNumber(std::mt19937& rng) {
  switch (rng() % 10) {
    case 0:
      return 0;
    case 1:
      return -static_cast<int32_t>(rng() % 100);
    case 2:
      return std::numeric_limits<int32_t>::max();
    default:
      return static_cast<int32_t>(rng() % 1000);
  }
}

// The machine's memory, and so the table that serves.
enum class Room {
  kPlenty,          // the names' table, on a hosted machine
  kChainsOnly,      // a PC with room for the chains alone
  kChainsAndSome,   // for the chains and, after them, some names
  kExtended,        // room for the chains alone, and extended memory (XMS)
  kExtendedAndSome  // some names in conventional memory, the rest moved to extended memory
};

// Each table against the literal scan.
class FastScanTest : public BbsTest, public ::testing::WithParamInterface<Room> {
 protected:
  // Writes the headers as conference 1, builds HDR.TMP through the factory
  // and returns the header count.
  int32_t Build(const std::string& headerBytes) {
    WriteFile(Mwork("M0001.HDR"), headerBytes);
    EXPECT_EQ(headers_.OpenHeaderFile(1), 1);
    int32_t count = headers_.CountHeaders();
    index_.Close();
    index_.RemoveOld();
    index_.Create();
    // The room is the machine's, not what the last index's tables kept.
    factory_.ReleaseMemory();
    if (GetParam() == Room::kChainsOnly || GetParam() == Room::kExtended) {
      machine_.LimitFarTotal(ChainTable::BytesFor(count));
      if (GetParam() == Room::kExtended) machine_.OfferExtended(64u << 20);
    } else if (GetParam() == Room::kChainsAndSome || GetParam() == Room::kExtendedAndSome) {
      if (GetParam() == Room::kExtendedAndSome) machine_.OfferExtended(64u << 20);
      // Short of every entry a name of its own, and enough for 64 KB of names.
      machine_.LimitFarTotal(ChainTable::BytesFor(count) + NameTable::kReserveBytes + 0x10000);
      machine_.LimitFarMemory(
          std::max<uint32_t>(static_cast<uint32_t>(count) * 80, NameTable::kReserveBytes));
    }
    IndexSink* sink = factory_.BeginIndex(count);
    EXPECT_NE(sink, nullptr);
    index_.BuildHeaderIndex(headers_, count, 1, sink);
    headers_.CloseHeaderFile();
    return count;
  }
  // The scanner of the index just built, checked to be the table the room gives.
  PersonalMailScanner& Scanner(int32_t count, bool namesFit = true) {
    PersonalMailScanner& scanner = factory_.Scanner(index_, count);
    EXPECT_TRUE(factory_.UsedTable());
    if (count > 0) {
      const bool extended = GetParam() == Room::kExtended;
      const bool some = GetParam() == Room::kExtendedAndSome;
      EXPECT_EQ(factory_.UsedChains(),
                GetParam() == Room::kChainsOnly || (!namesFit && !extended && !some));
      EXPECT_EQ(factory_.UsedExtended(), extended || (some && !namesFit));
    }
    return scanner;
  }
  ~FastScanTest() override {
    index_.Close();
    index_.ReleaseMemory();
    factory_.ReleaseMemory();
    EXPECT_EQ(machine_.ExtendedBlocks(), 0u);
  }

  HeaderFile headers_{Root()};
  HeaderIndex index_;
  FastScannerFactory factory_{GetParam() == Room::kPlenty ? FastScannerFactory::Table::kNames
                                                          : FastScannerFactory::Table::kChains};
};

INSTANTIATE_TEST_SUITE_P(Rooms, FastScanTest,
                         ::testing::Values(Room::kPlenty, Room::kChainsOnly, Room::kChainsAndSome,
                                           Room::kExtended, Room::kExtendedAndSome),
                         [](const auto& info) {
                           switch (info.param) {
                             case Room::kPlenty:
                               return "Plenty";
                             case Room::kChainsOnly:
                               return "ChainsOnly";
                             case Room::kExtended:
                               return "Extended";
                             case Room::kExtendedAndSome:
                               return "ExtendedAndSome";
                             default:
                               return "ChainsAndSome";
                           }
                         });

// More names than the room left for them: the chains serve, with the same results.
TEST_P(FastScanTest, NamesOutgrowingTheirRoomLeaveItToTheChains) {
  std::string bytes;
  for (int32_t i = 1; i <= 3000; ++i) {
    bytes += HeaderRecordWith(i, BbsField("USER NUMBER " + std::to_string(i % 2500)),
                              i % 3 == 0 ? 0x10 : 0x00);
  }
  const int32_t count = Build(bytes);
  // Only where every entry may have a name of its own do the names serve.
  PersonalMailScanner& fast = Scanner(count, GetParam() == Room::kPlenty);
  IndexFileScanner literal(index_, count);
  for (int u : {1, 7, 499, 500, 2499, 2500}) {
    const std::string name = "USER NUMBER " + std::to_string(u);
    const std::string alt = "USER NUMBER " + std::to_string(u * 3 % 2500);
    EXPECT_EQ(Describe(ScanOf(fast, name, alt)), Describe(ScanOf(literal, name, alt))) << name;
  }
}

TEST_P(FastScanTest, EqualsTheLiteralScanOnRandomIndexes) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    // Few names, many entries each: every name meets received and waiting ones.
    size_t entries = seed % 6 == 0 ? 0 : rng() % 400;
    std::string headerBytes;
    for (size_t i = 0; i < entries; ++i) {
      uint8_t flags = static_cast<uint8_t>(rng());
      headerBytes += HeaderRecordWith(RandomNumber(rng), RandomToField(rng), flags);
    }
    int32_t count = Build(headerBytes);
    PersonalMailScanner& fast = Scanner(count);
    IndexFileScanner literal(index_, count);

    // Users by the names in the pool and by the names the index really holds.
    std::vector<std::string> names = kNamePool;
    for (int32_t i = 1; i <= count; i += 7) {
      index_.ReadIndexEntry(i);
      names.emplace_back(index_.IndexToName());
    }
    for (int q = 0; q < 40; ++q) {
      const std::string& name = names[rng() % names.size()];
      const std::string& alt = q % 4 == 0 ? name : names[rng() % names.size()];
      ScanResult expected = ScanOf(literal, name, alt);
      ScanResult got = ScanOf(fast, name, alt);
      ASSERT_EQ(Describe(got), Describe(expected))
          << "seed " << seed << " name '" << name << "' alt '" << alt << "'";
    }
  }
}

TEST_P(FastScanTest, MergesTheTwoNamesInIndexOrder) {
  struct Case {
    const char* what;
    std::vector<std::tuple<int32_t, const char*, bool>> headers;  // number, to, received
    ScanResult expected;
  } cases[] = {
      {"four entries, two of them waiting",
       {{100, "JOHN DOE", true},
        {105, "JOHN DOE", false},
        {110, "JOHN DOE", true},
        {112, "JOHN DOE", false}},
       {104, 105, 2}},
      {"alternate name waits first",
       {{90, "JOHN DOE", true}, {95, "NIGHTOWL", false}, {99, "JOHN DOE", false}},
       {94, 95, 2}},
      {"last received is the alternate's",
       {{90, "JOHN DOE", true}, {140, "NIGHTOWL", true}},
       {140, 0, 0}},
      {"last received is the name's",
       {{140, "NIGHTOWL", true}, {90, "JOHN DOE", true}},
       {90, 0, 0}},
      {"waiting message 0 first", {{0, "NIGHTOWL", false}, {7, "JOHN DOE", false}}, {-1, 0, 2}},
      {"nothing for either", {{5, "ALL", false}, {6, "john doe", false}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::string bytes;
    for (const auto& [number, to, received] : c.headers) {
      bytes += HeaderRecordWith(number, BbsField(to), received ? 0x10 : 0x00);
    }
    int32_t count = Build(bytes);
    ScanResult got = ScanOf(Scanner(count), "JOHN DOE", "NIGHTOWL");
    EXPECT_EQ(Describe(got), Describe(c.expected)) << c.what;
    EXPECT_EQ(Describe(got),
              Describe(ScanOf(IndexFileScanner(index_, count), "JOHN DOE", "NIGHTOWL")))
        << c.what;
  }
}

// Two different names of one hash share a chain: only the index's name
// decides, for the name, the alternate name and a user with both.
TEST_P(FastScanTest, NamesOfOneHashAreToldApartByTheIndex) {
  std::unordered_map<uint32_t, std::string> seen;
  std::string first, second;
  for (uint32_t n = 0; second.empty(); ++n) {
    std::string name = "USER " + std::to_string(n);
    auto [at, fresh] = seen.emplace(IndexNameHash(name), name);
    if (!fresh) {
      first = at->second;
      second = name;
    }
  }
  ASSERT_EQ(IndexNameHash(first), IndexNameHash(second));
  std::string bytes;
  const std::tuple<int32_t, const std::string&, bool> headers[] = {{10, first, true},
                                                                   {11, second, false},
                                                                   {12, first, false},
                                                                   {13, second, true},
                                                                   {14, first, false}};
  for (const auto& [number, to, received] : headers) {
    bytes += HeaderRecordWith(number, BbsField(to), received ? 0x10 : 0x00);
  }
  const int32_t count = Build(bytes);
  PersonalMailScanner& fast = Scanner(count);
  IndexFileScanner literal(index_, count);
  const std::pair<std::string, std::string> users[] = {
      {first, ""}, {second, ""}, {first, second}, {"", second}, {first, first}};
  for (const auto& [name, alt] : users) {
    EXPECT_EQ(Describe(ScanOf(fast, name, alt)), Describe(ScanOf(literal, name, alt)))
        << "'" << name << "' / '" << alt << "'";
  }
  EXPECT_EQ(Describe(ScanOf(fast, first, "")), Describe({11, 12, 2}));
}

// The chains' memory for the conferences a PC must hold: at most 24 bytes a header.
TEST(ChainTable, NeedsAtMost24BytesAHeader) {
  for (int32_t headers : {1, 16, 17, 1000, 4096, 4097, 5000, 16000, 16385, 32767, 65536}) {
    const uint32_t bytes = ChainTable::BytesFor(headers);
    EXPECT_GT(bytes, 0u) << headers;
    EXPECT_LE(bytes, 24u * static_cast<uint32_t>(headers) + 64) << headers;
  }
  EXPECT_LE(ChainTable::BytesFor(5000), 120u * 1024);
  EXPECT_EQ(ChainTable::BytesFor(-1), 0u);
}

// The table alone, on a machine that hands out memory or not.
class NameTableTest : public ::testing::Test {
 protected:
  ~NameTableTest() override { table_.ReleaseMemory(); }
  void Add(int32_t number, std::string_view name, bool received) {
    table_.Add(number, name, received ? 1 : 0);
  }
  MemoryPlatform machine_;
  NameTable table_;
};

TEST_F(NameTableTest, WaitingCountsUpTo32767AndStopsTheRunBeyond) {
  struct Case {
    const char* what;
    int32_t forName, forAlt;
    bool fatal;
  } cases[] = {
      {"32767 for one name", 32767, 0, false},
      {"32768 for one name", 32768, 0, true},
      {"32768 over both names", 16384, 16384, true},
      {"32767 over both names", 16384, 16383, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(table_.Reset(c.forName + c.forAlt));
    // The two names' entries alternate while both have some left.
    int32_t names = 0, alts = 0;
    for (int32_t i = 1; i <= c.forName + c.forAlt; ++i) {
      bool alt = names == c.forName || (alts < c.forAlt && i % 2 == 0);
      Add(i, alt ? "ALT" : "NAME", false);
      ++(alt ? alts : names);
    }
    if (c.fatal) {
      EXPECT_EXIT(ScanOf(table_, "NAME", "ALT"), ::testing::ExitedWithCode(kExitFatal),
                  "more than 32767 waiting personal messages")
          << c.what;
    } else {
      EXPECT_EQ(ScanOf(table_, "NAME", "ALT").waiting, 32767) << c.what;
    }
  }
}

TEST_F(NameTableTest, SmallestMessageNumberStopsTheRunOnlyAsTheFirstWaiting) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  ASSERT_TRUE(table_.Reset(3));
  Add(10, "ALT", false);
  Add(kMin, "NAME", false);
  Add(kMin, "OTHER", false);
  ScanResult merged = ScanOf(table_, "NAME", "ALT");
  EXPECT_EQ(Describe(merged), Describe({9, 10, 2}));
  EXPECT_EXIT(ScanOf(table_, "NAME", ""), ::testing::ExitedWithCode(kExitFatal),
              "leaves no room for the read position");
}

TEST_F(NameTableTest, MoreEntriesThanAnnouncedOrANegativeCountLeaveNoTable) {
  EXPECT_FALSE(table_.Reset(-1));
  ASSERT_TRUE(table_.Reset(1));
  Add(1, "A", true);
  EXPECT_TRUE(table_.Complete());
  Add(2, "A", true);
  EXPECT_FALSE(table_.Complete());
}

TEST(FastScannerFactory, WithoutMemoryHandsOutTheLiteralScan) {
  MemoryPlatform machine;
  machine.LimitFarMemory(0);
  FastScannerFactory factory;
  HeaderIndex index;
  EXPECT_EQ(factory.BeginIndex(3000), nullptr);
  factory.Scanner(index, 3000);
  EXPECT_FALSE(factory.UsedTable());
}

// A driver that refuses the block (too small a free block): the chains, as
// without one, and nothing of extended memory kept.
TEST(FastScannerFactory, ExtendedMemoryRefusedLeavesItToTheChains) {
  MemoryPlatform machine;
  machine.LimitFarTotal(ChainTable::BytesFor(3000));
  machine.OfferExtended(64 * 1024);
  FastScannerFactory factory{FastScannerFactory::Table::kChains};
  HeaderIndex index;
  IndexSink* sink = factory.BeginIndex(3000);
  ASSERT_NE(sink, nullptr);
  for (int32_t i = 1; i <= 3000; ++i) sink->Add(i, "USER " + std::to_string(i), 0);
  factory.Scanner(index, 3000);
  EXPECT_TRUE(factory.UsedChains());
  EXPECT_FALSE(factory.UsedExtended());
  EXPECT_EQ(machine.ExtendedBlocks(), 0u);
  factory.ReleaseMemory();
}

}  // namespace
}  // namespace pellum::testing
