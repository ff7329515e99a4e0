// Header name cleaning and the index build on any header records: HDR.TMP
// holds one entry per whole record with the number, the cleaned name cut or
// filled to 60 characters and the received flag, as an independent reading
// of the rules gives them; reading the entries back gives the same.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "records/header_file.h"
#include "records/header_index.h"
#include "support/core/memory_platform.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

int32_t Get32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return static_cast<int32_t>(v);
}

// Up to the first NUL after the first space (or, without a space, the first
// NUL), with trailing spaces and NULs removed.
std::string Clean(const std::string& field) {
  size_t space = field.find(' ');
  size_t p1 = space == std::string::npos ? 0 : space + 1;
  size_t nul = field.find('\0', p1);
  size_t p2 = nul == std::string::npos ? 0 : nul - p1 + 1;
  std::string t = field.substr(0, p1 + p2);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  return t;
}

// More than one large batch holds, and a few to spare.
constexpr size_t kMostRecords = pellum::HeaderIndex::kLargeBatchEntries + 3000;

// Each 336-byte piece of the input is the meaningful front of one record;
// the whole records come 1 + repeats times over (up to kMostRecords), a
// short last piece once at the end: a partial record.
std::string Expand(const uint8_t* data, size_t size, size_t repeats) {
  constexpr size_t kPiece = 336;
  std::string records;
  std::string partial;
  for (size_t at = 0; at < size; at += kPiece) {
    size_t n = std::min(kPiece, size - at);
    std::string record(reinterpret_cast<const char*>(data + at), n);
    if (n < kPiece) {
      partial = record;
      break;
    }
    record.resize(1024, ' ');
    records += record;
  }
  std::string file;
  const size_t whole = records.size() / 1024;
  if (whole > 0) {
    const size_t copies = std::min(repeats + 1, std::max<size_t>(kMostRecords / whole, 1));
    file.reserve(copies * records.size() + partial.size());
    for (size_t i = 0; i < copies; ++i) file += records;
  }
  return file + partial;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellum;
  if (size < 3) return 0;
  testing::MemoryPlatform platform;
  // Bit 0: no memory for the large batch, so the index's own one fills and flushes.
  if ((data[0] & 1) != 0) platform.LimitNearMemory(0);
  const size_t repeats = size_t{data[1]} | size_t{data[2]} << 8;
  platform.AddDirectory("C:\\BBS");
  platform.AddDirectory("C:\\BBS\\MWORK");
  const std::string headers = Expand(data + 3, size - 3, repeats);
  platform.PutFile("C:\\BBS\\MWORK\\M0001.HDR", headers);
  std::jmp_buf ending;
  platform.ending = &ending;
  if (setjmp(ending) != 0) std::abort();  // nothing here may end the run

  HeaderFile file("C:\\BBS\\");
  Check(file.OpenHeaderFile(1) == 1);
  const int32_t count = file.CountHeaders();
  Check(count == static_cast<int32_t>(headers.size() / 1024));
  HeaderIndex index;
  index.RemoveOld();
  index.Create();
  index.BuildHeaderIndex(file, count, 1);

  const std::string built = platform.GetFile("HDR.TMP");
  Check(built.size() == static_cast<size_t>(count) * 66);
  for (int32_t i = 0; i < count; ++i) {
    const std::string record = headers.substr(static_cast<size_t>(i) * 1024, 1024);
    const std::string entry = built.substr(static_cast<size_t>(i) * 66, 66);
    std::string name = Clean(record.substr(61, 61)).substr(0, 60);
    std::string padded = name;
    padded.resize(60, ' ');
    Check(Get32(entry, 0) == Get32(record, 303));
    Check(entry.substr(4, 60) == padded);
    int16_t received = (static_cast<uint8_t>(record[319]) & 0x10) != 0 ? 1 : 0;
    Check(entry[64] == received && entry[65] == 0);

    index.ReadIndexEntry(i + 1);
    Check(index.IndexMessageNumber() == Get32(record, 303));
    Check(index.IndexReceived() == received);
    std::string trimmed = padded;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    Check(index.IndexToName() == trimmed);
  }
  index.Close();
  index.ReleaseMemory();
  file.CloseHeaderFile();
  return 0;
}
