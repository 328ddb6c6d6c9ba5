// SPDX-License-Identifier: BSD-3-Clause
// Programs the code generator writes for groups, alternatives, literals,
// escapes, references, calls, callouts and verbs, driven from parsed words.
#include <gtest/gtest.h>

#include "chars/ucd.h"
#include "codegen_harness.h"

namespace tavix::test {
namespace {

constexpr uint32_t CASELESS = TAVIX_IGNORE_CASE;

// One row of a program table. The expected bytes are the complete program with its outer group,
// which whole() adds around a body, so a row spells out the outer links only where they are the
// point.
struct ProgramCase {
  const char *name;
  Input input;
  std::vector<uint8_t> expected;
};

// Compiles each row and compares the bytes. Because generate also measures and verifies, a row can
// fail in those checks even when its bytes are as expected.
void run(const std::vector<ProgramCase> &cases) {
  for (const ProgramCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = generate(c.input);
    // This leaves run at the first row that does not compile, so the rows after it are not tried.
    ASSERT_EQ(out.error, 0);
    // Comparing the hex text instead of the vectors makes a failure show both programs in a form
    // that can be read against the opcodes.
    EXPECT_EQ(hex(out.code), hex(c.expected));
  }
}

// A link is the distance in bytes from its own opcode. In a|b the group start takes 3 bytes and
// the literal 2, so its link 5 leads to OPC_OR, whose link 5 leads to OPC_GROUP_END, whose link 10
// leads back to the start. An empty alternative is just its OPC_OR, hence the 3 in a||b and the
// total 5 + 3 + 5 = 13. A capture is 2 bytes longer for its number, so (a|b) has 7, 5 and 12.
TEST(CodegenProgram, GroupsAndAlternatives) {
  // In a lookbehind the low half of the opening word or bar is the longest length of that branch.
  // The word after the opening is the shortest length over all branches, or 0xFFFF when each
  // branch has one fixed length. In (?<!a|bc) that minimum is 1: the first branch has 1 and 1 and
  // gets a fixed step-back, while the second has 1 and 2 and gets the variable form, although "bc"
  // itself is always 2 long. Its link is 3 + 5 + 4 = 12, and the group's end link is 8 + 12 = 20.
  run({
      {"empty pattern", {{}}, program({OPC_GROUP, U16(3), OPC_GROUP_END, U16(3), OPC_STOP})},
      {"ab",
       {{'a', 'b'}},
       program({OPC_GROUP, U16(7), OPC_LIT, 'a', OPC_LIT, 'b', OPC_GROUP_END, U16(7), OPC_STOP})},
      {"a|b",
       {{'a', PP_BAR, 'b'}},
       program({OPC_GROUP, U16(5), OPC_LIT, 'a', OPC_OR, U16(5), OPC_LIT, 'b', OPC_GROUP_END,
                U16(10), OPC_STOP})},
      {"a||b: three links in a chain",
       {{'a', PP_BAR, PP_BAR, 'b'}},
       program({OPC_GROUP, U16(5), OPC_LIT, 'a', OPC_OR, U16(3), OPC_OR, U16(5), OPC_LIT, 'b',
                OPC_GROUP_END, U16(13), OPC_STOP})},
      {"(a|b)c",
       {{meta(PP_CAPTURE_OPEN, 1), 'a', PP_BAR, 'b', PP_CLOSE, 'c'}, 0, 0, 1},
       whole(program({OPC_CAPTURE, U16(7), U16(1), OPC_LIT, 'a', OPC_OR, U16(5), OPC_LIT, 'b',
                      OPC_GROUP_END, U16(12), OPC_LIT, 'c'}))},
      {"(?:(?>a)(*sr:b))",
       {{PP_GROUP_OPEN, PP_ATOMIC_OPEN, 'a', PP_CLOSE, PP_SCRIPT_RUN_OPEN, 'b', PP_CLOSE,
         PP_CLOSE}},
       whole(program({OPC_GROUP, U16(19), OPC_ATOMIC, U16(5), OPC_LIT, 'a', OPC_GROUP_END, U16(5),
                      OPC_SCRIPT_RUN_GROUP, U16(5), OPC_LIT, 'b', OPC_GROUP_END, U16(5),
                      OPC_GROUP_END, U16(19)}))},
      {"(?!) is a plain failure", {{PP_AHEAD_NEG, PP_CLOSE}}, whole(program({OPC_VERB_FAIL}))},
      {"(?=a)(?*b)",
       {{PP_AHEAD, 'a', PP_CLOSE, PP_AHEAD_NA, 'b', PP_CLOSE}},
       whole(program({OPC_AHEAD, U16(5), OPC_LIT, 'a', OPC_GROUP_END, U16(5), OPC_AHEAD_NA, U16(5),
                      OPC_LIT, 'b', OPC_GROUP_END, U16(5)}))},
      {"(?<=ab|c): fixed step-backs",
       {{meta(PP_BEHIND, 2), 0xFFFF, 'a', 'b', meta(PP_BAR, 1), 'c', PP_CLOSE}},
       whole(
           program({OPC_BEHIND, U16(10), OPC_STEP_BACK, U16(2), OPC_LIT, 'a', OPC_LIT, 'b', OPC_OR,
                    U16(8), OPC_STEP_BACK, U16(1), OPC_LIT, 'c', OPC_GROUP_END, U16(18)}))},
      {"(?<!a|bc): variable step-backs",
       {{meta(PP_BEHIND_NEG, 1), 1, 'a', meta(PP_BAR, 2), 'b', 'c', PP_CLOSE}},
       whole(program({OPC_BEHIND_NEG, U16(8), OPC_STEP_BACK, U16(1), OPC_LIT, 'a', OPC_OR, U16(12),
                      OPC_STEP_BACK_VAR, U16(1), U16(2), OPC_LIT, 'b', OPC_LIT, 'c', OPC_GROUP_END,
                      U16(20)}))},
      {"(?<=\\b): a zero-length branch has no step-back",
       {{meta(PP_BEHIND_NA, 0), 0xFFFF, meta(PP_ESC, ESC_b), PP_CLOSE}},
       whole(program({OPC_BEHIND_NA, U16(4), OPC_AT_BOUNDARY, OPC_GROUP_END, U16(4)}))},
  });
}

// The test is written as the first item of the first branch, so it counts in that branch's link: 3
// for the group start, 3 for OPC_TEST_GROUP_SET with its number and 2 for the literal make 8, and
// with the second branch the end link is 13. The offset word of a condition, such as the 4 in the
// first row, serves error reports and does not reach the program.
TEST(CodegenProgram, ConditionalGroups) {
  // Version tests are settled while compiling and leave a constant test of one byte. The minor
  // part arrives as two digits, so 10.4 is 40. The three rows together place the version above
  // 10.40 and below 10.44, and a change of that version can alter them. The recursion rows read
  // the pattern text: length 1 at offset 3 is a bare "R", which stands for any recursion and is
  // stored as 0xFFFF, while "R1" stores group 1. A shared name stores the first table index and
  // the count, here 0 and 2.
  run({
      {"(?(1)a|b)",
       {{meta(PP_CAPTURE_OPEN, 1), 'x', PP_CLOSE, PP_COND_NUMBER, 4, 1, 'a', PP_BAR, 'b', PP_CLOSE},
        0,
        0,
        1},
       whole(program({OPC_CAPTURE, U16(7), U16(1), OPC_LIT, 'x', OPC_GROUP_END, U16(7),
                      OPC_CONDITIONAL, U16(8), OPC_TEST_GROUP_SET, U16(1), OPC_LIT, 'a', OPC_OR,
                      U16(5), OPC_LIT, 'b', OPC_GROUP_END, U16(13)}))},
      {"(?(DEFINE)(?<n>x)) becomes an always-false condition",
       {{PP_COND_DEFINE, 0, meta(PP_CAPTURE_OPEN, 1), 'x', PP_CLOSE, PP_CLOSE}, 0, 0, 1},
       whole(program({OPC_CONDITIONAL, U16(14), OPC_TEST_FALSE, OPC_CAPTURE, U16(7), U16(1),
                      OPC_LIT, 'x', OPC_GROUP_END, U16(7), OPC_GROUP_END, U16(14)}))},
      {"(?(VERSION>=10.4)a)",
       {{PP_COND_VERSION, 1, 10, 40, 'a', PP_CLOSE}},
       whole(
           program({OPC_CONDITIONAL, U16(6), OPC_TEST_TRUE, OPC_LIT, 'a', OPC_GROUP_END, U16(6)}))},
      {"(?(VERSION=10.4)a)",
       {{PP_COND_VERSION, 0, 10, 40, 'a', PP_CLOSE}},
       whole(program(
           {OPC_CONDITIONAL, U16(6), OPC_TEST_FALSE, OPC_LIT, 'a', OPC_GROUP_END, U16(6)}))},
      {"(?(VERSION>=10.44)a)",
       {{PP_COND_VERSION, 1, 10, 44, 'a', PP_CLOSE}},
       whole(program(
           {OPC_CONDITIONAL, U16(6), OPC_TEST_FALSE, OPC_LIT, 'a', OPC_GROUP_END, U16(6)}))},
      {"(?(R)a): any recursion",
       {{PP_COND_RNUMBER, 1, 3, 'a', PP_CLOSE}, 0, 0, 0, "(?(R)a)"},
       whole(program({OPC_CONDITIONAL, U16(8), OPC_TEST_RECURSION, U16(0xFFFF), OPC_LIT, 'a',
                      OPC_GROUP_END, U16(8)}))},
      {"(?(R1)a)",
       {{meta(PP_CAPTURE_OPEN, 1), PP_COND_RNUMBER, 2, 4, 'a', PP_CLOSE, PP_CLOSE},
        0,
        0,
        1,
        "((?(R1)a))"},
       whole(program({OPC_CAPTURE, U16(16), U16(1), OPC_CONDITIONAL, U16(8), OPC_TEST_RECURSION,
                      U16(1), OPC_LIT, 'a', OPC_GROUP_END, U16(8), OPC_GROUP_END, U16(16)}))},
      {"(?(<n>)a) with one group named n",
       {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, PP_COND_NAME, 1, 3, 'a', PP_CLOSE},
        0,
        0,
        1,
        "(?<n>)(?(<n>)a)",
        {{"n", 1}}},
       whole(program({OPC_CAPTURE, U16(5), U16(1), OPC_GROUP_END, U16(5), OPC_CONDITIONAL, U16(8),
                      OPC_TEST_GROUP_SET, U16(1), OPC_LIT, 'a', OPC_GROUP_END, U16(8)}))},
      {"(?(R&n)a) with a name shared by groups 1 and 2",
       {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, meta(PP_CAPTURE_OPEN, 2), PP_CLOSE, PP_COND_RNAME, 1,
         3, 'a', PP_CLOSE},
        0,
        0,
        2,
        "(?<n>)(?<n>)(?(R&n)a)",
        {{"n", 1}, {"n", 2}}},
       whole(
           program({OPC_CAPTURE, U16(5), U16(1), OPC_GROUP_END, U16(5), OPC_CAPTURE, U16(5), U16(2),
                    OPC_GROUP_END, U16(5), OPC_CONDITIONAL, U16(10), OPC_TEST_NAME_RECURSION,
                    U16(0), U16(2), OPC_LIT, 'a', OPC_GROUP_END, U16(10)}))},
      {"(?(?!)a|b): the condition is a plain failure",
       {{PP_COND_ASSERT, PP_AHEAD_NEG, PP_CLOSE, 'a', PP_BAR, 'b', PP_CLOSE}},
       whole(program({OPC_CONDITIONAL, U16(6), OPC_VERB_FAIL, OPC_LIT, 'a', OPC_OR, U16(5), OPC_LIT,
                      'b', OPC_GROUP_END, U16(11)}))},
      {"(?(?C1)(?!)a)",
       {{PP_COND_ASSERT, PP_CALLOUT_NUM, 7, 0, 1, PP_AHEAD_NEG, PP_CLOSE, 'a', PP_CLOSE}},
       whole(program({OPC_CONDITIONAL, U16(12), OPC_CALLOUT_NUM, U16(7), U16(0), 1, OPC_VERB_FAIL,
                      OPC_LIT, 'a', OPC_GROUP_END, U16(12)}))},
      {"(?(?=a)b) with the assertion as the first item",
       {{PP_COND_ASSERT, PP_AHEAD, 'a', PP_CLOSE, 'b', PP_CLOSE}},
       whole(program({OPC_CONDITIONAL, U16(13), OPC_AHEAD, U16(5), OPC_LIT, 'a', OPC_GROUP_END,
                      U16(5), OPC_LIT, 'b', OPC_GROUP_END, U16(13)}))},
  });
}

