// A view of an open file on a local volume, so that the many small reads and
// entry stores of a run need no system call. On a local volume a view and
// ReadFile/WriteFile go through the same cached pages: another program's
// transfers show in the view at once, and ours in theirs. A file cut down
// under the view (Windows refuses that to its own programs while the view
// exists; a POSIX program beside wine is not asked) faults on access: every
// access here runs in a few instructions of our own that a fault sends to a
// landing of their own, so the access reports the fault, the view goes, and
// the caller moves the bytes by system calls, which say what is left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellum::windows {

class MappedView {
 public:
  // Files longer than this are read and written through system calls only.
  static constexpr int64_t kMaxLength = int64_t{1} << 30;
  // The longest write done as one masked store.
  static constexpr uint32_t kMaxStore = 16;

  enum class Store : uint8_t {
    kStored,
    kNotPossible,  // the view is read-only or shorter than one store
    kFaulted,      // the file was cut down under the view: nothing stored, the view gone
    kDiffers,      // the range no longer held what was expected: nothing stored
  };

  MappedView() = default;
  ~MappedView() { Unmap(); }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  // Maps the first length bytes of file (a Win32 handle; at most
  // kMaxLength), writable when asked (the handle must then read and write);
  // replaces any view held. False, and nothing mapped, when the file cannot
  // be mapped (it is empty, or shorter than length now).
  bool Map(void* file, int64_t length, bool writable);
  void Unmap();

  bool mapped() const { return base_ != nullptr; }
  int64_t length() const { return static_cast<int64_t>(length_); }
  bool writable() const { return writable_; }
  bool Covers(int64_t position, uint32_t count) const {
    return base_ != nullptr && position >= 0 && count <= length_ &&
           static_cast<uint64_t>(position) <= length_ - count;
  }

  // Copies a covered range; false when the file no longer holds it, and then
  // the view is gone.
  bool Read(int64_t position, uint8_t* buffer, uint32_t count);
  // Stores a covered range of at most kMaxStore bytes with one instruction,
  // made visible to every other program before this returns.
  Store Write(int64_t position, const uint8_t* bytes, uint32_t count);
  // The same, only while the range holds expected, compared a few
  // instructions before the store in the same guarded access; kDiffers
  // (current holding what is there) when it does not.
  Store WriteIfUnchanged(int64_t position, const uint8_t* expected, const uint8_t* bytes,
                         uint32_t count, uint8_t* current);

 private:
  Store StoreMasked(int64_t position, const uint8_t* expected, const uint8_t* bytes, uint32_t count,
                    uint8_t* current);

  uint8_t* base_ = nullptr;
  size_t length_ = 0;
  bool writable_ = false;
};

}  // namespace pellum::windows
