// The Windows keyboard without a console: how console key events count, and
// keys from a pipe (through the reader thread), a file and a device.
#include "platform/windows/keyboard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "windows/process_threads.h"
#include "windows/win_temp_dir.h"

namespace pellum::windows {
namespace {

TEST(KeyOfEvent, OnlyKeyDownsWithACharacterCountAndEscByItsVirtualKey) {
  struct Case {
    ConsoleKeyEvent event;
    int key;
  } cases[] = {
      {{true, VK_ESCAPE, 0x1B}, kKeyEscape},
      {{true, VK_ESCAPE, 0}, kKeyEscape},    // a layout that gives ESC no character
      {{true, VK_OEM_4, 0x1B}, kKeyEscape},  // Ctrl+[ gives the ESC character
      {{false, VK_ESCAPE, 0x1B}, kNoKey},    // its release
      {{true, 'A', u'a'}, 'a'},
      {{false, 'A', u'a'}, kNoKey},
      {{true, VK_RETURN, u'\r'}, '\r'},
      {{true, 'E', u'\u00E9'}, 0xE9},
      {{true, 'Z', u'\u0200'}, kKeyExtended},  // beyond Latin-1: never a value of our own
      {{true, 'Z', u'\u20AC'}, kKeyExtended},
      {{true, VK_SHIFT, 0}, kNoKey},
      {{true, VK_CONTROL, 0}, kNoKey},
      {{true, VK_UP, 0}, kNoKey},
      {{true, VK_F1, 0}, kNoKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyOfEvent(c.event), c.key)
        << "vk " << c.event.virtualKey << " char " << static_cast<int>(c.event.character)
        << (c.event.down ? " down" : " up");
  }
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() { EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0)); }
  ~Pipe() {
    CloseWriter();
    if (read != nullptr) CloseHandle(read);
  }
  void Put(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(write, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }
  void CloseWriter() {
    if (write != nullptr) CloseHandle(write);
    write = nullptr;
  }
};

// Polls until a key comes or the source has said for good that none will.
int NextKey(Keyboard& keyboard) {
  for (int i = 0; i < 20000; ++i) {
    int key = keyboard.Poll(true);
    if (key != kNoKey || keyboard.source() == KeySource::kNone) return key;
    Sleep(1);
  }
  return kNoKey;
}

std::vector<int> AllKeys(Keyboard& keyboard) {
  std::vector<int> keys;
  for (int key; (key = NextKey(keyboard)) != kNoKey;) keys.push_back(key);
  return keys;
}

TEST(Keyboard, EachKindOfInputHasItsSource) {
  Pipe pipe;
  testing::TempDir dir;
  ASSERT_TRUE(dir.MakeFile(L"keys.txt", "k"));
  HANDLE file = CreateFileW(dir.Wide(L"keys.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  HANDLE device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(SourceOf(pipe.read), KeySource::kReader);
  EXPECT_EQ(SourceOf(file), KeySource::kFile);
  EXPECT_EQ(SourceOf(device), KeySource::kReader);
  EXPECT_EQ(SourceOf(nullptr), KeySource::kNone);
  EXPECT_EQ(SourceOf(INVALID_HANDLE_VALUE), KeySource::kNone);
  CloseHandle(file);
  CloseHandle(device);
}

TEST(Keyboard, KeysWaitingInAPipeBeforeTheRunComeAtTheFirstPolls) {
  Pipe pipe;
  pipe.Put("ab\x1b");
  Keyboard keyboard;
  keyboard.Attach(pipe.read);
  ASSERT_EQ(keyboard.source(), KeySource::kReader);
  // The first poll waits for the reader's first read: no key is missed, none comes late.
  EXPECT_EQ(keyboard.Poll(false), 'a');
  EXPECT_EQ(keyboard.Poll(false), 'b');
  EXPECT_EQ(keyboard.Poll(false), kKeyEscape);
  pipe.CloseWriter();
  EXPECT_EQ(NextKey(keyboard), kNoKey);
  EXPECT_EQ(keyboard.source(), KeySource::kNone);  // the end of a pipe is for good
}

TEST(Keyboard, KeysTypedIntoAnOpenPipeArriveInOrder) {
  Pipe pipe;
  Keyboard keyboard;
  keyboard.Attach(pipe.read);
  EXPECT_EQ(keyboard.Poll(true), kNoKey);  // nothing yet, and the pipe stays open
  pipe.Put("x");
  EXPECT_EQ(NextKey(keyboard), 'x');
  pipe.Put("yz");
  EXPECT_EQ(NextKey(keyboard), 'y');
  EXPECT_EQ(NextKey(keyboard), 'z');
  pipe.CloseWriter();
  EXPECT_EQ(NextKey(keyboard), kNoKey);
}

TEST(Keyboard, MoreBytesThanTheReaderHoldsAllComeThrough) {
  Pipe pipe;
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>('a' + i % 26);
  Keyboard keyboard;
  keyboard.Attach(pipe.read);
  // The pipe holds less than that: the writer feeds it while the keys are taken.
  struct Feed {
    Pipe* pipe;
    const std::string* bytes;
  } feed{&pipe, &bytes};
  HANDLE writer = CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* f = static_cast<Feed*>(p);
        f->pipe->Put(*f->bytes);
        f->pipe->CloseWriter();
        return 0;
      },
      &feed, 0, nullptr);
  ASSERT_NE(writer, nullptr);
  std::vector<int> keys = AllKeys(keyboard);
  WaitForSingleObject(writer, INFINITE);
  CloseHandle(writer);
  ASSERT_EQ(keys.size(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(keys[i], bytes[i]) << i;
}

TEST(Keyboard, AFileGivesItsBytesThenNoMore) {
  testing::TempDir dir;
  std::string bytes = "q\x1b" + std::string(5000, 'w') + "\xff";
  ASSERT_TRUE(dir.MakeFile(L"keys.txt", bytes));
  HANDLE file = CreateFileW(dir.Wide(L"keys.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  Keyboard keyboard;
  keyboard.Attach(file);
  ASSERT_EQ(keyboard.source(), KeySource::kFile);
  std::vector<int> keys;
  for (int key; (key = keyboard.Poll(false)) != kNoKey;) keys.push_back(key);
  ASSERT_EQ(keys.size(), bytes.size());
  EXPECT_EQ(keys[0], 'q');
  EXPECT_EQ(keys[1], kKeyEscape);
  EXPECT_EQ(keys.back(), 0xFF);
  EXPECT_EQ(keyboard.Poll(true), kNoKey);
  CloseHandle(file);
}

TEST(Keyboard, NoInputAndTheNullDeviceGiveNoKeys) {
  Keyboard none;
  none.Attach(nullptr);
  EXPECT_EQ(none.Poll(true), kNoKey);
  HANDLE device = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  Keyboard null;
  null.Attach(device);
  EXPECT_EQ(NextKey(null), kNoKey);
  EXPECT_EQ(null.source(), KeySource::kNone);
  CloseHandle(device);
}

TEST(Keyboard, AttachedAgainItTakesTheNewInputOnly) {
  Pipe first;
  Pipe second;
  first.Put("1");
  second.Put("2");
  second.CloseWriter();
  Keyboard keyboard;
  keyboard.Attach(first.read);
  keyboard.Attach(second.read);
  EXPECT_EQ(keyboard.Poll(false), '2');
  EXPECT_EQ(NextKey(keyboard), kNoKey);
}

TEST(Keyboard, AKeyboardGoesWhileItsReaderStillWaitsForInput) {
  Pipe pipe;
  {
    Keyboard keyboard;
    keyboard.Attach(pipe.read);
    EXPECT_EQ(keyboard.Poll(true), kNoKey);
  }
  // The reader still sits in its read; what it reads now goes nowhere.
  pipe.Put("late");
  pipe.CloseWriter();
}

// Close, as an ending calls it: no reader thread is left, whether it was in
// a read of an open pipe, had met the end of its input, or had just started.
TEST(Keyboard, CloseLeavesNoReaderThreadBehind) {
  struct Case {
    const char* name;
    bool closeWriter;  // the pipe's end, before Close
    bool pollFirst;    // a poll first: the reader is at its read
  } cases[] = {
      {"in a read of an open pipe", false, true},
      {"after the end of its input", true, true},
      {"at once after Attach", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0);
    Pipe pipe;
    Keyboard keyboard;
    keyboard.Attach(pipe.read);
    ASSERT_EQ(keyboard.source(), KeySource::kReader);
    if (c.closeWriter) pipe.CloseWriter();
    // The first poll waits for the reader's first read, or its end.
    if (c.pollFirst) {
      EXPECT_EQ(keyboard.Poll(true), kNoKey);
    }
    keyboard.Close();
    EXPECT_EQ(keyboard.source(), KeySource::kNone);
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    // Nothing reads the pipe any more, and no key comes.
    if (!c.closeWriter) {
      pipe.Put("x");
    }
    EXPECT_EQ(keyboard.Poll(true), kNoKey);
  }
}

}  // namespace
}  // namespace pellum::windows