// A caseless letter becomes a property test when its caseless set has members beyond the two ASCII
// forms and the mode can see them: k has U+212A and s has U+017F. Without UTF and UCP, or when
// mixing with ASCII is forbidden, k stays a plain caseless literal. The set numbers 100, 1 and 30
// depend on the character tables, so rebuilding those can move them.
TEST(CodegenProgram, LiteralsAndEscapes) {
  // The surrogate D800 is encoded as ED A0 80 like any other three-byte character. The link of its
  // wide set is 12: 3 for the opcode and link, 1 for the flags, 1 for the item code, 6 for the two
  // ends of the range and 1 for the end mark. A property takes one extra word after its escape,
  // packing type and value, but two bytes in the program. \p{Any} needs neither and becomes
  // OPC_DOT_ALL, as does \C outside UTF mode, where a byte is a whole character.
  run({
      {"U+00E9 in UTF mode", {{0xE9}, TAVIX_UTF}, whole(program({OPC_LIT, 0xC3, 0xA9}))},
      {"caseless literal", {{'a'}, CASELESS}, whole(program({OPC_LIT_NC, 'a'}))},
      {"a surrogate allowed by the extra option, in UTF mode",
       {{0xD800, PP_BRACKET_OPEN, 0xDC00, PP_RANGE_ESC, 0xDFFF, PP_BRACKET_CLOSE},
        TAVIX_UTF,
        TAVIX_EXTRA_ALLOW_SURROGATE_ESCAPES},
       whole(program({OPC_LIT, 0xED, 0xA0, 0x80, OPC_WIDE_SET, U16(12), 0, XITEM_RANGE, 0xED, 0xB0,
                      0x80, 0xED, 0xBF, 0xBF, XITEM_END}))},
      {"caseless k outside UTF and UCP", {{'k'}, CASELESS}, whole(program({OPC_LIT_NC, 'k'}))},
      {"caseless k in UTF mode: its caseless set",
       {{'k'}, CASELESS | TAVIX_UTF},
       whole(program({OPC_HAS_PROPERTY, PROP_CASELESS_SET, 100}))},
      {"caseless s in UCP mode",
       {{'s'}, CASELESS | TAVIX_UCP},
       whole(program({OPC_HAS_PROPERTY, PROP_CASELESS_SET, 1}))},
      {"caseless k in UTF mode without ASCII mixing",
       {{'k'}, CASELESS | TAVIX_UTF, TAVIX_EXTRA_CASELESS_NO_ASCII_MIX},
       whole(program({OPC_LIT_NC, 'k'}))},
      {"caseless U+212A without ASCII mixing keeps its set (first member K < 128: literal)",
       {{0x212A}, CASELESS | TAVIX_UTF, TAVIX_EXTRA_CASELESS_NO_ASCII_MIX},
       whole(program({OPC_LIT_NC, 0xE2, 0x84, 0xAA}))},
      {"caseless U+03C3 in UTF mode: set 30",
       {{0x3C3}, CASELESS | TAVIX_UTF},
       whole(program({OPC_HAS_PROPERTY, PROP_CASELESS_SET, 30}))},
      {"dot, dot-all, caret, dollar",
       {{PP_DOT, PP_OPTION_CHANGE, TAVIX_DOT_NEWLINE | TAVIX_LINE_ANCHORS, 0, PP_DOT, PP_CARET,
         PP_DOLLAR}},
       whole(program({OPC_DOT, OPC_DOT_ALL, OPC_CARET_ML, OPC_DOLLAR_ML}))},
      {"^ and $ without multiline",
       {{PP_CARET, PP_DOLLAR}},
       whole(program({OPC_CARET, OPC_DOLLAR}))},
      {"escapes keep their numbers",
       {{meta(PP_ESC, ESC_A), meta(PP_ESC, ESC_G), meta(PP_ESC, ESC_d), meta(PP_ESC, ESC_W),
         meta(PP_ESC, ESC_N), meta(PP_ESC, ESC_R), meta(PP_ESC, ESC_h), meta(PP_ESC, ESC_X),
         meta(PP_ESC, ESC_Z), meta(PP_ESC, ESC_z)}},
       whole(program({OPC_AT_SUBJECT_START, OPC_AT_SEARCH_START, OPC_ONE_DIGIT, OPC_NON_WORD,
                      OPC_DOT, OPC_LINE_BREAK, OPC_ONE_HSPACE, OPC_GRAPHEME, OPC_AT_END_OR_NL,
                      OPC_AT_SUBJECT_END}))},
      {"\\b \\B with UCP",
       {{meta(PP_ESC, ESC_b), meta(PP_ESC, ESC_B)}, TAVIX_UCP},
       whole(program({OPC_AT_BOUNDARY_UCP, OPC_NON_BOUNDARY_UCP}))},
      {"\\b with UCP and ASCII \\w",
       {{meta(PP_ESC, ESC_b)}, TAVIX_UCP, TAVIX_EXTRA_ASCII_W},
       whole(program({OPC_AT_BOUNDARY}))},
      {"\\C outside and inside UTF mode", {{meta(PP_ESC, ESC_C)}}, whole(program({OPC_DOT_ALL}))},
      {"\\C in UTF mode", {{meta(PP_ESC, ESC_C)}, TAVIX_UTF}, whole(program({OPC_ONE_BYTE}))},
      {"\\p{Lu} \\P{Greek} \\p{Any}",
       {{meta(PP_ESC, ESC_p), pp_property(PROP_CATEGORY, CAT_LU), meta(PP_ESC, ESC_P),
         pp_property(PROP_SCRIPT_EXT, SCRIPT_GREEK), meta(PP_ESC, ESC_p),
         pp_property(PROP_ANY, 0)}},
       whole(program({OPC_HAS_PROPERTY, PROP_CATEGORY, CAT_LU, OPC_NON_PROPERTY, PROP_SCRIPT_EXT,
                      SCRIPT_GREEK, OPC_DOT_ALL}))},
      {"\\K inside a lookahead with the extra option",
       {{PP_AHEAD, meta(PP_ESC, ESC_K), PP_CLOSE}, 0, TAVIX_EXTRA_ALLOW_LOOKAROUND_BSK},
       whole(program({OPC_AHEAD, U16(4), OPC_RESET_START, OPC_GROUP_END, U16(4)}))},
      {"[] and [^]",
       {{PP_BRACKET_EMPTY, PP_BRACKET_EMPTY_NEG}},
       whole(program({OPC_VERB_FAIL, OPC_DOT_ALL}))},
  });
}

