#include "platform/windows/keyboard.h"

#include <windows.h>

#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace pellum::windows {

// Shared by the poller and the reader thread, and freed by whichever lets go
// of it last: the thread may still sit in a ReadFile that never returns.
struct Keyboard::Reader {
  static constexpr size_t kCapacity = 4096;

  HANDLE input = nullptr;
  HANDLE thread = nullptr;
  HANDLE firstRead = nullptr;  // manual reset: the first ReadFile has returned
  HANDLE room = nullptr;       // auto reset: the poller took bytes from a full ring
  CRITICAL_SECTION lock;
  LONG references = 2;
  bool waited = false;  // the poller's first wait is over (the poller's own)
  // Under the lock:
  bool ended = false;
  bool stopping = false;
  bool reading = false;  // from the last look at stopping until ReadFile has returned
  size_t begin = 0;
  size_t count = 0;
  uint8_t ring[kCapacity] = {};

  void Release() {
    if (InterlockedDecrement(&references) != 0) return;
    if (thread != nullptr) CloseHandle(thread);
    if (firstRead != nullptr) CloseHandle(firstRead);
    if (room != nullptr) CloseHandle(room);
    DeleteCriticalSection(&lock);
    this->~Reader();
    std::free(this);
  }

  static DWORD WINAPI Run(void* parameter) {
    auto* reader = static_cast<Reader*>(parameter);
    uint8_t chunk[512];
    for (;;) {
      EnterCriticalSection(&reader->lock);
      while (reader->count == kCapacity && !reader->stopping) {
        LeaveCriticalSection(&reader->lock);
        WaitForSingleObject(reader->room, INFINITE);
        EnterCriticalSection(&reader->lock);
      }
      size_t space = kCapacity - reader->count;
      bool stopping = reader->stopping;
      reader->reading = !stopping;
      LeaveCriticalSection(&reader->lock);
      if (stopping) break;

      DWORD got = 0;
      DWORD want = static_cast<DWORD>(space < sizeof(chunk) ? space : sizeof(chunk));
      BOOL ok = ReadFile(reader->input, chunk, want, &got, nullptr);
      // The end of a pipe comes as ERROR_BROKEN_PIPE, that of a device (NUL)
      // as 0 bytes; either way no more keys.
      EnterCriticalSection(&reader->lock);
      reader->reading = false;
      for (DWORD i = 0; ok && i < got; ++i) {
        reader->ring[(reader->begin + reader->count) % kCapacity] = chunk[i];
        ++reader->count;
      }
      if (!ok || got == 0) reader->ended = true;
      bool ended = reader->ended;
      LeaveCriticalSection(&reader->lock);
      SetEvent(reader->firstRead);
      if (ended) break;
    }
    SetEvent(reader->firstRead);
    reader->Release();
    return 0;
  }
};

int KeyOfEvent(const ConsoleKeyEvent& event) {
  if (!event.down) return kNoKey;
  if (event.virtualKey == VK_ESCAPE || event.character == 0x1B) return kKeyEscape;
  if (event.character == 0) return kNoKey;
  return event.character < 0x100 ? static_cast<int>(event.character) : kKeyExtended;
}

KeySource SourceOf(void* input) {
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return KeySource::kNone;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) return KeySource::kConsole;
  switch (GetFileType(input)) {
    case FILE_TYPE_DISK:
      return KeySource::kFile;
    case FILE_TYPE_PIPE:
    case FILE_TYPE_CHAR:
      return KeySource::kReader;
    default:
      return KeySource::kNone;
  }
}

Keyboard::~Keyboard() {
  Detach();
}

void Keyboard::Detach() {
  if (reader_ == nullptr) return;
  EnterCriticalSection(&reader_->lock);
  reader_->stopping = true;
  LeaveCriticalSection(&reader_->lock);
  SetEvent(reader_->room);
  reader_->Release();
  reader_ = nullptr;
}

void Keyboard::Close() {
  Reader* reader = reader_;
  reader_ = nullptr;
  source_ = KeySource::kNone;
  if (reader == nullptr) return;
  EnterCriticalSection(&reader->lock);
  reader->stopping = true;
  const bool reading = reader->reading;
  LeaveCriticalSection(&reader->lock);
  SetEvent(reader->room);
  // A thread not in its read sees the stop before the next one and ends; one
  // in a read of a pipe on Windows is let out of it by the cancel. Under
  // wine the cancel fails at once, and nothing is waited for.
  const bool cancelled = reading && CancelSynchronousIo(reader->thread);
  const DWORD wait = reading && !cancelled ? 0 : kEndWaitMs;
  if (WaitForSingleObject(reader->thread, wait) == WAIT_OBJECT_0) {
    reader->Release();
    return;
  }
  // Still in its read, which holds no lock of ours (and wine takes its own
  // with signals held back): the thread may go. With the lock held here, one
  // whose read has just returned waits for it, and goes holding nothing. Its
  // share of the reader is not freed: the process is ending.
  EnterCriticalSection(&reader->lock);
  const bool terminated = reader->reading && TerminateThread(reader->thread, 0);
  LeaveCriticalSection(&reader->lock);
  if (terminated) WaitForSingleObject(reader->thread, kEndWaitMs);
}

