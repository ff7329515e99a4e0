// The ANSI writer on any BIOS geometry and any bytes: the cursor and the
// saved position stay on the screen, the page fits the video memory, and no
// byte outside the page is ever touched.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ansi/ansi_writer.h"
#include "support/core/memory_platform.h"

namespace {

constexpr size_t kSetup = 11;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellum;
  if (size < kSetup) return 0;
  testing::Bios bios;
  bios.mode = data[0];
  bios.columns = data[1];
  bios.rowsMinusOne = data[2];
  bios.pageStart = static_cast<uint16_t>(data[3] | data[4] << 8);
  bios.cursorRow = data[5];
  bios.cursorColumn = data[6];
  bios.attribute = data[7];
  bios.videoBytes = static_cast<uint32_t>(data[8] | data[9] << 8) * 2;
  const size_t split = data[10];
  data += kSetup;
  size -= kSetup;

  testing::MemoryPlatform platform(bios);
  std::jmp_buf ending;
  platform.ending = &ending;
  if (setjmp(ending) != 0) std::abort();  // nothing here may end the run
  uint8_t* video = platform.Video();
  const size_t videoSize = platform.VideoSize();
  for (size_t i = 0; i < videoSize; ++i) video[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> untouched(video, video + videoSize);

  AnsiInit();
  const AnsiState& state = GetAnsiState();
  const size_t pageBytes = size_t{2} * state.rows * state.columns;
  if (videoSize > 0) Check(state.pageStart + pageBytes <= videoSize);

  // Two calls, so that state carried from one text into the next is covered.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t first = size == 0 ? 0 : split % (size + 1);
  for (std::string_view part : {text.substr(0, first), text.substr(first)}) {
    AnsiDisplay(part);
    Check(state.rows >= 1 && state.columns >= 1);
    Check(state.row >= 1 && state.row <= state.rows);
    Check(state.column >= 1 && state.column <= state.columns);
    Check(state.savedRow >= 1 && state.savedRow <= state.rows);
    Check(state.savedColumn >= 1 && state.savedColumn <= state.columns);
    Check(state.paramCount <= kAnsiMaxParams);
  }
  for (size_t i = 0; i < videoSize; ++i) {
    bool inPage = i >= state.pageStart && i < state.pageStart + pageBytes;
    if (!inPage) Check(video[i] == untouched[i]);
  }
  return 0;
}
