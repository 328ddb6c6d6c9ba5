// SPDX-License-Identifier: BSD-3-Clause
// Quantifiers: every repeat form for single characters, types, classes,
// back references, groups and subroutine calls.
#include <gtest/gtest.h>

#include "chars/ucd.h"
#include "codegen_harness.h"

namespace tavix::test {
namespace {

// Checks the exact bytes generated for repeated items, using tables of parsed words and
// hand-written programs. run() passes each input to generate(), wraps the expected body with
// whole() and compares the two as hex text. The tests go from items whose repeat is part of the
// opcode, through classes and back references with a quantifier after them, to groups and calls
// that are copied out. The last test looks only at sizes and errors, where copying meets the
// program limit.
struct RepeatCase {
  const char *name;
  Input input;
  std::vector<uint8_t> body;  // the program between the outer group's items
};

// The trace names the failing case. A wrong byte is recorded and the loop goes on, but an
// unexpected error leaves run() at once, so later cases of that table are not tried.
void run(const std::vector<RepeatCase> &cases) {
  for (const RepeatCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = generate(c.input);
    ASSERT_EQ(out.error, 0);
    EXPECT_EQ(hex(out.code), hex(whole(c.body)));
  }
}

uint32_t counted(uint32_t code) {
  return code;
}
// One more than a U16 field can hold, so it cannot be mistaken for a real count.
constexpr uint32_t U = 65536;  // no maximum

TEST(CodegenRepeat, SingleCharacters) {
  run({
      {"a{3}", {{'a', PP_Q_COUNTED, 3, 3}}, program({OPC_LIT_COUNT, U16(3), 'a'})},
      {"a{2,5}",
       {{'a', PP_Q_COUNTED, 2, 5}},
       program({OPC_LIT_COUNT, U16(2), 'a', OPC_LIT_UPTO, U16(3), 'a'})},
      {"a{1,3}", {{'a', PP_Q_COUNTED, 1, 3}}, program({OPC_LIT, 'a', OPC_LIT_UPTO, U16(2), 'a'})},
      {"a{0}", {{'a', PP_Q_COUNTED, 0, 0}}, program({})},
      // Written whole before it is removed: one byte past the program.
      {"U+10000{0} in UTF mode", {{0x10000, PP_Q_COUNTED, 0, 0}, TAVIX_UTF}, program({})},
      {"a{1}", {{'a', PP_Q_COUNTED, 1, 1}}, program({OPC_LIT, 'a'})},
      {"a{2,}",
       {{'a', PP_Q_COUNTED, 2, U}},
       program({OPC_LIT_COUNT, U16(2), 'a', OPC_LIT_STAR, 'a'})},
      {"a{2,3}",
       {{'a', PP_Q_COUNTED, 2, 3}},
       program({OPC_LIT_COUNT, U16(2), 'a', OPC_LIT_OPT, 'a'})},
      {"a{0,4}", {{'a', PP_Q_COUNTED, 0, 4}}, program({OPC_LIT_UPTO, U16(4), 'a'})},
      {"a* a+ a?",
       {{'a', PP_Q_STAR, 'b', PP_Q_PLUS, 'c', PP_Q_OPT}},
       program({OPC_LIT_STAR, 'a', OPC_LIT_PLUS, 'b', OPC_LIT_OPT, 'c'})},
      {"lazy a*? a+? a?? a{0,2}?",
       {{'a', PP_Q_STAR_LAZY, 'b', PP_Q_PLUS_LAZY, 'c', PP_Q_OPT_LAZY, 'd', PP_Q_COUNTED_LAZY, 0,
         2}},
       program({OPC_LIT_LAZY_STAR, 'a', OPC_LIT_LAZY_PLUS, 'b', OPC_LIT_LAZY_OPT, 'c',
                OPC_LIT_LAZY_UPTO, U16(2), 'd'})},
      {"possessive a*+ a{3}+ a{2,4}+ a{1,2}+",
       {{'a', PP_Q_STAR_POSS, 'b', PP_Q_COUNTED_POSS, 3, 3, 'c', PP_Q_COUNTED_POSS, 2, 4, 'd',
         PP_Q_COUNTED_POSS, 1, 2}},
       program({OPC_LIT_POSS_STAR, 'a', OPC_LIT_COUNT, U16(3), 'b', OPC_LIT_COUNT, U16(2), 'c',
                OPC_LIT_POSS_UPTO, U16(2), 'c', OPC_LIT, 'd', OPC_LIT_POSS_UPTO, U16(1), 'd'})},
      {"inverted greed swaps plain and lazy",
       {{'a', PP_Q_STAR, 'b', PP_Q_STAR_LAZY, 'c', PP_Q_STAR_POSS}, TAVIX_INVERT_GREED},
       program({OPC_LIT_LAZY_STAR, 'a', OPC_LIT_STAR, 'b', OPC_LIT_POSS_STAR, 'c'})},
      {"caseless (?i)a{2}+",
       {{'a', PP_Q_PLUS_POSS, 'b', PP_Q_COUNTED, 2, 2}, TAVIX_IGNORE_CASE},
       program({OPC_LIT_NC_POSS_PLUS, 'a', OPC_LIT_NC_COUNT, U16(2), 'b'})},
      {"[^a]* and caseless [^a]{0,3}",
       {{PP_BRACKET_OPEN_NEG, 'a', PP_BRACKET_CLOSE, PP_Q_STAR, PP_OPTION_CHANGE, TAVIX_IGNORE_CASE,
         0, PP_BRACKET_OPEN_NEG, 'a', PP_BRACKET_CLOSE, PP_Q_COUNTED, 0, 3}},
       program({OPC_NOT_LIT_STAR, 'a', OPC_NOT_LIT_NC_UPTO, U16(3), 'a'})},
      {"UTF-8 operand repeated",
       {{0xE9, PP_Q_COUNTED, 2, U}, TAVIX_UTF},
       program({OPC_LIT_COUNT, U16(2), 0xC3, 0xA9, OPC_LIT_STAR, 0xC3, 0xA9})},
  });
}

// Types split their counts as literals do, with the type's own opcode as the operand. A property
// test is three bytes long, and all three must be repeated in each part: \p{Lu}{2,3} writes them
// once after the count and again after the optional form.
TEST(CodegenRepeat, Types) {
  // In UTF mode a caseless k also matches the Kelvin sign 0x212A, so no single literal covers it
  // and it repeats as a property test. An empty class can never match, so repeating it changes
  // nothing and only the failing verb remains.
  run({
      {"\\d*", {{meta(PP_ESC, ESC_d), PP_Q_STAR}}, program({OPC_CTYPE_STAR, OPC_ONE_DIGIT})},
      {".+?", {{PP_DOT, PP_Q_PLUS_LAZY}}, program({OPC_CTYPE_LAZY_PLUS, OPC_DOT})},
      {"\\p{Lu}{2,3}",
       {{meta(PP_ESC, ESC_p), pp_property(PROP_CATEGORY, CAT_LU), PP_Q_COUNTED, 2, 3}},
       program({OPC_CTYPE_COUNT, U16(2), OPC_HAS_PROPERTY, PROP_CATEGORY, CAT_LU, OPC_CTYPE_OPT,
                OPC_HAS_PROPERTY, PROP_CATEGORY, CAT_LU})},
      {"\\R{1,4}+",
       {{meta(PP_ESC, ESC_R), PP_Q_COUNTED_POSS, 1, 4}},
       program({OPC_LINE_BREAK, OPC_CTYPE_POSS_UPTO, U16(3), OPC_LINE_BREAK})},
      {"caseless k in UTF mode repeats as its caseless set",
       {{'k', PP_Q_PLUS}, TAVIX_UTF | TAVIX_IGNORE_CASE},
       program({OPC_CTYPE_PLUS, OPC_HAS_PROPERTY, PROP_CASELESS_SET, 100})},
      {"[] repeated: the quantifier is ignored",
       {{PP_BRACKET_EMPTY, PP_Q_STAR}},
       program({OPC_VERB_FAIL})},
  });
}

// Here the item is written once and a quantifier opcode follows it, so the count is not split into
// two parts.
TEST(CodegenRepeat, ClassesAndBackReferences) {
  // The class is one opcode followed by its bitmap; the cases append only the quantifier.
  const std::vector<uint8_t> ab = cat({program({OPC_BITSET}), bitmap({'a', 'b'})});
  // The link 7 is the distance from the opening opcode to the group's end: 1 for the opcode, 2 for
  // the link, 2 for the group number and 2 for the literal. The end item holds the same 7 to lead
  // back.
  const std::vector<uint8_t> group1 =
      program({OPC_CAPTURE, U16(7), U16(1), OPC_LIT, 'x', OPC_GROUP_END, U16(7)});
  const uint32_t open[] = {PP_BRACKET_OPEN, 'a', 'b', PP_BRACKET_CLOSE};
  // Puts the quantifier words directly after the closing bracket, where they apply to the whole
  // class.
  auto cls = [&](std::vector<uint32_t> tail) {
    std::vector<uint32_t> w(std::begin(open), std::end(open));
    w.insert(w.end(), tail.begin(), tail.end());
    return w;
  };
  // A range holds both limits, and a maximum of 0 means none, so {2,} is written as 2 and 0. This
  // is free for use because {0} drops the item altogether. {1} leaves the bare item, while {3}+
  // keeps its possessive range even though both limits are equal.
  run({
      {"[ab]*", {cls({PP_Q_STAR})}, cat({ab, program({OPC_QUANT_STAR})})},
      {"[ab]+?", {cls({PP_Q_PLUS_LAZY})}, cat({ab, program({OPC_QUANT_LAZY_PLUS})})},
      {"[ab]?+", {cls({PP_Q_OPT_POSS})}, cat({ab, program({OPC_QUANT_POSS_OPT})})},
      {"[ab]{2,}",
       {cls({PP_Q_COUNTED, 2, U})},
       cat({ab, program({OPC_QUANT_RANGE, U16(2), U16(0)})})},
      {"[ab]{3}+",
       {cls({PP_Q_COUNTED_POSS, 3, 3})},
       cat({ab, program({OPC_QUANT_POSS_RANGE, U16(3), U16(3)})})},
      {"[ab]{1}", {cls({PP_Q_COUNTED, 1, 1})}, ab},
      {"[ab]{0}", {cls({PP_Q_COUNTED, 0, 0})}, program({})},
      {"(x)\\1{2,3}?",
       {{meta(PP_CAPTURE_OPEN, 1), 'x', PP_CLOSE, meta(PP_REF, 1), PP_Q_COUNTED_LAZY, 2, 3},
        0,
        0,
        1},
       cat({group1, program({OPC_BACKREF, U16(1), OPC_QUANT_LAZY_RANGE, U16(2), U16(3)})})},
      {"(x)\\1*+",
       {{meta(PP_CAPTURE_OPEN, 1), 'x', PP_CLOSE, meta(PP_REF, 1), PP_Q_STAR_POSS}, 0, 0, 1},
       cat({group1, program({OPC_BACKREF, U16(1), OPC_QUANT_POSS_STAR})})},
  });
}

// Groups have no counter, so they are repeated by copying. For {2,} one plain copy comes first and
// the second copy loops through its end opcode. When zero passes are allowed, a one-byte zero
// opcode goes before the group. {0} still keeps the code behind a skip opcode.
TEST(CodegenRepeat, Groups) {
  // Without a group number the link is 1 + 2 + 2 = 5, and the whole group takes 8 bytes.
  const std::vector<uint8_t> ga = program({OPC_GROUP, U16(5), OPC_LIT, 'a', OPC_GROUP_END, U16(5)});
  // The capture number adds two bytes, so the link is 7 and the group takes 10 bytes.
  const std::vector<uint8_t> ca =
      program({OPC_CAPTURE, U16(7), U16(1), OPC_LIT, 'a', OPC_GROUP_END, U16(7)});
  // With alternatives the links form a chain: 7 leads from the start to the OR, 5 from there to
  // the end, and the end holds 7 + 5 = 12 to lead back to the start.
  const std::vector<uint8_t> cab = program({OPC_CAPTURE, U16(7), U16(1), OPC_LIT, 'a', OPC_OR,
                                            U16(5), OPC_LIT, 'b', OPC_GROUP_END, U16(12)});
  const std::vector<uint32_t> g = {PP_GROUP_OPEN, 'a', PP_CLOSE};
  // Takes the words by value, so the shared lists g and c stay unchanged between cases.
  auto with = [](std::vector<uint32_t> w, std::initializer_list<uint32_t> tail) {
    w.insert(w.end(), tail);
    return w;
  };
  const std::vector<uint32_t> c = {meta(PP_CAPTURE_OPEN, 1), 'a', PP_CLOSE};
  // Optional copies nest, so a later copy is tried only after the one before it matched. In
  // (a){0,3} the inner wrapper spans 3 + 10 + 1 + 10 = 24 bytes, and the outer one 3 + 10 + 1 + 27
  // = 41. Where the group has no possessive form for the repeat, an atomic group encloses all the
  // copies: for {2,}+ its link is 3 + 8 + 8 = 19. A lookahead consumes nothing, so its star
  // becomes a single optional copy.
  run({
      {"(?:a)+",
       {with(g, {PP_Q_PLUS})},
       program({OPC_GROUP, U16(5), OPC_LIT, 'a', OPC_GROUP_END_REPEAT, U16(5)})},
      {"(?:a){2,}",
       {with(g, {PP_Q_COUNTED, 2, U})},
       cat({ga, program({OPC_GROUP, U16(5), OPC_LIT, 'a', OPC_GROUP_END_REPEAT, U16(5)})})},
      {"(?:a)*?",
       {with(g, {PP_Q_STAR_LAZY})},
       program(
           {OPC_ZERO_LAZY, OPC_GROUP, U16(5), OPC_LIT, 'a', OPC_GROUP_END_REPEAT_LAZY, U16(5)})},
      {"(?:a){0}", {with(g, {PP_Q_COUNTED, 0, 0})}, cat({program({OPC_SKIP_GROUP}), ga})},
      {"(?:a)?+ is wrapped in an atomic group",
       {with(g, {PP_Q_OPT_POSS})},
       cat({program({OPC_ATOMIC, U16(12), OPC_ZERO_GREEDY}), ga,
            program({OPC_GROUP_END, U16(12)})})},
      {"(?:a){1}+",
       {with(g, {PP_Q_COUNTED_POSS, 1, 1})},
       cat({program({OPC_ATOMIC, U16(11)}), ga, program({OPC_GROUP_END, U16(11)})})},
      {"(?:a){2,}+",
       {with(g, {PP_Q_COUNTED_POSS, 2, U})},
       cat({program({OPC_ATOMIC, U16(19)}), ga,
            program({OPC_GROUP_POSS, U16(5), OPC_LIT, 'a', OPC_GROUP_END_REPEAT_POSS, U16(5),
                     OPC_GROUP_END, U16(19)})})},
      {"(?>a)*",
       {{PP_ATOMIC_OPEN, 'a', PP_CLOSE, PP_Q_STAR}},
       program({OPC_ZERO_GREEDY, OPC_ATOMIC, U16(5), OPC_LIT, 'a', OPC_GROUP_END_REPEAT, U16(5)})},
      {"(?>a)*+",
       {{PP_ATOMIC_OPEN, 'a', PP_CLOSE, PP_Q_STAR_POSS}},
       program({OPC_ZERO_POSS, OPC_GROUP_POSS, U16(5), OPC_LIT, 'a', OPC_GROUP_END_REPEAT_POSS,
                U16(5)})},
      {"(*sr:a)*+: looping script run, made possessive by an atomic group",
       {{PP_SCRIPT_RUN_OPEN, 'a', PP_CLOSE, PP_Q_STAR_POSS}},
       program({OPC_ATOMIC, U16(12), OPC_ZERO_GREEDY, OPC_SCRIPT_RUN_GROUP, U16(5), OPC_LIT, 'a',
                OPC_GROUP_END_REPEAT, U16(5), OPC_GROUP_END, U16(12)})},
      {"(?=a)* repeats at most once",
       {{PP_AHEAD, 'a', PP_CLOSE, PP_Q_STAR}},
       program({OPC_ZERO_GREEDY, OPC_AHEAD, U16(5), OPC_LIT, 'a', OPC_GROUP_END, U16(5)})},
      {"(a)*",
       {with(c, {PP_Q_STAR}), 0, 0, 1},
       program({OPC_ZERO_GREEDY, OPC_CAPTURE, U16(7), U16(1), OPC_LIT, 'a', OPC_GROUP_END_REPEAT,
                U16(7)})},
      {"(a?)* can match empty",
       {{meta(PP_CAPTURE_OPEN, 1), 'a', PP_Q_OPT, PP_CLOSE, PP_Q_STAR}, 0, 0, 1},
       program({OPC_ZERO_GREEDY, OPC_CAPTURE_EMPTYOK, U16(7), U16(1), OPC_LIT_OPT, 'a',
                OPC_GROUP_END_REPEAT, U16(7)})},
      {"(ab)*+",
       {{meta(PP_CAPTURE_OPEN, 1), 'a', 'b', PP_CLOSE, PP_Q_STAR_POSS}, 0, 0, 1},
       program({OPC_ZERO_POSS, OPC_CAPTURE_POSS, U16(9), U16(1), OPC_LIT, 'a', OPC_LIT, 'b',
                OPC_GROUP_END_REPEAT_POSS, U16(9)})},
      {"(a|b){2,3}",
       {{meta(PP_CAPTURE_OPEN, 1), 'a', PP_BAR, 'b', PP_CLOSE, PP_Q_COUNTED, 2, 3}, 0, 0, 1},
       cat({cab, cab, program({OPC_ZERO_GREEDY}), cab})},
      {"(a){0,3} nests the optional copies",
       {with(c, {PP_Q_COUNTED, 0, 3}), 0, 0, 1},
       cat({program({OPC_ZERO_GREEDY, OPC_GROUP, U16(41)}), ca,
            program({OPC_ZERO_GREEDY, OPC_GROUP, U16(24)}), ca, program({OPC_ZERO_GREEDY}), ca,
            program({OPC_GROUP_END, U16(24), OPC_GROUP_END, U16(41)})})},
      {"(a){2,4}",
       {with(c, {PP_Q_COUNTED, 2, 4}), 0, 0, 1},
       cat({ca, ca, program({OPC_ZERO_GREEDY, OPC_GROUP, U16(24)}), ca, program({OPC_ZERO_GREEDY}),
            ca, program({OPC_GROUP_END, U16(24)})})},
      {"(x)(?(1)a)* loops as the can-match-empty form",
       {{meta(PP_CAPTURE_OPEN, 1), 'x', PP_CLOSE, PP_COND_NUMBER, 0, 1, 'a', PP_CLOSE, PP_Q_STAR},
        0,
        0,
        1},
       program({OPC_CAPTURE, U16(7), U16(1), OPC_LIT, 'x', OPC_GROUP_END, U16(7), OPC_ZERO_GREEDY,
                OPC_CONDITIONAL_EMPTYOK, U16(8), OPC_TEST_GROUP_SET, U16(1), OPC_LIT, 'a',
                OPC_GROUP_END_REPEAT, U16(8)})},
      {"(x)(?(1)a|b)*+ wraps the condition in a possessive group",
       {{meta(PP_CAPTURE_OPEN, 1), 'x', PP_CLOSE, PP_COND_NUMBER, 0, 1, 'a', PP_BAR, 'b', PP_CLOSE,
         PP_Q_STAR_POSS},
        0,
        0,
        1},
       program({OPC_CAPTURE,
                U16(7),
                U16(1),
                OPC_LIT,
                'x',
                OPC_GROUP_END,
                U16(7),
                OPC_ZERO_POSS,
                OPC_GROUP_POSS,
                U16(19),
                OPC_CONDITIONAL,
                U16(8),
                OPC_TEST_GROUP_SET,
                U16(1),
                OPC_LIT,
                'a',
                OPC_OR,
                U16(5),
                OPC_LIT,
                'b',
                OPC_GROUP_END,
                U16(13),
                OPC_GROUP_END_REPEAT_POSS,
                U16(19)})},
      {"(?(DEFINE)a)* ignores the quantifier",
       {{PP_COND_DEFINE, 0, 'a', PP_CLOSE, PP_Q_STAR}},
       program({OPC_CONDITIONAL, U16(6), OPC_TEST_FALSE, OPC_LIT, 'a', OPC_GROUP_END, U16(6)})},
      {"(*ACCEPT)? as the parser wraps it",
       {{PP_GROUP_OPEN, PP_VERB_ACCEPT, PP_CLOSE, PP_Q_OPT}},
       program({OPC_ZERO_GREEDY, OPC_GROUP, U16(4), OPC_VERB_ACCEPT, OPC_GROUP_END, U16(4)})},
  });
  (void)counted;
}

// A call has no end opcode to loop on, so a looping call is wrapped in a group of its own, as is
// an optional one. Fixed copies are bare calls of 3 bytes.
TEST(CodegenRepeat, SubroutineCalls) {
  const std::vector<uint8_t> ca =
      program({OPC_CAPTURE, U16(7), U16(1), OPC_LIT, 'a', OPC_GROUP_END, U16(7)});
  // Each input defines group 1 as (a) and then calls it; the 0 is the call's second word, so the
  // quantifier must come after it.
  auto call = [](std::initializer_list<uint32_t> q) {
    std::vector<uint32_t> w = {meta(PP_CAPTURE_OPEN, 1), 'a', PP_CLOSE, meta(PP_CALL, 1), 0};
    w.insert(w.end(), q);
    return Input{w, 0, 0, 1};
  };
  // Looping wrappers use the can-match-empty form even though group 1 needs an 'a' here. {2,}+
  // differs from the group case: both required calls are written first, and an optional loop
  // follows as a third copy. The atomic link is then 3 + 6 + 1 + 9 = 19.
  run({
      {"(?1)*", call({PP_Q_STAR}),
       cat({ca, program({OPC_ZERO_GREEDY, OPC_GROUP_EMPTYOK, U16(6), OPC_CALL_GROUP, U16(1),
                         OPC_GROUP_END_REPEAT, U16(6)})})},
      {"(?1)+", call({PP_Q_PLUS}),
       cat({ca, program({OPC_GROUP_EMPTYOK, U16(6), OPC_CALL_GROUP, U16(1), OPC_GROUP_END_REPEAT,
                         U16(6)})})},
      {"(?1){2}", call({PP_Q_COUNTED, 2, 2}),
       cat({ca, program({OPC_CALL_GROUP, U16(1), OPC_CALL_GROUP, U16(1)})})},
      {"(?1){2,3}", call({PP_Q_COUNTED, 2, 3}),
       cat({ca, program({OPC_CALL_GROUP, U16(1), OPC_CALL_GROUP, U16(1), OPC_ZERO_GREEDY, OPC_GROUP,
                         U16(6), OPC_CALL_GROUP, U16(1), OPC_GROUP_END, U16(6)})})},
      {"(?1){1}+", call({PP_Q_COUNTED_POSS, 1, 1}),
       cat({ca, program({OPC_ATOMIC, U16(6), OPC_CALL_GROUP, U16(1), OPC_GROUP_END, U16(6)})})},
      {"(?1){2,}+", call({PP_Q_COUNTED_POSS, 2, U}),
       cat({ca, program({OPC_ATOMIC, U16(19), OPC_CALL_GROUP, U16(1), OPC_CALL_GROUP, U16(1),
                         OPC_ZERO_GREEDY, OPC_GROUP_EMPTYOK, U16(6), OPC_CALL_GROUP, U16(1),
                         OPC_GROUP_END_REPEAT, U16(6), OPC_GROUP_END, U16(19)})})},
  });
}

// Large repeats stay within the program limit, or fail with 120, in the
// sizing pass already.
TEST(CodegenRepeat, LargeCounts) {
  // Each copy takes 8 bytes and the items around the body take 7, so the program has 64007 bytes.
  const Output fits = generate({{PP_GROUP_OPEN, 'a', PP_CLOSE, PP_Q_COUNTED, 8000, 8000}});
  ASSERT_EQ(fits.error, 0);
  EXPECT_EQ(fits.code.size(), 8000u * 8 + 7);
  // By the same sum this would need 72007 bytes, so the limit lies between the two cases.
  const Output too_big = generate({{PP_GROUP_OPEN, 'a', PP_CLOSE, PP_Q_COUNTED, 9000, 9000}});
  EXPECT_EQ(too_big.error, TAVIX_CERR_PATTERN_TOO_LARGE);
  // A minimum of 0 does not help, because every optional copy is still written out.
  const Output optional = generate({{PP_GROUP_OPEN, 'a', PP_CLOSE, PP_Q_COUNTED, 0, 65535}});
  EXPECT_EQ(optional.error, TAVIX_CERR_PATTERN_TOO_LARGE);
  // The called group is empty, so the size comes from the calls alone: 30000 copies of 3 bytes
  // make 90000.
  const Output calls = generate(
      {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, meta(PP_CALL, 1), 0, PP_Q_COUNTED, 30000, 30000},
       0,
       0,
       1});
  EXPECT_EQ(calls.error, TAVIX_CERR_PATTERN_TOO_LARGE);
}

}  // namespace
}  // namespace tavix::test
