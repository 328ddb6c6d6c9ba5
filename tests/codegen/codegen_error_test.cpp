// SPDX-License-Identifier: BSD-3-Clause
// Every compile error the code generator raises, with its offset where it
// reports one.
#include <gtest/gtest.h>

#include "codegen_harness.h"

namespace tavix::test {
namespace {

// All bits set, a value no offset into these short patterns can take, so it can mark the rows
// where the generator must leave the offset unset.
constexpr size_t NO_OFFSET = ~static_cast<size_t>(0);

// One row of the error table: generate runs the input, and the row passes whichever of the two
// passes raised the error.
struct ErrorCase {
  const char *name;
  Input input;
  int error;
  size_t offset;  // NO_OFFSET: the generator sets none (the driver reports the pattern's end)
};

// Guard callback that records the depth of each call in the vector behind data and asks for a stop
// from depth 2 on. The data pointer must be a std::vector<uint32_t>, because the cast is
// unchecked.
int stop_at_depth_2(uint32_t depth, void *data) {
  static_cast<std::vector<uint32_t> *>(data)->push_back(depth);
  return depth >= 2 ? 1 : 0;
}

// Where an offset comes from depends on the item. A reference to a group below 10 has no room for
// one, so \2 reads entry 2 of ref_offsets, while \12 carries its offset, 7, in the word after it.
// The recursion tests read their number from the pattern text: length 2 at offset 3 of "(?(R2)a)"
// gives "R2". The last row damages the name table, which generate hands over just before the real
// pass.
TEST(CodegenErrors, EveryError) {
  const std::vector<ErrorCase> cases = {
      {"\\2 with one group: offset of the first \\2",
       {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, meta(PP_REF, 2)},
        0,
        0,
        1,
        "()\\2",
        {},
        nullptr,
        nullptr,
        {NO_OFFSET, NO_OFFSET, 2}},
       TAVIX_CERR_NO_SUCH_GROUP,
       2},
      {"\\12 with one group: offset in the item",
       {{meta(PP_REF, 12), 7}, 0, 0, 1},
       TAVIX_CERR_NO_SUCH_GROUP,
       7},
      {"\\k<x> unknown", {{PP_REF_NAME, 1, 3}, 0, 0, 0, "\\k<x>"}, TAVIX_CERR_NO_SUCH_GROUP, 3},
      {"(?2) with one group", {{meta(PP_CALL, 2), 5}, 0, 0, 1}, TAVIX_CERR_NO_SUCH_GROUP, 5},
      {"(?&x) unknown", {{PP_CALL_NAME, 1, 3}, 0, 0, 0, "(?&x)"}, TAVIX_CERR_NO_SUCH_GROUP, 3},
      {"(?(2)a) with one group",
       {{PP_COND_NUMBER, 3, 2, 'a', PP_CLOSE}, 0, 0, 1},
       TAVIX_CERR_NO_SUCH_GROUP,
       3},
      {"(?(<x>)a) unknown",
       {{PP_COND_NAME, 1, 4, 'a', PP_CLOSE}, 0, 0, 0, "(?(<x>)a)"},
       TAVIX_CERR_NO_SUCH_GROUP,
       4},
      {"(?(R2)a) with one group",
       {{PP_COND_RNUMBER, 2, 3, 'a', PP_CLOSE}, 0, 0, 1, "(?(R2)a)"},
       TAVIX_CERR_NO_SUCH_GROUP,
       3},
      {"(?(R70000)a)",
       {{PP_COND_RNUMBER, 6, 3, 'a', PP_CLOSE}, 0, 0, 1, "(?(R70000)a)"},
       TAVIX_CERR_GROUP_NUMBER_TOO_BIG,
       3},
      {"quantifier after an item that cannot repeat",
       {{PP_CARET, PP_Q_STAR}},
       TAVIX_CERR_UNEXPECTED_REPEAT,
       NO_OFFSET},
      {"quantifier at the start of a branch",
       {{'a', PP_BAR, PP_Q_PLUS}},
       TAVIX_CERR_UNEXPECTED_REPEAT,
       NO_OFFSET},
      {"(?(1)a|b|c)",
       {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, PP_COND_NUMBER, 0, 1, 'a', PP_BAR, 'b', PP_BAR, 'c',
         PP_CLOSE},
        0,
        0,
        1},
       TAVIX_CERR_CONDITION_TOO_MANY_BRANCHES,
       NO_OFFSET},
      {"(?(DEFINE)a|b): offset of the condition",
       {{PP_COND_DEFINE, 3, 'a', PP_BAR, 'b', PP_CLOSE}},
       TAVIX_CERR_DEFINE_TOO_MANY_BRANCHES,
       3},
      {"\\K in a lookahead",
       {{PP_AHEAD, meta(PP_ESC, ESC_K), PP_CLOSE}},
       TAVIX_CERR_BACKSLASH_K_IN_LOOKAROUND,
       NO_OFFSET},
      {"\\K in a lookbehind",
       {{meta(PP_BEHIND, 0), 0xFFFF, meta(PP_ESC, ESC_K), PP_CLOSE}},
       TAVIX_CERR_BACKSLASH_K_IN_LOOKAROUND,
       NO_OFFSET},
      {"an unknown meta code", {{0x80400000u}}, TAVIX_CERR_BAD_PARSED_CODE, NO_OFFSET},
      {"an escape code that is never written",
       {{meta(PP_ESC, ESC_E)}},
       TAVIX_CERR_BAD_PARSED_CODE,
       NO_OFFSET},
      {"an escape that is invalid in a class",
       {{PP_BRACKET_OPEN, meta(PP_ESC, ESC_R), PP_BRACKET_CLOSE}},
       TAVIX_CERR_BAD_PARSED_CODE,
       NO_OFFSET},
      {"a group closed by the end", {{PP_GROUP_OPEN, 'a'}}, TAVIX_CERR_BAD_PARSED_CODE, NO_OFFSET},
      {"a close at the top level", {{'a', PP_CLOSE}}, TAVIX_CERR_BAD_PARSED_CODE, NO_OFFSET},
      {"a shared name missing from the name table",
       {{meta(PP_CAPTURE_OPEN, 1), PP_CLOSE, meta(PP_CAPTURE_OPEN, 2), PP_CLOSE, PP_REF_NAME, 1, 3},
        0,
        0,
        2,
        "(?<n>)(?<n>)",
        {{"n", 1}, {"n", 2}},
        nullptr,
        nullptr,
        {},
        true},
       TAVIX_CERR_GROUP_NOT_FOUND,
       NO_OFFSET},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    const Output out = generate(c.input);
    EXPECT_EQ(out.error, c.error);
    // Without an offset only the flag counts, since the value beside it then means nothing.
    if (c.offset == NO_OFFSET) {
      EXPECT_FALSE(out.offset_set);
    } else {
      EXPECT_TRUE(out.offset_set);
      EXPECT_EQ(out.offset, c.offset);
    }
  }
}

