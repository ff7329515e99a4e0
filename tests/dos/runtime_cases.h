// The cases of the DOS runtime's checks, shared by the host test (runtime_test.cpp,
// the runtime built for the host against the host's library and operators) and
// RTCHECK.EXE (the runtime built for DOS, run in DOSBox, against the host's
// answers). Each Run* function records what it computes into a Record; a
// caller instantiates it with the functions it puts to the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/text_scan.h"

namespace pellum::dostest {

// Results as little-endian bytes, into a fixed buffer (no heap under DOS).
struct Record {
  uint8_t* bytes;
  size_t capacity;
  size_t size = 0;

  void Put(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      if (size < capacity) bytes[size] = static_cast<uint8_t>(value >> (8 * i));
      ++size;
    }
  }
  void Put64(int64_t value) { Put(static_cast<uint64_t>(value), 8); }
};

inline constexpr int64_t kMin = -0x7FFFFFFFFFFFFFFF - 1;
inline constexpr int64_t kMax = 0x7FFFFFFFFFFFFFFF;

// Dividend, divisor. The unsigned helpers get the same bits (so -1 is 2^64 - 1).
// No divisor is 0, and kMin / -1, which has no signed answer, is left out.
struct DivisionCase {
  int64_t a, b;
};
inline constexpr DivisionCase kDivisionCases[] = {
    {0, 1},
    {1, 1},
    {7, 2},
    {-7, 2},
    {7, -2},
    {-7, -2},
    {1, 7},
    {-1, 7},
    // both halves in 32 bits: the fast path, and its edges
    {0xFFFFFFFF, 1},
    {0xFFFFFFFF, 0xFFFFFFFF},
    {0xFFFFFFFE, 0xFFFFFFFF},
    {0xFFFFFFFF, 16},
    // a dividend above 32 bits over a small divisor
    {0x100000000, 1},
    {0x100000000, 2},
    {0x100000001, 0xFFFFFFFF},
    {0x123456789ABCDEF, 10},
    {-0x123456789ABCDEF, 10},
    {0x123456789ABCDEF, -10},
    {1234567890123456789, 1000000007},
    {-1234567890123456789, 1000000007},
    {kMax, 1},
    {kMax, 2},
    {kMax, 3},
    {kMax, 0x7FFFFFFF},
    {kMin, 1},
    {kMin, 2},
    {kMin, -2},
    {kMin, 3},
    {kMin, kMax},
    {kMin + 1, -1},
    // divisors above 32 bits
    {kMax, 0x100000000},
    {kMax, kMax},
    {kMax - 1, kMax},
    {kMax, kMax - 1},
    {0x7FFFFFFF00000000, 0x7FFFFFFF},
    {0x7FFFFFFF00000000, 0x80000000},
    {0x0123456789ABCDEF, 0x00000001FFFFFFFF},
    {-0x0123456789ABCDEF, 0x00000001FFFFFFFF},
    {0x0000000100000000, 0x0000000100000001},
    {0x0000000100000001, 0x0000000100000000},
    // bit patterns whose unsigned reading is above 2^63
    {-1, 1},
    {-1, -1},
    {-1, 2},
    {-1, 0x100000000},
    {-2, -1},
    {kMin, 0x100000000},
    {-1, kMin},
    {kMin, kMin},
    {-3, 0x7FFFFFFFFFFFFFFF},
    {-0x100000000, 0xFFFFFFFF},
    {-0x100000000, -0x100000000 + 1},
    {0x5555555555555555, 0x3333333333333333},
};

// The six division helpers on every case: quotient and remainder, signed and
// unsigned, through / and % and through the two combined helpers.
template <class Ops>
void RunDivisionCases(Record& out) {
  for (const DivisionCase& c : kDivisionCases) {
    auto ua = static_cast<uint64_t>(c.a);
    auto ub = static_cast<uint64_t>(c.b);
    out.Put64(Ops::Div(c.a, c.b));
    out.Put64(Ops::Mod(c.a, c.b));
    out.Put64(static_cast<int64_t>(Ops::UDiv(ua, ub)));
    out.Put64(static_cast<int64_t>(Ops::UMod(ua, ub)));
    int64_t r = 0;
    out.Put64(Ops::DivMod(c.a, c.b, &r));
    out.Put64(r);
    uint64_t ur = 0;
    out.Put64(static_cast<int64_t>(Ops::UDivMod(ua, ub, &ur)));
    out.Put64(static_cast<int64_t>(ur));
  }
}

