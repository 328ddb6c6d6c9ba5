// SPDX-License-Identifier: BSD-3-Clause
// The lexical readers on their own: the escape decoder in substitution mode
// (no parse state), group numbers with their relative forms, braced counts,
// and POSIX bracket syntax.
#include "compile/read_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "tavix.h"

namespace {

using tavix::read_escape;

// The readers take unsigned bytes, while the tables hold plain string literals. Only the pointer
// type changes, so calling this again on the same text gives the same address, and subtracting it
// yields the bytes consumed.
const uint8_t *u8(const char *s) {
  return reinterpret_cast<const uint8_t *>(s);
}

struct SubstEscape {
  const char *text;  // what follows the backslash
  uint32_t options;
  int result;          // 0 literal, > 0 escape code
  uint32_t character;  // for literals
  int error;
  size_t consumed;
};

// Carries only the parameter type and the suite name; googletest needs both to bind the table of
// rows to the TEST_P body.
class SubstitutionEscapes : public ::testing::TestWithParam<SubstEscape> {};

TEST_P(SubstitutionEscapes, Decode) {
  const SubstEscape &c = GetParam();
  const uint8_t *p = u8(c.text);
  const uint8_t *end = p + std::strlen(c.text);
  // The error starts at -1, which differs from the 0 of the success rows, so a decoder that
  // forgets to store "no error" fails here too.
  uint32_t ch = 0xFFFF;
  int error = -1;
  int r =
      read_escape(&p, end, c.options, TAVIX_EXTRA_BACKSLASH_R_IS_LF, false, nullptr, &ch, &error);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(r, c.result);
  // For escape codes and failures the character column is just a filler 0, so ch is compared only
  // when a literal was decoded.
  if (c.error == 0 && c.result == 0) {
    EXPECT_EQ(ch, c.character);
  }
  // Measured from the character after the backslash. "x{e9}" uses all 5 bytes, while "p{Lu}" stops
  // after the p and leaves the braces to the caller. A refused "g{1}" still moves past the g.
  EXPECT_EQ(static_cast<size_t>(p - u8(c.text)), c.consumed);
}

const SubstEscape subst_cases[] = {
    {"d", 0, tavix::ESC_d, 0, 0, 1},
    {"p{Lu}", 0, tavix::ESC_p, 0, 0, 1},
    {"E", 0, tavix::ESC_E, 0, 0, 1},
    {"Q", 0, tavix::ESC_Q, 0, 0, 1},
    {"N{U+41}", 0, tavix::ESC_N, 0, 0, 1},  // \N{ is a compile-time form only
    {"n", 0, 0, '\n', 0, 1},
    {"r", 0, 0, '\r', 0, 1},  // \r stays CR: the extra option is the compiler's
    {"$", 0, 0, '$', 0, 1},
    {"x41", 0, 0, 'A', 0, 3},
    {"x{e9}", TAVIX_UTF, 0, 0xE9, 0, 5},
    {"o{101}", 0, 0, 'A', 0, 6},
    {"cA", 0, 0, 1, 0, 2},
    {"q", 0, 0, 0, TAVIX_CERR_UNKNOWN_ESCAPE, 1},
    {"1", 0, 0, 0, TAVIX_CERR_UNKNOWN_ESCAPE, 1},
    {"g{1}", 0, 0, 0, TAVIX_CERR_UNKNOWN_ESCAPE, 1},
    {"u0041", TAVIX_ALT_ESCAPES, 0, 0, TAVIX_CERR_UNKNOWN_ESCAPE, 1},
    {"", 0, 0, 0, TAVIX_CERR_BACKSLASH_AT_END, 0},
};
// Every row becomes a test of its own, numbered from 0 in array order, so inserting a row in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Replacement, SubstitutionEscapes, ::testing::ValuesIn(subst_cases));

// A false ok with error 0 means that no number was present; a false ok with a nonzero error means
// that a number was read and refused. The value column counts only when ok is true.
struct GroupNumber {
  const char *text;
  int32_t base;
  bool ok;
  int32_t value;
  int error;
  size_t consumed;
};

class GroupNumbers : public ::testing::TestWithParam<GroupNumber> {};

TEST_P(GroupNumbers, Read) {
  const GroupNumber &c = GetParam();
  const uint8_t *p = u8(c.text);
  // Neither preset matches a row, so the reader must store the value on success and the error on
  // every path, including the 0 for "no number here".
  int32_t v = -99;
  int error = -1;
  // 65535 is the largest number accepted, and 161 is the error the caller wants for anything above
  // it, as the 65536 row shows.
  bool ok = tavix::read_group_number(&p, p + std::strlen(c.text), c.base, 65535, 161, &v, &error);
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(error, c.error);
  if (c.ok) {
    EXPECT_EQ(v, c.value);
  }
  EXPECT_EQ(static_cast<size_t>(p - u8(c.text)), c.consumed);
}

// A plus sign gives base + n and a minus sign gives base - n + 1. With base 2, "+1" is 3, "-1" is
// 2 and "-2" is 1; "-3" would be 0, so there is no such group. A lone "+" consumes nothing, but a
// refused "-3" leaves the position after its digit.
const GroupNumber number_cases[] = {
    {"12x", -1, true, 12, 0, 2},
    {"+1", -1, false, 0, 0, 0},  // no sign accepted without a base
    {"x", 2, false, 0, 0, 0},    // no digit: no error
    {"+", 2, false, 0, 0, 0},
    {"+1", 2, true, 3, 0, 2},
    {"-1", 2, true, 2, 0, 2},
    {"-2", 2, true, 1, 0, 2},
    {"-3", 2, false, 0, TAVIX_CERR_NO_SUCH_GROUP, 2},
    {"-0", 2, false, 0, TAVIX_CERR_RELATIVE_ZERO, 2},
    {"65535", 0, true, 65535, 0, 5},
    {"65536", 0, false, 0, 161, 5},
    {"+65534", 1, true, 65535, 0, 6},
    {"+65535", 1, false, 0, 161, 6},  // the maximum is lowered by the base
    {"0", -1, true, 0, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(Readers, GroupNumbers, ::testing::ValuesIn(number_cases));

struct Counts {
  const char *text;  // after the "{"
  bool ok;
  uint32_t min, max;
  int error;
};

class BracedCounts : public ::testing::TestWithParam<Counts> {};

TEST_P(BracedCounts, Read) {
  const Counts &c = GetParam();
  const uint8_t *start = u8(c.text);
  const uint8_t *p = start;
  uint32_t min = 0, max = 0;
  int error = -1;
  bool ok = tavix::read_braced_counts(&p, start + std::strlen(c.text), &min, &max, &error);
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(error, c.error);
  if (c.ok) {
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    // Success must leave the position just past the closing brace, so looking one byte back stays
    // inside the text.
    EXPECT_EQ(p[-1], '}');
  } else if (c.error == 0) {
    EXPECT_EQ(p, start);  // not a quantifier: nothing consumed
  }
}

// A single count fills both bounds, a missing minimum is 0, and blanks around the numbers are
// skipped. Text such as "{,}" or "{3" is no quantifier and gives no error, whereas "5,3}" and
// "65536}" have the right form and fail on their values.
const Counts count_cases[] = {
    {"3}", true, 3, 3, 0},
    {"3,}", true, 3, tavix::PP_UNLIMITED, 0},
    {"3,5}", true, 3, 5, 0},
    {",5}", true, 0, 5, 0},
    {"\t2 ,\t3 }", true, 2, 3, 0},
    {",}", false, 0, 0, 0},
    {"}", false, 0, 0, 0},
    {"3", false, 0, 0, 0},
    {"3,x}", false, 0, 0, 0},
    {"-1}", false, 0, 0, 0},
    {"5,3}", false, 0, 0, TAVIX_CERR_QUANTIFIER_OUT_OF_ORDER},
    {"65536}", false, 0, 0, TAVIX_CERR_QUANTIFIER_TOO_BIG},
    {"65535,65535}", true, 65535, 65535, 0},
};
INSTANTIATE_TEST_SUITE_P(Readers, BracedCounts, ::testing::ValuesIn(count_cases));

// The terminator is the offset of the punctuation before the final bracket: in "[:alpha:]" the
// second colon is at 7. An escaped bracket is stepped over, while a bare one or a nested "[:" ends
// the search without a match.
TEST(PosixBrackets, Recognition) {
  struct Case {
    const char *text;
    bool ok;
    size_t terminator;
  } cases[] = {
      {"[:alpha:]", true, 7}, {"[:a\\]b:]", true, 6}, {"[:a]b:]", false, 0},
      {"[:a[:b:]", false, 0}, {"[.x.]", true, 3},     {"[=x=]", true, 3},
      {"[:abc", false, 0},    {"[:a\\\\:]", true, 5}, {"[:a:b]", false, 0},
  };
  for (const Case &c : cases) {
    const uint8_t *p = u8(c.text);
    const uint8_t *t = nullptr;
    EXPECT_EQ(tavix::is_posix_bracket(p, p + std::strlen(c.text), &t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(static_cast<size_t>(t - p), c.terminator) << c.text;
    }
  }
  // The length is passed separately and must fit the whole name: neither the prefix "alph" nor the
  // longer "alphabet" may find "alpha".
  EXPECT_EQ(tavix::posix_class_index(u8("alpha"), 5), 0);
  EXPECT_EQ(tavix::posix_class_index(u8("xdigit"), 6), 13);
  EXPECT_EQ(tavix::posix_class_index(u8("word"), 4), 12);
  EXPECT_EQ(tavix::posix_class_index(u8("alph"), 4), -1);
  EXPECT_EQ(tavix::posix_class_index(u8("alphabet"), 8), -1);
}

// A UTF-8 sequence cut short by the end of the text is read as one byte.
TEST(ReadChar, TruncatedSequence) {
  // 0xE2 announces three bytes but only two are there. Returning length 1 and the raw byte lets a
  // caller advance without reading past the end.
  const uint8_t text[] = {0xE2, 0x82};
  uint32_t c = 0;
  EXPECT_EQ(tavix::read_char(text, text + 2, true, &c), 1u);
  EXPECT_EQ(c, 0xE2u);
  // The complete sequence decodes as 0x2000 + 0x80 + 0x2C = 0x20AC.
  const uint8_t euro[] = {0xE2, 0x82, 0xAC};
  EXPECT_EQ(tavix::read_char(euro, euro + 3, true, &c), 3u);
  EXPECT_EQ(c, 0x20ACu);
}

}  // namespace
