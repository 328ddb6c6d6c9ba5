// SPDX-License-Identifier: BSD-3-Clause
// The newline rule every matcher tests newlines through: what starts and
// ends a newline under each convention, and the split-newline rule of
// partial matching.
#include "runtime/newline.h"

#include <gtest/gtest.h>

#include <string>

#include "tavix.h"

namespace tavix::testing {
namespace {

struct NewlineCase {
  uint16_t convention;  // TAVIX_NL_*
  bool utf;
  std::string subject;
  size_t at;
  long starts;  // length of the newline that starts at `at`, or -1 for none
  bool ends;    // a newline ends exactly at `at` (tested when at > 0)
};

TEST(NewlineRule, StartsAndEndsUnderEachConvention) {
  const std::string nul("a\0b", 3);
  const NewlineCase cases[] = {
      {TAVIX_NL_LF, false, "a\nb", 1, 1, false},
      {TAVIX_NL_LF, false, "a\nb", 2, -1, true},
      {TAVIX_NL_LF, false, "a\rb", 1, -1, false},
      {TAVIX_NL_CR, false, "a\rb", 1, 1, false},
      {TAVIX_NL_CR, false, "a\rb", 2, -1, true},
      {TAVIX_NL_CR, false, "a\nb", 2, -1, false},
      {TAVIX_NL_NUL, false, nul, 1, 1, false},
      {TAVIX_NL_NUL, false, nul, 2, -1, true},
      {TAVIX_NL_CRLF, false, "a\r\nb", 1, 2, false},
      {TAVIX_NL_CRLF, false, "a\r\nb", 2, -1, false},  // inside CR LF: no newline ends
      {TAVIX_NL_CRLF, false, "a\r\nb", 3, -1, true},
      {TAVIX_NL_CRLF, false, "a\rb", 1, -1, false},  // a lone CR is no newline
      {TAVIX_NL_CRLF, false, "a\r", 1, -1, false},   // nor a CR at the end
      {TAVIX_NL_CRLF, false, "\n", 0, -1, false},
      {TAVIX_NL_ANYCRLF, false, "a\r\nb", 1, 2, false},
      {TAVIX_NL_ANYCRLF, false, "a\r\nb", 3, -1, true},
      {TAVIX_NL_ANYCRLF, false, "a\rb", 2, -1, true},
      {TAVIX_NL_ANYCRLF, false,
       "a\x0b"
       "b",
       1, -1, false},
      {TAVIX_NL_ANY, false,
       "a\x0b"
       "b",
       1, 1, false},
      {TAVIX_NL_ANY, false,
       "a\x85"
       "b",
       2, -1, true},  // NEL as a byte
      {TAVIX_NL_ANY, true,
       "a\xc2\x85"
       "b",
       1, 2, false},  // NEL in UTF-8
      {TAVIX_NL_ANY, true,
       "a\xc2\x85"
       "b",
       3, -1, true},
      {TAVIX_NL_ANY, true, "a\xe2\x80\xa8", 1, 3, false},  // LS
      {TAVIX_NL_ANY, true, "a\xe2\x80\xa9", 4, -1, true},  // PS, at the end
  };
  for (const NewlineCase &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "convention " << c.convention << " at " << c.at << " utf " << c.utf);
    NewlineRule rule;
    ASSERT_TRUE(newline_rule_for(c.convention, &rule));
    const auto *s = reinterpret_cast<const uint8_t *>(c.subject.data());
    const uint8_t *end = s + c.subject.size();
    if (c.at < c.subject.size()) {
      size_t length = 0;
      const bool starts = newline_starts_at(rule, s + c.at, end, c.utf, &length);
      EXPECT_EQ(starts ? static_cast<long>(length) : -1, c.starts);
    }
    if (c.at > 0) {
      EXPECT_EQ(newline_ends_at(rule, s + c.at, s, c.utf), c.ends);
    }
  }
}

TEST(NewlineRule, UnknownConventionIsRefused) {
  NewlineRule rule;
  EXPECT_FALSE(newline_rule_for(0, &rule));
  EXPECT_FALSE(newline_rule_for(TAVIX_NL_NUL + 1, &rule));
}

// Only a fixed two-unit newline can be split by the end of the subject, and
// only its first unit as the very last unit counts.
TEST(NewlineRule, SplitNewlineAtTheEnd) {
  const struct {
    uint16_t convention;
    const char *subject;
    size_t at;
    bool split;
  } cases[] = {
      {TAVIX_NL_CRLF, "a\r", 1, true},     {TAVIX_NL_CRLF, "a\rb", 1, false},
      {TAVIX_NL_CRLF, "ab", 1, false},     {TAVIX_NL_CR, "a\r", 1, false},
      {TAVIX_NL_ANYCRLF, "a\r", 1, false}, {TAVIX_NL_ANY, "a\r", 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.convention);
    NewlineRule rule;
    ASSERT_TRUE(newline_rule_for(c.convention, &rule));
    const auto *s = reinterpret_cast<const uint8_t *>(c.subject);
    const uint8_t *end = s + std::char_traits<char>::length(c.subject);
    EXPECT_EQ(newline_split_at(rule, s + c.at, end), c.split);
  }
}

}  // namespace
}  // namespace tavix::testing
