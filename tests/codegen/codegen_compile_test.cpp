// SPDX-License-Identifier: BSD-3-Clause
// Whole compiles: pattern text through tavix_compile_8, the program listed
// by the disassembler and compared with the expected listing, one construct
// family per table. Auto-possessification is off, so the listings show the
// code generator's own output.
#include <gtest/gtest.h>

#include <string>

#include "compile/disasm.h"
#include "compile/format.h"
#include "tavix.h"

namespace tavix::test {
namespace {

// Compiles pattern text through the public interface and checks the result in three ways. The
// listing tables go through run, which has listing_of compile and disassemble each pattern and
// compares the text exactly. Later tables use match_start to compile and match, and compare the
// byte offset where the match begins, which covers shapes whose listing would be hard to judge.
// The last table expects the compile to fail and checks the error code with its offset. Listings
// are taken with TAVIX_NO_AUTO_POSSESS, while the matching tests leave that option out.
struct ListingCase {
  const char *pattern;
  uint32_t options;
  const char *listing;
};

// Serves as the output callback of the disassembler. data has to be the address of a std::string,
// which listing_of supplies through DisasmSink, and each piece is added by its length, with no
// need for a terminator.
void append(void *data, const char *text, size_t length) {
  static_cast<std::string *>(data)->append(text, length);
}

// Returns an empty string when the compile fails and leaves the reason in error and offset, so the
// caller must look at error before it trusts the text. The program is freed here once its listing
// has been copied out.
std::string listing_of(const char *pattern, uint32_t options, int *error, size_t *offset) {
  tavix_code *code =
      tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern), TAVIX_ZERO_TERMINATED,
                      options | TAVIX_NO_AUTO_POSSESS, error, offset, nullptr);
  if (code == nullptr) return "";
  std::string out;
  // UTF mode is read from the compiled code and not from the options argument, because a pattern
  // can switch it on itself. The row that starts with (*UTF) passes 0, yet its bytes C3 A9 must be
  // listed as the one character \x{e9}.
  disassemble_program(code->program(), code->program_size(),
                      (code->effective_options & TAVIX_UTF) != 0, DisasmSink{append, &out});
  tavix_code_free_8(code);
  return out;
}

// Returns void because ASSERT_EQ needs that. A pattern that does not compile ends the run at its
// row, while a differing listing is recorded and the next row follows.
void run(const std::vector<ListingCase> &cases) {
  for (const ListingCase &c : cases) {
    SCOPED_TRACE(c.pattern);
    int error = 0;
    size_t offset = 0;
    const std::string listing = listing_of(c.pattern, c.options, &error, &offset);
    // A successful compile reports 100, not 0. Since error starts at 0, a compile that never set
    // it would fail here as well.
    ASSERT_EQ(error, 100) << "at " << offset;
    EXPECT_EQ(listing, c.listing);
  }
}