void Keyboard::Attach(void* input) {
  Detach();
  input_ = input;
  source_ = SourceOf(input);
  looked_ = false;
  keyBegin_ = keyEnd_ = 0;
  byteBegin_ = byteEnd_ = 0;
  if (source_ != KeySource::kReader) return;

  void* memory = std::malloc(sizeof(Reader));
  if (memory == nullptr) {
    source_ = KeySource::kNone;
    return;
  }
  auto* reader = new (memory) Reader;
  InitializeCriticalSection(&reader->lock);
  reader->input = input;
  reader->firstRead = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  reader->room = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (reader->firstRead != nullptr && reader->room != nullptr) {
    reader->thread = CreateThread(nullptr, 64 * 1024, &Reader::Run, reader,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  }
  if (reader->thread == nullptr) {
    reader->references = 1;
    reader->Release();
    source_ = KeySource::kNone;
    return;
  }
  reader_ = reader;
}

int Keyboard::Poll(bool mayLook) {
  switch (source_) {
    case KeySource::kNone:
      return kNoKey;
    case KeySource::kConsole:
      return PollConsole(mayLook);
    case KeySource::kFile:
      return PollFile();
    case KeySource::kReader:
      return PollReader();
  }
  return kNoKey;
}

int Keyboard::PollConsole(bool mayLook) {
  if (keyBegin_ == keyEnd_) {
    if (looked_ && !mayLook) return kNoKey;
    looked_ = true;
    keyBegin_ = keyEnd_ = 0;
    INPUT_RECORD records[64];
    DWORD waiting = 0;
    // Peek first: ReadConsoleInputW waits when the buffer is empty.
    if (!PeekConsoleInputW(input_, records, 64, &waiting)) {
      source_ = KeySource::kNone;  // the console is gone: no more keys
      return kNoKey;
    }
    if (waiting == 0) return kNoKey;
    DWORD taken = 0;
    if (!ReadConsoleInputW(input_, records, waiting, &taken)) {
      source_ = KeySource::kNone;
      return kNoKey;
    }
    // Every event is taken out, mouse, focus and size ones too, so that
    // they cannot fill the buffer; only key-downs with a character count.
    for (DWORD i = 0; i < taken && keyEnd_ < keys_.size(); ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      int value = KeyOfEvent(
          {key.bKeyDown != 0, key.wVirtualKeyCode, static_cast<char16_t>(key.uChar.UnicodeChar)});
      if (value != kNoKey) keys_[keyEnd_++] = value;
    }
    if (keyBegin_ == keyEnd_) return kNoKey;
  }
  return keys_[keyBegin_++];
}

int Keyboard::PollFile() {
  if (byteBegin_ == byteEnd_) {
    DWORD got = 0;
    if (!ReadFile(input_, bytes_.data(), static_cast<DWORD>(bytes_.size()), &got, nullptr) ||
        got == 0) {
      source_ = KeySource::kNone;  // the end of the file is for good
      return kNoKey;
    }
    byteBegin_ = 0;
    byteEnd_ = got;
  }
  return bytes_[byteBegin_++];
}

int Keyboard::PollReader() {
  Reader* reader = reader_;
  if (!reader->waited) {
    reader->waited = true;
    WaitForSingleObject(reader->firstRead, kFirstReadWaitMs);
  }
  EnterCriticalSection(&reader->lock);
  int key = kNoKey;
  if (reader->count > 0) {
    bool wasFull = reader->count == Reader::kCapacity;
    key = reader->ring[reader->begin];
    reader->begin = (reader->begin + 1) % Reader::kCapacity;
    --reader->count;
    if (wasFull) SetEvent(reader->room);
  } else if (reader->ended) {
    // Nothing more will come: later polls need not take the lock.
    LeaveCriticalSection(&reader->lock);
    source_ = KeySource::kNone;
    return kNoKey;
  }
  LeaveCriticalSection(&reader->lock);
  return key;
}

}  // namespace pellum::windows
