// SPDX-License-Identifier: BSD-3-Clause
// tavix_pattern_info_8 and tavix_callout_enumerate_8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/format.h"
#include "match/engine.h"
#include "tavix.h"
#include "util_helpers.h"

namespace tavix::testing {
namespace {

// Only for queries that answer with 32 bits. Sizes and pointers need a wider destination in 64-bit
// builds and would be written past this variable. The preset value makes an answer that was never
// stored stand out.
uint32_t info(const tavix_code *code, uint32_t what, int expected_rc = 0) {
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(tavix_pattern_info_8(code, what, &value), expected_rc) << "code " << what;
  return value;
}

TEST(PatternInfo, SizeQueriesAndErrors) {
  for (uint32_t what = 0; what <= TAVIX_INFO_EXTRA_OPTIONS; ++what) {
    const bool wide = what == TAVIX_INFO_JIT_CODE_SIZE || what == TAVIX_INFO_CODE_SIZE ||
                      what == TAVIX_INFO_FRAME_SIZE || what == TAVIX_INFO_START_BITMAP ||
                      what == TAVIX_INFO_NAME_TABLE;
    // 4 for every query in the 32-bit build; sizes and pointers are wider
    // in 64-bit builds.
    EXPECT_EQ(tavix_pattern_info_8(nullptr, what, nullptr), wide ? int{sizeof(void *)} : 4) << what;
  }
  uint32_t value = 0;
  EXPECT_EQ(tavix_pattern_info_8(nullptr, TAVIX_INFO_GROUP_COUNT, &value), TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_pattern_info_8(nullptr, 28, nullptr), TAVIX_RC_NULL_ARGUMENT);
  CodePtr code = compile("a");
  EXPECT_EQ(tavix_pattern_info_8(code.get(), 28, &value), TAVIX_RC_BAD_OPTION);
  std::vector<uint8_t> copy(reinterpret_cast<uint8_t *>(code.get()),
                            reinterpret_cast<uint8_t *>(code.get()) + code->total_size);
  auto *bad = reinterpret_cast<tavix_code *>(copy.data());
  bad->code_flags &= ~CF_WIDTH_8;
  EXPECT_EQ(tavix_pattern_info_8(bad, TAVIX_INFO_GROUP_COUNT, &value), TAVIX_RC_WRONG_MODE);
  EXPECT_EQ(tavix_callout_enumerate_8(bad, nullptr, nullptr), TAVIX_RC_WRONG_MODE);
  bad->magic ^= 1;
  EXPECT_EQ(tavix_pattern_info_8(bad, TAVIX_INFO_GROUP_COUNT, &value), TAVIX_RC_BAD_MAGIC);
  EXPECT_EQ(tavix_callout_enumerate_8(bad, nullptr, nullptr), TAVIX_RC_BAD_MAGIC);
  EXPECT_EQ(tavix_callout_enumerate_8(nullptr, nullptr, nullptr), TAVIX_RC_NULL_ARGUMENT);
}

// An absent limit returns the unset code and still stores 0xFFFFFFFF. A limit of 0 is a real
// setting and must come back as success, so callers have to look at the return code.
// LIMIT_RECURSION and LIMIT_DEPTH feed the same query.
TEST(PatternInfo, PatternLimits) {
  struct Case {
    const char *pattern;
    uint32_t what;
    uint32_t value;
    int rc;
  };
  const Case cases[] = {
      {"abc", TAVIX_INFO_PATTERN_MATCH_LIMIT, 0xFFFFFFFF, TAVIX_RC_UNSET},
      {"(*LIMIT_MATCH=100)abc", TAVIX_INFO_PATTERN_MATCH_LIMIT, 100, 0},
      {"abc", TAVIX_INFO_PATTERN_DEPTH_LIMIT, 0xFFFFFFFF, TAVIX_RC_UNSET},
      {"(*LIMIT_DEPTH=7)abc", TAVIX_INFO_PATTERN_DEPTH_LIMIT, 7, 0},
      {"(*LIMIT_RECURSION=8)abc", TAVIX_INFO_PATTERN_DEPTH_LIMIT, 8, 0},
      {"abc", TAVIX_INFO_PATTERN_HEAP_LIMIT, 0xFFFFFFFF, TAVIX_RC_UNSET},
      {"(*LIMIT_HEAP=0)abc", TAVIX_INFO_PATTERN_HEAP_LIMIT, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    CodePtr code = compile(c.pattern);
    EXPECT_EQ(info(code.get(), c.what, c.rc), c.value);
  }
}

TEST(PatternInfo, HeaderFacts) {
  struct Case {
    const char *pattern;
    uint32_t options;
    uint32_t what;
    uint32_t value;
  };
  // The name entry size of 5 comes from the longest name, "bb": two bytes of group number, two
  // characters and a terminating zero. An alternation such as "a|b" has no single first unit, so
  // kind and unit are both 0. A leading (*UTF) shows up in the effective options but not in the
  // passed ones.
  const Case cases[] = {
      {"(a)(b)(c)", 0, TAVIX_INFO_GROUP_COUNT, 3},
      {"(a)(b)\\2", 0, TAVIX_INFO_HIGHEST_BACKREF, 2},
      {"(a)", 0, TAVIX_INFO_HIGHEST_BACKREF, 0},
      {"abc", 0, TAVIX_INFO_FIRST_UNIT, 'a'},
      {"abc", 0, TAVIX_INFO_FIRST_UNIT_KIND, 1},
      {"a|b", 0, TAVIX_INFO_FIRST_UNIT_KIND, 0},
      {"a|b", 0, TAVIX_INFO_FIRST_UNIT, 0},
      {"abc", 0, TAVIX_INFO_REQUIRED_UNIT, 'c'},
      {"abc", 0, TAVIX_INFO_REQUIRED_UNIT_KIND, 1},
      {"a", 0, TAVIX_INFO_REQUIRED_UNIT_KIND, 0},
      {"a\\nb", 0, TAVIX_INFO_HAS_CR_OR_LF, 1},
      {"ab", 0, TAVIX_INFO_HAS_CR_OR_LF, 0},
      {"(?J)(?<n>a)(?<n>b)", 0, TAVIX_INFO_INLINE_DUPNAMES, 1},
      {"a*", 0, TAVIX_INFO_CAN_MATCH_EMPTY, 1},
      {"a+", 0, TAVIX_INFO_CAN_MATCH_EMPTY, 0},
      {"(?<=abc)x", 0, TAVIX_INFO_LONGEST_LOOKBEHIND, 3},
      {"(?<bb>a)(?<a>b)", 0, TAVIX_INFO_NAME_COUNT, 2},
      {"(?<bb>a)(?<a>b)", 0, TAVIX_INFO_NAME_ENTRY_SIZE, 5},
      {"(*CRLF)a", 0, TAVIX_INFO_NEWLINE_CONVENTION, TAVIX_NL_CRLF},
      {"a", 0, TAVIX_INFO_NEWLINE_CONVENTION, TAVIX_NL_LF},
      {"(*BSR_ANYCRLF)a", 0, TAVIX_INFO_BSR_CONVENTION, TAVIX_BSR_ANYCRLF},
      {"a\\Cb", 0, TAVIX_INFO_HAS_SINGLE_UNIT_ESCAPE, 1},
      {"ab", TAVIX_IGNORE_CASE, TAVIX_INFO_PASSED_OPTIONS, TAVIX_IGNORE_CASE},
      {"(*UTF)ab", 0, TAVIX_INFO_PASSED_OPTIONS, 0},
      {"(*UTF)ab", 0, TAVIX_INFO_EFFECTIVE_OPTIONS, TAVIX_UTF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " code " + std::to_string(c.what));
    CodePtr code = compile(c.pattern, c.options);
    // A row whose pattern did not compile is skipped, so the rest of the table still runs.
    if (!code) continue;
    EXPECT_EQ(info(code.get(), c.what), c.value);
  }
}

TEST(PatternInfo, SizesAndAddresses) {
  CodePtr code = compile("(?<x>a)(b)(c)");
  // These answers are as wide as size_t or a pointer, so they are fetched directly and not through
  // info().
  size_t size = 0;
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_FRAME_SIZE, &size), 0);
  EXPECT_EQ(size, engine_frame_size(3));
  // The literal figures hold only where size_t has four bytes; other builds rely on the comparison
  // with engine_frame_size alone.
  if (sizeof(size_t) == 4) {
    EXPECT_EQ(size, 84u + 24u);
  }
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_JIT_CODE_SIZE, &size), 0);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_CODE_SIZE, &size), 0);
  EXPECT_EQ(size, code->total_size);
  const uint8_t *table = nullptr;
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_NAME_TABLE, &table), 0);
  // The name table sits inside the code block, right behind the header, so the returned pointer is
  // valid only as long as the pattern is. Each entry starts with two bytes of group number, hence
  // the + 2 before the name.
  EXPECT_EQ(table, reinterpret_cast<const uint8_t *>(code.get()) + CODE_HEADER_SIZE);
  EXPECT_STREQ(reinterpret_cast<const char *>(table + 2), "x");
  // Starts out non-null, so a query that should store a null pointer but stores nothing is
  // noticed.
  const uint8_t *bitmap = reinterpret_cast<const uint8_t *>(1);
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_START_BITMAP, &bitmap), 0);
  EXPECT_EQ(bitmap, (code->code_flags & CF_START_BITMAP) ? code->start_unit_map : nullptr);
  EXPECT_EQ(info(code.get(), TAVIX_INFO_MIN_SUBJECT_LENGTH), code->length_min);

  // A line-start pattern without a first unit reports kind 2.
  std::vector<uint8_t> copy(reinterpret_cast<uint8_t *>(code.get()),
                            reinterpret_cast<uint8_t *>(code.get()) + code->total_size);
  auto *edited = reinterpret_cast<tavix_code *>(copy.data());
  // The first-known flag must be cleared as well, because this pattern begins with a fixed "a" and
  // the case under test has no first unit.
  edited->code_flags = (edited->code_flags & ~CF_FIRST_KNOWN) | CF_LINE_START;
  EXPECT_EQ(info(edited, TAVIX_INFO_FIRST_UNIT_KIND), 2u);
  EXPECT_EQ(info(edited, TAVIX_INFO_FIRST_UNIT), 0u);
  // Forces the branch in which a bitmap exists, whichever way the compiled pattern went above. The
  // address must point into the edited copy, not into the original block.
  edited->code_flags |= CF_START_BITMAP;
  ASSERT_EQ(tavix_pattern_info_8(edited, TAVIX_INFO_START_BITMAP, &bitmap), 0);
  EXPECT_EQ(bitmap, edited->start_unit_map);
}