// The number at the left is the byte offset of each opcode, so a change in the size of one item
// shifts every later line and the links that point there. A group opener links forward to its
// first OR or to its end, and GROUP_END links back to the opener.
TEST(CodegenCompile, LiteralsAndItems) {
  // In the callout row, "next 5+1" is the pattern offset and length of the item that follows: 'a'
  // at 5, one byte long. The text callout has its string at 10 and nothing after it, hence 13+0.
  // In the (*ACCEPT) row, CLOSE_CAPTURE must come before the verb, since accepting ends the match
  // before the group's own GROUP_END is reached. A name used twice gives BACKREF_DUP, while a name
  // used once gives a plain BACKREF even under (?J).
  run({
      {"ab", 0,
       "   0 GROUP ->7\n"
       "   3 LIT 'a'\n"
       "   5 LIT 'b'\n"
       "   7 GROUP_END <-0\n"
       "  10 STOP\n"},
      {"(?i)ab", 0,
       "   0 GROUP ->7\n"
       "   3 LIT_NC 'a'\n"
       "   5 LIT_NC 'b'\n"
       "   7 GROUP_END <-0\n"
       "  10 STOP\n"},
      {"\\d\\D\\w.\\N", 0,
       "   0 GROUP ->8\n"
       "   3 ONE_DIGIT\n"
       "   4 NON_DIGIT\n"
       "   5 ONE_WORD\n"
       "   6 DOT\n"
       "   7 DOT\n"
       "   8 GROUP_END <-0\n"
       "  11 STOP\n"},
      {"(?m)^a$", 0,
       "   0 GROUP ->7\n"
       "   3 CARET_ML\n"
       "   4 LIT 'a'\n"
       "   6 DOLLAR_ML\n"
       "   7 GROUP_END <-0\n"
       "  10 STOP\n"},
      {"\\Aa\\z\\bx\\B", 0,
       "   0 GROUP ->11\n"
       "   3 AT_SUBJECT_START\n"
       "   4 LIT 'a'\n"
       "   6 AT_SUBJECT_END\n"
       "   7 AT_BOUNDARY\n"
       "   8 LIT 'x'\n"
       "  10 NON_BOUNDARY\n"
       "  11 GROUP_END <-0\n"
       "  14 STOP\n"},
      {"(*MARK:m)a(*PRUNE)", 0,
       "   0 GROUP ->10\n"
       "   3 VERB_MARK 'm'\n"
       "   7 LIT 'a'\n"
       "   9 VERB_PRUNE\n"
       "  10 GROUP_END <-0\n"
       "  13 STOP\n"},
      {"(?C1)a(?C`x`)", 0,
       "   0 GROUP ->23\n"
       "   3 CALLOUT_NUM 1 next 5+1\n"
       "   9 LIT 'a'\n"
       "  11 CALLOUT_TEXT `x at 10 next 13+0\n"
       "  23 GROUP_END <-0\n"
       "  26 STOP\n"},
      {"(*UTF)\xC3\xA9[^\\x{100}](?i)k", 0,
       "   0 GROUP ->12\n"
       "   3 LIT \\x{e9}\n"
       "   6 NOT_LIT \\x{100}\n"
       "   9 HAS_PROPERTY prop(10,100)\n"
       "  12 GROUP_END <-0\n"
       "  15 STOP\n"},
      {"(?J)(?<n>a)(?<n>b)\\k<n>(?<m>c)\\k<m>", 0,
       "   0 GROUP ->41\n"
       "   3 CAPTURE ->10 #1\n"
       "   8 LIT 'a'\n"
       "  10 GROUP_END <-3\n"
       "  13 CAPTURE ->20 #2\n"
       "  18 LIT 'b'\n"
       "  20 GROUP_END <-13\n"
       "  23 BACKREF_DUP [1+2]\n"
       "  28 CAPTURE ->35 #3\n"
       "  33 LIT 'c'\n"
       "  35 GROUP_END <-28\n"
       "  38 BACKREF #3\n"
       "  41 GROUP_END <-0\n"
       "  44 STOP\n"},
      {"(a(*ACCEPT))b", 0,
       "   0 GROUP ->19\n"
       "   3 CAPTURE ->14 #1\n"
       "   8 LIT 'a'\n"
       "  10 CLOSE_CAPTURE #1\n"
       "  13 VERB_ACCEPT\n"
       "  14 GROUP_END <-3\n"
       "  17 LIT 'b'\n"
       "  19 GROUP_END <-0\n"
       "  22 STOP\n"},
  });
}

TEST(CodegenCompile, Classes) {
  // A bitmap item takes 33 bytes, the opcode and a 32-byte map, which carries offset 3 to 36. The
  // short forms take 2 bytes each, so three of them end at 9. The listing of [^ab] shows the
  // stored map, which holds the members that remain after negation.
  run({
      {"[ab]", 0,
       "   0 GROUP ->36\n"
       "   3 BITSET [ab]\n"
       "  36 GROUP_END <-0\n"
       "  39 STOP\n"},
      {"[^ab]", 0,
       "   0 GROUP ->36\n"
       "   3 BITSET_NEG [\\x{00}-`c-\\x{ff}]\n"
       "  36 GROUP_END <-0\n"
       "  39 STOP\n"},
      {"[[:blank:]]", 0,
       "   0 GROUP ->36\n"
       "   3 BITSET [\\x{09} ]\n"
       "  36 GROUP_END <-0\n"
       "  39 STOP\n"},
      {"[a][aA][^a]", 0,
       "   0 GROUP ->9\n"
       "   3 LIT 'a'\n"
       "   5 LIT_NC 'a'\n"
       "   7 NOT_LIT 'a'\n"
       "   9 GROUP_END <-0\n"
       "  12 STOP\n"},
  });
}

