// pellum_screen_picture: turns a --dump-screen file (80 x 25 cells of
// character and attribute) into an SVG picture of the PC text screen, with
// the CP437 glyphs and the VGA colours the terminal presenter uses.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix/presenter.h"
#include "platform/text_screen.h"

namespace {

// Reads a whole screen dump, checks its size, renders the chosen rows into one SVG string and
// writes that to a file or to standard output. Render paints in layers, because later SVG elements
// cover earlier ones: a black ground, the coloured backgrounds, then the glyphs. In the last layer
// DrawShape is asked first, and what it declines is gathered into text runs. Render indexes the
// cells unchecked, so main has to settle the size and the row range before calling it.
constexpr int kColumns = pellum::TextScreen::kColumns;
constexpr int kRows = pellum::TextScreen::kRows;
constexpr int kCellWidth = 9;  // the VGA text mode's 720 x 400
constexpr int kCellHeight = 16;
// SVG places text by its baseline, not its top: 12 down from the cell's top leaves 4 units for
// descenders.
constexpr int kBaseline = 12;

// "#", six hex digits and the closing null fill the eight bytes exactly.
std::string Hex(uint8_t colour) {
  pellum::posix::Rgb rgb = pellum::posix::VgaColour(colour);
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb.red, rgb.green, rgb.blue);
  return text;
}

// Compares the whole glyph, so it escapes only when given one character at a time; "a<b" would
// come back unchanged.
std::string Escaped(std::string_view glyph) {
  if (glyph == "<") return "&lt;";
  if (glyph == ">") return "&gt;";
  if (glyph == "&") return "&amp;";
  if (glyph == "\"") return "&quot;";
  return std::string(glyph);
}

// Block elements and lines are drawn as rectangles, so that they join from
// cell to cell whatever font the viewer has. False for a glyph of the font.
bool DrawShape(uint8_t ch, int x, int y, const std::string& fill, std::string* out) {
  // Offsets are within the cell. Without an opacity the attribute is left out and the rectangle is
  // solid.
  auto rect = [&](int dx, int dy, int w, int h, const char* opacity = nullptr) {
    *out += "<rect x=\"" + std::to_string(x + dx) + "\" y=\"" + std::to_string(y + dy) +
            "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" fill=\"" +
            fill + "\"";
    if (opacity != nullptr) *out += std::string(" fill-opacity=\"") + opacity + "\"";
    *out += "/>\n";
  };
  switch (ch) {
    // The shades are the foreground colour made partly transparent, so the background painted
    // earlier shows through.
    case 176:
      rect(0, 0, kCellWidth, kCellHeight, "0.25");
      return true;  // light shade
    case 177:
      rect(0, 0, kCellWidth, kCellHeight, "0.5");
      return true;
    case 178:
      rect(0, 0, kCellWidth, kCellHeight, "0.75");
      return true;
    case 219:
      rect(0, 0, kCellWidth, kCellHeight);
      return true;  // full block
    case 220:
      rect(0, kCellHeight / 2, kCellWidth, kCellHeight / 2);
      return true;
    // Nine columns do not halve evenly: the left half takes 5 and the right half the other 4,
    // starting at 5, so the two meet without gap or overlap.
    case 221:
      rect(0, 0, kCellWidth / 2 + 1, kCellHeight);
      return true;
    case 222:
      rect(kCellWidth / 2 + 1, 0, kCellWidth / 2, kCellHeight);
      return true;
    case 223:
      rect(0, 0, kCellWidth, kCellHeight / 2);
      return true;
    // The single line fills rows 7 and 8, the double one rows 5 to 6 and 9 to 10, both centred on
    // the cell's middle at 8.
    case 196:
      rect(0, 7, kCellWidth, 2);
      return true;  // single horizontal line
    case 205:
      rect(0, 5, kCellWidth, 2);
      rect(0, 9, kCellWidth, 2);
      return true;
    default:
      return false;
  }
}