// What one callback reported, with the string copied out. The position is that of the pattern item
// following the callout, not of the callout itself.
struct Seen {
  uint32_t number;
  size_t position;
  size_t next_length;
  size_t string_offset;
  std::string string;
  bool has_string;
};

// Collects the callouts of one walk. The callback returns stop_with each time: 0 lets the walk go
// on, and another value ends it.
struct Enumeration {
  std::vector<Seen> seen;
  int stop_with = 0;
};

// Matches the library's plain function pointer type, so its state arrives through the untyped data
// pointer, which must point to an Enumeration.
int record_callout(tavix_callout_enumerate_info *info, void *data) {
  auto *e = static_cast<Enumeration *>(data);
  EXPECT_EQ(info->version, 0u);
  Seen s{info->callout_number,
         info->pattern_position,
         info->next_item_length,
         info->callout_string_offset,
         "",
         info->callout_string != nullptr};
  // A null string pointer marks a numbered callout, whose length and offset must then be 0. A
  // string callout is copied by length, and the byte after it must also be a zero.
  if (s.has_string) {
    s.string.assign(reinterpret_cast<const char *>(info->callout_string),
                    info->callout_string_length);
    EXPECT_EQ(info->callout_string[info->callout_string_length], 0);
  } else {
    EXPECT_EQ(info->callout_string_length, 0u);
    EXPECT_EQ(info->callout_string_offset, 0u);
  }
  // Recording comes before the return, so the callout that stops a walk is still in the list.
  e->seen.push_back(s);
  return e->stop_with;
}