// Bounded repeats are split or copied, so the listings fix both the counts and the nesting. In
// QUANT_RANGE a second number of 0 means no upper limit, as for {2,}.
TEST(CodegenCompile, Repeats) {
  // For a{2,5}, a fixed count of 2 is followed by up to 3 more. In (a){0,3} each further copy sits
  // inside the group of the one before it, so the second is tried only after the first has
  // matched, and the third only after the second. The innermost copy needs no wrapper because
  // nothing follows it, and all three copies set capture 1.
  run({
      {"a{2,5}", 0,
       "   0 GROUP ->11\n"
       "   3 LIT_COUNT 2 'a'\n"
       "   7 LIT_UPTO 3 'a'\n"
       "  11 GROUP_END <-0\n"
       "  14 STOP\n"},
      {"(ab)*+", 0,
       "   0 GROUP ->16\n"
       "   3 ZERO_POSS\n"
       "   4 CAPTURE_POSS ->13 #1\n"
       "   9 LIT 'a'\n"
       "  11 LIT 'b'\n"
       "  13 GROUP_END_REPEAT_POSS <-4\n"
       "  16 GROUP_END <-0\n"
       "  19 STOP\n"},
      {"(a){0,3}", 0,
       "   0 GROUP ->48\n"
       "   3 ZERO_GREEDY\n"
       "   4 GROUP ->45\n"
       "   7 CAPTURE ->14 #1\n"
       "  12 LIT 'a'\n"
       "  14 GROUP_END <-7\n"
       "  17 ZERO_GREEDY\n"
       "  18 GROUP ->42\n"
       "  21 CAPTURE ->28 #1\n"
       "  26 LIT 'a'\n"
       "  28 GROUP_END <-21\n"
       "  31 ZERO_GREEDY\n"
       "  32 CAPTURE ->39 #1\n"
       "  37 LIT 'a'\n"
       "  39 GROUP_END <-32\n"
       "  42 GROUP_END <-18\n"
       "  45 GROUP_END <-4\n"
       "  48 GROUP_END <-0\n"
       "  51 STOP\n"},
      {"[ab]{2,}", 0,
       "   0 GROUP ->41\n"
       "   3 BITSET [ab]\n"
       "  36 QUANT_RANGE 2,0\n"
       "  41 GROUP_END <-0\n"
       "  44 STOP\n"},
      {"(a)\\1{2}", 0,
       "   0 GROUP ->21\n"
       "   3 CAPTURE ->10 #1\n"
       "   8 LIT 'a'\n"
       "  10 GROUP_END <-3\n"
       "  13 BACKREF #1\n"
       "  16 QUANT_RANGE 2,2\n"
       "  21 GROUP_END <-0\n"
       "  24 STOP\n"},
  });
}

// Covers items whose links decide where control goes: lookbehind branches, conditions and calls.
// The last row shows (?i) still in force after the OR.
TEST(CodegenCompile, GroupsAndConditions) {
  // Each lookbehind branch begins with its own STEP_BACK, 2 characters for ab and 1 for c, so
  // branches may differ in length. When TEST_GROUP_SET fails, control takes the branch after the
  // OR at 22. The DEFINE body sits behind TEST_FALSE, so it is passed over in line and entered
  // only by the call, whose link 7 is the offset of the capture itself.
  run({
      {"(?<=ab|c)", 0,
       "   0 GROUP ->24\n"
       "   3 BEHIND ->13\n"
       "   6 STEP_BACK 2\n"
       "   9 LIT 'a'\n"
       "  11 LIT 'b'\n"
       "  13 OR ->21\n"
       "  16 STEP_BACK 1\n"
       "  19 LIT 'c'\n"
       "  21 GROUP_END <-3\n"
       "  24 GROUP_END <-0\n"
       "  27 STOP\n"},
      {"(a)?(?(1)b|c)", 0,
       "   0 GROUP ->30\n"
       "   3 ZERO_GREEDY\n"
       "   4 CAPTURE ->11 #1\n"
       "   9 LIT 'a'\n"
       "  11 GROUP_END <-4\n"
       "  14 CONDITIONAL ->22\n"
       "  17 TEST_GROUP_SET #1\n"
       "  20 LIT 'b'\n"
       "  22 OR ->27\n"
       "  25 LIT 'c'\n"
       "  27 GROUP_END <-14\n"
       "  30 GROUP_END <-0\n"
       "  33 STOP\n"},
      {"(?(DEFINE)(?<n>x))(?&n)", 0,
       "   0 GROUP ->23\n"
       "   3 CONDITIONAL ->17\n"
       "   6 TEST_FALSE\n"
       "   7 CAPTURE ->14 #1\n"
       "  12 LIT 'x'\n"
       "  14 GROUP_END <-7\n"
       "  17 GROUP_END <-3\n"
       "  20 CALL_GROUP ->7\n"
       "  23 GROUP_END <-0\n"
       "  26 STOP\n"},
      {"(?i)a|b", 0,
       "   0 GROUP ->5\n"
       "   3 LIT_NC 'a'\n"
       "   5 OR ->10\n"
       "   8 LIT_NC 'b'\n"
       "  10 GROUP_END <-0\n"
       "  13 STOP\n"},
  });
}

}  // namespace
}  // namespace tavix::test

