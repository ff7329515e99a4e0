#include "platform/held_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace pellum {
namespace {

// A read-ahead of records 3 and 4 of a header file and record 5 up to one
// byte short of the fields the index reads: which reads of those fields
// (from byte 61, 259 bytes) it serves, and what it gives them.
TEST(HeldBytes, ServesOnlyReadsOfItsHandleThatLieWhollyInsideIt) {
  constexpr uint32_t kRecord = 1024;
  constexpr uint32_t kFieldsAt = 61;
  constexpr uint32_t kFields = 259;
  std::string file(6 * kRecord, '\0');
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / kRecord);
  const FilePosition start = 2 * kRecord;
  std::string held = file.substr(start, 2 * kRecord + kFieldsAt + kFields - 1);
  HeldBytes bytes{
      5, start, static_cast<uint32_t>(held.size()),
      FarMemory(reinterpret_cast<uint8_t*>(held.data()), static_cast<uint32_t>(held.size()))};
  struct Case {
    FileHandle handle;
    int record;
    bool served;
  } cases[] = {{5, 3, true},  {5, 4, true},  {5, 5, false},      {5, 2, false},
               {5, 6, false}, {6, 3, false}, {kNoFile, 3, false}};
  for (const Case& c : cases) {
    const FilePosition at = (c.record - 1) * FilePosition{kRecord} + kFieldsAt;
    std::string out(kFields, 'x');
    EXPECT_EQ(bytes.Read(c.handle, at, reinterpret_cast<uint8_t*>(out.data()), kFields), c.served)
        << "handle " << c.handle << ", record " << c.record;
    EXPECT_EQ(out,
              c.served ? file.substr(static_cast<size_t>(at), kFields) : std::string(kFields, 'x'))
        << "handle " << c.handle << ", record " << c.record;
  }
  // Held to the last byte of record 5's fields: then that read is served too.
  held = file.substr(start, held.size() + 1);
  bytes.length = static_cast<uint32_t>(held.size());
  bytes.bytes = FarMemory(reinterpret_cast<uint8_t*>(held.data()), bytes.length);
  EXPECT_TRUE(bytes.Serves(5, 4 * FilePosition{kRecord} + kFieldsAt, kFields));
  // Nothing is held without a handle, whatever its range says.
  bytes.handle = kNoFile;
  EXPECT_FALSE(bytes.Serves(kNoFile, start, 1));
}

}  // namespace
}  // namespace pellum
