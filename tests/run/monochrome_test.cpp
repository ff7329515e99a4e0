// The program's screens on a monochrome adapter (mode 7): every character of
// every screen in an attribute such an adapter shows, and the colour screen
// exactly as before.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ansi/ansi_writer.h"
#include "run/screens.h"
#include "support/core/memory_machine.h"

namespace pellum::testing {
namespace {

constexpr size_t kCells = 80 * 25;

// The 4000 bytes the writer leaves for text on a screen of that mode.
std::vector<uint8_t> Rendered(uint8_t mode, std::string_view text) {
  MemoryMachine machine(Bios{.mode = mode});
  AnsiInit();
  AnsiDisplay(text);
  return std::vector<uint8_t>(machine.Video(), machine.Video() + 2 * kCells);
}

// What an MDA or a Hercules card shows as black: a black foreground (any
// intensity) on anything but the white background of reverse video.
bool ShownBlack(uint8_t attribute) {
  return (attribute & 0x07) == 0 && (attribute & 0x70) != 0x70;
}

TEST(MonochromeScreens, EveryTextIsVisibleInMode7AndColourIsUnchanged) {
  BuildScreenTexts();
  struct Screen {
    const char* name;
    std::string_view text;
  } screens[] = {
      {"banner", BannerScreen()},
      {"usage", UsageScreen()},
      {"all conferences", AllStatusScreen()},
      {"one conference", SingleStatusScreen()},
  };
  int mended = 0;
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> colour = Rendered(3, s.text);
    const std::vector<uint8_t> mono = Rendered(7, s.text);
    for (size_t cell = 0; cell < kCells; ++cell) {
      const uint8_t character = colour[2 * cell];
      const uint8_t was = colour[2 * cell + 1];
      const uint8_t shown = mono[2 * cell + 1];
      const std::string where =
          "row " + std::to_string(cell / 80 + 1) + ", column " + std::to_string(cell % 80 + 1);
      ASSERT_EQ(mono[2 * cell], character) << where;
      if (!ShownBlack(was)) {
        EXPECT_EQ(shown, was) << where << ": a visible attribute stays";
        continue;
      }
      // Normal intensity, the blink kept.
      EXPECT_EQ(shown, (was & 0x80) | 0x07) << where;
      if (character != ' ' && character != 0) ++mended;
    }
  }
  // The dark grey of the ESC prompt, its triangles, the STATUS row and the rule.
  EXPECT_GT(mended, 0) << "no text of the panels was in black on a monochrome screen";
}

TEST(MonochromeScreens, OnlyAttributesShownAsBlackChange) {
  struct Case {
    const char* sgr;
    uint8_t colour;
    uint8_t mono;
  } cases[] = {
      {"\x1b[1;30m", 0x08, 0x07},     // dark grey
      {"\x1b[0;30m", 0x00, 0x07},     // black on black
      {"\x1b[0;5;30m", 0x80, 0x87},   // blinking black
      {"\x1b[0;30;44m", 0x10, 0x07},  // black on blue: no background on the adapter
      {"\x1b[0;30;47m", 0x70, 0x70},  // reverse video
      {"\x1b[0;1;30;47m", 0x78, 0x78},
      {"\x1b[0;34m", 0x01, 0x01},  // underlined on a monochrome adapter
      {"\x1b[0;1;37m", 0x0F, 0x0F},
      {"\x1b[0;37m", 0x07, 0x07},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.sgr) + "x";
    EXPECT_EQ(Rendered(3, text)[1], c.colour) << c.sgr + 1;
    EXPECT_EQ(Rendered(7, text)[1], c.mono) << c.sgr + 1;
  }
}

}  // namespace
}  // namespace pellum::testing