namespace tavix::test {
namespace {

// Compiles and matches; returns the match's start offset, or -1 for no
// match (and fails the test on errors).
long match_start(const char *pattern, uint32_t options, const std::string &subject) {
  int error = 0;
  size_t offset = 0;
  tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern),
                                     TAVIX_ZERO_TERMINATED, options, &error, &offset, nullptr);
  EXPECT_NE(code, nullptr) << pattern << ": error " << error << " at " << offset;
  // Uses -2 to stay apart from the -1 of a plain non-match; otherwise a row that expects no match
  // would seem to agree with a pattern that never compiled.
  if (code == nullptr) return -2;
  tavix_match_data *data = tavix_match_data_create_from_pattern_8(code, nullptr);
  const int rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()),
                               subject.size(), 0, 0, data, nullptr);
  long start = -1;
  // The offset vector is read only after a match. For other results start stays -1, and the check
  // below lets only the no-match code pass without a failure.
  if (rc > 0) {
    start = static_cast<long>(tavix_get_ovector_pointer_8(data)[0]);
  } else {
    EXPECT_EQ(rc, TAVIX_RC_NO_MATCH) << pattern;
  }
  tavix_match_data_free_8(data);
  tavix_code_free_8(code);
  return start;
}

// A caseless literal with a caseless set must not promise a first or
// required code unit that leaves out a member of its set; and inline
// options carry into the later alternatives of their group.
TEST(CodegenCompile, CaselessSetsAndOptionScopesMatch) {
  // With TAVIX_UTF, caseless k must also find U+212A, whose first byte is E2 and not 'k' or 'K',
  // so a search for either letter would skip it. The "ok" rows test the same for a required later
  // byte. With options 0 those three bytes are separate characters and nothing matches. In
  // (a(?i)b|c) the option starts after 'a', so "aB" and "C" match but "AB" does not.
  const struct {
    const char *pattern;
    uint32_t options;
    const char *subject;
    long start;
  } cases[] = {
      {"(?i)k", TAVIX_UTF, "x\xE2\x84\xAA", 1},  // U+212A KELVIN SIGN
      {"(?i)s", TAVIX_UTF, "x\xC5\xBF", 1},      // U+017F LONG S
      {"(?i)[k]", TAVIX_UTF, "o\xE2\x84\xAA", 1},
      {"(?i)ok", TAVIX_UTF, "o\xE2\x84\xAA", 0},
      {"(?i)ok", TAVIX_UTF, "xOK", 1},
      {"(?i)k", 0, "x\xE2\x84\xAA", -1},
      {"(?i)ok", 0, "xoK", 1},
      {"(?i)a|b", 0, "B", 0},
      {"(a(?i)b|c)", 0, "C", 0},
      {"(a(?i)b|c)", 0, "aB", 0},
      {"(a(?i)b|c)", 0, "AB", -1},
      {"(?i:a|b)c", 0, "BC", -1},
      {"(?i:a|b)c", 0, "Bc", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(match_start(c.pattern, c.options, c.subject), c.start);
  }
}

}  // namespace
}  // namespace tavix::test

