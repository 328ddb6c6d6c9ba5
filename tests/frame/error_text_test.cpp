// SPDX-License-Identifier: BSD-3-Clause
// Error texts: selection of the list, the ends of both lists, truncation and
// the exact wording of texts that are easy to get wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tavix.h"

namespace {

// Asks tavix_get_error_message_8 for texts by code and buffer size, and compares both the bytes
// written and the value returned. The helper prefills its buffer with 0xAA, so a call that wrote
// nothing can be told from one that wrote an empty text, and it passes the return value back
// through a pointer. The size handed in must not exceed the helper's 300 bytes. The last test
// calls the function directly, because it has to look at the byte behind the given size.
std::string message(int code, size_t size, int *result) {
  uint8_t buffer[300];
  std::memset(buffer, 0xAA, sizeof buffer);
  *result = tavix_get_error_message_8(code, buffer, size);
  // A text cut to size 1 leaves a NUL here and comes back as an empty string, not as this marker.
  if (buffer[0] == 0xAA) return "<untouched>";
  return std::string(reinterpret_cast<const char *>(buffer));
}

TEST(ErrorMessage, Texts) {
  struct Case {
    int code;
    const char *text;
  };
  const Case cases[] = {
      {100, "no error"},
      {101, "\\ at end of pattern"},
      {103, "unrecognized character follows \\"},
      {117, "unrecognised compile-time option bit(s)"},
      {131, "internal error in tavix_study(): should not occur"},
      {143, "two named subpatterns have the same name (TAVIX_DUPNAMES not set)"},
      {151, "octal value is greater than \\377 in 8-bit non-UTF-8 mode"},
      {157,
       "\\g is not followed by a braced, angle-bracketed, or quoted name/number or by a plain "
       "number"},
      {173, "disallowed Unicode code point (>= 0xd800 && <= 0xdfff)"},
      {199, "\\K is not allowed in lookarounds (but see TAVIX_EXTRA_ALLOW_LOOKAROUND_BSK)"},
      {200, "branch too long in variable-length lookbehind assertion"},
      {-1, "no match"},
      {-2, "partial match"},
      {-3, "UTF-8 error: 1 byte missing at end"},
      {-23, "UTF-8 error: illegal byte (0xfe or 0xff)"},
      {-28, "UTF-32 error: code points greater than 0x10ffff are not defined"},
      {-29, "bad data value"},
      {-48, "no more memory"},
      {-56, "offset limit set without TAVIX_USE_OFFSET_LIMIT"},
      {-61, "too many replacements (more than INT_MAX)"},
      {-66, "TAVIX_MATCH_INVALID_UTF is not supported for DFA matching"},
  };
  for (const Case &c : cases) {
    int result;
    EXPECT_EQ(message(c.code, 300, &result), c.text) << c.code;
    // On success the result is the length without the terminating NUL, for example 8 for "no
    // match".
    EXPECT_EQ(result, static_cast<int>(std::strlen(c.text))) << c.code;
  }
}

// Every number of both ranges has a text; the numbers around them do not.
TEST(ErrorMessage, Ranges) {
  for (int code = 100; code <= 200; code++) {
    int result;
    message(code, 300, &result);
    EXPECT_GT(result, 0) << code;
  }
  for (int code = -1; code >= -66; code--) {
    int result;
    message(code, 300, &result);
    EXPECT_GT(result, 0) << code;
  }
  // 0, 1, 50 and 99 lie between the two lists, 201 and -67 are one step past their far ends, and
  // INT32_MIN would overflow if a lookup simply negated it.
  const int invalid[] = {0, 1, 50, 99, 201, 1000, -67, -1000, INT32_MIN, INT32_MAX};
  for (int code : invalid) {
    int result;
    EXPECT_EQ(message(code, 300, &result), "<untouched>") << code;
    EXPECT_EQ(result, TAVIX_RC_BAD_DATA) << code;
  }
}

TEST(ErrorMessage, SmallBuffers) {
  struct Case {
    int code;
    size_t size;
    int result;
    const char *text;
  };
  // "no match" has 8 characters and needs 9 bytes with its NUL. Size 9 fits, size 8 keeps seven
  // characters and the NUL, and size 1 keeps the NUL alone.
  const Case cases[] = {
      {-1, 9, 8, "no match"},
      {-1, 8, TAVIX_RC_NO_MEMORY, "no matc"},
      {-1, 2, TAVIX_RC_NO_MEMORY, "n"},
      {-1, 1, TAVIX_RC_NO_MEMORY, ""},
      {100, 1, TAVIX_RC_NO_MEMORY, ""},
      {200, 1, TAVIX_RC_NO_MEMORY, ""},
      {-1, 0, TAVIX_RC_NO_MEMORY, "<untouched>"},
      {0, 0, TAVIX_RC_NO_MEMORY, "<untouched>"},  // size is checked before the code
      {201, 0, TAVIX_RC_NO_MEMORY, "<untouched>"},
  };
  for (const Case &c : cases) {
    int result;
    EXPECT_EQ(message(c.code, c.size, &result), c.text) << c.code << " " << c.size;
    EXPECT_EQ(result, c.result) << c.code << " " << c.size;
  }
}

// Truncation writes exactly size bytes: nothing beyond the buffer.
TEST(ErrorMessage, NeverWritesPastTheBuffer) {
  uint8_t buffer[8];
  std::memset(buffer, 0xAA, sizeof buffer);
  EXPECT_EQ(tavix_get_error_message_8(-29, buffer, 4), TAVIX_RC_NO_MEMORY);
  // The fourth byte compared is the literal's own NUL, so this also checks that the cut text is
  // terminated.
  EXPECT_EQ(std::memcmp(buffer, "bad", 4), 0);
  EXPECT_EQ(buffer[4], 0xAA);
}

}  // namespace
