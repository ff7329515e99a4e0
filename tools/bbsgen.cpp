/*
 * Writes a synthetic BBS directory tree with users, conferences, message headers and read pointers
 * that agree with the messages except where drift is applied. Generate makes the users first,
 * because messages are addressed to them, then goes through the conferences, tracking what each
 * message means for each user before it writes that conference's pointers. The small helpers place
 * text and little-endian numbers at fixed offsets in records. All random choices come from one
 * seeded generator, so adding, removing or moving a draw changes everything generated after it.
 */
#include "bbsgen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace pellum::bbsgen {
namespace {

constexpr size_t kRecord = 1024;
// The fields written at the end of Generate fill it exactly: 4 + 4 + 2 + 2 + 1 bytes.
constexpr size_t kEntry = 13;

const std::array<const char*, 32> kFirstNames = {
    "JOHN",  "MARY",   "DAVID", "LINDA", "MIKE",  "SUSAN", "PAUL",  "KAREN",
    "MARK",  "NANCY",  "STEVE", "LISA",  "KEVIN", "BETTY", "BRIAN", "HELEN",
    "GARY",  "SANDRA", "ERIC",  "DONNA", "SCOTT", "CAROL", "FRANK", "RUTH",
    "PETER", "SHARON", "TERRY", "LAURA", "SEAN",  "ANNA",  "CARL",  "JOAN"};
const std::array<const char*, 32> kLastNames = {
    "SMITH",    "JONES",    "MILLER",  "DAVIS",  "WILSON",   "MOORE", "TAYLOR", "WHITE",
    "HARRIS",   "MARTIN",   "CLARK",   "LEWIS",  "WALKER",   "HALL",  "ALLEN",  "YOUNG",
    "KING",     "WRIGHT",   "SCOTT",   "GREEN",  "BAKER",    "ADAMS", "NELSON", "HILL",
    "CAMPBELL", "MITCHELL", "ROBERTS", "CARTER", "PHILLIPS", "EVANS", "TURNER", "PARKER"};
const std::array<const char*, 16> kHandles = {
    "NIGHTOWL",    "CAPTAIN ZERO", "DR. MODEM",   "BYTE RIDER", "SYSOP",     "THE WIZARD",
    "ZMODEM KID",  "FIDO FAN",     "LONE WOLF",   "PHREAK",     "DARK STAR", "RED BARON",
    "BAUD BANDIT", "QWK READER",   "ANSI ARTIST", "DOOR GAMER"};
const std::array<const char*, 8> kSubjects = {"Re: new doors",   "Welcome!",       "File request",
                                              "Meeting friday",  "Re: Re: modems", "For sale",
                                              "Help with setup", "Netmail test"};

void PutText(std::string& record, size_t offset, size_t width, const std::string& text) {
  // Host text fields: the text, a NUL, then spaces to the end of the field.
  std::string field = text.substr(0, width - 1);
  field += '\0';
  field.resize(width, ' ');
  record.replace(offset, width, field);
}

void Put32(std::string& record, size_t offset, int32_t value) {
  // Unsigned, so that shifting a negative value is well defined: -1 gives four FF bytes, and 258
  // gives 02 01 00 00.
  auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    record[offset + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Low byte first; only the low 16 bits of the value are kept.
void Put16(std::string& record, size_t offset, int32_t value) {
  auto v = static_cast<uint16_t>(value);
  record[offset] = static_cast<char>(v & 0xFF);
  record[offset + 1] = static_cast<char>(v >> 8);
}

void WriteWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// An empty alt means the user has no alternate name.
struct User {
  std::string name;
  std::string alt;
};

}  // namespace

void Generate(const std::string& root, const Options& options) {
  // Checked before anything is written. The upper limit matches the four digits in the header file
  // names.
  if (options.conferences < 0 || options.conferences > 9999 || options.users < 0 ||
      options.messagesPerConference < 0) {
    throw std::runtime_error("sizes out of range (conferences 0 to 9999, others >= 0)");
  }
  std::mt19937 rng(options.seed);
  // n must not be zero, so callers picking from users first make sure there are some.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };

  std::filesystem::path base(root);
  std::filesystem::path mwork = base / "MWORK";
  std::filesystem::create_directories(mwork);
  WriteWhole(base / "README.TXT", "A synthetic BBS made by pellum_generate.\r\n");

  // Users: mostly distinct names, a few shared, some with an alternate name.
  std::vector<User> users;
  for (int u = 0; u < options.users; ++u) {
    User user;
    // The first three users always draw a name of their own, and by then there are earlier users
    // to copy from.
    if (u > 2 && chance(0.03)) {
      user.name = users[pick(users.size())].name;
    } else {
      user.name = std::string(kFirstNames[pick(kFirstNames.size())]) + " " +
                  kLastNames[pick(kLastNames.size())];
      // The lists give only 32 * 32 = 1024 combinations, so larger sets get the user's index
      // appended.
      if (options.users > 1000) user.name += " " + std::to_string(u);
    }
    if (chance(0.25)) user.alt = kHandles[pick(kHandles.size())];
    users.push_back(user);
  }
  std::string usersDat(users.size() * kRecord, '\0');
  for (size_t u = 0; u < users.size(); ++u) {
    std::string record(kRecord, '\0');
    PutText(record, 0, 61, users[u].name);
    PutText(record, 61, 61, users[u].alt);
    PutText(record, 122, 26, "SPRINGFIELD, USA");
    Put32(record, 200, static_cast<int32_t>(rng() % 5000));  // calls, say
    usersDat.replace(u * kRecord, kRecord, record);
  }
  WriteWhole(mwork / "USERS.DAT", usersDat);

  std::string mconf(static_cast<size_t>(options.conferences) * kRecord, '\0');
  // The true entries, then drift applied to a share of them.
  std::string spm(users.size() * static_cast<size_t>(options.conferences) * kEntry, '\0');
  // Entries are grouped by user, then by conference. With 10 conferences a block is 130 bytes, so
  // the entry of user index 2 in conference 3 starts at 2 * 130 + 2 * 13 = 286.
  const size_t block = static_cast<size_t>(options.conferences) * kEntry;

  for (int k = 1; k <= options.conferences; ++k) {
    const int messages = options.messagesPerConference;
    std::string headers(static_cast<size_t>(messages) * kRecord, '\0');
    int32_t number = 1 + static_cast<int32_t>(pick(500));
    // Stays 0 when the conference has no messages.
    int32_t high = 0;
    // Per user: W, R, F as the messages give them.
    std::vector<int32_t> waiting(users.size(), 0), firstWaiting(users.size(), 0),
        readPos(users.size(), 0);
    std::vector<bool> found(users.size(), false);
    for (int m = 0; m < messages; ++m) {
      std::string record(kRecord, ' ');
      std::string to;
      size_t target = users.size();
      double r = std::uniform_real_distribution<double>(0, 1)(rng);
      // About 30% of messages go to ALL, 50% to a user, 10% to an unknown name and 10% to a
      // lower-case one. Without users all go to ALL, which also keeps pick from dividing by zero.
      if (r < 0.3 || users.empty()) {
        to = "ALL";
      } else if (r < 0.8) {
        target = pick(users.size());
        to = (!users[target].alt.empty() && chance(0.3)) ? users[target].alt : users[target].name;
      } else if (r < 0.9) {
        to = std::string(kFirstNames[pick(kFirstNames.size())]) + " NOBODY";
      } else {
        // The same person written another way: not the user's messages.
        target = pick(users.size());
        to = users[target].name;
        for (auto& c : to) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        target = users.size();
      }
      // The conditional yields a temporary copy, which the const reference keeps alive until the
      // end of this round.
      const User& from = users.empty() ? User{"SYSOP", ""} : users[pick(users.size())];
      PutText(record, 0, 61, from.name);
      PutText(record, 61, 61, to);
      PutText(record, 122, 61, kSubjects[pick(kSubjects.size())]);
      PutText(record, 183, 81, "");
      PutText(record, 264, 15, "12-22-96 18:39");
      // Clears the record's initial spaces from these bytes; the number goes in afterwards, as it
      // lies inside this range.
      for (size_t i = 279; i < 319; ++i) record[i] = '\0';
      Put32(record, 303, number);
      bool received = chance(0.7);
      // The mask clears bit 0x10, so that bit is set only for a received message; the other bits
      // are random.
      uint8_t flags = static_cast<uint8_t>(rng() & 0xEF);
      if (received) flags = static_cast<uint8_t>(flags | 0x10);
      for (size_t i = 319; i < 329; ++i) record[i] = '\0';
      record[319] = static_cast<char>(flags);
      headers.replace(static_cast<size_t>(m) * kRecord, kRecord, record);

      // Every user whose name or alternate name is the addressee owns it.
      for (size_t u = 0; u < users.size(); ++u) {
        // The comparison is exact, so lower-case names match nobody. A user without an alternate
        // name is not matched through it, as the addressee is never empty.
        if (to != users[u].name && to != users[u].alt) continue;
        // The read position follows received messages until the first waiting one, then stays just
        // before it. With 10 received, 11 waiting and 12 received, the user ends with one waiting,
        // first waiting 11 and read position 10.
        if (!received) {
          ++waiting[u];
          if (!found[u]) {
            firstWaiting[u] = number;
            readPos[u] = number - 1;
            found[u] = true;
          }
        } else if (!found[u]) {
          readPos[u] = number;
        }
      }
      (void)target;
      high = number;
      // Numbers rise by 1, or now and then by up to 5, which leaves gaps as deleted messages
      // would.
      number += 1 + (chance(0.1) ? static_cast<int32_t>(pick(5)) : 0);
    }
    char name[32];
    std::snprintf(name, sizeof name, "M%04d.HDR", k);
    WriteWhole(mwork / name, headers);

    std::string record(kRecord, '\0');
    PutText(record, 0, 41, "Conference " + std::to_string(k));
    Put32(record, 47, high);
    mconf.replace(static_cast<size_t>(k - 1) * kRecord, kRecord, record);

    for (size_t u = 0; u < users.size(); ++u) {
      // Any value from 0 to high, both included.
      int32_t lastRead = high > 0 ? static_cast<int32_t>(pick(static_cast<size_t>(high) + 1)) : 0;
      // A position beyond the first waiting message is pulled back to just before it: with 11
      // waiting first, a drawn 15 becomes 10.
      if (firstWaiting[u] != 0 && lastRead > firstWaiting[u]) lastRead = readPos[u];
      int32_t personalRead = readPos[u];
      int32_t personalWaiting = waiting[u];
      // Drift makes one entry disagree with its messages: a position past the end, a negative one,
      // one exactly at the end, or a random waiting count with the personal position reset. With
      // high at 520, the first gives 521 to 1520.
      if (chance(options.drift)) {
        switch (pick(4)) {
          case 0:
            lastRead = high + 1 + static_cast<int32_t>(pick(1000));
            break;
          case 1:
            lastRead = -1 - static_cast<int32_t>(pick(100));
            break;
          case 2:
            lastRead = high;
            break;  // past a waiting message, if any
          default:
            personalWaiting = static_cast<int32_t>(pick(50));
            personalRead = 0;
            break;
        }
      }
      std::string entry(kEntry, '\0');
      Put32(entry, 0, lastRead);
      Put32(entry, 4, personalRead);
      Put16(entry, 8, personalWaiting);
      Put16(entry, 10, static_cast<int32_t>(pick(2)));
      entry[12] = static_cast<char>(pick(4));
      spm.replace(u * block + static_cast<size_t>(k - 1) * kEntry, kEntry, entry);
    }
  }
  // Written last, since each conference fills in its own part of both buffers.
  WriteWhole(mwork / "MCONF.DAT", mconf);
  WriteWhole(mwork / "USERS.SPM", spm);
}

}  // namespace pellum::bbsgen
