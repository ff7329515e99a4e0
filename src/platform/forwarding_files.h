// File services that pass every call to the ones behind them: the base of a
// layer in front of the files that changes only some of the calls.
#pragma once

#include "platform/platform.h"

namespace pellum {

// CutTo and ReadFromAnyThread are not forwarded, so a layer inherits their defaults and answers
// false even when the inner service supports them. Callers then make the file anew, or do the
// reading in order on one thread, through calls the layer does see.
class ForwardingFiles : public FileService {
 public:
  // Only a reference is kept, so inner must outlive this object.
  explicit ForwardingFiles(FileService& inner) : inner_(inner) {}

  Status Open(const char* path, Access access, Sharing sharing, Disposition disposition,
              FileHandle* handle) override {
    return inner_.Open(path, access, sharing, disposition, handle);
  }
  Status ReadAt(FileHandle handle, FilePosition position, uint8_t* buffer, uint32_t count,
                uint32_t* got) override {
    return inner_.ReadAt(handle, position, buffer, count, got);
  }
  Status WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer,
                 uint32_t count) override {
    return inner_.WriteAt(handle, position, buffer, count);
  }
  Status Length(FileHandle handle, FilePosition* length) override {
    return inner_.Length(handle, length);
  }
  Status Close(FileHandle handle) override { return inner_.Close(handle); }
  Status Delete(const char* path) override { return inner_.Delete(path); }
  Status FindFirst(const char* pattern, uint8_t attributes, bool* found) override {
    return inner_.FindFirst(pattern, attributes, found);
  }
  const char* FileName(FileHandle handle) override { return inner_.FileName(handle); }
  const char* DisplayPath(const char* path) override { return inner_.DisplayPath(path); }
  const char* DescribeError(Status status) override { return inner_.DescribeError(status); }
  bool SlashSeparatesPaths() override { return inner_.SlashSeparatesPaths(); }
  // Passed on whole, because the inherited default would compare and write in separate calls and
  // lose an inner service's closer compare and store. The inner service therefore does not come
  // back through this object's ReadAt or WriteAt: a layer that changes writes must override this
  // call too.
  Status WriteIfUnchanged(FileHandle handle, FilePosition position, const uint8_t* expected,
                          const uint8_t* bytes, uint32_t count, uint8_t* current,
                          bool* stored) override {
    return inner_.WriteIfUnchanged(handle, position, expected, bytes, count, current, stored);
  }
  // Forwarded because the default answers true without looking.
  Status StillAtName(FileHandle handle, bool* same) override {
    return inner_.StillAtName(handle, same);
  }

 protected:
  // Protected and not virtual, so a layer cannot be deleted through a pointer to this base.
  ~ForwardingFiles() = default;
  FileService& inner_;
};

}  // namespace pellum
