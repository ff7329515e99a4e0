// A shared mapping of an open host file, so that the many small reads and
// entry writes of a repair need no system call. The mapping and pread see
// the same page cache: another process's writes show at once. A file that
// another process shrinks under the mapping raises SIGBUS on access; every
// access here is guarded, reports the fault and drops the mapping, so the
// caller can do the transfer with pread/pwrite instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellum::posix {

class MappedFile {
 public:
  // Files longer than this are read and written through system calls only.
  static constexpr int64_t kMaxLength = int64_t{1} << 30;
  // The longest write done as one masked store.
  static constexpr uint32_t kMaxStore = 16;

  enum class Store : uint8_t {
    kStored,
    kNotPossible,  // no window of kMaxStore bytes fits, read-only, or not on this machine
    kFaulted,      // the file shrank under the mapping: nothing stored, mapping dropped
    kDiffers,      // the range no longer held what was expected: nothing stored
  };

  MappedFile() = default;
  ~MappedFile() { Unmap(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the first length bytes of fd (at most kMaxLength), writable when
  // asked; replaces any mapping held. False (and nothing mapped) when the
  // file cannot be mapped; a length of 0 maps nothing and succeeds.
  bool Map(int fd, int64_t length, bool writable, bool sequential);
  void Unmap();

  // Takes over other's mapping (replacing any held); other then holds none.
  void TakeOver(MappedFile& other);

  bool mapped() const { return base_ != nullptr; }
  int64_t length() const { return static_cast<int64_t>(length_); }
  bool writable() const { return writable_; }
  bool Covers(int64_t position, uint32_t count) const {
    return base_ != nullptr && position >= 0 && count <= length_ &&
           static_cast<uint64_t>(position) <= length_ - count;
  }

  // Copies a covered range; false when the file no longer holds it (SIGBUS),
  // and then the mapping is gone.
  bool Read(int64_t position, uint8_t* buffer, uint32_t count);
  // Stores a covered range of at most kMaxStore bytes with one instruction.
  Store Write(int64_t position, const uint8_t* bytes, uint32_t count);
  // The same, only while the range holds expected, compared in the same
  // guarded access just before the store; kDiffers (current holding what is
  // there) when it does not.
  Store WriteIfUnchanged(int64_t position, const uint8_t* expected, const uint8_t* bytes,
                         uint32_t count, uint8_t* current);
  // Makes the stores done so far visible before anything that follows; due
  // before a system call reads or writes the file.
  void Settle();

 private:
  uint8_t* base_ = nullptr;
  size_t length_ = 0;  // the file's length when mapped
  size_t span_ = 0;    // length_ rounded up to whole pages
  bool writable_ = false;
  bool unsettled_ = false;  // stores that may still wait in the write-combining buffers

  // Write and WriteIfUnchanged (expected and current null for Write).
  Store StoreMasked(int64_t position, const uint8_t* expected, const uint8_t* bytes, uint32_t count,
                    uint8_t* current);
  // False (and the mapping dropped) when no zero pages stand ready for a fault.
  bool Arm();
  bool Disarm();
};

}  // namespace pellum::posix