TEST(CodegenErrors, RecursionGuard) {
  std::vector<uint32_t> depths;
  // The whole pattern is depth 0 and the groups are 1, 2 and 3. The callback returns 1 at depth 2,
  // so the innermost group is never reported, and generate skips the real pass after the failed
  // sizing pass. That is why the list holds one run, 0, 1, 2.
  Input in{{PP_GROUP_OPEN, PP_GROUP_OPEN, PP_GROUP_OPEN, 'a', PP_CLOSE, PP_CLOSE, PP_CLOSE}};
  in.guard = stop_at_depth_2;
  in.guard_data = &depths;
  const Output out = generate(in);
  EXPECT_EQ(out.error, TAVIX_CERR_GUARD_STOPPED);
  EXPECT_EQ(depths, (std::vector<uint32_t>{0, 1, 2}));

  // The same vector serves both runs, so the depths of the first must go before the second is
  // compared.
  depths.clear();
  // Two groups side by side are both at depth 1, below the stopping depth, so this input compiles.
  Input shallow{{PP_GROUP_OPEN, 'a', PP_CLOSE, PP_GROUP_OPEN, 'b', PP_CLOSE}};
  shallow.guard = stop_at_depth_2;
  shallow.guard_data = &depths;
  EXPECT_EQ(generate(shallow).error, 0);
  // Both passes call the guard for every group.
  EXPECT_EQ(depths, (std::vector<uint32_t>{0, 1, 1, 0, 1, 1}));
}

TEST(CodegenErrors, ProgramTooLarge) {
  // 33000 two-byte literals.
  Input literals;
  // 33000 * 2 = 66000 bytes of literals are more than a two-byte link, at most 65535, can span.
  literals.words.assign(33000, 'a');
  EXPECT_EQ(generate(literals).error, TAVIX_CERR_PATTERN_TOO_LARGE);
  Input fits;
  // 32760 * 2 = 65520 bytes, plus 7 for the outer group and the stop, make 65527, so the outer
  // link of 65523 still fits in two bytes.
  fits.words.assign(32760, 'a');
  EXPECT_EQ(generate(fits).error, 0);
  // A long string callout.
  Input callout;
  callout.pattern = "(?C'" + std::string(70000, 'x') + "')";
  // 70006 is the length of the whole callout text, 70002 that of the string with both its quotes,
  // and 3 the offset of the opening quote.
  callout.words = {PP_CALLOUT_TEXT, 70006, 0, 70002, 3};
  EXPECT_EQ(generate(callout).error, TAVIX_CERR_PATTERN_TOO_LARGE);
}