// Memory calls on one buffer, in order: each step changes the buffer, then
// reads it back three ways.
inline constexpr size_t kMemoryBytes = 300;
struct MemoryCase {
  enum Kind : uint8_t { kCopy, kMove, kSet } kind;
  uint16_t to, from, count;  // from is the fill value for kSet
};
inline constexpr MemoryCase kMemoryCases[] = {
    {MemoryCase::kCopy, 0, 150, 100},  {MemoryCase::kCopy, 17, 201, 1},
    {MemoryCase::kCopy, 5, 6, 0},      {MemoryCase::kMove, 10, 11, 200},  // down by one
    {MemoryCase::kMove, 11, 10, 200},                                     // up by one
    {MemoryCase::kMove, 0, 150, 150},  {MemoryCase::kMove, 150, 0, 150},  // touching
    {MemoryCase::kMove, 40, 40, 50},   {MemoryCase::kMove, 20, 60, 100},  // overlapping down
    {MemoryCase::kMove, 60, 20, 100},                                     // overlapping up
    {MemoryCase::kMove, 299, 0, 1},    {MemoryCase::kMove, 0, 299, 1},
    {MemoryCase::kSet, 3, 0xFF, 40},   {MemoryCase::kSet, 100, 0x00, 1},
    {MemoryCase::kSet, 0, 0x80, 0},    {MemoryCase::kSet, 250, 0x1B, 50},
    {MemoryCase::kSet, 120, 0x41, 60},
};

template <class Ops>
void RunMemoryCases(Record& out) {
  uint8_t buffer[kMemoryBytes];
  for (size_t i = 0; i < kMemoryBytes; ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 3);
  for (const MemoryCase& c : kMemoryCases) {
    void* result = nullptr;
    switch (c.kind) {
      case MemoryCase::kCopy:
        result = Ops::Copy(buffer + c.to, buffer + c.from, c.count);
        break;
      case MemoryCase::kMove:
        result = Ops::Move(buffer + c.to, buffer + c.from, c.count);
        break;
      case MemoryCase::kSet:
        result = Ops::Set(buffer + c.to, c.from, c.count);
        break;
    }
    out.Put(result == buffer + c.to ? 1 : 0, 1);
    for (uint8_t byte : buffer) out.Put(byte, 1);
    // memcmp's sign against a shifted window, memchr of the fill and of a byte
    // that may be missing, strlen up to the first zero.
    int order = Ops::Compare(buffer, buffer + 1, 120);
    out.Put(static_cast<uint64_t>(order < 0 ? 0xFF : order > 0 ? 1 : 0), 1);
    out.Put(static_cast<uint64_t>(Ops::Compare(buffer + 30, buffer + 30, 40)), 1);
    for (int value : {0x1B, 0x41, 0x00, 0x180}) {
      const void* found = Ops::Find(buffer, value, kMemoryBytes);
      out.Put(found == nullptr ? 0xFFFF
                               : static_cast<uint64_t>(static_cast<const uint8_t*>(found) - buffer),
              2);
    }
    buffer[kMemoryBytes - 1] = 0;
    out.Put(Ops::Length(reinterpret_cast<const char*>(buffer)), 2);
  }
}