// The shared-name row depends on the table order, not on the input order. The names n, n, a sort
// to a, n, n, so the first entry for n is index 1 and the count is 2. Calls appear with plain
// group numbers, 0 being the whole pattern, because turning them into program offsets is a later
// step.
TEST(CodegenProgram, ReferencesCallsCalloutsVerbs) {
  // A string callout takes 9 bytes for the opcode and four operands, then the opening delimiter,
  // the text and a zero. For 'ab''c' the doubled quote shrinks to one and the closing quote is
  // dropped, giving 9 + 1 + 4 + 1 = 15; its last operand, 4, is the pattern offset just after the
  // opening quote. Verb names store their length in bytes, so two characters with U+00E9 give 3.
  // An accept verb first closes the captures that are still open, but inside an assertion it stops
  // at that assertion, so group 1 stays open in the last row.
  run({
      {"(a)\\1 and caseless \\1",
       {{meta(PP_CAPTURE_OPEN, 1), 'a', PP_CLOSE, meta(PP_REF, 1), PP_OPTION_CHANGE, CASELESS, 0,
         meta(PP_REF, 1)},
        0,
        0,
        1},
       whole(program({OPC_CAPTURE, U16(7), U16(1), OPC_LIT, 'a', OPC_GROUP_END, U16(7), OPC_BACKREF,
                      U16(1), OPC_BACKREF_NC, U16(1)}))},
      {"\\k<n> with one group",
       {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, PP_REF_NAME, 1, 9},
        0,
        0,
        1,
        "(?<n>)\\k<n>",
        {{"n", 1}}},
       whole(program({OPC_CAPTURE, U16(5), U16(1), OPC_GROUP_END, U16(5), OPC_BACKREF, U16(1)}))},
      {"\\k<n> with a shared name: first entry and count",
       {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, meta(PP_CAPTURE_OPEN, 2), PP_CLOSE, PP_REF_NAME, 1, 3},
        CASELESS,
        0,
        3,
        "(?<n>)(?<n>)(?<a>)",
        {{"n", 1}, {"n", 2}, {"a", 3}}},
       whole(program({OPC_CAPTURE, U16(5), U16(1), OPC_GROUP_END, U16(5), OPC_CAPTURE, U16(5),
                      U16(2), OPC_GROUP_END, U16(5), OPC_BACKREF_DUP_NC, U16(1), U16(2)}))},
      {"(?R) and (?&n): calls hold group numbers",
       {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, meta(PP_CALL, 0), 6, PP_CALL_NAME, 1, 3},
        0,
        0,
        1,
        "(?<n>)(?R)(?&n)",
        {{"n", 1}}},
       whole(program({OPC_CAPTURE, U16(5), U16(1), OPC_GROUP_END, U16(5), OPC_CALL_GROUP, U16(0),
                      OPC_CALL_GROUP, U16(1)}))},
      {"(?C5)",
       {{PP_CALLOUT_NUM, 5, 0, 5, 'a'}},
       whole(program({OPC_CALLOUT_NUM, U16(5), U16(0), 5, OPC_LIT, 'a'}))},
      {"(?C'ab''c') keeps one of a doubled delimiter",
       {{PP_CALLOUT_TEXT, 11, 1, 7, 3, 'x'}, 0, 0, 0, "(?C'ab''c')x"},
       whole(program({OPC_CALLOUT_TEXT, U16(11), U16(1), U16(15), U16(4), '\'', 'a', 'b', '\'', 'c',
                      0, OPC_LIT, 'x'}))},
      {"(?C{x}) closes with a brace",
       {{PP_CALLOUT_TEXT, 7, 0, 3, 3}, 0, 0, 0, "(?C{x})"},
       whole(program({OPC_CALLOUT_TEXT, U16(7), U16(0), U16(12), U16(4), '{', 'x', 0}))},
      {"verbs",
       {{PP_VERB_COMMIT, PP_VERB_PRUNE, PP_VERB_SKIP, PP_VERB_THEN, PP_VERB_FAIL}},
       whole(program(
           {OPC_VERB_COMMIT, OPC_VERB_PRUNE, OPC_VERB_SKIP, OPC_VERB_THEN, OPC_VERB_FAIL}))},
      {"named verbs, UTF-8 name",
       {{PP_VERB_MARK, 2, 'a', 0xE9, PP_VERB_THEN_NAMED, 1, 'z'}, TAVIX_UTF},
       whole(program({OPC_VERB_MARK, 3, 'a', 0xC3, 0xA9, 0, OPC_VERB_THEN_NAMED, 1, 'z', 0}))},
      {"(a(*ACCEPT)) closes group 1 first",
       {{meta(PP_CAPTURE_OPEN, 1), 'a', PP_VERB_ACCEPT, PP_CLOSE}, 0, 0, 1},
       whole(program({OPC_CAPTURE, U16(11), U16(1), OPC_LIT, 'a', OPC_CLOSE_CAPTURE, U16(1),
                      OPC_VERB_ACCEPT, OPC_GROUP_END, U16(11)}))},
      {"((?=(*ACCEPT))): only groups inside the assertion are closed",
       {{meta(PP_CAPTURE_OPEN, 1), PP_AHEAD, meta(PP_CAPTURE_OPEN, 2), PP_VERB_ACCEPT, PP_CLOSE,
         PP_CLOSE, PP_CLOSE},
        0,
        0,
        2},
       whole(program({OPC_CAPTURE, U16(23), U16(1), OPC_AHEAD, U16(15), OPC_CAPTURE, U16(9), U16(2),
                      OPC_CLOSE_CAPTURE, U16(2), OPC_VERB_ACCEPT_ASSERT, OPC_GROUP_END, U16(9),
                      OPC_GROUP_END, U16(15), OPC_GROUP_END, U16(23)}))},
  });
}