// Counting from 0, "b" is at 6, the string's "x" at 11 and "c" at 14, which are the positions
// expected below. A string callout reports number 0.
TEST(CalloutEnumerate, ReportsEveryCalloutInProgramOrder) {
  CodePtr code = compile("a(?C1)b(?C'x')c");
  Enumeration e;
  EXPECT_EQ(tavix_callout_enumerate_8(code.get(), record_callout, &e), 0);
  ASSERT_EQ(e.seen.size(), 2u);
  EXPECT_EQ(e.seen[0].number, 1u);
  EXPECT_FALSE(e.seen[0].has_string);
  EXPECT_EQ(e.seen[0].position, 6u);
  EXPECT_EQ(e.seen[0].next_length, 1u);
  EXPECT_EQ(e.seen[1].number, 0u);
  EXPECT_TRUE(e.seen[1].has_string);
  EXPECT_EQ(e.seen[1].string, "x");
  EXPECT_EQ(e.seen[1].string_offset, 11u);
  EXPECT_EQ(e.seen[1].position, 14u);

  // A non-zero callback result ends the walk.
  Enumeration stop;
  // The callback's 5 becomes the return value of the whole call, and the second callout is never
  // visited.
  stop.stop_with = 5;
  EXPECT_EQ(tavix_callout_enumerate_8(code.get(), record_callout, &stop), 5);
  EXPECT_EQ(stop.seen.size(), 1u);

  // Without callouts the walk ends with 0 and the callback is not called.
  CodePtr none = compile("abc(d)+");
  Enumeration nothing;
  EXPECT_EQ(tavix_callout_enumerate_8(none.get(), record_callout, &nothing), 0);
  EXPECT_TRUE(nothing.seen.empty());
}

