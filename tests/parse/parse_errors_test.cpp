// SPDX-License-Identifier: BSD-3-Clause
// Syntax errors: (pattern, options, extra options) to (error number,
// offset), covering every error the parser and its readers raise; plus the
// limits that need a generated pattern or a special buffer.
#include <gtest/gtest.h>

#include <string>

#include "compile/parsed.h"
#include "parse_helper.h"
#include "support/failing_allocator.h"
#include "tavix.h"

namespace {

using tavix_test::run_parse;

// One row of a failing-pattern table. ParseErrors feeds each row to run_parse and compares both
// the error number and the offset, so a change in where the parser stops reading shows up even
// when the error itself stays the same.
struct ErrorCase {
  // Passed on as a C string, so the pattern the parser sees ends at the first NUL.
  const char *pattern;
  uint32_t options;
  uint32_t extra;
  // Plain error number as parse_pattern returns it; the ParseLimits tests use the TAVIX_CERR names
  // for theirs.
  int error;
  // Counted in code units, not characters, from the start of the pattern.
  size_t offset;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. A failing row then shows its pattern instead of the raw bytes of the struct.
void PrintTo(const ErrorCase &c, std::ostream *os) {
  *os << c.pattern;
}

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs once per table row. No ParseState is passed in, so each row starts from a fresh one and
// rows cannot influence each other.
TEST_P(ParseErrors, NumberAndOffset) {
  const ErrorCase &c = GetParam();
  auto r = run_parse(c.pattern, c.options, c.extra);
  // If the buffer size could not be computed, run_parse returns a default result with rc 0, which
  // fails here because the rows all expect a nonzero number.
  EXPECT_EQ(r.rc, c.error);
  EXPECT_EQ(r.offset, c.offset);
}

constexpr uint32_t UTF = TAVIX_UTF;
// With this bit the name after a verb's colon is read for escapes, so (*MARK:\q) fails with 103.
// Without it a backslash is an ordinary name character.
constexpr uint32_t VNE = TAVIX_VERB_NAME_ESCAPES;

// Where the offset lands depends on the error. An unknown escape is reported behind itself (\q at
// 2), one not allowed in a class at its backslash ([\B] at 1). A code point that is too large is
// reported after its last digit: \x{fffffffff} has nine digits after three units, hence 12.
// \o{154000} is octal for 0xD800, so it fails as a surrogate, not as a value out of range.
const ErrorCase escape_errors[] = {
    {"\\", 0, 0, 101, 1},
    {"a\\c", 0, 0, 102, 3},
    {"\\q", 0, 0, 103, 2},
    {"\\i", 0, 0, 103, 2},
    {"[\\B]", 0, 0, 107, 1},
    {"[\\R]", 0, 0, 107, 1},
    {"[\\X]", 0, 0, 107, 1},
    {"[\\k<a>]", 0, 0, 107, 1},
    {"\\x{110000}", UTF, 0, 134, 9},
    {"\\x{100}", 0, 0, 134, 6},
    {"\\x{fffffffff}", UTF, 0, 134, 12},
    {"\\o{400}", 0, 0, 134, 6},
    {"\\o{4000000000000}", UTF, 0, 134, 16},
    {"\\F", 0, 0, 137, 2},
    {"\\L", 0, 0, 137, 2},
    {"\\l", 0, 0, 137, 2},
    {"\\U", 0, 0, 137, 2},
    {"\\u", 0, 0, 137, 2},
    {"\\N{x}", 0, 0, 137, 2},
    {"\\N{3,2}", 0, 0, 104, 6},
    {"\\400", 0, 0, 151, 4},
    {"\\o1", 0, 0, 155, 2},
    {"\\g", 0, 0, 157, 2},
    {"\\g+", 0, 0, 157, 2},
    {"\\gx", 0, 0, 157, 2},
    {"\\g{70000}", 0, 0, 161, 8},
    {"\\99999", 0, 0, 161, 6},
    {"\\g<70000>", 0, 0, 161, 8},
    {"\\o{8}", 0, 0, 164, 3},
    {"\\o{1", 0, 0, 164, 4},
    {"\\x{4g}", 0, 0, 167, 4},
    {"\\x{41", 0, 0, 167, 5},
    {"\\c\x7f", 0, 0, 168, 2},
    {"\\c\xc3\xa9", UTF, 0, 168, 2},
    {"\\k", 0, 0, 169, 2},
    {"\\kx", 0, 0, 169, 2},
    {"\\x{d800}", UTF, 0, 173, 7},
    {"\\o{154000}", UTF, 0, 173, 9},
    {"\\ud800", UTF | TAVIX_ALT_ESCAPES, 0, 173, 6},
    {"\\u{123456789}", 0, TAVIX_EXTRA_ALT_ESCAPES, 177, 11},
    {"\\u{110000}", UTF, TAVIX_EXTRA_ALT_ESCAPES, 177, 10},
    {"\\u0100", TAVIX_ALT_ESCAPES, 0, 177, 6},
    {"\\x{}", 0, 0, 178, 3},
    {"\\o{ }", 0, 0, 178, 4},
    {"\\N{U+}", UTF, 0, 178, 5},
    {"\\N{U+41}", 0, 0, 193, 2},
    // References and calls.
    {"(?-1)", 0, 0, 115, 4},
    {"(?(0)a)", 0, 0, 115, 4},
    {"(?(-1)a)", 0, 0, 115, 5},
    {"\\g{-2}(a)", 0, 0, 115, 5},
    {"\\g{0}", 0, 0, 115, 5},
    {"\\g0", 0, 0, 115, 3},
    {"\\g<-1>", 0, 0, 115, 5},
    {"(?-0)", 0, 0, 126, 4},
    {"\\g{+0}", 0, 0, 126, 5},
    {"\\g<+0>", 0, 0, 126, 5},
    {"(?70000)", 0, 0, 161, 7},
    {"(?(70000)a)", 0, 0, 161, 8},
};
// The running number in the test name is the row's position in the table, so inserting a row
// renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(Escapes, ParseErrors, ::testing::ValuesIn(escape_errors));

// Errors about a complete name point at its first unit: in (?<n>a)(?<n>b) the second group starts
// at 7 and its name at 10. Errors met while reading point at the stop: (?<a-b>) fails at the
// hyphen, 4, and a name of 33 units fails at 3 + 33 = 36. The 50-letter property name is given up
// at 51, after 48 letters.
const ErrorCase name_errors[] = {
    {"(?<a", 0, 0, 142, 4},
    {"(?<a-b>)", 0, 0, 142, 4},
    {"\\k<a", 0, 0, 142, 4},
    {"\\k{a x}", 0, 0, 142, 5},
    {"(?P=a", 0, 0, 142, 5},
    {"(?<n>a)(?<n>b)", 0, 0, 143, 10},
    {"(?<1a>x)", 0, 0, 144, 3},
    {"(?<n>a)\\k<1a>", 0, 0, 144, 10},
    {"(?<\xd9\xa1x>a)", UTF, 0, 144, 3},  // U+0661 ARABIC-INDIC DIGIT ONE
    {"(?<abcdefghijabcdefghijabcdefghijabc>x)", 0, 0, 148, 36},
    {"(?<abcdefghijabcdefghijabcdefghijab3>x)", 0, 0, 148, 36},  // 33 code units
    {"(?|(?<a>x)|(?<b>y))", 0, 0, 165, 14},
    {"(?<", 0, 0, 162, 3},
    {"(?<>a)", 0, 0, 162, 3},
    {"(?&)", 0, 0, 162, 3},
    {"\\k{ }", 0, 0, 162, 4},
    {"(?(R&", 0, 0, 162, 5},
    // Properties.
    {"\\p", 0, 0, 146, 2},
    {"\\p{", 0, 0, 146, 3},
    {"\\p{Lu", 0, 0, 146, 5},
    {"\\p1", 0, 0, 146, 2},
    {"\\p{L\0u}", 0, 0, 146, 4},
    {"\\p{abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij}", 0, 0, 146, 51},
    {"\\p{foo}", 0, 0, 147, 7},
    {"\\p{xx:Greek}", 0, 0, 147, 5},
    {"\\p{sc:Lu}", 0, 0, 147, 9},
    {"[\\p{foo}]", 0, 0, 147, 8},
};
INSTANTIATE_TEST_SUITE_P(Names, ParseErrors, ::testing::ValuesIn(name_errors));

const ErrorCase syntax_errors[] = {
    {"a{3,2}", 0, 0, 104, 5},
    {"a{65536}", 0, 0, 105, 7},
    {"a{1,65536}", 0, 0, 105, 9},
    {"[a", 0, 0, 106, 2},
    {"[]", 0, 0, 106, 2},
    {"[^", 0, 0, 106, 2},
    {"[\\Qa", 0, 0, 106, 4},
    {"[z-a]", 0, 0, 108, 3},
    {"[\\x{200}-\\x{100}]", UTF, 0, 108, 9},
    {"^*", 0, 0, 109, 1},
    {"a**", 0, 0, 109, 2},
    {"a*??", 0, 0, 109, 3},
    {"\\b+", 0, 0, 109, 2},
    {"(?i)+", 0, 0, 109, 4},
    {"(*)", 0, 0, 109, 1},
    {"(*", 0, 0, 109, 1},
    {"(?C1)*", 0, 0, 109, 5},
    {"(*COMMIT)+", 0, 0, 109, 9},
    {"(*MARK:x)+", 0, 0, 109, 9},
    {"(?(?=a)*b)", 0, 0, 109, 7},
    {"|*", 0, 0, 109, 1},
    {"(+)", 0, 0, 109, 1},
    {"(?q)", 0, 0, 111, 2},
    {"(?i:a)(?im-sqx)", 0, 0, 111, 12},
    {"[:alpha:]", 0, 0, 112, 0},
    {"[.a.]", 0, 0, 113, 0},
    {"[=a=]", 0, 0, 113, 0},
    {"[[.a.]]", 0, 0, 113, 1},
    {"[[=a=]]", 0, 0, 113, 1},
    {"(?i", 0, 0, 114, 3},
    {"(?", 0, 0, 114, 2},
    {"(a", 0, 0, 114, 2},
    {"(?1x", 0, 0, 114, 3},
    {"(?(?=a)b", 0, 0, 114, 8},
    {"a(?#x", 0, 0, 118, 5},
    {")", 0, 0, 122, 0},
    {"(a))", 0, 0, 122, 3},
    {"(?(1a)b)", 0, 0, 124, 4},
    {"(?(<n>x)", 0, 0, 124, 6},
    {"(?(R&n", 0, 0, 124, 6},
    {"(?(?\\Qb\\E)", 0, 0, 128, 2},
    {"(?(?=a)(?(?x)))", 0, 0, 128, 9},
    {"(?(?(?=a))b)", 0, 0, 128, 2},
    {"(?(?C1)(?C2)(?=a)b)", 0, 0, 128, 7},
    {"(?(?C1)x)", 0, 0, 128, 7},
    {"(?(*atomic:a)b)", 0, 0, 128, 2},
    {"(?(*sr:a)b)", 0, 0, 128, 2},
    {"(?(?>a)b)", 0, 0, 128, 2},
    {"(?(?*a)b)", 0, 0, 128, 2},
    {"(?(?=a)b)(?(?\\Qx)", 0, 0, 128, 11},
    {"(?+x)", 0, 0, 129, 3},
    {"(?+", 0, 0, 129, 3},
    {"[[:foo:]]", 0, 0, 130, 1},
    {"[[:a\\]b:]]", 0, 0, 130, 1},
    {"(?C256)", 0, 0, 138, 5},
    {"(?C1", 0, 0, 139, 4},
    {"(?C\"x\"", 0, 0, 139, 6},
    {"(?Px)", 0, 0, 141, 3},
    {"(?P", 0, 0, 141, 3},
    {"[\\d-z]", 0, 0, 150, 3},
    {"[a-\\d]", 0, 0, 150, 3},
    {"[[:digit:]-a]", 0, 0, 150, 10},
    {"[a-[:digit:]]", 0, 0, 150, 3},
    {"[\\p{Lu}-a]", 0, 0, 150, 7},
    {"(?R", 0, 0, 158, 3},
    {"(?Rx)", 0, 0, 158, 3},
    {"(?<n>a)(?<n>b)", TAVIX_IGNORE_CASE, 0, 143, 10},
    {"[\\N]", 0, 0, 171, 1},
    {"(?(VERSION>10)a)", 0, 0, 179, 11},
    {"(?(VERSION=10.)a)", 0, 0, 179, 14},
    {"(?(VERSION=x)a)", 0, 0, 179, 11},
    {"(?(VERSION=10.433)a)", 0, 0, 179, 16},
    {"(?(VERSION=1001)a)", 0, 0, 179, 15},
    {"(?C\"abc", 0, 0, 181, 3},
    {"(?C{abc)", 0, 0, 181, 3},
    {"(?C!x!)", 0, 0, 182, 3},
    {"(?C", 0, 0, 182, 3},
    {"\\C", TAVIX_FORBID_BACKSLASH_C, 0, 183, 0},
    {"(?^-i)", 0, 0, 194, 3},
    {"(?i-s-m)", 0, 0, 194, 5},
    {"(*foo:x)", 0, 0, 195, 5},
    {"(*pla)", 0, 0, 195, 5},
    {"(*pla", 0, 0, 195, 5},
    {"(?(*napla:a)b)", 0, 0, 198, 2},
    {"(?(*naplb:a)b)", 0, 0, 198, 2},
};
INSTANTIATE_TEST_SUITE_P(Syntax, ParseErrors, ::testing::ValuesIn(syntax_errors));

// \d and \1 are valid escapes but stand for no single character, so they give 140 at the
// backslash, unlike the unknown \q with 103. An empty name counts as missing for MARK, even when
// \Q\E stands in its place. Lower-case (*mark) is not looked up as a verb and gets 195.
const ErrorCase verb_errors[] = {
    {"(*MARK:\\d)", VNE, 0, 140, 7},
    {"(*MARK:\\1)", VNE, 0, 140, 7},
    {"(*MARK:\\q)", VNE, 0, 103, 9},
    {"(*FOO)", 0, 0, 160, 5},
    {"(*MARK", 0, 0, 160, 6},
    {"(*MARK:a", 0, 0, 160, 8},
    {"(*:", 0, 0, 160, 3},
    {"(*mark)", 0, 0, 195, 6},
    {"(*MARK-x)", 0, 0, 160, 6},
    {"(*MARK)", 0, 0, 166, 6},
    {"(*MARK:)", 0, 0, 166, 6},
    {"(*:)", 0, 0, 166, 2},
    {"(*MARK:\\Q\\E)", VNE, 0, 166, 11},
};
INSTANTIATE_TEST_SUITE_P(Verbs, ParseErrors, ::testing::ValuesIn(verb_errors));

// Errors that need a long pattern or a special set-up.

TEST(ParseLimits, ParenthesesNestLimit) {
  // 250 open parentheses are the deepest nesting accepted with the limit a new ParseState starts
  // with.
  std::string ok = std::string(250, '(') + "a" + std::string(250, ')');
  EXPECT_EQ(run_parse(ok).rc, 0);
  std::string deep = std::string(251, '(') + "a" + std::string(251, ')');
  auto r = run_parse(deep);
  EXPECT_EQ(r.rc, TAVIX_CERR_NESTING_TOO_DEEP);
  // Reported just past the 251st parenthesis, the first one over the limit.
  EXPECT_EQ(r.offset, 251u);
}

TEST(ParseLimits, NestStackOverflow) {
  // Every (?: needs a nest record; the workspace holds 375 of them.
  tavix::ParseState ps;
  // Raised well above 375 so that the workspace runs out before the parenthesis limit is reached.
  ps.parens_nest_limit = 1000;
  std::string ok, deep;
  for (int i = 0; i < 375; i++) ok += "(?:";
  ok += "a" + std::string(375, ')');
  EXPECT_EQ(run_parse(ok, 0, 0, 0, &ps).rc, 0);
  for (int i = 0; i < 376; i++) deep += "(?:";
  deep += "a" + std::string(376, ')');
  tavix::ParseState ps2;
  ps2.parens_nest_limit = 1000;
  auto r = run_parse(deep, 0, 0, 0, &ps2);
  EXPECT_EQ(r.rc, TAVIX_CERR_OPTION_NESTING_TOO_DEEP);
  // The start of the 376th group: 375 openings of three units each come before it, so 1125.
  EXPECT_EQ(r.offset, 375u * 3);
  // Capturing groups need no record.
  tavix::ParseState ps3;
  ps3.parens_nest_limit = 1000;
  // 500 is more than the 375 records but below the raised limit of 1000, so success shows that
  // plain groups take no workspace record.
  std::string plain = std::string(500, '(') + "a" + std::string(500, ')');
  EXPECT_EQ(run_parse(plain, 0, 0, 0, &ps3).rc, 0);
}

TEST(ParseLimits, TooManyGroups) {
  std::string p;
  // Groups side by side keep the nesting depth at one, so the group count is the limit under test.
  for (int i = 0; i < 65535; i++) p += "()";
  auto r = run_parse(p);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.group_count, 65535u);
  p += "()";
  r = run_parse(p);
  EXPECT_EQ(r.rc, TAVIX_CERR_TOO_MANY_GROUPS);
  // Each pair takes two units, so this is the opening parenthesis of group 65536.
  EXPECT_EQ(r.offset, 65535u * 2);
  // Drops the extra pair again and puts a named group in its place, to show that named groups fall
  // under the same limit.
  r = run_parse(p.substr(0, 65535 * 2) + "(?<n>)");
  EXPECT_EQ(r.rc, TAVIX_CERR_TOO_MANY_GROUPS);
}

// Builds groups with distinct names n0, n1 and so on, where group i + 1 is called n followed by i.
// A count of 2 gives (?<n0>)(?<n1>).
std::string named_groups(int count) {
  std::string p;
  for (int i = 0; i < count; i++) p += "(?<n" + std::to_string(i) + ">)";
  return p;
}

TEST(ParseLimits, TooManyNames) {
  tavix::ParseState ps;
  auto r = run_parse(named_groups(10000), 0, 0, 0, &ps);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(ps.name_count, 10000u);
  // The longest name, such as n9999, has 5 units; a slot adds 3 to the longest name.
  EXPECT_EQ(ps.name_slot_size, 5u + 3);
  std::string p = named_groups(10001);
  r = run_parse(p);
  EXPECT_EQ(r.rc, TAVIX_CERR_TOO_MANY_NAMES);
  // The last item, (?<n10000>), is 11 units long and its name starts 3 units in, which leaves 8 to
  // the end.
  EXPECT_EQ(r.offset, p.size() - 8);  // at the name "n10000"
}

TEST(ParseLimits, VerbNameLength) {
  std::string ok = "(*MARK:" + std::string(255, 'x') + ")";
  EXPECT_EQ(run_parse(ok).rc, 0);
  auto r = run_parse("(*MARK:" + std::string(256, 'x') + ")");
  EXPECT_EQ(r.rc, TAVIX_CERR_VERB_NAME_TOO_LONG);
  // The seven units of (*MARK: and then all 256 name units, so the offset is at the closing
  // parenthesis.
  EXPECT_EQ(r.offset, 7u + 256);
  // The limit is on the pattern text, not on the characters it gives.
  r = run_parse("(*MARK:" + std::string(64, 'x') + "\\x{41}" + std::string(190, 'y') + ")",
                TAVIX_VERB_NAME_ESCAPES);
  // The name is 64 + 6 + 190 = 260 units of text but gives only 64 + 1 + 190 = 255 characters, a
  // length that would pass if characters were counted.
  EXPECT_EQ(r.rc, TAVIX_CERR_VERB_NAME_TOO_LONG);
}

TEST(ParseLimits, ParsedBufferOverflow) {
  // A buffer one word short of what the pattern needs.
  const std::string pattern = "abc";
  const auto *text = reinterpret_cast<const uint8_t *>(pattern.data());
  // run_parse would size the buffer correctly, so this test fills in the ParseState by hand. The
  // pattern needs four words: three literals and END.
  uint32_t buffer[3];
  tavix::ParseState ps;
  ps.pattern = text;
  ps.pattern_end = text + pattern.size();
  ps.parsed = buffer;
  ps.parsed_size = 3;
  EXPECT_EQ(tavix::parse_pattern(text, 0, nullptr, &ps), TAVIX_CERR_PARSED_OVERFLOW);
  // All three letters fit and END does not, so the offset is the end of the pattern.
  EXPECT_EQ(ps.error_offset, 3u);
  ps.parsed_size = 2;
  EXPECT_EQ(tavix::parse_pattern(text, 0, nullptr, &ps), TAVIX_CERR_PARSED_OVERFLOW);
  // With two words it is the letter c, at offset 2, that finds no room.
  EXPECT_EQ(ps.error_offset, 2u);
}

TEST(ParseLimits, BufferSizeRule) {
  size_t words = 0;
  ASSERT_TRUE(tavix::parsed_buffer_words(10, 0, 0, &words));
  // One word per code unit plus one for END.
  EXPECT_EQ(words, 11u);
  ASSERT_TRUE(tavix::parsed_buffer_words(10, 0, TAVIX_EXTRA_WHOLE_WORD, &words));
  // The four extra words are the wrapper: ESC_b, GROUP_OPEN, CLOSE and ESC_b.
  EXPECT_EQ(words, 15u);
  ASSERT_TRUE(
      tavix::parsed_buffer_words(10, TAVIX_CALLOUT_EACH_ITEM, TAVIX_EXTRA_WHOLE_LINE, &words));
  // With a callout before each item the count is multiplied by five, as an item may need a
  // CALLOUT_NUM with its three numbers as well as its own word. The inner + 1 leaves room for the
  // callout at the end of the pattern and the outer one for END: 15 * 5 + 1 = 76.
  EXPECT_EQ(words, (10u + 4 + 1) * 5 + 1);
  // Half the range of size_t overflows once multiplied by five, and this must be refused rather
  // than wrap to a small size.
  EXPECT_FALSE(
      tavix::parsed_buffer_words(~static_cast<size_t>(0) / 2, TAVIX_CALLOUT_EACH_ITEM, 0, &words));
}

// The named-group list grows through the compile context's memory
// functions; every failure is error 121 and nothing leaks.
TEST(ParseMemory, NamedGroupListGrowth) {
  const std::string p = named_groups(100);  // 20 in place, then 40, 80, 160
  tavix::testing::FailingAllocator fa;
  size_t made = tavix::testing::for_each_allocation_failure(fa, [&] {
    // Declared inside the lambda so that each run starts again with the list in place and repeats
    // the same growth steps.
    tavix::ParseState ps;
    // Must be set before the parse; run_parse does not touch this member, so the failing functions
    // stay in use.
    ps.memory = fa.functions();
    auto r = run_parse(p, 0, 0, 0, &ps);
    if (fa.injected()) {
      EXPECT_EQ(r.rc, TAVIX_CERR_NO_MEMORY);
    } else {
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(ps.name_count, 100u);
      EXPECT_EQ(ps.named_groups[99].number, 100u);
      // The last item, (?<n99>), has 8 units with the name 3 units in, so 5 from the end.
      EXPECT_EQ(ps.named_groups[99].offset, p.size() - 5);
    }
    // Called after failed and successful runs alike; run_parse does not release the list of a
    // state passed in by its caller.
    ps.release_named_groups();
  });
  // The three steps from 20 to 40, 80 and 160 records are the allocations of this pattern.
  EXPECT_EQ(made, 3u);
}

}  // namespace
