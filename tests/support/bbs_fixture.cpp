/*
 * Builds BBS data files as byte strings, writes them into a directory tree and works out what a
 * run should leave there. The record builders place fields at fixed offsets, and ModelRun reads
 * the same offsets back through Get32, Get16 and the name helpers. ModelRun takes its input from
 * the tree on disk and returns its results without writing them, so a test must call it before the
 * run changes the files. SmallBase supplies a ready tree with stale entries for a run to correct.
 */
#include "support/bbs_fixture.h"

#include <cstdio>
#include <filesystem>

#include "support/fs_helpers.h"

namespace pellum::testing {
namespace {

// Stores the low byte first: 110 becomes 6E 00 00 00. The string must already reach offset + 3,
// since indexing does not extend it.
void Put32(std::string& s, size_t offset, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) s[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Keeps the low 16 bits, so a waiting count above 32767 reads back as negative through Get16.
void Put16(std::string& s, size_t offset, int32_t value) {
  auto v = static_cast<uint16_t>(value);
  s[offset] = static_cast<char>(v & 0xFF);
  s[offset + 1] = static_cast<char>(v >> 8);
}
int64_t RoundHalfEven(int64_t n, int64_t d) {
  int64_t q = n / d, r = n % d;
  // An exact half goes to the even neighbour: 1536 / 1024 has q = 1 and r = 512 and gives 2, while
  // 2560 / 1024 has q = 2 and r = 512 and stays 2. This expects n not to be negative and d to be
  // above zero.
  if (2 * r > d || (2 * r == d && q % 2 == 1)) ++q;
  return q;
}
std::string TrimRight(std::string s, bool alsoNul) {
  while (!s.empty() && (s.back() == ' ' || (alsoNul && s.back() == '\0'))) s.pop_back();
  return s;
}
// Strips padding from both ends, so "JOHN DOE", NUL, spaces becomes "JOHN DOE". A NUL between
// other characters stays in the name.
std::string UserName(const std::string& record, size_t offset) {
  std::string s = TrimRight(record.substr(offset, 61), true);
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}
std::string CleanToName(const std::string& field) {
  // The NUL is looked for only after the first space. For "JOHN DOE" p1 is 5 and the NUL at 8
  // gives p2 = 4, so 9 bytes are kept and trimmed. For "ALL" the first space is the padding after
  // the NUL, p1 is 5, p2 is 0, and trimming the 5 bytes leaves "ALL". A field with neither space
  // nor NUL gives an empty name.
  size_t p1 = field.find(' ');
  p1 = p1 == std::string::npos ? 0 : p1 + 1;
  size_t nul = field.find('\0', p1);
  size_t p2 = nul == std::string::npos ? 0 : nul - p1 + 1;
  return TrimRight(field.substr(0, p1 + p2), true);
}

}  // namespace

std::string Field(const std::string& text, size_t width) {
  // Cuts the text to width - 1 so that the NUL fits; width must be at least 1.
  std::string f = text.substr(0, width - 1);
  f += '\0';
  f.resize(width, ' ');
  return f;
}

std::string UserRecord(const std::string& name, const std::string& alt) {
  std::string r(1024, '\0');
  r.replace(0, 61, Field(name, 61));
  r.replace(61, 61, Field(alt, 61));
  return r;
}

std::string HeaderRecordRaw(int32_t number, const std::string& toField, uint8_t flags) {
  std::string r(1024, ' ');
  r.replace(0, 61, Field("SENDER", 61));
  std::string to = toField;
  // Brings a raw field to exactly 61 bytes, because a replacement of another length would shift
  // the number and flags behind it.
  to.resize(61, ' ');
  r.replace(61, 61, to);
  Put32(r, 303, number);
  r[319] = static_cast<char>(flags);
  return r;
}

std::string HeaderRecord(int32_t number, const std::string& toName, bool received) {
  return HeaderRecordRaw(number, Field(toName, 61), received ? 0x10 : 0x00);
}

std::string ConferenceRecord(int32_t highMessage) {
  std::string r(1024, '\0');
  r.replace(0, 41, Field("GENERAL", 41));
  Put32(r, 47, highMessage);
  return r;
}

// The 13 bytes are two 32-bit numbers, two 16-bit ones and a flag byte, at offsets 0, 4, 8, 10 and
// 12.
std::string Entry(int32_t lastRead, int32_t personalRead, int16_t waiting, uint16_t flagWord,
                  uint8_t flagBits) {
  std::string e(13, '\0');
  Put32(e, 0, lastRead);
  Put32(e, 4, personalRead);
  Put16(e, 8, waiting);
  Put16(e, 10, flagWord);
  e[12] = static_cast<char>(flagBits);
  return e;
}

int32_t Get32(const std::string& b, size_t o) {
  uint32_t v = 0;
  // The inner cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the
  // higher bytes.
  for (size_t i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(b[o + i])) << (8 * i);
  return static_cast<int32_t>(v);
}
int16_t Get16(const std::string& b, size_t o) {
  return static_cast<int16_t>(static_cast<uint8_t>(b[o]) | static_cast<uint8_t>(b[o + 1]) << 8);
}

void Tree::Put(const std::string& name, const std::string& bytes) const {
  WriteFile(M(name), bytes);
}
std::string Tree::Get(const std::string& name) const {
  return ReadFile(M(name));
}

Tree MakeTree(const std::string& root) {
  Tree tree{root};
  // The directory has to exist before Put writes files into it.
  MakeDir(tree.mwork());
  WriteFile(root + kSeparator + "BBS.CFG", "config\r\n");
  return tree;
}

Tree SmallBase(const std::string& root) {
  Tree t = MakeTree(root);
  t.Put("MCONF.DAT", ConferenceRecord(110) + ConferenceRecord(50));
  t.Put("USERS.DAT",
        UserRecord("JOHN DOE", "") + UserRecord("MARY ANN", "NIGHTOWL") + UserRecord("SYSOP", ""));
  t.Put("M0001.HDR", HeaderRecord(100, "JOHN DOE", true) + HeaderRecord(105, "JOHN DOE", false) +
                         HeaderRecord(107, "NIGHTOWL", true) + HeaderRecord(108, "ALL", false) +
                         HeaderRecord(110, "MARY ANN", false));
  t.Put("M0002.HDR", HeaderRecord(40, "SYSOP", false));
  std::string spm;
  // Each user has two entries, 26 bytes in all. The 900 lies above the first conference's high
  // message of 110, and the 45 lies within the second's 50 but past SYSOP's unread message 40.
  for (int u = 0; u < 3; ++u) spm += Entry(900, 7, 9, 1, 3) + Entry(45, 0, 0, 0, 2);
  t.Put("USERS.SPM", spm);
  return t;
}

ExpectedRun ModelRun(const Tree& tree, const std::vector<int>& conferences) {
  std::string mconf = tree.Get("MCONF.DAT");
  std::string usersDat = tree.Get("USERS.DAT");
  ExpectedRun out;
  // Starts from the present file and is patched entry by entry, so bytes that no rule touches
  // carry over.
  out.usersSpm = tree.Get("USERS.SPM");
  const int64_t users = static_cast<int64_t>(usersDat.size() / 1024);
  for (int k : conferences) {
    // A conference number below 1 or past the end of the file keeps this zero record and so a high
    // message of 0; a short last record is filled up with zeros.
    std::string record(1024, '\0');
    if (k >= 1) {
      size_t at = static_cast<size_t>(k - 1) * 1024;
      if (at < mconf.size())
        record.replace(0, std::min<size_t>(1024, mconf.size() - at), mconf.substr(at, 1024));
    }
    int32_t high = Get32(record, 47);
    // The index.
    struct Item {
      int32_t number;
      std::string name;
      int16_t received;
    };
    std::vector<Item> index;
    // Cleared for every conference, so what remains at the end is the index of the last one.
    out.hdrTmp.clear();
    if (k >= 1 && k <= 9999) {
      char name[16];
      std::snprintf(name, sizeof name, "M%04d.HDR", k);
      std::string path = tree.M(name);
      if (std::filesystem::exists(path)) {
        std::string headers = ReadFile(path);
        // A trailing piece shorter than 1024 bytes is not taken as a header.
        for (size_t i = 0; i + 1024 <= headers.size(); i += 1024) {
          std::string h = headers.substr(i, 1024);
          std::string to = CleanToName(h.substr(61, 61)).substr(0, 60);
          std::string padded = to;
          padded.resize(60, ' ');
          int16_t received = (static_cast<uint8_t>(h[319]) & 0x10) ? 1 : 0;
          index.push_back({Get32(h, 303), TrimRight(padded, false), received});
          // An index entry is 66 bytes: the number in 4, the name padded to 60, and the received
          // mark in 2.
          std::string e(66, '\0');
          Put32(e, 0, Get32(h, 303));
          e.replace(4, 60, padded);
          Put16(e, 64, received);
          out.hdrTmp += e;
        }
      }
    }
    for (int64_t u = 1; u <= users; ++u) {
      int64_t cPrime = RoundHalfEven(static_cast<int64_t>(mconf.size()), 1024);
      int64_t nPrime = RoundHalfEven(static_cast<int64_t>(usersDat.size()), 1024);
      bool inRange = k >= 1 && k <= cPrime && u <= nPrime;
      int64_t p = 0;
      std::string entry(13, '\0');
      if (inRange) {
        // Worked out anew for each user because writing an entry may have lengthened the file.
        // With 78 bytes and 3 users b is 26, so user 3 in conference 2 has p = 2 * 26 + 13 = 65.
        int64_t b = RoundHalfEven(static_cast<int64_t>(out.usersSpm.size()), nPrime);
        p = (u - 1) * b + (k - 1) * 13;
        if (static_cast<size_t>(p) < out.usersSpm.size()) {
          // An entry that the file holds only in part keeps zeros for the missing bytes.
          std::string present = out.usersSpm.substr(static_cast<size_t>(p), 13);
          entry.replace(0, present.size(), present);
        }
      }
      std::string userRecord = usersDat.substr(static_cast<size_t>(u - 1) * 1024, 1024);
      std::string name = UserName(userRecord, 0), alt = UserName(userRecord, 61);
      // w counts unread messages, f is the first unread number and r the personal read mark. For
      // JOHN DOE in SmallBase, received 100 sets r to 100, then unread 105 makes w = 1, f = 105
      // and r = 104.
      int32_t w = 0, r = 0, f = 0;
      bool found = false;
      for (const Item& item : index) {
        if (item.name != name && item.name != alt) continue;
        if (item.received == 0) {
          ++w;
          if (!found) {
            f = item.number;
            r = item.number - 1;
            found = true;
          }
        } else if (!found) {
          r = item.number;
        }
      }
      if (!inRange) continue;
      int32_t lastRead = Get32(entry, 0);
      // A mark outside 0 to high restarts at 0: 900 against a high of 110 becomes 0.
      if (lastRead < 0 || lastRead > high) lastRead = 0;
      // A mark past the first unread message is pulled back: SYSOP's 45 with f = 40 becomes 39. An
      // f of 0 means that nothing is unread.
      if (f != 0 && lastRead > f) lastRead = r;
      Put32(entry, 0, lastRead);
      Put32(entry, 4, r);
      // Bytes 10 to 12 of the entry are left as they were read.
      Put16(entry, 8, w);
      if (static_cast<size_t>(p) + 13 > out.usersSpm.size())
        out.usersSpm.resize(static_cast<size_t>(p) + 13, '\0');
      out.usersSpm.replace(static_cast<size_t>(p), 13, entry);
    }
  }
  return out;
}

}  // namespace pellum::testing
