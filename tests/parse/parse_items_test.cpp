// SPDX-License-Identifier: BSD-3-Clause
// The parser's output for valid patterns: (pattern, options, extra options)
// to the dump of the parsed words. Between them the tables produce every
// meta code.
#include <gtest/gtest.h>

#include <cstring>

#include "compile/format.h"
#include "parse_helper.h"
#include "tavix.h"

namespace {

using tavix_test::run_parse;

// One row for a pattern that must parse. The expected words are given as parsed_dump text: a meta
// code by name, its data in square brackets, the words that belong to it as numbers or characters
// after it, and literals as quoted characters or U+ code points.
struct ItemCase {
  const char *pattern;
  uint32_t options;
  uint32_t extra;
  // Compared as a whole string, so spacing, order and the closing END all count.
  const char *dump;
};

void PrintTo(const ItemCase &c, std::ostream *os) {
  *os << c.pattern;
}

class ParseItems : public ::testing::TestWithParam<ItemCase> {};

// Parses the row with a fresh ParseState and compares the words as text, which makes a mismatch
// readable in the test output.
TEST_P(ParseItems, Dump) {
  const ItemCase &c = GetParam();
  auto r = run_parse(c.pattern, c.options, c.extra);
  // Has to stop here on failure, because run_parse fills the dump only when rc is 0 and the
  // comparison below would add nothing.
  ASSERT_EQ(r.rc, 0) << "offset " << r.offset;
  // Also catches a refused buffer size, which gives rc 0 with an empty dump, while the rows all
  // end in END.
  EXPECT_EQ(r.dump, c.dump);
}

constexpr uint32_t UTF = TAVIX_UTF;
// Turns \d, \s, \w and most POSIX names into property items, as the ESC_p words in the rows with
// this option show.
constexpr uint32_t UCP = TAVIX_UCP;

// An open upper bound is written as 65536, one more than the largest count a pattern may give, so
// a{2,} cannot be confused with a real maximum. Braces that form no quantifier, as in a{,}, stay
// literals. A quantified (*ACCEPT) is wrapped in a group so that the quantifier has an item to act
// on. Some strings are split before the letter b because b is a hex digit and would otherwise join
// the \x escape in front of it.
const ItemCase basic_cases[] = {
    {"a|b", 0, 0, "'a', BAR, 'b', END"},
    {"(a)", 0, 0, "CAPTURE_OPEN[1], 'a', CLOSE, END"},
    {"", 0, 0, "END"},
    {"^a.$", 0, 0, "CARET, 'a', DOT, DOLLAR, END"},
    {"\xc3\xa9", UTF, 0, "U+00E9, END"},
    {"\xc3\xa9", 0, 0, "U+00C3, U+00A9, END"},
    // Quantifiers and their lazy / possessive forms.
    {"a*b+c?", 0, 0, "'a', Q_STAR, 'b', Q_PLUS, 'c', Q_OPT, END"},
    {"a*+b++c?+", 0, 0, "'a', Q_STAR_POSS, 'b', Q_PLUS_POSS, 'c', Q_OPT_POSS, END"},
    {"a*?b+?c??", 0, 0, "'a', Q_STAR_LAZY, 'b', Q_PLUS_LAZY, 'c', Q_OPT_LAZY, END"},
    {"a{2,3}?", 0, 0, "'a', Q_COUNTED_LAZY 2 3, END"},
    {"a{2}+", 0, 0, "'a', Q_COUNTED_POSS 2 2, END"},
    {"a{,3}", 0, 0, "'a', Q_COUNTED 0 3, END"},
    {"a{2,}", 0, 0, "'a', Q_COUNTED 2 65536, END"},
    {"a{ 2 , 3 }", 0, 0, "'a', Q_COUNTED 2 3, END"},
    {"a{x}", 0, 0, "'a', '{', 'x', '}', END"},
    {"a{,}", 0, 0, "'a', '{', ',', '}', END"},
    {"a{}", 0, 0, "'a', '{', '}', END"},
    {"(*ACCEPT)?", 0, 0, "GROUP_OPEN, VERB_ACCEPT, CLOSE, Q_OPT, END"},
    {"(*ACCEPT:x)+", 0, 0, "GROUP_OPEN, VERB_MARK 1 'x', VERB_ACCEPT, CLOSE, Q_PLUS, END"},
    {"(*ACCEPT){2}", 0, 0, "GROUP_OPEN, VERB_ACCEPT, CLOSE, Q_COUNTED 2 2, END"},
    // Free spacing between an item and its quantifier; comments vanish.
    {"a +", TAVIX_FREE_SPACING, 0, "'a', Q_PLUS, END"},
    {"a(?#x)b", 0, 0, "'a', 'b', END"},
    {"a b#c\nd", TAVIX_FREE_SPACING, 0, "'a', 'b', 'd', END"},
    {"a\x85"
     "b",
     TAVIX_FREE_SPACING, 0, "'a', 'b', END"},
    {"a\xe2\x80\xa8"
     "b",
     TAVIX_FREE_SPACING | UTF, 0, "'a', 'b', END"},
    {"[ a - c ]", TAVIX_FREE_SPACING_MORE, 0,
     "BRACKET_OPEN, 'a', RANGE_LIT, 'c', BRACKET_CLOSE, END"},
    {"[ a ]", TAVIX_FREE_SPACING, 0, "BRACKET_OPEN, ' ', 'a', ' ', BRACKET_CLOSE, END"},
    // \Q...\E
    {"\\Qa.b\\E+", 0, 0, "'a', '.', 'b', Q_PLUS, END"},
    {"a\\E\\Eb", 0, 0, "'a', 'b', END"},
    {"\\Q(a", 0, 0, "'(', 'a', END"},
};
INSTANTIATE_TEST_SUITE_P(Basic, ParseItems, ::testing::ValuesIn(basic_cases));

// REF[8] has no offset word but REF[81] has one; the offsets of low group numbers are kept in
// first_backref_offset instead. Names are written as length and offset, so \k{ n } starting at 20
// gives 1 24, past the brace and the space. \12 with no groups is octal for U+000A, while \8 is a
// reference because 8 is no octal digit. \P{^Lu} is negated twice and comes out as plain ESC_p.
const ItemCase escape_cases[] = {
    {"\\A\\G\\K\\B\\b\\Z\\z", 0, 0, "ESC_A, ESC_G, ESC_K, ESC_B, ESC_b, ESC_Z, ESC_z, END"},
    {"\\N\\R\\H\\h\\V\\v\\X\\C", 0, 0,
     "ESC_N, ESC_R, ESC_H, ESC_h, ESC_V, ESC_v, ESC_X, ESC_C, END"},
    {"\\d\\D\\s\\S\\w\\W", 0, 0, "ESC_d, ESC_D, ESC_s, ESC_S, ESC_w, ESC_W, END"},
    {"\\d\\D\\s\\S\\w\\W", UCP, 0,
     "ESC_p 3:13, ESC_P 3:13, ESC_p 7:0, ESC_P 7:0, ESC_p 9:0, ESC_P 9:0, END"},
    {"\\d\\s\\w", UCP, TAVIX_EXTRA_ASCII_D, "ESC_d, ESC_p 7:0, ESC_p 9:0, END"},
    {"\\d\\s\\w", UCP, TAVIX_EXTRA_ASCII_S | TAVIX_EXTRA_ASCII_W, "ESC_p 3:13, ESC_s, ESC_w, END"},
    {"\\p{Lu}\\P{Lu}\\p{^Lu}\\P{^Lu}", 0, 0, "ESC_p 3:9, ESC_P 3:9, ESC_P 3:9, ESC_p 3:9, END"},
    {"\\p{ L u }\\pL", 0, 0, "ESC_p 3:9, ESC_p 2:1, END"},
    {"\\p{sc:Greek}\\p{script=greek}\\p{scx:Greek}", 0, 0, "ESC_p 4:1, ESC_p 4:1, ESC_p 5:1, END"},
    {"\\p{bc:L}\\p{Bidi_Class=L}", 0, 0, "ESC_p 12:9, ESC_p 12:9, END"},
    {"\\p{Any}+", 0, 0, "ESC_p 0:0, Q_PLUS, END"},
    {"\\x{ 41 }\\x41\\x4\\xg", 0, 0, "'A', 'A', U+0004, U+0000, 'g', END"},
    {"\\x{d800}", UTF, TAVIX_EXTRA_ALLOW_SURROGATE_ESCAPES, "U+D800, END"},
    {"\\x{10ffff}", UTF, 0, "U+10FFFF, END"},
    {"\\o{101}\\o{ 7 }\\101\\0\\018", 0, 0, "'A', U+0007, 'A', U+0000, U+0001, '8', END"},
    {"\\777", UTF, 0, "U+01FF, END"},
    {"\\a\\e\\f\\n\\r\\t", 0, 0, "U+0007, U+001B, U+000C, U+000A, U+000D, U+0009, END"},
    {"\\r", 0, TAVIX_EXTRA_BACKSLASH_R_IS_LF, "U+000A, END"},
    {"\\cx\\cX\\c?\\c@", 0, 0, "U+0018, U+0018, U+007F, U+0000, END"},
    {"\\:\\;\\]\\\\\\`\\-\\ ", 0, 0, "':', ';', ']', '\\', '`', '-', ' ', END"},
    {"\\N{U+41}\\N{U+ 100 }", UTF, 0, "'A', U+0100, END"},
    {"\\N{2}", 0, 0, "ESC_N, Q_COUNTED 2 2, END"},
    // Back references.
    {"\\12", 0, 0, "U+000A, END"},
    {"\\8\\9", 0, 0, "REF[8], REF[9], END"},
    {"\\81", 0, 0, "REF[81] 0, END"},
    {"(a)(b)\\g{-1}\\g{-2}\\g1\\g-1\\g{2 }", 0, 0,
     "CAPTURE_OPEN[1], 'a', CLOSE, CAPTURE_OPEN[2], 'b', CLOSE, REF[2], REF[1], REF[1], REF[2], "
     "REF[2], END"},
    {"\\g{+1}(a)", 0, 0, "REF[1], CAPTURE_OPEN[1], 'a', CLOSE, END"},
    {"\\k<n>\\k{n}\\k'n'\\g{n}\\k{ n }", 0, 0,
     "REF_NAME 1 3, REF_NAME 1 8, REF_NAME 1 13, REF_NAME 1 18, REF_NAME 1 24, END"},
    {"\\g<1>\\g'0'\\g<+1>\\g<n>\\g'n'", 0, 0,
     "CALL[1] 0, CALL[0] 5, CALL[1] 10, CALL_NAME 1 19, CALL_NAME 1 24, END"},
    // Alternative escapes.
    {"\\u0041\\u00e9\\u004\\U", TAVIX_ALT_ESCAPES, 0, "'A', U+00E9, 'u', '0', '0', '4', 'U', END"},
    {"\\x41\\x4", TAVIX_ALT_ESCAPES, 0, "'A', 'x', '4', END"},
    {"\\u{41}\\x{42}\\u0043", 0, TAVIX_EXTRA_ALT_ESCAPES, "'A', 'B', 'C', END"},
    {"\\u{41", 0, TAVIX_EXTRA_ALT_ESCAPES, "'u', '{', '4', '1', END"},
    {"\\u{}x", 0, TAVIX_EXTRA_ALT_ESCAPES, "'u', '{', '}', 'x', END"},
    // Unknown escapes as literals.
    {"\\q\\", 0, TAVIX_EXTRA_UNKNOWN_ESCAPE_LITERAL, "'q', '\\', END"},
    {"[\\q]", 0, TAVIX_EXTRA_UNKNOWN_ESCAPE_LITERAL, "BRACKET_OPEN, 'q', BRACKET_CLOSE, END"},
};
// ParseErrors uses the prefix Escapes as well; the fixture name keeps the two sets of tests apart.
INSTANTIATE_TEST_SUITE_P(Escapes, ParseItems, ::testing::ValuesIn(escape_cases));

// A range is RANGE_LIT when both ends are plain characters and RANGE_ESC when either was written
// as an escape, so [a-z] and [\x41-Z] differ. [a-a] shrinks to one character. A hyphen that cannot
// form a range is a literal: at either end, after \d before the bracket, or after a finished range
// as in [a-c-e]. An empty \Q\E is skipped, even between the opening bracket and the caret that
// negates the class.
const ItemCase class_cases[] = {
    {"[a-a]", 0, 0, "BRACKET_OPEN, 'a', BRACKET_CLOSE, END"},
    {"[a-z]", 0, 0, "BRACKET_OPEN, 'a', RANGE_LIT, 'z', BRACKET_CLOSE, END"},
    {"[\\x41-Z]", 0, 0, "BRACKET_OPEN, 'A', RANGE_ESC, 'Z', BRACKET_CLOSE, END"},
    {"[A-\\x5A]", 0, 0, "BRACKET_OPEN, 'A', RANGE_ESC, 'Z', BRACKET_CLOSE, END"},
    {"[a-]", 0, 0, "BRACKET_OPEN, 'a', '-', BRACKET_CLOSE, END"},
    {"[-a]", 0, 0, "BRACKET_OPEN, '-', 'a', BRACKET_CLOSE, END"},
    {"[^-a]", 0, 0, "BRACKET_OPEN_NEG, '-', 'a', BRACKET_CLOSE, END"},
    {"[a-\\Q\\E]", 0, 0, "BRACKET_OPEN, 'a', '-', BRACKET_CLOSE, END"},
    {"[a-c-e]", 0, 0, "BRACKET_OPEN, 'a', RANGE_LIT, 'c', '-', 'e', BRACKET_CLOSE, END"},
    {"[a\\-z]", 0, 0, "BRACKET_OPEN, 'a', '-', 'z', BRACKET_CLOSE, END"},
    {"[\\d-]", 0, 0, "BRACKET_OPEN, ESC_d, '-', BRACKET_CLOSE, END"},
    {"[]]", 0, 0, "BRACKET_OPEN, ']', BRACKET_CLOSE, END"},
    {"[^]]", 0, 0, "BRACKET_OPEN_NEG, ']', BRACKET_CLOSE, END"},
    {"[^^]", 0, 0, "BRACKET_OPEN_NEG, '^', BRACKET_CLOSE, END"},
    {"[]", TAVIX_EMPTY_CLASS_OK, 0, "BRACKET_EMPTY, END"},
    {"[^]*", TAVIX_EMPTY_CLASS_OK, 0, "BRACKET_EMPTY_NEG, Q_STAR, END"},
    {"[\\E\\Q\\E^x]", 0, 0, "BRACKET_OPEN_NEG, 'x', BRACKET_CLOSE, END"},
    {"[\\Qa-]\\E]", 0, 0, "BRACKET_OPEN, 'a', '-', ']', BRACKET_CLOSE, END"},
    {"[\\b\\8\\g\\1]", 0, 0, "BRACKET_OPEN, U+0008, '8', 'g', U+0001, BRACKET_CLOSE, END"},
    {"[\\d\\s\\w\\h\\H\\v\\V\\p{Lu}]", 0, 0,
     "BRACKET_OPEN, ESC_d, ESC_s, ESC_w, ESC_h, ESC_H, ESC_v, ESC_V, ESC_p 3:9, BRACKET_CLOSE, "
     "END"},
    {"[\\D\\W]", UCP, 0, "BRACKET_OPEN, ESC_P 3:13, ESC_P 9:0, BRACKET_CLOSE, END"},
    {"[\\x{100}-\\x{200}\xc3\xa9]", UTF, 0,
     "BRACKET_OPEN, U+0100, RANGE_ESC, U+0200, U+00E9, BRACKET_CLOSE, END"},
    {"[[:alpha:][:^digit:]]", 0, 0,
     "BRACKET_OPEN, POSIX_NAME 0, POSIX_NAME_NEG 7, BRACKET_CLOSE, END"},
    {"[[:alpha:]]", UCP, 0, "BRACKET_OPEN, ESC_p 2:1, BRACKET_CLOSE, END"},
    {"[[:alpha:]]", UCP, TAVIX_EXTRA_ASCII_POSIX_CLASSES,
     "BRACKET_OPEN, POSIX_NAME 0, BRACKET_CLOSE, END"},
    {"[[:^alpha:][:blank:][:^blank:][:ascii:]]", UCP, 0,
     "BRACKET_OPEN, ESC_P 2:1, ESC_h, ESC_H, POSIX_NAME 4, BRACKET_CLOSE, END"},
    {"[[:lower:][:upper:][:alnum:][:cntrl:][:digit:][:graph:][:print:][:punct:][:space:][:word:]"
     "[:xdigit:]]",
     UCP, 0,
     "BRACKET_OPEN, ESC_p 3:5, ESC_p 3:9, ESC_p 6:0, ESC_p 3:0, ESC_p 3:13, ESC_p 14:0, "
     "ESC_p 15:0, ESC_p 16:0, ESC_p 8:0, ESC_p 9:0, ESC_p 17:0, BRACKET_CLOSE, END"},
    {"[[:digit:][:xdigit:][:word:]]", UCP, TAVIX_EXTRA_ASCII_POSIX_DIGIT,
     "BRACKET_OPEN, POSIX_NAME 7, POSIX_NAME 13, ESC_p 9:0, BRACKET_CLOSE, END"},
    {"[[:digit:]-]", 0, 0, "BRACKET_OPEN, POSIX_NAME 7, '-', BRACKET_CLOSE, END"},
    {"[[:a]", 0, 0, "BRACKET_OPEN, '[', ':', 'a', BRACKET_CLOSE, END"},
    {"[[:<:]]a[[:>:]]", 0, 0,
     "ESC_b, AHEAD, ESC_w, CLOSE, 'a', ESC_b, BEHIND 0, ESC_w, CLOSE, END"},
    {"[[:<:]]+", UCP, 0, "ESC_b, AHEAD, ESC_p 9:0, CLOSE, Q_PLUS, END"},
};
INSTANTIATE_TEST_SUITE_P(Classes, ParseItems, ::testing::ValuesIn(class_cases));

// Lookbehinds carry the offset of their opening parenthesis: three items of 5 units come before
// (?<=d), hence BEHIND 15. In a (?| group each alternative counts from the same number, and
// counting goes on after the highest one used, so (?|(a)(b)|(c))(d) makes d group 3. The asr form
// opens two groups and therefore closes two, with the quantifier after both. Relative calls are
// resolved to absolute numbers: (?+1) after one group is CALL[2].
const ItemCase group_cases[] = {
    {"(?:a)(?>b)(?|c)", 0, 0,
     "GROUP_OPEN, 'a', CLOSE, ATOMIC_OPEN, 'b', CLOSE, GROUP_OPEN, 'c', CLOSE, END"},
    {"(?=a)(?!b)(?*c)(?<=d)(?<!e)(?<*f)", 0, 0,
     "AHEAD, 'a', CLOSE, AHEAD_NEG, 'b', CLOSE, AHEAD_NA, 'c', CLOSE, BEHIND 15, 'd', CLOSE, "
     "BEHIND_NEG 21, 'e', CLOSE, BEHIND_NA 27, 'f', CLOSE, END"},
    {"(*pla:a)(*plb:b)(*napla:c)(*naplb:d)(*nla:e)(*nlb:f)", 0, 0,
     "AHEAD, 'a', CLOSE, BEHIND 8, 'b', CLOSE, AHEAD_NA, 'c', CLOSE, BEHIND_NA 26, 'd', CLOSE, "
     "AHEAD_NEG, 'e', CLOSE, BEHIND_NEG 44, 'f', CLOSE, END"},
    {"(*positive_lookahead:a)(*negative_lookbehind:b)(*non_atomic_positive_lookbehind:c)", 0, 0,
     "AHEAD, 'a', CLOSE, BEHIND_NEG 23, 'b', CLOSE, BEHIND_NA 47, 'c', CLOSE, END"},
    {"(*atomic:a)(*sr:b)(*script_run:c)(*asr:d)+(*atomic_script_run:e)", 0, 0,
     "ATOMIC_OPEN, 'a', CLOSE, SCRIPT_RUN_OPEN, 'b', CLOSE, SCRIPT_RUN_OPEN, 'c', CLOSE, "
     "SCRIPT_RUN_OPEN, ATOMIC_OPEN, 'd', CLOSE, CLOSE, Q_PLUS, SCRIPT_RUN_OPEN, ATOMIC_OPEN, 'e', "
     "CLOSE, CLOSE, END"},
    {"(?<n>a)(?'m'b)(?P<o>c)", 0, 0,
     "CAPTURE_OPEN[1], 'a', CLOSE, CAPTURE_OPEN[2], 'b', CLOSE, CAPTURE_OPEN[3], 'c', CLOSE, END"},
    {"(a)(?n)(b)(?<x>c)", 0, 0,
     "CAPTURE_OPEN[1], 'a', CLOSE, OPTION_CHANGE 0x2000 0x0, GROUP_OPEN, 'b', CLOSE, "
     "CAPTURE_OPEN[2], 'c', CLOSE, END"},
    {"(a)", TAVIX_NO_NUMBERED_CAPTURE, 0, "GROUP_OPEN, 'a', CLOSE, END"},
    {"(?<abcdefghijabcdefghijabcdefghij12>x)\\k<abcdefghijabcdefghijabcdefghij12>", 0, 0,
     "CAPTURE_OPEN[1], 'x', CLOSE, REF_NAME 32 41, END"},  // a 32-unit name
    {"(?|(a)|(b))(c)", 0, 0,
     "GROUP_OPEN, CAPTURE_OPEN[1], 'a', CLOSE, BAR, CAPTURE_OPEN[1], 'b', CLOSE, CLOSE, "
     "CAPTURE_OPEN[2], 'c', CLOSE, END"},
    {"(?|(a)(b)|(c))(d)", 0, 0,
     "GROUP_OPEN, CAPTURE_OPEN[1], 'a', CLOSE, CAPTURE_OPEN[2], 'b', CLOSE, BAR, CAPTURE_OPEN[1], "
     "'c', CLOSE, CLOSE, CAPTURE_OPEN[3], 'd', CLOSE, END"},
    {"(?|(?i)(a)|(b))", 0, 0,
     "GROUP_OPEN, OPTION_CHANGE 0x8 0x0, CAPTURE_OPEN[1], 'a', CLOSE, BAR, CAPTURE_OPEN[1], 'b', "
     "CLOSE, CLOSE, END"},
    // Calls and references by name.
    {"(a)(?R)(?1)(?+1)(?-1)(?0)", 0, 0,
     "CAPTURE_OPEN[1], 'a', CLOSE, CALL[0] 3, CALL[1] 7, CALL[2] 11, CALL[1] 16, CALL[0] 21, END"},
    {"(a)(?-1)+", 0, 0, "CAPTURE_OPEN[1], 'a', CLOSE, CALL[1] 3, Q_PLUS, END"},
    {"(?P=n)(?P>n)(?&n)*", 0, 0, "REF_NAME 1 4, CALL_NAME 1 10, CALL_NAME 1 15, Q_STAR, END"},
};
INSTANTIATE_TEST_SUITE_P(Groups, ParseItems, ::testing::ValuesIn(group_cases));

// OPTION_CHANGE holds the complete new options and extra options, not the difference: (?s) after
// (?x) gives 0xA0, which is 0x80 plus 0x20. A setting that leaves both unchanged writes no word.
// No word marks the return to the old options at the closing parenthesis, but the parser itself
// follows it, as a space after the group shows by being a literal again. (?^) clears the bits of
// i, s and x but leaves TAVIX_INVERT_GREED and TAVIX_DUPNAMES alone.
const ItemCase option_cases[] = {
    {"(?i)a(?-i)b", 0, 0, "OPTION_CHANGE 0x8 0x0, 'a', OPTION_CHANGE 0x0 0x0, 'b', END"},
    {"(?i)", TAVIX_IGNORE_CASE, 0, "END"},
    {"(?i:a|b)c", 0, 0, "GROUP_OPEN, OPTION_CHANGE 0x8 0x0, 'a', BAR, 'b', CLOSE, 'c', END"},
    // The setting holds in the later alternatives of its group, not after it.
    {"(a(?i)b|c)d", 0, 0,
     "CAPTURE_OPEN[1], 'a', OPTION_CHANGE 0x8 0x0, 'b', BAR, 'c', CLOSE, 'd', END"},
    {"(?x)a|b c", 0, 0, "OPTION_CHANGE 0x80 0x0, 'a', BAR, 'b', 'c', END"},
    {"((?x)a|b c) d", 0, 0,
     "CAPTURE_OPEN[1], OPTION_CHANGE 0x80 0x0, 'a', BAR, 'b', 'c', CLOSE, ' ', 'd', END"},
    // Two settings in one group: the ")" restores the options of the first.
    {"(a(?x)(?s) b) c", 0, 0,
     "CAPTURE_OPEN[1], 'a', OPTION_CHANGE 0x80 0x0, OPTION_CHANGE 0xA0 0x0, 'b', CLOSE, ' ', 'c', "
     "END"},
    {"(?^)", 0x4A8, 0, "OPTION_CHANGE 0x0 0x0, END"},
    {"(?^i)", TAVIX_FREE_SPACING, TAVIX_EXTRA_CASELESS_NO_ASCII_MIX, "OPTION_CHANGE 0x8 0x0, END"},
    {"(?^)", TAVIX_INVERT_GREED | TAVIX_DUPNAMES, 0, "END"},
    {"(?imnsxJUr)", 0, 0, "OPTION_CHANGE 0x424E8 0x80, END"},
    {"(?xx)", 0, 0, "OPTION_CHANGE 0x1000080 0x0, END"},
    {"(?xx-x)", 0, 0, "END"},
    {"(?x)", TAVIX_FREE_SPACING_MORE, 0, "OPTION_CHANGE 0x80 0x0, END"},
    {"(?-x)a b", TAVIX_FREE_SPACING_MORE, 0, "OPTION_CHANGE 0x0 0x0, 'a', ' ', 'b', END"},
    {"(?aD)(?aS)(?aW)(?aP)(?-aP)(?aT)(?-a)", 0, 0,
     "OPTION_CHANGE 0x0 0x100, OPTION_CHANGE 0x0 0x300, OPTION_CHANGE 0x0 0x700, "
     "OPTION_CHANGE 0x0 0x1F00, OPTION_CHANGE 0x0 0x700, OPTION_CHANGE 0x0 0x1700, "
     "OPTION_CHANGE 0x0 0x0, END"},
    {"(?a)", 0, 0, "OPTION_CHANGE 0x0 0x1F00, END"},
    {"(?i)(?:(?-i)a)b", 0, 0,
     "OPTION_CHANGE 0x8 0x0, GROUP_OPEN, OPTION_CHANGE 0x0 0x0, 'a', CLOSE, 'b', END"},
};
INSTANTIATE_TEST_SUITE_P(Options, ParseItems, ::testing::ValuesIn(option_cases));

// (?(R)e) and (?(R2)f) are kept as text, length and then offset: 1 37 for R and 2 44 for R2. The 2
// is therefore the length of R2, not the group number. For versions the first number is 1 for >=
// and 0 for =, and a single minor digit counts as tens, so 10.4 becomes 10 40 while 10.43 becomes
// 10 43. VERSION without a comparison is an ordinary name of 7 units.
const ItemCase condition_cases[] = {
    {"(a)(?(1)b|c)(?(-1)d)(?(+1)e)", 0, 0,
     "CAPTURE_OPEN[1], 'a', CLOSE, COND_NUMBER 5 1, 'b', BAR, 'c', CLOSE, COND_NUMBER 15 1, 'd', "
     "CLOSE, COND_NUMBER 23 2, 'e', CLOSE, END"},
    {"(?(<n>)a)(?('n')b)(?(n)c)(?(R&n)d)(?(R)e)(?(R2)f)(?(DEFINE)g)(?(Rx)h)", 0, 0,
     "COND_NAME 1 4, 'a', CLOSE, COND_NAME 1 13, 'b', CLOSE, COND_NAME 1 21, 'c', CLOSE, "
     "COND_RNAME 1 30, 'd', CLOSE, COND_RNUMBER 1 37, 'e', CLOSE, COND_RNUMBER 2 44, 'f', CLOSE, "
     "COND_DEFINE 52, 'g', CLOSE, COND_NAME 2 64, 'h', CLOSE, END"},
    {"(?(?=a)b|c)", 0, 0, "COND_ASSERT, AHEAD, 'a', CLOSE, 'b', BAR, 'c', CLOSE, END"},
    {"(?(?<!a)b)", 0, 0, "COND_ASSERT, BEHIND_NEG 2, 'a', CLOSE, 'b', CLOSE, END"},
    {"(?(*nla:a)b)+", 0, 0, "COND_ASSERT, AHEAD_NEG, 'a', CLOSE, 'b', CLOSE, Q_PLUS, END"},
    {"(?(?C1)(?=a)b)", 0, 0, "COND_ASSERT, CALLOUT_NUM 7 7 1, AHEAD, 'a', CLOSE, 'b', CLOSE, END"},
    {"(?(VERSION>=10.4)yes|no)", 0, 0,
     "COND_VERSION 1 10 40, 'y', 'e', 's', BAR, 'n', 'o', CLOSE, END"},
    {"(?(VERSION=10.43)a)(?(VERSION=9)b)", 0, 0,
     "COND_VERSION 0 10 43, 'a', CLOSE, COND_VERSION 0 9 0, 'b', CLOSE, END"},
    {"(?(VERSION)x)", 0, 0, "COND_NAME 7 3, 'x', CLOSE, END"},
};
INSTANTIATE_TEST_SUITE_P(Conditions, ParseItems, ::testing::ValuesIn(condition_cases));

// A named verb writes the length of its name and then the characters. ACCEPT and FAIL have no
// named form in the output, so their name becomes a VERB_MARK in front of them. For PRUNE and THEN
// an empty name is the same as none, unlike MARK, where it is an error. Free spacing reaches into
// a name only together with TAVIX_VERB_NAME_ESCAPES.
const ItemCase verb_cases[] = {
    {"(*F)(*FAIL)(*COMMIT)(*PRUNE)(*SKIP)(*THEN)(*ACCEPT)", 0, 0,
     "VERB_FAIL, VERB_FAIL, VERB_COMMIT, VERB_PRUNE, VERB_SKIP, VERB_THEN, VERB_ACCEPT, END"},
    {"(*COMMIT:ab)(*SKIP:c)(*THEN:d)(*PRUNE:e)", 0, 0,
     "VERB_COMMIT_NAMED 2 'a' 'b', VERB_SKIP_NAMED 1 'c', VERB_THEN_NAMED 1 'd', "
     "VERB_PRUNE_NAMED 1 'e', END"},
    {"(*PRUNE:)(*THEN:)", 0, 0, "VERB_PRUNE, VERB_THEN, END"},
    {"(*MARK:a\\b)(*::x)", 0, 0, "VERB_MARK 3 'a' '\\' 'b', VERB_MARK 2 ':' 'x', END"},
    {"(*ACCEPT:x)(*FAIL:y)", 0, 0, "VERB_MARK 1 'x', VERB_ACCEPT, VERB_MARK 1 'y', VERB_FAIL, END"},
    {"(*MARK:\\x41\\Q)\\E)", TAVIX_VERB_NAME_ESCAPES, 0, "VERB_MARK 2 'A' ')', END"},
    {"(*MARK:a b#c\n)", TAVIX_VERB_NAME_ESCAPES | TAVIX_FREE_SPACING, 0,
     "VERB_MARK 2 'a' 'b', END"},
    {"(*MARK:a b)", TAVIX_FREE_SPACING, 0, "VERB_MARK 3 'a' ' ' 'b', END"},
    {"(*MARK:\\u{)", TAVIX_VERB_NAME_ESCAPES, TAVIX_EXTRA_ALT_ESCAPES, "VERB_MARK 2 'u' '{', END"},
    {"(*:\xc3\xa9)", UTF, 0, "VERB_MARK 1 U+00E9, END"},
};
INSTANTIATE_TEST_SUITE_P(Verbs, ParseItems, ::testing::ValuesIn(verb_cases));

// The numbers of CALLOUT_NUM are the offset of the next item, its length and the callout number;
// automatic callouts have number 255. In a+b the first length is 2 because the quantifier belongs
// to the item, and the callout at the end has length 0. A callout written in the pattern takes the
// place of the automatic one before the next item. CALLOUT_TEXT ends with the length and offset of
// the string, delimiters included: 6 and 4 for the doubled-quote row.
const ItemCase callout_cases[] = {
    {"ab", TAVIX_CALLOUT_EACH_ITEM, 0,
     "CALLOUT_NUM 0 1 255, 'a', CALLOUT_NUM 1 1 255, 'b', CALLOUT_NUM 2 0 255, END"},
    {"a+b", TAVIX_CALLOUT_EACH_ITEM, 0,
     "CALLOUT_NUM 0 2 255, 'a', Q_PLUS, CALLOUT_NUM 2 1 255, 'b', CALLOUT_NUM 3 0 255, END"},
    {"(?C1)a", TAVIX_CALLOUT_EACH_ITEM, 0, "CALLOUT_NUM 5 1 1, 'a', CALLOUT_NUM 6 0 255, END"},
    {"(?C)a(?C12)", 0, 0, "CALLOUT_NUM 4 1 0, 'a', CALLOUT_NUM 11 0 12, END"},
    {"a(?C\"x\"\"y\")b", 0, 0, "'a', CALLOUT_TEXT 11 1 6 4, 'b', END"},
    {"(?C{ab})(?C`x`)(?C'x')(?C^x^)(?C%x%)(?C#x#)(?C$x$)", 0, 0,
     "CALLOUT_TEXT 8 0 4 3, CALLOUT_TEXT 15 0 3 11, CALLOUT_TEXT 22 0 3 18, "
     "CALLOUT_TEXT 29 0 3 25, CALLOUT_TEXT 36 0 3 32, CALLOUT_TEXT 43 0 3 39, "
     "CALLOUT_TEXT 50 0 3 46, END"},
    // An option setting that changes nothing writes nothing; the callout
    // written before it is then used for the next item.
    {"(?i)a", TAVIX_CALLOUT_EACH_ITEM | TAVIX_IGNORE_CASE, 0,
     "CALLOUT_NUM 4 1 255, 'a', CALLOUT_NUM 5 0 255, END"},
    {"ab", TAVIX_CALLOUT_EACH_ITEM | TAVIX_LITERAL, 0,
     "CALLOUT_NUM 0 1 255, 'a', CALLOUT_NUM 1 1 255, 'b', CALLOUT_NUM 2 0 255, END"},
};
INSTANTIATE_TEST_SUITE_P(Callouts, ParseItems, ::testing::ValuesIn(callout_cases));

// The group around the pattern keeps a top-level alternation inside the added assertions. When
// whole line and whole word are both asked for, only the line form is written. The wrapper is
// added to literal patterns too.
const ItemCase wrapper_cases[] = {
    {"ab", 0, TAVIX_EXTRA_WHOLE_WORD, "ESC_b, GROUP_OPEN, 'a', 'b', CLOSE, ESC_b, END"},
    {"ab", 0, TAVIX_EXTRA_WHOLE_LINE, "CARET, GROUP_OPEN, 'a', 'b', CLOSE, DOLLAR, END"},
    {"a", 0, TAVIX_EXTRA_WHOLE_LINE | TAVIX_EXTRA_WHOLE_WORD,
     "CARET, GROUP_OPEN, 'a', CLOSE, DOLLAR, END"},
    {"a(b*", TAVIX_LITERAL, 0, "'a', '(', 'b', '*', END"},
    {"\xc3\xa9", TAVIX_LITERAL | UTF, TAVIX_EXTRA_WHOLE_WORD,
     "ESC_b, GROUP_OPEN, U+00E9, CLOSE, ESC_b, END"},
};
INSTANTIATE_TEST_SUITE_P(Wrappers, ParseItems, ::testing::ValuesIn(wrapper_cases));

// Facts the parser records besides the words.
TEST(ParseFacts, GroupCountFlagsAndLookbehind) {
  auto r = run_parse("(?|(a)|(b))(c)");
  // The highest group number, not the number of parentheses: a and b share number 1 and c is 2.
  EXPECT_EQ(r.group_count, 2u);
  // Set because number 1 is used by two groups.
  EXPECT_EQ(r.code_flags, tavix::CF_DUP_CAPTURE_USED);
  EXPECT_FALSE(r.has_lookbehind);

  r = run_parse("(?J)\\p{L}\\X");
  // The first flag comes from (?J), which changes the duplicate-name option inside the pattern;
  // the second covers both \p and \X. Comparing the whole word also shows that no other flag is
  // set.
  EXPECT_EQ(r.code_flags, tavix::CF_DUPNAMES_CHANGED | tavix::CF_HAS_BKP_OR_X);

  EXPECT_TRUE(run_parse("(?<=a)").has_lookbehind);
  EXPECT_TRUE(run_parse("(*naplb:a)").has_lookbehind);
  // The end-of-word form is expanded into a lookbehind by the parser, so the flag is set although
  // the pattern has none in its text. The start-of-word form below expands into a lookahead and
  // must leave it clear.
  EXPECT_TRUE(run_parse("[[:>:]]").has_lookbehind);
  EXPECT_FALSE(run_parse("[[:<:]]").has_lookbehind);
}

TEST(ParseFacts, FirstBackReferenceOffsets) {
  tavix::ParseState ps;
  ASSERT_EQ(run_parse("(a)x\\1\\1(b)\\2", 0, 0, 0, &ps).rc, 0);
  // The first \1 is at 4 and the second at 6; the later one must not replace the earlier.
  EXPECT_EQ(ps.first_backref_offset[1], 4u);
  EXPECT_EQ(ps.first_backref_offset[2], 11u);
  // An entry whose group is never referred to keeps this marker, which differs from offset 0, a
  // valid place for a reference.
  EXPECT_EQ(ps.first_backref_offset[3], tavix::PARSE_NO_OFFSET);
}

// Offsets count from the start of the whole pattern, start items included.
TEST(ParseFacts, OffsetsIncludeStartItems) {
  // Six units, the length of (*UTF), are skipped. The option is passed separately because the
  // parser starts after that item and does not read it.
  auto r = run_parse("(*UTF)(?<=a)\\k<n>", UTF, 0, 6);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.dump, "BEHIND 6, 'a', CLOSE, REF_NAME 1 15, END");
  r = run_parse("(*UTF)a)", UTF, 0, 6);
  EXPECT_EQ(r.rc, TAVIX_CERR_UNMATCHED_CLOSE_PAREN);
  // Counted from the skipped item: six units, then a at 6 and the unmatched parenthesis at 7.
  EXPECT_EQ(r.offset, 7u);
}

}  // namespace

