// SPDX-License-Identifier: BSD-3-Clause
// The DFA engine on hand-assembled programs: all matches at one start,
// longest first; the single-character items, repeats and classes; anchors
// and boundaries; the recursive items (assertions, conditions, atomic and
// possessive groups, recursion); callouts; and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chars/ucd.h"
#include "dfa_runner.h"
#include "frame/context.h"

namespace tavix::testing {
namespace {

// Rows are plain braces, so their order matters: name, program builder, subject, start offset,
// match options, expected result code, expected offsets, and for some rows a trailing TAVIX_UTF
// that puts the pattern in UTF mode. A positive result code counts the matches found, and the
// offsets hold that many start and end pairs. Tests that need a match context call check_dfa_cases
// directly, because this shorthand passes none.
const auto check = [](const std::vector<DfaCase> &cases) { check_dfa_cases(cases); };
constexpr uint32_t PF = TAVIX_PARTIAL_FIRST;

// The result lists the different ends reachable from the first start that matches. A possessive
// repeat cuts that list: a++ on "aaa" gives only {0,3}, while a+ gives ends 3, 2 and 1. After a*+
// has taken the whole run, a following "a" finds nothing, at start 0 and at the later starts too,
// hence -1.
TEST(DfaEngine, AllMatchesLongestFirst) {
  // The alternatives are written shortest first and the expected ends are 3, 2, 1, so the order of
  // the results cannot come from the order of the pattern.
  auto three = [](auto &b) { b.lit("a").alt().lit("ab").alt().lit("abc"); };
  // An empty match counts as a result like the others: a{0,2} on "aaa" gives {0,2}, {0,1} and
  // {0,0}, so the code is 3. Rows whose offsets start above 0 depend on the driver moving the
  // start forward. For .*b on "a\nb", starts 0 and 1 fail because the dot will not cross the
  // newline, and start 2 gives {2,3}.
  check({
      {"alternatives", three, "abcd", 0, 0, 3, {0, 3, 0, 2, 0, 1}},
      {"literal", [](auto &b) { b.lit("ab"); }, "xab", 0, 0, 1, {1, 3}},
      {"empty pattern", [](auto &) {}, "x", 0, 0, 1, {0, 0}},
      {"plus gives every length",
       [](auto &b) { b.rep(OPC_LIT_PLUS, 'a'); },
       "aaa",
       0,
       0,
       3,
       {0, 3, 0, 2, 0, 1}},
      {"lazy forms are the same",
       [](auto &b) { b.rep(OPC_LIT_LAZY_PLUS, 'a'); },
       "aa",
       0,
       0,
       2,
       {0, 2, 0, 1}},
      {"possessive plus keeps the longest",
       [](auto &b) { b.rep(OPC_LIT_POSS_PLUS, 'a'); },
       "aaa",
       0,
       0,
       1,
       {0, 3}},
      {"possessive star cannot give back",
       [](auto &b) { b.rep(OPC_LIT_POSS_STAR, 'a').lit("a"); },
       "aaa",
       0,
       0,
       -1,
       {}},
      {"star then literal",
       [](auto &b) { b.rep(OPC_LIT_STAR, 'a').lit("b"); },
       "aab",
       0,
       0,
       1,
       {0, 3}},
      {"optional", [](auto &b) { b.lit("a").rep(OPC_LIT_OPT, 'b'); }, "abc", 0, 0, 2, {0, 2, 0, 1}},
      {"up to two",
       [](auto &b) { b.rep(OPC_LIT_UPTO, 'a', 2); },
       "aaa",
       0,
       0,
       3,
       {0, 2, 0, 1, 0, 0}},
      {"exactly two", [](auto &b) { b.rep(OPC_LIT_COUNT, 'a', 2); }, "aaa", 0, 0, 1, {0, 2}},
      {"possessive up to",
       [](auto &b) { b.rep(OPC_LIT_POSS_UPTO, 'a', 2); },
       "aaa",
       0,
       0,
       1,
       {0, 2}},
      {"not-literal star",
       [](auto &b) { b.rep(OPC_NOT_LIT_STAR, 'x').lit("x"); },
       "abx",
       0,
       0,
       1,
       {0, 3}},
      {"caseless literal repeat",
       [](auto &b) { b.rep(OPC_LIT_NC_PLUS, 'a'); },
       "aAb",
       0,
       0,
       2,
       {0, 2, 0, 1}},
      {"caseless not-literal", [](auto &b) { b.lit("a", OPC_NOT_LIT_NC); }, "Ab", 0, 0, 1, {1, 2}},
      {"type repeat",
       [](auto &b) { b.rep(OPC_CTYPE_POSS_PLUS, OPC_ONE_DIGIT); },
       "a12b",
       0,
       0,
       1,
       {1, 3}},
      {"type exact count",
       [](auto &b) { b.rep(OPC_CTYPE_COUNT, OPC_ONE_WORD, 3); },
       "ab cde",
       0,
       0,
       1,
       {3, 6}},
      {"dot stops at a newline",
       [](auto &b) { b.rep(OPC_CTYPE_STAR, OPC_DOT).lit("b"); },
       "a\nb",
       0,
       0,
       1,
       {2, 3}},
      {"group repeat",
       [](auto &b) { b.open(OPC_GROUP).lit("ab").close(OPC_GROUP_END_REPEAT); },
       "ababa",
       0,
       0,
       2,
       {0, 4, 0, 2}},
      {"optional group",
       [](auto &b) { b.op(OPC_ZERO_GREEDY).open(OPC_CAPTURE, 1).lit("a").close().lit("b"); },
       "b",
       0,
       0,
       1,
       {0, 1}},
      {"skipped group",
       [](auto &b) { b.op(OPC_SKIP_GROUP).open(OPC_GROUP).lit("a").close().lit("b"); },
       "ab",
       0,
       0,
       1,
       {1, 2}},
      {"empty loop ends",
       [](auto &b) {
         // The body a* can match nothing, so another round at the same position makes no progress.
         // The run still has to end, and has to report the ends 2, 1 and 0 once each instead of
         // repeating them for every round.
         b.op(OPC_ZERO_GREEDY)
             .open(OPC_GROUP_EMPTYOK)
             .rep(OPC_LIT_STAR, 'a')
             .close(OPC_GROUP_END_REPEAT);
       },
       "aa",
       0,
       0,
       3,
       {0, 2, 0, 1, 0, 0}},
      {"forced failure",
       [](auto &b) { b.lit("a").op(OPC_VERB_FAIL).alt().lit("ab"); },
       "ab",
       0,
       0,
       1,
       {0, 2}},
      {"accept ends the match",
       [](auto &b) { b.lit("a").op(OPC_VERB_ACCEPT).lit("b"); },
       "ax",
       0,
       0,
       1,
       {0, 1}},
  });
}

// A result code of 0 means that there were more matches than offset pairs. The pairs that do fit
// are still filled, from the longest match down, so a caller loses the shortest ones.
TEST(DfaEngine, OvectorTooSmallKeepsTheLongest) {
  ProgramBuilder b;
  b.lit("a").alt().lit("ab").alt().lit("abc");
  Pattern p = b.finish();
  // Room for two pairs, but three matches: {0,3} and {0,2} are kept and {0,1} is dropped.
  DfaOutcome o = dfa_run_pattern(p.code(), "abcd", 0, 0, 2);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.ov, (std::vector<size_t>{0, 3, 0, 2}));
  // With a single pair only the longest match, {0,3}, is left.
  o = dfa_run_pattern(p.code(), "abcd", 0, 0, 1);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.ov, (std::vector<size_t>{0, 3}));
}