// The byte scans of platform/text_scan.h, one string instruction each under
// DOS and plain code on the host: trimming, finding and filling on fields of
// every length up to 70, a head of letters, spaces and NULs before a tail of
// padding, as the records have them.
inline void RunTextScanCases(Record& out) {
  char field[72];
  uint32_t state = 7;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (size_t length = 0; length <= 70; ++length) {
    for (int shape = 0; shape < 4; ++shape) {
      const size_t head = next(static_cast<uint32_t>(length) + 1);
      for (size_t i = 0; i < sizeof field; ++i) {
        const uint32_t pick = next(6);
        if (i < head) {
          field[i] = pick == 0 ? ' ' : pick == 1 ? '\0' : static_cast<char>('A' + pick);
        } else {
          field[i] = shape == 0 || pick < 3 ? ' ' : shape == 1 ? '\0' : pick == 3 ? '\0' : ' ';
        }
      }
      out.Put(pellum::TrimmedLength(field, length, false), 1);
      out.Put(pellum::TrimmedLength(field, length, true), 1);
      for (char c : {' ', '\0', 'B'}) out.Put(pellum::FindByte(field, length, c), 1);
    }
  }
  char filled[40];
  for (size_t at = 0; at < 4; ++at) {
    for (size_t n = 0; n <= 13; ++n) {
      for (size_t i = 0; i < sizeof filled; ++i) filled[i] = static_cast<char>('a' + i % 26);
      pellum::FillBytes(filled + at, n, static_cast<char>(0xE0 + n));
      for (char c : filled) out.Put(static_cast<uint8_t>(c), 1);
    }
  }
}

// FarMemory over a block of kFarBytes, 64 KB and more: writes and reads that
// cross 64 KB boundaries, a scroll-like Move, cell and byte fills, single
// bytes, 32-bit numbers, comparisons with near bytes.
inline constexpr uint32_t kFarBytes = 0x14000;  // 80 KB
template <class Far>
void RunFarCases(Far& far, Record& out) {
  uint8_t near[600];
  for (size_t i = 0; i < sizeof near; ++i) near[i] = static_cast<uint8_t>(i ^ 0x5A);
  far.FillCells(0, kFarBytes / 2, 0x20, 0x07);
  far.Write(0xFFF0 - 100, near, sizeof near);     // across the first 64 KB
  far.Write(kFarBytes - 300, near, 300);          // up to the very end
  far.Move(0x10000 - 1000, 0x10000 - 900, 2000);  // down by 100, overlapping
  far.FillCells(0x10000 - 20, 40, 'x', 0x4F);     // cells across 64 KB
  far.PutCell(2, 'A', 0x1E);
  far.Put(0x10001, 0x99);
  out.Put(far.Get(0x10001), 1);
  out.Put(far.Get(2), 1);
  out.Put(far.Get(3), 1);
  far.Fill(0x10000 - 37, 77, 0xA5);  // bytes across 64 KB, not a whole number of words
  far.Fill(40, 0, 0xEE);
  far.Fill(kFarBytes - 3, 3, 0x3C);
  far.Put32(0x10000 - 2, 0x12345678);  // a number across 64 KB
  far.Put32(6, 0x8000FFFF);
  for (uint32_t offset : {uint32_t{0x10000 - 2}, uint32_t{6}, uint32_t{0x10000 - 40}}) {
    out.Put(far.Get32(offset), 4);
  }
  // Equal: the same bytes across 64 KB, none at all, shifted by one, one byte too many.
  constexpr uint32_t kSame = 0x10000 - 20;
  far.Write(kSame, near, 64);
  far.Put(kSame + 64, static_cast<uint8_t>(near[64] ^ 0xFF));
  struct Comparison {
    uint32_t offset, from, bytes;
  };
  for (const Comparison& c :
       {Comparison{kSame, 0, 64}, Comparison{kSame, 0, 0}, Comparison{kSame + 1, 1, 63},
        Comparison{kSame + 1, 0, 63}, Comparison{kSame, 0, 65}, Comparison{kSame + 63, 63, 1}}) {
    out.Put(far.Equal(c.offset, near + c.from, c.bytes) ? 1 : 0, 1);
  }
  for (uint32_t offset : {uint32_t{0}, uint32_t{0xFFF0 - 200}, uint32_t{0x10000 - 1100},
                          uint32_t{0x10000 - 300}, uint32_t{kFarBytes - 600}}) {
    far.Read(offset, near, sizeof near);
    for (uint8_t byte : near) out.Put(byte, 1);
  }
  out.Put(far.size(), 4);
}

}  // namespace pellum::dostest