// Options set inside one alternative carry into the next ones of the
// same group, and end with the group.
TEST(CodegenProgram, OptionsCarryIntoLaterAlternatives) {
  // The code word is followed by the new options and the new extra options, and the change itself
  // writes nothing to the program.
  const uint32_t change[] = {PP_OPTION_CHANGE, CASELESS, 0};
  // In the second row the change comes after 'a', so that literal stays caseful, 'b' and the later
  // alternative 'c' become caseless, and 'd' after the close is caseful again. In the third row
  // the change stands inside a plain group and is likewise gone by the time 'c' is reached. The
  // links are the same as without the change, since both literal forms take 2 bytes.
  run({
      {"(?i)a|b",
       {{change[0], change[1], change[2], 'a', PP_BAR, 'b'}},
       program({OPC_GROUP, U16(5), OPC_LIT_NC, 'a', OPC_OR, U16(5), OPC_LIT_NC, 'b', OPC_GROUP_END,
                U16(10), OPC_STOP})},
      {"(a(?i)b|c)d",
       {{meta(PP_CAPTURE_OPEN, 1), 'a', change[0], change[1], change[2], 'b', PP_BAR, 'c', PP_CLOSE,
         'd'},
        0,
        0,
        1},
       whole(program({OPC_CAPTURE, U16(9), U16(1), OPC_LIT, 'a', OPC_LIT_NC, 'b', OPC_OR, U16(5),
                      OPC_LIT_NC, 'c', OPC_GROUP_END, U16(14), OPC_LIT, 'd'}))},
      {"(?i:a|b)c",
       {{PP_GROUP_OPEN, change[0], change[1], change[2], 'a', PP_BAR, 'b', PP_CLOSE, 'c'}},
       whole(program({OPC_GROUP, U16(5), OPC_LIT_NC, 'a', OPC_OR, U16(5), OPC_LIT_NC, 'b',
                      OPC_GROUP_END, U16(10), OPC_LIT, 'c'}))},
  });
}