// Offsets count bytes, not characters, so in the UTF rows a two-byte character moves the end by 2.
// The refusal rows for \C use a UTF pattern and expect an error code instead of a failed match.
TEST(DfaEngine, ClassesAndCharacterTypes) {
  // The item is written out byte by byte. It has to stay a local that outlives the check() call
  // below, since the builder lambda reads it through a reference.
  const uint8_t wide_set[] = {OPC_WIDE_SET, 0,    12,           0,   XITEM_RANGE, 0xCE, 0xB1,
                              0xCE,         0xB3, XITEM_SINGLE, 'x', XITEM_END};
  // In OPC_QUANT_RANGE the two numbers are minimum and maximum, and a maximum of 0 means no upper
  // limit. [a-c]{2,3} on "abcd" gives ends 3 and 2; end 1 is below the minimum and is not
  // reported. \R takes CR LF as one step, so \Rx on "\r\nx" ends at 3, yet it also accepts a CR
  // alone.
  check({
      {"class range",
       [](auto &b) { b.set("a-c").op(OPC_QUANT_RANGE).u16(2).u16(3); },
       "abcd",
       0,
       0,
       2,
       {0, 3, 0, 2}},
      {"class range unlimited",
       [](auto &b) { b.set("a").op(OPC_QUANT_RANGE).u16(2).u16(0); },
       "aaa",
       0,
       0,
       2,
       {0, 3, 0, 2}},
      {"possessive class star",
       [](auto &b) { b.set("ab").op(OPC_QUANT_POSS_STAR).lit("b"); },
       "abb",
       0,
       0,
       -1,
       {}},
      {"negated class takes wide characters",
       [](auto &b) { b.set("a", true); },
       "\xC3\xA9",
       0,
       0,
       1,
       {0, 2},
       TAVIX_UTF},
      {"extended class",
       [&](auto &b) {
         // The two pointers copy the whole table into the program as one item. The subject's "a"
         // is neither inside the range nor equal to the single 'x', so start 0 fails. The two-byte
         // character after it lies between the range's ends, giving {1,3}.
         b.bytes({wide_set, wide_set + sizeof wide_set});
       },
       "a\xCE\xB2",
       0,
       0,
       1,
       {1, 3},
       TAVIX_UTF},
      {"UTF literal",
       [](auto &b) { b.op(OPC_LIT).ch(0xE9); },
       "a\xC3\xA9",
       0,
       0,
       1,
       {1, 3},
       TAVIX_UTF},
      {"UTF caseless literal",
       [](auto &b) { b.op(OPC_LIT_NC).ch(0xE9); },
       "\xC3\x89",
       0,
       0,
       1,
       {0, 2},
       TAVIX_UTF},
      {"property",
       [](auto &b) { b.op(OPC_HAS_PROPERTY).u8(PROP_CATEGORY).u8(CAT_LU); },
       "aB",
       0,
       0,
       1,
       {1, 2}},
      {"\\h repeat",
       [](auto &b) { b.rep(OPC_CTYPE_PLUS, OPC_ONE_HSPACE).lit("x"); },
       "a \tx",
       0,
       0,
       1,
       {1, 4}},
      {"\\R over CR LF is one step",
       [](auto &b) { b.op(OPC_LINE_BREAK).lit("x"); },
       "\r\nx",
       0,
       0,
       1,
       {0, 3}},
      {"\\R takes a lone CR", [](auto &b) { b.op(OPC_LINE_BREAK); }, "\r", 0, 0, 1, {0, 1}},
      {"\\R repeat over CR LF",
       [](auto &b) { b.rep(OPC_CTYPE_PLUS, OPC_LINE_BREAK).lit("x"); },
       "\r\n\nx",
       0,
       0,
       1,
       {0, 4}},
      {"\\X takes a combining mark",
       [](auto &b) { b.op(OPC_GRAPHEME).lit("x"); },
       "e\xCC\x81x",
       0,
       0,
       1,
       {0, 4},
       TAVIX_UTF},
      {"\\C is refused",
       [](auto &b) { b.op(OPC_ONE_BYTE); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_ITEM,
       {},
       TAVIX_UTF},
      {"\\C repeat is refused",
       [](auto &b) { b.rep(OPC_CTYPE_STAR, OPC_ONE_BYTE); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_ITEM,
       {},
       TAVIX_UTF},
  });
}

// These items consume nothing, so they decide whether a path lives but do not add to the offsets:
// a$ on "a\n" gives {0,1}, without the newline.
TEST(DfaEngine, AnchorsAndBoundaries) {
  // For \b in "xab ab", the "ab" at 1 follows a word character and is rejected, and the one at 4
  // follows the space. The end of the subject counts as a boundary as well. \A and \G differ only
  // when the start offset is not 0: from offset 1 in "aa", \A fails because it wants offset 0,
  // while \G accepts the offset the search began at and gives {1,2}.
  check({
      {"\\b", [](auto &b) { b.op(OPC_AT_BOUNDARY).lit("ab"); }, "xab ab", 0, 0, 1, {4, 6}},
      {"\\B", [](auto &b) { b.op(OPC_NON_BOUNDARY).lit("b"); }, "b ab", 0, 0, 1, {3, 4}},
      {"\\b at the end", [](auto &b) { b.lit("a").op(OPC_AT_BOUNDARY); }, "aa", 0, 0, 1, {1, 2}},
      {"caret", [](auto &b) { b.op(OPC_CARET).lit("a"); }, "ba", 0, 0, -1, {}},
      {"caret not at the start of a line",
       [](auto &b) { b.op(OPC_CARET).lit("a"); },
       "a",
       0,
       TAVIX_NOT_BEGIN_LINE,
       -1,
       {}},
      {"multiline caret", [](auto &b) { b.op(OPC_CARET_ML).lit("a"); }, "b\na", 0, 0, 1, {2, 3}},
      {"multiline caret not after a final newline",
       [](auto &b) { b.op(OPC_CARET_ML); },
       "b\n",
       1,
       0,
       -1,
       {}},
      {"dollar before a final newline",
       [](auto &b) { b.lit("a").op(OPC_DOLLAR); },
       "a\n",
       0,
       0,
       1,
       {0, 1}},
      {"dollar not before an inner newline",
       [](auto &b) { b.lit("a").op(OPC_DOLLAR); },
       "a\nb",
       0,
       0,
       -1,
       {}},
      {"multiline dollar", [](auto &b) { b.lit("a").op(OPC_DOLLAR_ML); }, "a\nb", 0, 0, 1, {0, 1}},
      {"dollar with NOT_END_LINE",
       [](auto &b) { b.lit("a").op(OPC_DOLLAR); },
       "a",
       0,
       TAVIX_NOT_END_LINE,
       -1,
       {}},
      {"\\z", [](auto &b) { b.lit("a").op(OPC_AT_SUBJECT_END); }, "aa", 0, 0, 1, {1, 2}},
      {"\\Z", [](auto &b) { b.lit("a").op(OPC_AT_END_OR_NL); }, "a\n", 0, 0, 1, {0, 1}},
      {"\\A", [](auto &b) { b.op(OPC_AT_SUBJECT_START).lit("a"); }, "aa", 1, 0, -1, {}},
      {"\\G", [](auto &b) { b.op(OPC_AT_SEARCH_START).lit("a"); }, "aa", 1, 0, 1, {1, 2}},
  });
}

// Here one part of the pattern has to be settled before the path around it can go on. What the
// rows pin down is how the inner result reaches the outer path: assertions add no length, atomic
// groups hand over one length, and errors such as a recursion loop come out as the result code.
TEST(DfaEngine, RecursiveItems) {
  // x(?=yz): the match on "xyz" is {0,1}, since the inspected "yz" is not part of it.
  auto lookahead = [](auto &b) { b.lit("x").open(OPC_AHEAD).lit("yz").close(); };
  auto lookbehind = [](auto &b) {
    // (?<=ab)c, where the item first steps back two characters. In the row starting at offset 2 it
    // reads bytes 0 and 1, so text before the start offset is visible to it. On "bc" only one
    // character stands before the "c", the step back is impossible and the assertion fails.
    b.open(OPC_BEHIND).op(OPC_STEP_BACK).u16(2).lit("ab").close().lit("c");
  };
  auto negative_behind = [](auto &b) {
    // (?<!a)c on "acbc": the "c" at 1 follows an "a" and is rejected, the one at 3 follows a "b"
    // and gives {3,4}.
    b.open(OPC_BEHIND_NEG).op(OPC_STEP_BACK).u16(1).lit("a").close().lit("c");
  };
  // (a(?1)?b) : group 1 calls itself
  auto nested = [](auto &b) {
    // The operand 3 is the code offset of group 1, so anything placed before this group would move
    // the target and need a new number. The call sits in an optional group because the nesting
    // needs a way to stop. On "aabbb" the outer level takes "a", the inner call takes "ab", and
    // the outer level closes with "b": {0,4}, leaving the last "b".
    b.open(OPC_CAPTURE, 1).lit("a").op(OPC_ZERO_GREEDY).open(OPC_GROUP).op(OPC_CALL_GROUP).u16(3);
    b.close().lit("b").close();
  };
  // An atomic group passes on its longest match, not its first alternative: (?>a|ab)c matches
  // "abc" although "a" is listed first. The cut applies inside the group only. In (?>ab)c|a the
  // other alternative still reports {0,1} beside {0,3}, and a repeated atomic group still gives
  // one end for each round, 4 and 2 on "ababx".
  check({
      {"lookahead", lookahead, "xyz", 0, 0, 1, {0, 1}},
      {"lookahead fails", lookahead, "xyy", 0, 0, -1, {}},
      {"negative lookahead",
       [](auto &b) { b.lit("x").open(OPC_AHEAD_NEG).lit("y").close(); },
       "xyxz",
       0,
       0,
       1,
       {2, 3}},
      {"lookbehind", lookbehind, "abc", 2, 0, 1, {2, 3}},
      {"lookbehind too close to the start", lookbehind, "bc", 0, 0, -1, {}},
      {"negative lookbehind", negative_behind, "acbc", 0, 0, 1, {3, 4}},
      {"variable lookbehind refused",
       [](auto &b) { b.open(OPC_BEHIND).op(OPC_STEP_BACK_VAR).u16(1).u16(2).lit("a").close(); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_ITEM,
       {}},
      {"atomic group takes its longest match",
       [](auto &b) { b.open(OPC_ATOMIC).lit("a").alt().lit("ab").close().lit("c"); },
       "abc",
       0,
       0,
       1,
       {0, 3}},
      {"atomic group does not give back",
       [](auto &b) { b.open(OPC_ATOMIC).rep(OPC_LIT_PLUS, 'a').close().lit("a"); },
       "aaa",
       0,
       0,
       -1,
       {}},
      {"atomic group beside another path",
       [](auto &b) { b.open(OPC_ATOMIC).lit("ab").close().lit("c").alt().lit("a"); },
       "abc",
       0,
       0,
       2,
       {0, 3, 0, 1}},
      {"repeated atomic group",
       [](auto &b) { b.open(OPC_ATOMIC).lit("ab").close(OPC_GROUP_END_REPEAT); },
       "ababx",
       0,
       0,
       2,
       {0, 4, 0, 2}},
      {"possessive group",
       [](auto &b) {
         // (?:ab|a)++ on "ababa" takes "ab", "ab" and "a". Only the end of the longest chain, 5,
         // is reported; the ends 2 and 4 after earlier rounds are not.
         b.open(OPC_GROUP_POSS).lit("ab").alt().lit("a").close(OPC_GROUP_END_REPEAT_POSS);
       },
       "ababa",
       0,
       0,
       1,
       {0, 5}},
      {"possessive group may be skipped",
       [](auto &b) {
         // OPC_ZERO_POSS allows zero rounds. On "b" the group takes nothing and the literal after
         // it still matches.
         b.op(OPC_ZERO_POSS)
             .open(OPC_GROUP_POSS)
             .lit("a")
             .close(OPC_GROUP_END_REPEAT_POSS)
             .lit("b");
       },
       "b",
       0,
       0,
       1,
       {0, 1}},
      {"possessive group does not give back",
       [](auto &b) {
         // From start 0 the group takes both letters, and from start 1 the one that is left, so
         // the closing literal finds none. Start 2 allows zero rounds but is at the end of the
         // subject.
         b.op(OPC_ZERO_POSS)
             .open(OPC_GROUP_POSS)
             .lit("a")
             .close(OPC_GROUP_END_REPEAT_POSS)
             .lit("a");
       },
       "aa",
       0,
       0,
       -1,
       {}},
      {"recursion", nested, "aabbb", 0, 0, 1, {0, 4}},
      {"recursion loop",
       [](auto &b) { b.op(OPC_CALL_GROUP).u16(0); },
       "a",
       0,
       0,
       TAVIX_RC_RECURSION_LOOP,
       {}},
      {"condition: any recursion",
       [](auto &b) {
         // The operand 0xFFFF asks about any recursion. At the top level no recursion is active,
         // so the second alternative applies: "a" fails at start 0 and "b" gives {1,2}. A specific
         // number in the same place is refused, as the last row of this table shows.
         b.open(OPC_CONDITIONAL).op(OPC_TEST_RECURSION).u16(0xFFFF).lit("a").alt().lit("b").close();
       },
       "ab",
       0,
       0,
       1,
       {1, 2}},
      {"condition: assertion",
       [](auto &b) {
         // The first close() ends the lookahead, which is the condition, and the last one ends the
         // conditional. At start 0 of "cab" the next character is not "a", so the "c" alternative
         // is chosen and matches {0,1}.
         b.open(OPC_CONDITIONAL).open(OPC_AHEAD).lit("a").close().lit("ab").alt().lit("c").close();
       },
       "cab",
       0,
       0,
       1,
       {0, 1}},
      {"condition false without a second alternative",
       [](auto &b) { b.open(OPC_CONDITIONAL).op(OPC_TEST_FALSE).lit("a").close().lit("b"); },
       "ab",
       0,
       0,
       1,
       {1, 2}},
      {"UTF lookbehind steps back by characters",
       [](auto &b) {
         // One step back is one character, here two bytes, so from offset 2 the assertion looks at
         // offset 0. The subject is split into two literals because a "b" straight after \xA9
         // would be read as another hex digit.
         b.open(OPC_BEHIND).op(OPC_STEP_BACK).u16(1).op(OPC_LIT).ch(0xE9).close().lit("b");
       },
       "\xC3\xA9"
       "b",
       2,
       0,
       1,
       {2, 3},
       TAVIX_UTF},
      {"UTF lookbehind fails",
       [](auto &b) {
         // Same program, but the character before the "b" is a one-byte "e". Stepping back works
         // and the comparison fails, which is an ordinary -1.
         b.open(OPC_BEHIND).op(OPC_STEP_BACK).u16(1).op(OPC_LIT).ch(0xE9).close().lit("b");
       },
       "eb",
       0,
       0,
       -1,
       {},
       TAVIX_UTF},
      {"condition on a group is refused",
       [](auto &b) { b.open(OPC_CONDITIONAL).op(OPC_TEST_GROUP_SET).u16(1).lit("a").close(); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_CONDITION,
       {}},
      {"condition on a specific recursion is refused",
       [](auto &b) { b.open(OPC_CONDITIONAL).op(OPC_TEST_RECURSION).u16(1).lit("a").close(); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_CONDITION,
       {}},
  });
}

// The refusal is made while matching, when a live path arrives at the item, and not by looking
// through the program beforehand.
TEST(DfaEngine, UnsupportedItemsOnlyWhenReached) {
  // (a)\1 on "aa" gets past the group and arrives at the back reference, so the call returns the
  // error. On "xy" no path gets beyond the first literal, and the same program simply does not
  // match.
  auto backref = [](auto &b) { b.open(OPC_CAPTURE, 1).lit("a").close().op(OPC_BACKREF).u16(1); };
  // In the remaining rows the item comes first or right after an "a" that matches, so start 0
  // already reaches it.
  check({
      {"back reference reached", backref, "aa", 0, 0, TAVIX_RC_DFA_UNSUPPORTED_ITEM, {}},
      {"back reference never reached", backref, "xy", 0, 0, -1, {}},
      {"\\K",
       [](auto &b) { b.lit("a").op(OPC_RESET_START); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_ITEM,
       {}},
      {"mark",
       [](auto &b) { b.verb(OPC_VERB_MARK, "m"); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_ITEM,
       {}},
      {"commit",
       [](auto &b) { b.op(OPC_VERB_COMMIT); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_ITEM,
       {}},
      {"non-atomic lookahead",
       [](auto &b) { b.open(OPC_AHEAD_NA).lit("a").close(); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_ITEM,
       {}},
      {"script run",
       [](auto &b) { b.open(OPC_SCRIPT_RUN_GROUP).lit("a").close(); },
       "a",
       0,
       0,
       TAVIX_RC_DFA_UNSUPPORTED_ITEM,
       {}},
  });
}

// A partial match returns TAVIX_RC_PARTIAL with one pair, from the start of the attempt to the end
// of the subject. With TAVIX_PARTIAL_FIRST it wins over a complete match; with
// TAVIX_PARTIAL_FALLBACK it is reported only if there is no complete match.
TEST(DfaEngine, PartialMatches) {
  // abc\z on "ab" runs out of subject while it still wants the "c".
  auto abc_end = [](auto &b) { b.lit("abc").op(OPC_AT_SUBJECT_END); };
  // a|abc on "ab" shows the difference: the fallback option returns the complete match {0,1}, the
  // other returns partial {0,2}. Under TAVIX_PARTIAL_FIRST the end of the subject is not taken as
  // final, so \z after "ab" is partial, and so is \X, whose character could still gain a mark. A
  // lookahead that runs out counts as well. An empty subject or a forced failure gives -1, since
  // no path is waiting for more text.
  check({
      {"hard partial", abc_end, "ab", 0, PF, TAVIX_RC_PARTIAL, {0, 2}},
      {"\\z at the end is partial at once",
       [](auto &b) { b.lit("ab").op(OPC_AT_SUBJECT_END); },
       "ab",
       0,
       PF,
       TAVIX_RC_PARTIAL,
       {0, 2}},
      {"soft partial without a match",
       [](auto &b) { b.lit("abc"); },
       "xab",
       0,
       TAVIX_PARTIAL_FALLBACK,
       TAVIX_RC_PARTIAL,
       {1, 3}},
      {"soft partial loses to a match",
       [](auto &b) { b.lit("a").alt().lit("abc"); },
       "ab",
       0,
       TAVIX_PARTIAL_FALLBACK,
       1,
       {0, 1}},
      {"hard partial wins over a match",
       [](auto &b) { b.lit("a").alt().lit("abc"); },
       "ab",
       0,
       PF,
       TAVIX_RC_PARTIAL,
       {0, 2}},
      {"soft partial in a lookahead gives way to a match",
       [](auto &b) { b.lit("a").open(OPC_AHEAD).lit("bc").close().alt().lit("ab"); },
       "ab",
       0,
       TAVIX_PARTIAL_FALLBACK,
       1,
       {0, 2}},
      {"soft partial in a lookahead",
       [](auto &b) { b.lit("a").open(OPC_AHEAD).lit("bc").close(); },
       "ab",
       0,
       TAVIX_PARTIAL_FALLBACK,
       TAVIX_RC_PARTIAL,
       {0, 2}},
      {"hard partial in a lookahead",
       [](auto &b) { b.lit("a").open(OPC_AHEAD).lit("bc").close().alt().lit("ab"); },
       "ab",
       0,
       PF,
       TAVIX_RC_PARTIAL,
       {0, 2}},
      {"nothing inspected is no partial", [](auto &b) { b.lit("abc"); }, "", 0, PF, -1, {}},
      {"\\X reaching the end is partial",
       [](auto &b) { b.op(OPC_GRAPHEME); },
       "e\xCC\x81",
       0,
       PF,
       TAVIX_RC_PARTIAL,
       {0, 3},
       TAVIX_UTF},
      {"forced failure is no partial",
       [](auto &b) { b.lit("a").op(OPC_VERB_FAIL); },
       "a",
       0,
       PF,
       -1,
       {}},
  });
}

// These options judge the match as a whole. Inside an assertion they must be ignored, or a
// lookahead would fail merely because it was empty or ended before the end of the subject.
TEST(DfaEngine, EmptyMatchOptions) {
  // a? can match nothing at any position. On "b", TAVIX_NOTEMPTY therefore rejects both start 0
  // and start 1, while TAVIX_NOTEMPTY_ATSTART rejects only start 0 and lets {1,1} through.
  auto opt_a = [](auto &b) { b.rep(OPC_LIT_OPT, 'a'); };
  // a+ on "aa" would give ends 2 and 1; TAVIX_ANCHOR_END drops the 1, so the code falls from 2 to
  // 1.
  check({
      {"NOTEMPTY", opt_a, "b", 0, TAVIX_NOTEMPTY, -1, {}},
      {"NOTEMPTY keeps longer matches", opt_a, "ab", 0, TAVIX_NOTEMPTY, 1, {0, 1}},
      {"NOTEMPTY_ATSTART allows later empty matches",
       opt_a,
       "b",
       0,
       TAVIX_NOTEMPTY_ATSTART,
       1,
       {1, 1}},
      {"NOTEMPTY does not apply inside a lookahead",
       [](auto &b) { b.lit("a").open(OPC_AHEAD).rep(OPC_LIT_OPT, 'b').close(); },
       "a",
       0,
       TAVIX_NOTEMPTY,
       1,
       {0, 1}},
      {"ANCHOR_END keeps only matches at the end",
       [](auto &b) { b.rep(OPC_LIT_PLUS, 'a'); },
       "aa",
       0,
       TAVIX_ANCHOR_END,
       1,
       {0, 2}},
      {"ANCHOR_END does not apply inside a lookahead",
       [](auto &b) { b.lit("a").open(OPC_AHEAD).lit("b").close().lit("bc"); },
       "abc",
       0,
       TAVIX_ANCHOR_END,
       1,
       {0, 3}},
  });
}

// The data pointer must be the vector given to tavix_set_callout_8, because the cast cannot check
// it.
int callout_answers(tavix_callout_info *info, void *data) {
  auto *seen = static_cast<std::vector<size_t> *>(data);
  seen->push_back(info->position);
  // The callout number selects the kind of answer: 1 gives zero, 2 a positive value, and another
  // number, here 3, the negative value that must come back unchanged as the result of the match.
  return info->callout_id == 1 ? 0 : info->callout_id == 2 ? 1 : -37;
}

TEST(DfaEngine, Callouts) {
  std::vector<size_t> seen;
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_callout_8(mc, callout_answers, &seen), 0);
  // The inner lambda copies the number, since it runs after the outer call has returned and its
  // parameter is gone.
  auto with = [](unsigned number) {
    return [number](ProgramBuilder &b) {
      b.lit("a").op(OPC_CALLOUT_NUM).u16(0).u16(0).u8(number).lit("b").alt().lit("ac");
    };
  };
  // On "ab" the second alternative needs "ac" and cannot help. When callout 2 fails the first
  // path, nothing is left and the result is -1.
  check_dfa_cases({{"callout 0 goes on", with(1), "ab", 0, 0, 1, {0, 2}},
                   {"positive fails the path", with(2), "ab", 0, 0, -1, {}},
                   {"negative ends the match", with(3), "ab", 0, 0, -37, {}}},
                  mc);
  // Each of the three cases calls out once, at position 1 after the "a". Start 1 begins with "b"
  // and does not reach the callout again.
  EXPECT_EQ(seen, (std::vector<size_t>{1, 1, 1}));
  tavix_match_context_free_8(mc);
}

// The tests expect no value of 99, so a callout that did not run, or a field that was not filled,
// shows up as a failed comparison. The answer goes the other way: the test sets it and the
// callback returns it.
struct SeenCallout {
  uint32_t id = 99;
  std::string text;
  size_t attempt_start = 99, position = 99, pattern_offset = 99, next_item_len = 99;
  int answer = 0;
};

int record_callout(tavix_callout_info *info, void *data) {
  auto *seen = static_cast<SeenCallout *>(data);
  seen->id = info->callout_id;
  // The text is copied by its length and not up to a zero byte. A callout without text leaves an
  // empty string, so text from an earlier run does not linger.
  seen->text = info->text != nullptr
                   ? std::string(reinterpret_cast<const char *>(info->text), info->text_length)
                   : "";
  seen->attempt_start = info->attempt_start;
  seen->position = info->position;
  seen->pattern_offset = info->pattern_offset;
  seen->next_item_len = info->next_item_len;
  return seen->answer;
}

TEST(DfaEngine, CalloutRecordAndConditions) {
  SeenCallout seen;
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_callout_8(mc, record_callout, &seen), 0);
  // a(?C'hi')b : string callout with next-item offset 9, length 1.
  auto text = [](ProgramBuilder &b) {
    // The first two numbers, 9 and 1, are the offset and length of the "b" in the pattern text,
    // and they come back as pattern_offset and next_item_len. The zero byte after "hi" is part of
    // the item but not of the reported text.
    b.lit("a").op(OPC_CALLOUT_TEXT).u16(9).u16(1).u16(13).u16(5).u8('\'');
    b.bytes({'h', 'i', 0}).lit("b");
  };
  // Start 0 fails on the "x", so the callout belongs to the attempt from 1 and sees position 2,
  // after the "a".
  check_dfa_cases({{"string callout", text, "xab", 0, 0, 1, {1, 3}}}, mc);
  EXPECT_EQ(seen.id, 0u);
  EXPECT_EQ(seen.text, "hi");
  EXPECT_EQ(seen.attempt_start, 1u);
  EXPECT_EQ(seen.position, 2u);
  EXPECT_EQ(seen.pattern_offset, 9u);
  EXPECT_EQ(seen.next_item_len, 1u);
  // (?(?C7)(?=a)a|b) : a callout before the condition's assertion.
  auto cond = [](ProgramBuilder &b) {
    // The callout stands between the opening of the conditional and its assertion, so the engine
    // has to run it and step over it before it finds the condition.
    b.open(OPC_CONDITIONAL).op(OPC_CALLOUT_NUM).u16(0).u16(0).u8(7);
    b.open(OPC_AHEAD).lit("a").close().lit("a").alt().lit("b").close();
  };
  seen.answer = 0;
  check_dfa_cases({{"callout before a condition", cond, "a", 0, 0, 1, {0, 1}}}, mc);
  EXPECT_EQ(seen.id, 7u);
  // The subject is the same and the assertion would still hold, so the change from a match to -1
  // comes from the callout's answer alone.
  seen.answer = 1;
  check_dfa_cases({{"callout fails the condition's path", cond, "a", 0, 0, -1, {}}}, mc);
  tavix_match_context_free_8(mc);
}

TEST(DfaEngine, WorkspaceOverflow) {
  ProgramBuilder b;
  b.lit("a").alt().lit("b").alt().lit("c").alt().lit("d");
  Pattern p = b.finish();
  // This is the smallest size the driver accepts; the argument checks in dfa_match_test.cpp refuse
  // 19.
  std::vector<int32_t> ws(20, 0);  // three states per list
  // Four alternatives need four states at the first position, one more than fits. The call must
  // report that, since dropping a state could lose the very alternative that matches "d".
  EXPECT_EQ(dfa_run_pattern(p.code(), "d", 0, 0, 10, &ws).rc, TAVIX_RC_DFA_WORKSPACE_FULL);
  ProgramBuilder three;
  three.lit("a").alt().lit("b").alt().lit("c");
  Pattern q = three.finish();
  // Three states fill the list exactly and still work. The workspace is reused as the failed run
  // left it, so a new match does not depend on its old contents.
  EXPECT_EQ(dfa_run_pattern(q.code(), "c", 0, 0, 10, &ws).rc, 1);
}

}  // namespace
}  // namespace tavix::testing