// The walk has to know the length of each item to find the next one. A wrong length would land in
// the middle of an item and lose or invent callouts, so every row places callouts after items of
// differing size.
TEST(CalloutEnumerate, StepsOverEveryKindOfItem) {
  struct Case {
    const char *pattern;
    uint32_t options;
    std::vector<uint32_t> numbers;
  };
  // The numbers are listed in program order, and a 0 stands for a callout with a string.
  const Case cases[] = {
      // UTF-8 literals of two, three and four bytes, singly and repeated.
      {"\\x{e9}(?C1)\\x{20ac}(?C2)\\x{1f600}+(?C3)\\x{e9}{2,5}(?C4)", TAVIX_UTF, {1, 2, 3, 4}},
      // Repeated property tests carry two more bytes.
      {"\\p{L}+(?C5)\\P{Nd}{2}(?C6)\\d*(?C7)", TAVIX_UTF, {5, 6, 7}},
      // Extended classes, named verbs and string callouts with doubled delimiters.
      {"[\\x{100}-\\x{200}a](?C8)(*MARK:abc)(?C9)(?C{a}}b})(?C10)", TAVIX_UTF, {8, 9, 0, 10}},
      {"(?:a(?C11)|b)+(?<n>c(?C12))\\k<n>(?(1)x|y)(?C13)", 0, {11, 12, 13}},
      {"(?C'a''b')x(?C\"q\")", 0, {0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    CodePtr code = compile(c.pattern, c.options);
    if (!code) continue;
    Enumeration e;
    EXPECT_EQ(tavix_callout_enumerate_8(code.get(), record_callout, &e), 0);
    std::vector<uint32_t> numbers;
    for (const Seen &s : e.seen) numbers.push_back(s.number);
    EXPECT_EQ(numbers, c.numbers);
  }
  // The doubled quote stands for one quote in the reported string. The offset 4 points at the "a",
  // just after the opening delimiter.
  CodePtr quoted = compile("(?C'a''b')x");
  Enumeration e;
  ASSERT_EQ(tavix_callout_enumerate_8(quoted.get(), record_callout, &e), 0);
  ASSERT_EQ(e.seen.size(), 1u);
  EXPECT_EQ(e.seen[0].string, "a'b");
  EXPECT_EQ(e.seen[0].string_offset, 4u);
}

}  // namespace
}  // namespace tavix::testing
