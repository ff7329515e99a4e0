// Builders for the BBS's records and fields, made independently of the
// code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellum::testing {

// bytes of a BBS record, all zero.
inline std::string Zeros(size_t length) {
  return std::string(length, '\0');
}

inline void PutBytes(std::string& record, size_t offset, std::string_view bytes) {
  record.replace(offset, bytes.size(), bytes);
}
inline void PutLe32(std::string& record, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<char>(value >> (8 * i));
}
inline void PutLe16(std::string& record, size_t offset, uint16_t value) {
  record[offset] = static_cast<char>(value);
  record[offset + 1] = static_cast<char>(value >> 8);
}
inline uint32_t GetLe32(std::string_view bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return v;
}

// A text field as the BBS stores it: the text, a NUL, then spaces.
inline std::string BbsField(std::string_view text, size_t width = 61) {
  std::string field(text);
  field += '\0';
  field.resize(width, ' ');
  return field;
}

// Bytes that differ from offset to offset, so a transfer at the wrong place shows.
inline std::string Pattern(size_t length, uint8_t seed = 1) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i + seed) % 251 + 1);
  return bytes;
}

inline std::string ConferenceRecordWith(uint32_t highMessage) {
  std::string record = Zeros(1024);
  PutBytes(record, 0, BbsField("General", 41));
  PutLe32(record, 47, highMessage);
  return record;
}

// toField is the raw 61 bytes of toName.
inline std::string HeaderRecordWith(int32_t messageNumber, std::string_view toField,
                                    uint8_t flags) {
  std::string record = Zeros(1024);
  PutBytes(record, 0, BbsField("FROM SOMEONE"));
  PutBytes(record, 61, toField);
  PutBytes(record, 122, BbsField("Subject"));
  PutLe32(record, 303, static_cast<uint32_t>(messageNumber));
  record[319] = static_cast<char>(flags);
  return record;
}

inline std::string UserRecordWith(std::string_view nameField, std::string_view altField) {
  std::string record = Pattern(1024, 7);  // the BBS's other data
  PutBytes(record, 0, nameField);
  PutBytes(record, 61, altField);
  return record;
}

}  // namespace pellum::testing