// These values travel beside the program rather than in it, so the byte comparisons above would
// not notice if one were lost.
TEST(CodegenProgram, StateFlags) {
  struct FlagCase {
    const char *name;
    Input input;
    uint32_t code_flags;
    uint32_t lookbehind_max;
    uint32_t highest_backref;
    uint32_t backref_map;
  };
  // The map has 32 bits. Group 2 sets bit 2, while group 40 has no bit of its own and sets bit 0,
  // so the expected map is 4 + 1 = 5. The 0 after \40 is its offset word, which \2 does not have.
  // A condition on group 3 raises the highest reference but sets no bit. \b and \A each raise the
  // lookbehind to 1. The class range from 1 to '\n' reports a newline although only its upper end
  // is one.
  const FlagCase cases[] = {
      {"CR and LF literals", {{'\r', 'a'}}, CF_HAS_CR_OR_LF, 0, 0, 0},
      {"LF in a class range",
       {{PP_BRACKET_OPEN, 1, PP_RANGE_LIT, '\n', PP_BRACKET_CLOSE}},
       CF_HAS_CR_OR_LF,
       0,
       0,
       0},
      {"(*THEN:x)", {{PP_VERB_THEN_NAMED, 1, 'x'}}, CF_HAS_THEN, 0, 0, 0},
      {"\\C", {{meta(PP_ESC, ESC_C)}}, CF_HAS_BACKSLASH_C, 0, 0, 0},
      {"\\b raises the lookbehind", {{meta(PP_ESC, ESC_b)}}, 0, 1, 0, 0},
      {"\\A raises the lookbehind", {{meta(PP_ESC, ESC_A)}}, 0, 1, 0, 0},
      {"\\2 and \\40",
       {{meta(PP_REF, 2), meta(PP_REF, 40), 0}, 0, 0, 40},
       0,
       0,
       40,
       (1u << 2) | 1u},
      {"(?(3)) tests without marking the map",
       {{PP_COND_NUMBER, 0, 3, PP_CLOSE}, 0, 0, 3},
       0,
       0,
       3,
       0},
  };
  for (const FlagCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = generate(c.input);
    ASSERT_EQ(out.error, 0);
    // The comparison is for equality, so a row also fails when a flag is set that it does not
    // name.
    EXPECT_EQ(out.code_flags, c.code_flags);
    EXPECT_EQ(out.lookbehind_max, c.lookbehind_max);
    EXPECT_EQ(out.highest_backref, c.highest_backref);
    EXPECT_EQ(out.backref_map, c.backref_map);
  }
  // The had_ values are kept apart from code_flags and are checked with one small pattern each.
  const Output accept = generate({{PP_VERB_ACCEPT}});
  EXPECT_TRUE(accept.had_accept);
  // The named form of the skip verb must set the same value; the 1 is the length of its name, 'x'.
  const Output prune = generate({{PP_VERB_SKIP_NAMED, 1, 'x'}});
  EXPECT_TRUE(prune.had_prune_or_skip);
  // Calling group 0 recurses into the whole pattern, so the input needs no capture group; the
  // second word is the call's offset.
  const Output call = generate({{meta(PP_CALL, 0), 0}});
  EXPECT_TRUE(call.had_recursion);
}

}  // namespace
}  // namespace tavix::test