// Rows count from 1 and both ends are included: 3 to 5 gives 3 rows, a picture 48 high.
std::string Render(const uint8_t* cells, int firstRow, int lastRow, const std::string& title) {
  int rows = lastRow - firstRow + 1;
  int width = kColumns * kCellWidth;
  int height = rows * kCellHeight;
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\" role=\"img\">\n";
  if (!title.empty()) {
    std::string escaped;
    // Goes byte by byte; the bytes of a multi-byte UTF-8 character match no escape and come out
    // unchanged in order.
    for (char c : title) escaped += Escaped(std::string_view(&c, 1));
    out += "<title>" + escaped + "</title>\n";
  }
  out += "<rect width=\"100%\" height=\"100%\" fill=\"" + Hex(0) + "\"/>\n";

  // Backgrounds: one rectangle per run of a colour other than black. Bit 7
  // is blink, not a bright background, as on a VGA in its default mode.
  for (int r = 0; r < rows; ++r) {
    // With firstRow 3, the first line starts at byte 2 * 80 * 2 = 320, while y still counts from
    // 0, so the picture has no empty top.
    const uint8_t* line = cells + 2 * kColumns * (firstRow - 1 + r);
    for (int c = 0; c < kColumns;) {
      // Attribute 1Fh gives background 1, and so does 9Fh, its blinking form.
      uint8_t background = (line[2 * c + 1] >> 4) & 0x07;
      int end = c;
      while (end < kColumns && ((line[2 * end + 1] >> 4) & 0x07) == background) ++end;
      if (background != 0) {
        out += "<rect x=\"" + std::to_string(c * kCellWidth) + "\" y=\"" +
               std::to_string(r * kCellHeight) + "\" width=\"" +
               std::to_string((end - c) * kCellWidth) + "\" height=\"" +
               std::to_string(kCellHeight) + "\" fill=\"" + Hex(background) + "\"/>\n";
      }
      // The cell at c matches its own colour, so end is at least c + 1 and the loop moves on, even
      // for black runs that draw nothing.
      c = end;
    }
  }

  // Glyphs: runs of one colour, each character placed in its own cell.
  out += "<g font-family=\"DejaVu Sans Mono, Consolas, Menlo, monospace\" font-size=\"14\">\n";
  for (int r = 0; r < rows; ++r) {
    const uint8_t* line = cells + 2 * kColumns * (firstRow - 1 + r);
    int y = r * kCellHeight;
    for (int c = 0; c < kColumns;) {
      uint8_t ch = line[2 * c];
      uint8_t foreground = line[2 * c + 1] & 0x0F;
      // These three show as blanks in CP437, so the background alone is enough.
      if (ch == 0 || ch == ' ' || ch == 255) {
        ++c;
        continue;
      }
      if (DrawShape(ch, c * kCellWidth, y, Hex(foreground), &out)) {
        ++c;
        continue;
      }
      // xs holds one x for each character of text, so the widths of the viewer's font cannot add
      // up to a drift. "AB" in columns 10 and 11 gets x="90 99".
      std::string xs, text;
      int end = c;
      while (end < kColumns) {
        uint8_t e = line[2 * end];
        // Blanks end a run too: SVG may collapse spaces, which would put the characters out of
        // step with their x values.
        if ((line[2 * end + 1] & 0x0F) != foreground || e == 0 || e == ' ' || e == 255) break;
        std::string ignored;
        // Called only for its answer, with the drawing thrown away; the outer loop draws the shape
        // when it gets there. The run's first cell has passed these same tests, so a run is never
        // empty.
        if (DrawShape(e, 0, 0, "", &ignored)) break;
        if (!xs.empty()) xs += ' ';
        xs += std::to_string(end * kCellWidth);
        text += Escaped(pellum::posix::Cp437Utf8(e));
        ++end;
      }
      out += "<text x=\"" + xs + "\" y=\"" + std::to_string(y + kBaseline) + "\" fill=\"" +
             Hex(foreground) + "\">" + text + "</text>\n";
      c = end;
    }
  }
  out += "</g>\n</svg>\n";
  return out;
}

void Usage() {
  std::fprintf(stderr,
               "usage: pellum_screen_picture [--rows=FIRST-LAST] [--title=TEXT] [-o OUT.svg] "
               "SCREEN\n"
               "SCREEN is a file written by pellum --dump-screen (4000 bytes).\n");
}

}  // namespace

int main(int argc, char** argv) {
  int firstRow = 1, lastRow = kRows;
  std::string title, input, output;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--rows=", 0) == 0) {
      // Both numbers are required: "5" is refused, "5-5" is one row.
      if (std::sscanf(arg.c_str() + 7, "%d-%d", &firstRow, &lastRow) != 2 || firstRow < 1 ||
          lastRow > kRows || firstRow > lastRow) {
        Usage();
        return 1;
      }
    } else if (arg.rfind("--title=", 0) == 0) {
      title = arg.substr(8);
    } else if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (arg.rfind("-", 0) == 0 || !input.empty()) {
      Usage();
      return 1;
    } else {
      input = arg;
    }
  }
  if (input.empty()) {
    Usage();
    return 1;
  }
  std::ifstream in(input, std::ios::binary);
  std::string cells((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read past the stream's own state, so a failure seen here comes from the opening.
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "pellum_screen_picture: cannot read %s\n", input.c_str());
    return 1;
  }
  if (cells.size() != pellum::TextScreen::kBytes) {
    std::fprintf(stderr, "pellum_screen_picture: %s holds %zu bytes, not a screen of %zu\n",
                 input.c_str(), cells.size(), pellum::TextScreen::kBytes);
    return 1;
  }
  std::string svg =
      Render(reinterpret_cast<const uint8_t*>(cells.data()), firstRow, lastRow, title);
  if (output.empty()) {
    // Output may sit in the buffer until the flush, so a full disk might show only there.
    if (std::fwrite(svg.data(), 1, svg.size(), stdout) != svg.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "pellum_screen_picture: cannot write the picture\n");
      return 1;
    }
    return 0;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << svg;
  // Closing writes out what is still buffered and records a failure in the stream, so the one test
  // below covers opening, writing and closing.
  out.close();
  if (!out) {
    std::fprintf(stderr, "pellum_screen_picture: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