namespace {

TEST(ParseFacts, NamedGroupList) {
  tavix::ParseState ps;
  ASSERT_EQ(run_parse("(?<n>a)(?<abc>b)(?<n>c)", TAVIX_DUPNAMES, 0, 0, &ps).rc, 0);
  ASSERT_EQ(ps.name_count, 3u);
  EXPECT_EQ(ps.named_groups[0].number, 1u);
  // The offset of the name itself, past the three units of (?<.
  EXPECT_EQ(ps.named_groups[0].offset, 3u);
  // The earlier record is marked too once a later group repeats its name.
  EXPECT_EQ(ps.named_groups[0].duplicate, 1);
  EXPECT_EQ(ps.named_groups[1].number, 2u);
  EXPECT_EQ(ps.named_groups[1].length, 3u);
  EXPECT_EQ(ps.named_groups[1].duplicate, 0);
  EXPECT_EQ(ps.named_groups[2].number, 3u);
  EXPECT_EQ(ps.named_groups[2].duplicate, 1);
  EXPECT_TRUE(ps.dupnames_seen);
  // The longest name, abc, has 3 units, and 3 more are added for the slot, as in the TooManyNames
  // test.
  EXPECT_EQ(ps.name_slot_size, 6u);

  // The same name for the same number (alternatives of a reset group) is
  // recorded once.
  tavix::ParseState reset;
  ASSERT_EQ(run_parse("(?|(?<a>x)|(?<a>y))", 0, 0, 0, &reset).rc, 0);
  // Both alternatives define a as group 1, so the second adds no record. It needs no
  // duplicate-name option and does not count as a duplicate.
  EXPECT_EQ(reset.name_count, 1u);
  EXPECT_FALSE(reset.dupnames_seen);

  // (?J) inside the pattern allows the duplicate from there on.
  tavix::ParseState inline_j;
  // No option is passed in; without the (?J) in the middle this pattern would be rejected as a
  // duplicate name.
  ASSERT_EQ(run_parse("(?<n>a)(?J)(?<n>b)", 0, 0, 0, &inline_j).rc, 0);
  EXPECT_TRUE(inline_j.dupnames_seen);
}

// The name checks give the same results whether the list is still in place
// (a few names, scanned) or on the heap with its hash tables (after 30 other
// names), including which error wins when a name and a number both clash.
TEST(ParseFacts, NameChecksOnAGrownList) {
  // Each case runs twice, alone and behind the prefix, and both runs must agree once numbers and
  // offsets are shifted by what the prefix adds.
  struct Case {
    const char *pattern;
    uint32_t options;
    // Expected from both runs; 0 leads on to the comparison of the lists.
    int rc;
    uint32_t names;  // records after the prefix
  } cases[] = {
      {"(?<n>a)(?<n>b)", 0, TAVIX_CERR_DUPLICATE_NAME, 0},
      {"(?|(?<a>x)|(?<b>y))", 0, TAVIX_CERR_NAME_NUMBER_CLASH, 0},
      {"(?<n>a)(?<abc>b)(?<n>c)", TAVIX_DUPNAMES, 0, 3},
      {"(?|(?<a>x)|(?<a>y))", 0, 0, 1},
      {"(?<n>a)(?J)(?<n>b)(?<n>c)", 0, 0, 3},
      {"(?J)(?<a>x)(?<a>y)(?-J)(?<a>z)", 0, TAVIX_CERR_DUPLICATE_NAME, 0},
      // Group 2 is b, and a is an earlier record: the name decides first.
      {"(?|(?<a>x)(?<b>y)|(x)(?<a>w))", 0, TAVIX_CERR_DUPLICATE_NAME, 0},
      {"(?|(?<a>x)(?<b>y)|(x)(?<a>w))", TAVIX_DUPNAMES, TAVIX_CERR_NAME_NUMBER_CLASH, 0},
      // Group 1 is b, an earlier record than a: the number decides first.
      {"(?|(?<b>x)(?<a>y)|(?<a>w))", 0, TAVIX_CERR_NAME_NUMBER_CLASH, 0},
  };
  std::string prefix;
  // Thirty names are more than the 20 held in place, so the list has moved to the heap before the
  // case begins. The names p0 to p29 clash with none in the table.
  for (int i = 0; i < 30; i++) prefix += "(?<p" + std::to_string(i) + ">)";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    // Two states per case, since the lists of both runs are read after parsing.
    tavix::ParseState small, grown;
    const auto a = run_parse(c.pattern, c.options, 0, 0, &small);
    const auto b = run_parse(prefix + c.pattern, c.options, 0, 0, &grown);
    EXPECT_EQ(a.rc, c.rc);
    EXPECT_EQ(b.rc, c.rc);
    if (c.rc != 0) {
      // The prefix moves the failing name by its own length and must change nothing else about the
      // error.
      EXPECT_EQ(b.offset, a.offset + prefix.size());
      // After an error only number and offset are compared; the list checks below are for patterns
      // that parse.
      continue;
    }
    // A short list is stored in the ParseState itself, so named_groups points at its own array.
    // This and the next check prove that the two runs really take different paths.
    EXPECT_EQ(small.named_groups, small.names_in_place);
    EXPECT_NE(grown.named_groups, grown.names_in_place);
    ASSERT_EQ(small.name_count, c.names);
    // Checked with ASSERT because the loop below indexes this far into both lists.
    ASSERT_EQ(grown.name_count, 30 + c.names);
    EXPECT_EQ(grown.dupnames_seen, small.dupnames_seen);
    for (uint32_t i = 0; i < c.names; i++) {
      // The 30 prefix records come first, so record i of the short list is record 30 + i of the
      // grown one.
      const tavix::NamedGroup &x = small.named_groups[i], &y = grown.named_groups[30 + i];
      // The prefix has one capturing group per name, which raises each later group number by 30.
      EXPECT_EQ(y.number, x.number + 30);
      EXPECT_EQ(y.offset, x.offset + prefix.size());
      EXPECT_EQ(y.duplicate, x.duplicate);
    }
  }
}

