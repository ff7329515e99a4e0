#include "platform/files.h"

#include "platform/text.h"

namespace pellum {
namespace {

FileHandle OpenWithRetry(const char* path, Disposition disposition) {
  FileHandle handle = kNoFile;
  Status first = Sys().Open(path, Access::kReadWrite, Sharing::kDenyNone, disposition, &handle);
  if (first == kOk) return handle;
  if (Sys().Open(path, Access::kWriteOnly, Sharing::kDenyNone, disposition, &handle) == kOk) {
    return handle;
  }
  if (Sys().Open(path, Access::kReadOnly, Sharing::kDenyNone, disposition, &handle) == kOk) {
    return handle;
  }
  FatalFileError("open", Sys().DisplayPath(path), first);
}

}  // namespace

FileHandle OpenHostFile(const char* path) {
  return OpenWithRetry(path, Disposition::kCreateIfMissing);
}

FileHandle OpenExistingHostFile(const char* path) {
  return OpenWithRetry(path, Disposition::kOpenExisting);
}

FileHandle CreateOwnFile(const char* path) {
  FileHandle handle = kNoFile;
  Status status = Sys().Open(path, Access::kReadWrite, Sharing::kCompatibility,
                             Disposition::kCreateExclusive, &handle);
  if (status != kOk) FatalFileError("create", Sys().DisplayPath(path), status);
  return handle;
}

void ReadAt(FileHandle handle, int64_t position, uint8_t* buffer, uint32_t count) {
  uint32_t got = 0;
  Status status = Sys().ReadAt(handle, position, buffer, count, &got);
  if (status != kOk) FatalFileError("read", Sys().FileName(handle), status);
  for (uint32_t i = got; i < count; ++i) buffer[i] = 0;
}

void WriteAt(FileHandle handle, int64_t position, const uint8_t* buffer, uint32_t count) {
  Status status = Sys().WriteAt(handle, position, buffer, count);
  if (status != kOk) FatalFileError("write", Sys().FileName(handle), status);
}

void WriteAtRestoring(FileHandle handle, int64_t position, const uint8_t* newBytes,
                      const uint8_t* oldBytes, uint32_t count) {
  Status status = Sys().WriteAt(handle, position, newBytes, count);
  if (status == kOk) return;
  int64_t length = 0;
  Status restore = Sys().Length(handle, &length);
  if (restore == kOk && length > position) {
    int64_t inside = length - position;
    uint32_t restoreCount = inside < int64_t{count} ? static_cast<uint32_t>(inside) : count;
    restore = Sys().WriteAt(handle, position, oldBytes, restoreCount);
  }
  MessageText message;
  message.Append("cannot write ").Append(Sys().FileName(handle)).Append(": ");
  message.Append(Sys().DescribeError(status));
  // The same refusal twice (a read-only handle) means nothing was written.
  if (restore != kOk && restore != status) {
    message.Append("; putting the old bytes back failed too: ")
        .Append(Sys().DescribeError(restore));
  }
  FatalError(message.view());
}

int64_t FileLength(FileHandle handle) {
  int64_t length = 0;
  Status status = Sys().Length(handle, &length);
  if (status != kOk) FatalFileError("measure", Sys().FileName(handle), status);
  return length;
}

void CloseFile(FileHandle handle) {
  Status status = Sys().Close(handle);
  if (status != kOk) FatalFileError("close", Sys().FileName(handle), status);
}

void DeletePath(const char* path) {
  Status status = Sys().Delete(path);
  if (status != kOk) FatalFileError("delete", Sys().DisplayPath(path), status);
}

bool FindFirstFile(const char* pattern, uint8_t attributes) {
  bool found = false;
  Status status = Sys().FindFirst(pattern, attributes, &found);
  if (status != kOk) FatalFileError("search", Sys().DisplayPath(pattern), status);
  return found;
}

void FatalFileError(std::string_view operation, std::string_view name, Status status) {
  MessageText message;
  message.Append("cannot ").Append(operation).Append(' ').Append(name).Append(": ");
  message.Append(Sys().DescribeError(status));
  Sys().Fatal(message.c_str());
  __builtin_unreachable();  // a virtual call does not carry [[noreturn]] for the compiler
}

void FatalError(std::string_view message) {
  MessageText text(message);
  Sys().Fatal(text.c_str());
  __builtin_unreachable();
}

}  // namespace pellum