namespace tavix::test {
namespace {

// Constructs the generator writes in non-obvious shapes (nested optional
// copies, possessive groups, wrapped calls, wide-character classes), checked
// by what they match.
TEST(CodegenCompile, GeneratedShapesMatchWhatTheyMean) {
  // Possessive rows turn on what cannot be given back. On "aa", (?:a{2})?+a takes both letters at
  // 0 and fails, then matches at 1 with the group left empty. On "abc", (?:a|ab)++c keeps its
  // first choice 'a' and never retries with ab, while the plain + does. In (a){0,3}b on "aaaab"
  // the upper limit of three forces the start to 1.
  const struct {
    const char *pattern;
    // Start offsets count bytes, so a two-byte character before the match gives 2. One subject is
    // written as two adjoining literals because a hex escape takes every hex digit that follows,
    // and the 5 would become part of \x80.
    const char *subject;
    long start;
  } cases[] = {
      {"(a){0,3}b", "aaab", 0},
      {"(a){0,3}b", "aaaab", 1},
      {"(a|b){2,3}c", "abac", 0},
      {"(a|b){2,3}c", "xac", -1},
      {"(?:ab)*+a", "ababa", 0},
      {"(?:ab)*+a", "abab", -1},
      {"(?:a|ab)++c", "abc", -1},
      {"(?:a|ab)+c", "abc", 0},
      {"a{2,3}+a", "aaaa", 0},
      {"a{2,3}+a", "aaa", -1},
      {"(?:a{2})?+a", "aa", 1},
      {"(a)(?1){2,3}", "xaaaa", 1},
      {"(a)(?1){2,3}+a", "aaaa", -1},
      {"(a)(?1)*b", "aaab", 0},
      {"(?(DEFINE)(?<n>[0-9]))(?&n){2}", "x12", 1},
      {"(a)?(?(1)b|c)", "xab", 1},
      {"(a)?(?(1)b|c)", "xc", 1},
      {"(?<=a|bc)x", "bcx", 2},
      {"(?<!a|bc)x", "bcx", -1},
      {"(?<!a|bc)x", "dx", 1},
      {"(a(*ACCEPT)b)c", "ac", 0},
      {"(*UTF)[\\D]", "\xC4\x80", 0},
      {"(*UTF)[^\\D\\p{L}]",
       "\xCC\x80"
       "5",
       2},
      {"(*UTF)[[:^alpha:]]", "a\xC4\x80", 1},
      {"(*UTF)(?i)[a-z]", "\xE2\x84\xAA", 0},
      {"(*UTF)[\\x{100}-\\x{200}]+", "a\xC4\x80\xC8\x80", 1},
      {"(*UTF)[^\\x{100}\\x{200}]", "\xC4\x80x", 2},
      {"(*UTF)(?i)\\x{3a3}", "\xCF\x82", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(match_start(c.pattern, 0, c.subject), c.start);
  }
}

}  // namespace
}  // namespace tavix::test

namespace tavix::test {
namespace {

// The generator's errors through the driver: reference and condition errors
// carry the reference's offset, the others the end of the pattern.
TEST(CodegenCompile, ErrorsAndTheirOffsets) {
  // In (?(1)a|b|c)() the trailing group makes reference 1 valid, which leaves the third branch as
  // the only error. The number 70000 is beyond what a two-byte group number can hold. Each copy of
  // (?:ab) takes 10 bytes, so 30000 of them would need 300000.
  const struct {
    const char *pattern;
    int error;
    size_t offset;
  } cases[] = {
      {"()\\2", TAVIX_CERR_NO_SUCH_GROUP, 2},
      {"\\k<x>", TAVIX_CERR_NO_SUCH_GROUP, 3},
      {"(?&x)", TAVIX_CERR_NO_SUCH_GROUP, 3},
      {"ab(?2)", TAVIX_CERR_NO_SUCH_GROUP, 2},
      {"(?(2)a)", TAVIX_CERR_NO_SUCH_GROUP, 2},
      {"(?(<x>)a)", TAVIX_CERR_NO_SUCH_GROUP, 4},
      {"(?(R2)a)", TAVIX_CERR_NO_SUCH_GROUP, 3},
      {"(?(R70000)a)", TAVIX_CERR_GROUP_NUMBER_TOO_BIG, 3},
      {"(?(DEFINE)a|b)", TAVIX_CERR_DEFINE_TOO_MANY_BRANCHES, 3},
      {"(?(1)a|b|c)()", TAVIX_CERR_CONDITION_TOO_MANY_BRANCHES, 13},
      {"(?=\\K)", TAVIX_CERR_BACKSLASH_K_IN_LOOKAROUND, 6},
      {"(?:ab){30000}", TAVIX_CERR_PATTERN_TOO_LARGE, 13},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    int error = 0;
    size_t offset = 0;
    tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(c.pattern),
                                       TAVIX_ZERO_TERMINATED, 0, &error, &offset, nullptr);
    // Does not stop the row, so a program returned against expectation is still released by the
    // next call and the error values are compared too.
    EXPECT_EQ(code, nullptr);
    tavix_code_free_8(code);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(offset, c.offset);
  }
}

}  // namespace
}  // namespace tavix::test