// Nesting deep enough to fill the sizing pass's scratch area fails cleanly.
TEST(CodegenErrors, ScratchWorkspaceFull) {
  Input deep;
  // All the groups reuse number 1, so group_count can stay 1. Only the nesting is extreme: the
  // finished program would take about 12000 bytes, far from the size limit.
  for (int i = 0; i < 1500; ++i) deep.words.push_back(meta(PP_CAPTURE_OPEN, 1));
  deep.words.push_back('a');
  for (int i = 0; i < 1500; ++i) deep.words.push_back(PP_CLOSE);
  deep.group_count = 1;
  EXPECT_EQ(generate(deep).error, TAVIX_CERR_TOO_COMPLICATED);

  // Alternatives reuse the scratch area: thousands of them fit.
  Input alternatives;
  for (int i = 0; i < 5000; ++i) {
    if (i > 0) alternatives.words.push_back(PP_BAR);
    alternatives.words.push_back('a' + i % 26);
  }
  const Output many = generate(alternatives);
  EXPECT_EQ(many.error, 0);
  // The outer group's start takes 3 bytes, the 5000 literals 2 each, the 4999 alternatives after
  // the first 3 each, and the group end with the stop 4: 25004 in all.
  EXPECT_EQ(many.code.size(), 3 + 5000 * 2 + 4999 * 3 + 4u);

  Input fine;
  // The same shape with 250 levels must still compile, which keeps the failure above tied to
  // depth.
  for (int i = 0; i < 250; ++i) fine.words.push_back(meta(PP_CAPTURE_OPEN, 1));
  fine.words.push_back('a');
  for (int i = 0; i < 250; ++i) fine.words.push_back(PP_CLOSE);
  fine.group_count = 1;
  EXPECT_EQ(generate(fine).error, 0);
}

TEST(CodegenErrors, VerbNameTooLong) {
  Input in;
  in.options = TAVIX_UTF;
  // The word after the verb counts characters, not bytes. The program stores the name's length in
  // one byte, so 256 bytes are one too many.
  in.words = {PP_VERB_MARK, 128};
  for (int i = 0; i < 128; ++i) in.words.push_back(0xE9);  // 256 bytes of UTF-8
  EXPECT_EQ(generate(in).error, TAVIX_CERR_VERB_NAME_TOO_LONG);
  // 127 characters make 254 bytes, which fit. The count and the words shrink together, or the last
  // character would be read as a literal after the verb.
  in.words[1] = 127;
  in.words.pop_back();
  EXPECT_EQ(generate(in).error, 0);
}

}  // namespace
}  // namespace tavix::test

namespace tavix::test {
namespace {

// The real pass never writes past the room it is given: too little room is
// reported as 123 instead.
TEST(CodegenErrors, RealPassRespectsItsCapacity) {
  // These words are (a|b){2,3}, whose copies give the real pass several places to run out of room.
  // PP_END is written out because the passes are called here without generate, which would append
  // it.
  const std::vector<uint32_t> words = {
      meta(PP_CAPTURE_OPEN, 1), 'a', PP_BAR, 'b', PP_CLOSE, PP_Q_COUNTED, 2, 3, PP_END};
  ParseState parse;
  parse.group_count = 1;
  std::vector<uint8_t> workspace(CODEGEN_WORKSPACE_SIZE);
  CodegenState cs;
  cs.parsed = words.data();
  cs.workspace = workspace.data();
  cs.parse = &parse;
  size_t measured = 0;
  ASSERT_EQ(codegen_measure(&cs, &measured), 0);
  // Each size from 0 up to one byte short is tried, so the room runs out at every possible point
  // of the program. All attempts share the state left by one sizing pass.
  for (size_t capacity = 0; capacity < measured; ++capacity) {
    std::vector<uint8_t> program(measured, 0xEE);
    CodegenResult result;
    EXPECT_EQ(codegen_write(&cs, program.data(), capacity, &result), TAVIX_CERR_CODE_OVERFLOW);
    // The buffer has the full measured size, so a write past capacity lands in owned memory and
    // shows up as a changed 0xEE.
    for (size_t i = capacity; i < measured; ++i) ASSERT_EQ(program[i], 0xEE) << capacity;
  }
}

}  // namespace
}  // namespace tavix::test
