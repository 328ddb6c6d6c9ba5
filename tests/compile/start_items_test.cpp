// SPDX-License-Identifier: BSD-3-Clause
// Pattern-start items: what each sets, the order of matching, and the
// malformed limit numbers.
#include <gtest/gtest.h>

#include <cstring>

#include "compile/compile_driver.h"
#include "tavix.h"

namespace tavix {
namespace {

struct Read {
  int rc;
  StartItems items;
  size_t offset;
};

Read read(const char *pattern) {
  Read r{};
  // No case expects 9999, so a failure that leaves the offset unwritten cannot pass for a correct
  // one.
  r.offset = 9999;
  r.rc = read_start_items(reinterpret_cast<const uint8_t *>(pattern), std::strlen(pattern),
                          &r.items, &r.offset);
  return r;
}

TEST(StartItems, WhatEachItemSets) {
  struct Case {
    const char *pattern;
    uint32_t options;
    uint32_t flags;
    uint16_t newline, bsr;
    // Offset of the first byte that is not part of an accepted item, which is where the pattern
    // proper begins.
    size_t end;
  };
  // Items add up, except that a later newline item replaces an earlier one: (*CRLF)(*LF) leaves
  // LF. Names must match as a whole, since NOTEMPTY begins NOTEMPTY_ATSTART and ANY begins
  // ANYCRLF. An unknown or unclosed item is no error here: reading stops in front of it with code
  // 0, so (*UTF)(*FOO)(*UCP) ends at 6 without setting UCP.
  const Case cases[] = {
      {"abc", 0, 0, 0, 0, 0},
      {"(*UTF8)(*UTF)x", TAVIX_UTF, 0, 0, 0, 14 - 1},
      {"(*UCP)(*NO_AUTO_POSSESS)(*NO_DOTSTAR_ANCHOR)(*NO_START_OPT)",
       TAVIX_UCP | TAVIX_NO_AUTO_POSSESS | TAVIX_NO_DOTSTAR_ANCHOR | TAVIX_NO_START_OPT, 0, 0, 0,
       59},
      {"(*NOTEMPTY)(*NOTEMPTY_ATSTART)(*NO_JIT)", 0,
       CF_NOTEMPTY_SET | CF_NOTEMPTY_ATSTART_SET | CF_NO_JIT, 0, 0, 39},
      {"(*CRLF)(*LF)a", 0, CF_NEWLINE_SET, TAVIX_NL_LF, 0, 12},
      {"(*CR)", 0, CF_NEWLINE_SET, TAVIX_NL_CR, 0, 5},
      {"(*ANYCRLF)", 0, CF_NEWLINE_SET, TAVIX_NL_ANYCRLF, 0, 10},
      {"(*ANY)(*NUL)", 0, CF_NEWLINE_SET, TAVIX_NL_NUL, 0, 12},
      {"(*BSR_ANYCRLF)", 0, CF_BSR_SET, 0, TAVIX_BSR_ANYCRLF, 14},
      {"(*BSR_UNICODE)", 0, CF_BSR_SET, 0, TAVIX_BSR_UNICODE, 14},
      // Case-sensitive, and an unknown item stops the list.
      {"(*utf)(*UTF)", 0, 0, 0, 0, 0},
      {"(*UTF)(*FOO)(*UCP)", TAVIX_UTF, 0, 0, 0, 6},
      {"(*UTF", 0, 0, 0, 0, 0},
      {"(*", 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    const Read r = read(c.pattern);
    EXPECT_EQ(r.rc, 0) << c.pattern;
    EXPECT_EQ(r.items.options, c.options) << c.pattern;
    EXPECT_EQ(r.items.code_flags, c.flags) << c.pattern;
    EXPECT_EQ(r.items.newline, c.newline) << c.pattern;
    EXPECT_EQ(r.items.bsr, c.bsr) << c.pattern;
    EXPECT_EQ(r.items.end, c.end) << c.pattern;
  }
}

TEST(StartItems, Limits) {
  struct Case {
    const char *pattern;
    uint32_t heap, match, depth;
  };
  // LIMIT_DEPTH and LIMIT_RECURSION set the same field, and the last item wins even if its number
  // is larger. A limit of 0 is a real value, distinct from LIMIT_UNSET. 4294967289 is the largest
  // number accepted, because its first nine digits, 428 million and up, stay below the 429496729
  // at which reading digits stops.
  const Case cases[] = {
      {"(*LIMIT_MATCH=1000)abc", LIMIT_UNSET, 1000, LIMIT_UNSET},
      {"(*LIMIT_HEAP=0)(*LIMIT_DEPTH=7)", 0, LIMIT_UNSET, 7},
      {"(*LIMIT_DEPTH=7)(*LIMIT_RECURSION=9)", LIMIT_UNSET, LIMIT_UNSET, 9},
      {"(*LIMIT_MATCH=5)(*LIMIT_MATCH=6)", LIMIT_UNSET, 6, LIMIT_UNSET},
      {"(*LIMIT_HEAP=4294967289)", 4294967289u, LIMIT_UNSET, LIMIT_UNSET},
  };
  for (const Case &c : cases) {
    const Read r = read(c.pattern);
    ASSERT_EQ(r.rc, 0) << c.pattern;
    EXPECT_EQ(r.items.heap_limit, c.heap) << c.pattern;
    EXPECT_EQ(r.items.match_limit, c.match) << c.pattern;
    EXPECT_EQ(r.items.depth_limit, c.depth) << c.pattern;
  }
}

TEST(StartItems, MalformedLimitNumbers) {
  struct Case {
    const char *pattern;
    size_t offset;
  };
  const Case cases[] = {
      {"(*LIMIT_MATCH=)x", 14},    // no digit: at the character after "="
      {"(*LIMIT_MATCH=12x)", 17},  // not ")": just after that character
      {"(*LIMIT_HEAP=x)", 13},
      {"(*LIMIT_DEPTH=12", 16},  // the pattern ends
      {"(*LIMIT_HEAP=", 13},
      {"(*LIMIT_MATCH=4294967295)", 24},  // 429496729 takes no more digits: "5" is not ")"
  };
  for (const Case &c : cases) {
    const Read r = read(c.pattern);
    EXPECT_EQ(r.rc, TAVIX_CERR_BAD_VERB) << c.pattern;
    EXPECT_EQ(r.offset, c.offset) << c.pattern;
  }
}

}  // namespace
}  // namespace tavix