// The dump and the item sizes over hand-made words, including the items the
// parser of 8-bit patterns never writes and a cut-off verb name.
TEST(ParsedDump, HandMadeWords) {
  // Ten words: a big literal with its value, a plain code point, a mark with a two-character name,
  // a BAR with data 5, a code without a name, and END. The dump shows the data in brackets and the
  // unknown code in hex.
  const uint32_t words[] = {
      tavix::PP_BIG_LITERAL, 0x80000001u, 0x263A,       tavix::PP_VERB_MARK, 2, 'a', 0x7F,
      tavix::PP_BAR | 5,     0xFF000000u, tavix::PP_END};
  char text[200];
  size_t n = tavix::parsed_dump(words, 10, text, sizeof text);
  EXPECT_STREQ(text,
               "BIG_LITERAL 2147483649, U+263A, VERB_MARK 2 'a' U+007F, BAR[5], "
               "META?FF000000, END");
  // The return value is the text length without the NUL, which is why run_parse resizes to n + 1
  // for the second call and back to n afterwards.
  EXPECT_EQ(n, std::strlen(text));
  EXPECT_EQ(tavix::parsed_item_words(&words[0]), 2u);
  // Code, length word and two characters: the size depends on the length word, so a walk over the
  // words must read it.
  EXPECT_EQ(tavix::parsed_item_words(&words[3]), 4u);

  // A short buffer gets a NUL-terminated prefix and the full length back.
  char small[8];
  EXPECT_EQ(tavix::parsed_dump(words, 10, small, sizeof small), n);
  // Seven characters and the NUL fill the eight bytes.
  EXPECT_STREQ(small, "BIG_LIT");
  // A verb whose length word points past the words shown is cut off.
  const uint32_t cut[] = {tavix::PP_VERB_MARK, 9, 'x'};
  tavix::parsed_dump(cut, 3, text, sizeof text);
  EXPECT_STREQ(text, "VERB_MARK 9 'x'");
}

}  // namespace
