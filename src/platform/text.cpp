/*
 * Appends text up to a fixed capacity and writes decimal digits backwards from a buffer's end.
 */
#include "platform/text.h"

namespace pellum::detail {

void AppendText(char* data, size_t* length, size_t capacity, bool* overflowed,
                std::string_view text) {
  size_t at = *length;
  for (char c : text) {
    if (at == capacity) {
      *overflowed = true;
      break;
    }
    data[at++] = c;
  }
  // This may be data[capacity], so the buffer needs capacity + 1 bytes.
  data[at] = '\0';
  *length = at;
}

char* PutDecimal(uint32_t magnitude, char* end) {
  // Tested last, so 0 still yields one digit.
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return end;
}

#if !defined(PELLUM_TARGET_DOS)
char* PutDecimal(uint64_t magnitude, char* end) {
  // Up to 20 digits must fit before end.
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return end;
}
#endif

}  // namespace pellum::detail
