// Run with tools/wine/run --console: the program has a Windows console on a
// pseudo-terminal, while its standard output still goes to a file, so that
// GoogleTest's report arrives whole. The console tests of the Windows
// platform stand on these facts.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

class ConsoleRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << "no console: " << GetLastError();
  }
  void TearDown() override {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  }
  HANDLE out = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleRunner, TheConsoleHasAScreenBufferAndCodePage437) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info)) << GetLastError();
  EXPECT_GE(info.dwSize.X, 80);
  EXPECT_GE(info.dwSize.Y, 25);
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
  EXPECT_EQ(GetConsoleCP(), 437u);
}

TEST_F(ConsoleRunner, StandardOutputIsAFileAndStandardInputTheConsole) {
  DWORD mode = 0;
  EXPECT_FALSE(GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode));
  EXPECT_EQ(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)), static_cast<DWORD>(FILE_TYPE_DISK));
  EXPECT_TRUE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) << GetLastError();
}

TEST_F(ConsoleRunner, CellsWrittenToTheScreenBufferReadBack) {
  CHAR_INFO cells[3];
  const wchar_t text[] = L"\u2554\u2550\u263A";  // a frame corner, a line, a smiley
  for (int i = 0; i < 3; ++i) {
    cells[i].Char.UnicodeChar = text[i];
    cells[i].Attributes = FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE;
  }
  SMALL_RECT area{0, 0, 2, 0};
  ASSERT_TRUE(WriteConsoleOutputW(out, cells, COORD{3, 1}, COORD{0, 0}, &area)) << GetLastError();
  CHAR_INFO back[3]{};
  SMALL_RECT from{0, 0, 2, 0};
  ASSERT_TRUE(ReadConsoleOutputW(out, back, COORD{3, 1}, COORD{0, 0}, &from)) << GetLastError();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].Char.UnicodeChar, text[i]) << i;
    EXPECT_EQ(back[i].Attributes & 0xFF, cells[i].Attributes) << i;
  }
}

}  // namespace
