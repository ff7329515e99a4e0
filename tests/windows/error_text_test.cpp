/*
 * Checks what FormatErrorText writes and returns: the system's message for a known code, "error"
 * and the number for an unknown one, and text that ends inside the buffer at any capacity.
 */
#include "platform/windows/error_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace pellum::windows {
namespace {

TEST(FormatErrorText, ACodeTheSystemDoesNotKnowIsNamedByItsNumber) {
  char text[64];
  // In decimal 0x20000000 is 536870912 and 0x1234 is 4660, together 536875572.
  const Status ours = 0x20001234;  // the application bit: never a system message
  EXPECT_EQ(FormatErrorText(ours, 437, text, sizeof(text)), std::strlen("error 536875572"));
  EXPECT_STREQ(text, "error 536875572");
}

TEST(FormatErrorText, TheTextFitsTheBufferWhateverItsSize) {
  for (size_t capacity : {size_t{1}, size_t{2}, size_t{8}, size_t{20}, size_t{300}}) {
    for (Status status :
         {Status{ERROR_FILE_NOT_FOUND}, Status{ERROR_SHARING_VIOLATION}, Status{0x20001234}}) {
      // The function is told of eight bytes fewer than there are; the '#' marks in those eight
      // reveal a write past the end.
      std::string buffer(capacity + 8, '#');
      size_t length = FormatErrorText(status, 437, buffer.data(), capacity);
      EXPECT_LT(length, capacity) << capacity << " " << status;
      EXPECT_EQ(buffer[length], '\0') << capacity << " " << status;
      EXPECT_EQ(std::strlen(buffer.c_str()), length);
      EXPECT_EQ(buffer.substr(capacity), std::string(8, '#')) << "written past the buffer";
    }
  }
  // With no room even for the terminator, nothing may be written.
  char none = '#';
  EXPECT_EQ(FormatErrorText(ERROR_FILE_NOT_FOUND, 437, &none, 0), 0u);
  EXPECT_EQ(none, '#');
}

TEST(FormatErrorText, EveryCodePageGivesTheSameAsciiMessage) {
  char oem[256];
  char utf8[256];
  ASSERT_GT(FormatErrorText(ERROR_PATH_NOT_FOUND, 437, oem, sizeof(oem)), 0u);
  ASSERT_GT(FormatErrorText(ERROR_PATH_NOT_FOUND, CP_UTF8, utf8, sizeof(utf8)), 0u);
  EXPECT_STREQ(oem, utf8);
  // The numbered fallback would also be equal in both code pages, so equality alone does not show
  // that a system message came.
  EXPECT_EQ(std::string(oem).rfind("error ", 0), std::string::npos) << "a system message: " << oem;
}

}  // namespace
}  // namespace pellum::windows
