/*
 * Checks the CP437 mapping against two references: the system's own converter, called live, and a
 * few glyphs written out by hand. Printable bytes are compared one by one with the system, while
 * the control range gets samples and a lower bound. The UTF-8 form is compared with the system's
 * encoding of whatever glyph the Unicode mapping gives, so that test leans on the others for the
 * glyph itself.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string_view>

namespace pellum {
namespace {

// Windows' own code page 437, with MB_USEGLYPHCHARS for the control range.
wchar_t SystemGlyph(uint8_t byte) {
  char in = static_cast<char>(byte);
  wchar_t out = 0;
  // 0xFFFF is no character, so a failed conversion shows up as a mismatch and cannot pass for a
  // glyph.
  if (MultiByteToWideChar(437, MB_USEGLYPHCHARS, &in, 1, &out, 1) != 1) return 0xFFFF;
  return out;
}

TEST(Cp437, PrintableBytesAgreeWithTheSystemsCodePage) {
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte == 0x7F) continue;  // the house glyph: see below
    EXPECT_EQ(static_cast<wchar_t>(Cp437ToUnicode(static_cast<uint8_t>(byte))),
              SystemGlyph(static_cast<uint8_t>(byte)))
        << std::hex << byte;
  }
}

TEST(Cp437, TheControlRangeHasThePcGlyphs) {
  // Sampled from the BIOS character set: smiley, heart, the arrows, house.
  struct Case {
    uint8_t byte;
    char16_t glyph;
  } cases[] = {{0x01, u'\u263A'}, {0x03, u'\u2665'}, {0x0D, u'\u266A'}, {0x10, u'\u25BA'},
               {0x18, u'\u2191'}, {0x1B, u'\u2190'}, {0x1F, u'\u25BC'}, {0x7F, u'\u2302'}};
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << std::hex << +c.byte;
  }
  for (int byte = 0x01; byte < 0x20; ++byte) {
    EXPECT_GE(Cp437ToUnicode(static_cast<uint8_t>(byte)), u'\u00A0') << std::hex << byte;
  }
}

TEST(Cp437, EveryByteButNulHasAGlyphOfItsOwn) {
  EXPECT_EQ(Cp437ToUnicode(0x00), u' ');  // an empty cell of text memory
  std::set<char16_t> seen;
  for (int byte = 0x01; byte <= 0xFF; ++byte)
    seen.insert(Cp437ToUnicode(static_cast<uint8_t>(byte)));
  // 255 inserts leave 255 members only if no two bytes share a glyph. NUL stays out of the loop
  // because it gives the same blank as 0x20.
  EXPECT_EQ(seen.size(), 255u);
}

TEST(Cp437, TheUtf8OfEveryGlyphIsTheSystemsEncodingOfIt) {
  for (int byte = 0x00; byte <= 0xFF; ++byte) {
    wchar_t glyph = static_cast<wchar_t>(Cp437ToUnicode(static_cast<uint8_t>(byte)));
    char utf8[8];
    int length = WideCharToMultiByte(CP_UTF8, 0, &glyph, 1, utf8, sizeof(utf8), nullptr, nullptr);
    ASSERT_GT(length, 0) << std::hex << byte;
    EXPECT_EQ(Cp437ToUtf8(static_cast<uint8_t>(byte)),
              std::string_view(utf8, static_cast<size_t>(length)))
        << std::hex << byte;
  }
}

}  // namespace
}  // namespace pellum
