/*
 * Turns the status codes of the installed file service into plain results for the core, or into
 * the end of the run. A call that succeeds returns its handle, length or flag. One that fails
 * builds a single message and hands it to Endings(), which does not come back. The two writes that
 * know the old bytes share one repair step before that ending. InstallPlatform must have run
 * first, because Files() and Endings() dereference the installed pointers unchecked.
 */
#include "platform/files.h"

#include "platform/compiler.h"
#include "platform/text.h"

namespace pellum {
namespace {

// Any refusal leads to the next attempt, whatever its status, so a missing file under
// kOpenExisting is tried three times. For a file that only permits reading, the first two opens
// fail and the third returns a handle, while writeRefusal keeps the first status. If all three
// fail, the message also gives that first status, not the last one.
FileHandle OpenWithRetry(const char* path, Disposition disposition, Status* writeRefusal) {
  FileHandle handle = kNoFile;
  Status first = Files().Open(path, Access::kReadWrite, Sharing::kDenyNone, disposition, &handle);
  // Stored before the test, so that a caller also receives kOk when the full open worked.
  if (writeRefusal != nullptr) *writeRefusal = first;
  if (first == kOk) return handle;
  if (Files().Open(path, Access::kWriteOnly, Sharing::kDenyNone, disposition, &handle) == kOk) {
    return handle;
  }
  if (Files().Open(path, Access::kReadOnly, Sharing::kDenyNone, disposition, &handle) == kOk) {
    return handle;
  }
  FatalFileError("open", Files().DisplayPath(path), first);
}

}  // namespace

FileHandle OpenBbsFile(const char* path, Status* writeRefusal) {
  return OpenWithRetry(path, Disposition::kCreateIfMissing, writeRefusal);
}

FileHandle OpenExistingBbsFile(const char* path) {
  return OpenWithRetry(path, Disposition::kOpenExisting, nullptr);
}

FileHandle CreateOwnFile(const char* path) {
  FileHandle handle = kNoFile;
  // No retry here: kCreateExclusive refuses a name that is already taken, so an existing file is
  // never opened or overwritten.
  Status status = Files().Open(path, Access::kReadWrite, Sharing::kCompatibility,
                               Disposition::kCreateExclusive, &handle);
  if (status != kOk) FatalFileError("create", Files().DisplayPath(path), status);
  return handle;
}

void ReadFailed(FileHandle handle, Status status) {
  FatalFileError("read", Files().FileName(handle), status);
}

void WriteAt(FileHandle handle, FilePosition position, const uint8_t* buffer, uint32_t count) {
  Status status = Files().WriteAt(handle, position, buffer, count);
  if (status != kOk) FatalFileError("write", Files().FileName(handle), status);
}

namespace {

using StopEnding = void (*)();
// Null until SetStopEnding is called; EndStopped tests for that.
constinit StopEnding stopEnding = nullptr;

// A write of newBytes over oldBytes failed with status: the old ones go back
// over the part inside the file, then the fatal path.
[[noreturn]] void RestoreAfterFailedWrite(FileHandle handle, FilePosition position,
                                          const uint8_t* oldBytes, uint32_t count, Status status) {
  FilePosition length = 0;
  // Measured after the failure, since the length decides how many old bytes still have a place in
  // the file.
  Status restore = Files().Length(handle, &length);
  if (restore == kOk && length > position) {
    FilePosition inside = length - position;
    // Writing all the old bytes could extend the file. With position 100, count 16 and a length of
    // 108, inside is 8 and only the first 8 go back.
    uint32_t restoreCount =
        inside < static_cast<FilePosition>(count) ? static_cast<uint32_t>(inside) : count;
    restore = Files().WriteAt(handle, position, oldBytes, restoreCount);
  }
  MessageText message;
  message.Append("cannot write ").Append(Files().FileName(handle)).Append(": ");
  message.Append(Files().DescribeError(status));
  // The same refusal twice (a read-only handle) means nothing was written.
  if (restore != kOk && restore != status) {
    message.Append("; putting the old bytes back failed too: ")
        .Append(Files().DescribeError(restore));
  }
  FatalError(message.view());
}

}  // namespace

void WriteAtRestoring(FileHandle handle, FilePosition position, const uint8_t* newBytes,
                      const uint8_t* oldBytes, uint32_t count) {
  Status status = Files().WriteAt(handle, position, newBytes, count);
  if (status != kOk) RestoreAfterFailedWrite(handle, position, oldBytes, count, status);
}

bool WriteIfUnchanged(FileHandle handle, FilePosition position, const uint8_t* newBytes,
                      const uint8_t* oldBytes, uint32_t count, uint8_t* current) {
  bool stored = false;
  Status status =
      Files().WriteIfUnchanged(handle, position, oldBytes, newBytes, count, current, &stored);
  if (status == kOk) return stored;
  // A failure with stored still false came before the store was tried, so it is reported as a read
  // and there is nothing to put back.
  if (!stored) ReadFailed(handle, status);  // nothing was written
  RestoreAfterFailedWrite(handle, position, oldBytes, count, status);
}

FilePosition FileLength(FileHandle handle) {
  FilePosition length = 0;
  Status status = Files().Length(handle, &length);
  if (status != kOk) FatalFileError("measure", Files().FileName(handle), status);
  return length;
}

void CloseFile(FileHandle handle) {
  // The name is taken first: once closed, the handle names nothing.
  PathText name(Files().FileName(handle));
  Status status = Files().Close(handle);
  if (status != kOk) FatalFileError("close", name.view(), status);
}

void DeletePath(const char* path) {
  Status status = Files().Delete(path);
  if (status != kOk) FatalFileError("delete", Files().DisplayPath(path), status);
}

bool FindFirstFile(const char* pattern, uint8_t attributes) {
  bool found = false;
  // No match is not a failure: the status is then kOk and found is false.
  Status status = Files().FindFirst(pattern, attributes, &found);
  if (status != kOk) FatalFileError("search", Files().DisplayPath(pattern), status);
  return found;
}

void FatalFileError(std::string_view operation, std::string_view name, Status status) {
  MessageText message;
  message.Append("cannot ").Append(operation).Append(' ').Append(name).Append(": ");
  message.Append(Files().DescribeError(status));
  Endings().Fatal(message.c_str());
  PELLUM_UNREACHABLE();  // a virtual call does not carry [[noreturn]] for the compiler
}

void FatalError(std::string_view message) {
  // Copied because Fatal takes a terminated string, which a string_view need not be.
  MessageText text(message);
  Endings().Fatal(text.c_str());
  PELLUM_UNREACHABLE();
}

void SetStopEnding(void (*ending)()) {
  stopEnding = ending;
}

void EndStopped() {
  // The ending set may finish the run itself; should it return, or none be set, Exit does so.
  if (stopEnding != nullptr) stopEnding();
  Endings().Exit(kExitTerminated);
  PELLUM_UNREACHABLE();
}

}  // namespace pellum
