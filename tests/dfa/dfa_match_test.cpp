// SPDX-License-Identifier: BSD-3-Clause
// tavix_dfa_match_8: argument checks in their order, the bumpalong and its
// start-of-match search, the limits, the match data it leaves, continuing a
// partial match with the next piece of the subject, and scratch memory
// (growth, heap limit, allocation failure).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dfa_runner.h"
#include "frame/context.h"
#include "runtime/match_data.h"
#include "support/failing_allocator.h"

namespace tavix::testing {
namespace {

// The options go to the builder, so they belong to the pattern and not to a single match call.
Pattern literal(const std::string &s, uint32_t options = 0) {
  ProgramBuilder b(options);
  b.lit(s);
  return b.finish();
}

// Match data and workspace come from the caller, so a test can pass null, give a false size, or
// look at what one call leaves for the next.
int call(const tavix_code *code, const char *subject, size_t length, size_t start, uint32_t options,
         tavix_match_data *md, int32_t *ws, size_t ws_size, tavix_match_context *mc = nullptr) {
  return tavix_dfa_match_8(code, reinterpret_cast<const uint8_t *>(subject), length, start, options,
                           md, mc, ws, ws_size);
}

// Rows with two faults at once fix the order of the checks, because the code returned tells which
// check ran first.
TEST(DfaMatch, ArgumentChecksInOrder) {
  Pattern p = literal("a");
  Pattern bad_magic = literal("a");
  // The faults are written into the pattern's header and stay there, so each one gets a pattern of
  // its own.
  bad_magic.code()->magic = 0;
  Pattern wrong_width = literal("a");
  wrong_width.code()->code_flags &= ~CF_WIDTH_8;
  Pattern invalid_utf = literal("a", TAVIX_UTF | TAVIX_MATCH_INVALID_UTF);
  Pattern end_anchored = literal("a");
  // The end anchor is set in the pattern, not in the call. Combining it with a partial option must
  // be refused in either case.
  end_anchored.code()->effective_options |= TAVIX_ANCHOR_END;
  tavix_match_data *md = tavix_match_data_create_8(4, nullptr);
  std::vector<int32_t> ws(100, 0);
  const tavix_code *c = p.code();
  struct Row {
    const char *what;
    const tavix_code *code;
    const char *subject;
    size_t length;
    size_t start;
    uint32_t options;
    bool null_md;
    bool null_ws;
    size_t ws_size;
    int rc;
  };
  // The unknown option 0x100 comes with a null code and is reported first. The workspace of 19
  // comes with start 5 in a subject of length 1, and the workspace error wins. A null subject is
  // accepted when its length is 0, and a start equal to the length is legal: it searches the empty
  // rest and finds no match.
  const Row rows[] = {
      {"interpret-only is not a DFA option", c, "a", 1, 0, TAVIX_INTERPRET_ONLY, false, false, 100,
       TAVIX_RC_BAD_OPTION},
      {"bad option before null", nullptr, "a", 1, 0, 0x100, false, false, 100, TAVIX_RC_BAD_OPTION},
      {"null code", nullptr, "a", 1, 0, 0, false, false, 100, TAVIX_RC_NULL_ARGUMENT},
      {"null subject", c, nullptr, 1, 0, 0, false, false, 100, TAVIX_RC_NULL_ARGUMENT},
      {"null workspace", c, "a", 1, 0, 0, false, true, 100, TAVIX_RC_NULL_ARGUMENT},
      {"null match data", c, "a", 1, 0, 0, true, false, 100, TAVIX_RC_NULL_ARGUMENT},
      {"workspace of 19", c, "a", 1, 5, 0, false, false, 19, TAVIX_RC_DFA_WORKSPACE_FULL},
      {"offset beyond the subject", c, "a", 1, 2, 0, false, false, 100, TAVIX_RC_BAD_OFFSET},
      {"partial with an end anchor", c, "a", 1, 0, TAVIX_PARTIAL_FIRST | TAVIX_ANCHOR_END, false,
       false, 100, TAVIX_RC_BAD_OPTION},
      {"partial with a pattern end anchor", end_anchored.code(), "a", 1, 0, TAVIX_PARTIAL_FALLBACK,
       false, false, 100, TAVIX_RC_BAD_OPTION},
      {"invalid-UTF pattern", invalid_utf.code(), "a", 1, 0, 0, false, false, 100,
       TAVIX_RC_DFA_INVALID_UTF},
      {"bad magic", bad_magic.code(), "a", 1, 0, 0, false, false, 100, TAVIX_RC_BAD_MAGIC},
      {"wrong width", wrong_width.code(), "a", 1, 0, 0, false, false, 100, TAVIX_RC_WRONG_MODE},
      {"null empty subject is empty", c, nullptr, 0, 0, 0, false, false, 100, TAVIX_RC_NO_MATCH},
      {"zero-terminated", c, "xa", TAVIX_ZERO_TERMINATED, 0, 0, false, false, 100, 1},
      {"offset at the end", c, "a", 1, 1, 0, false, false, 100, TAVIX_RC_NO_MATCH},
  };
  for (const Row &r : rows) {
    // The size passed is the row's, not that of the vector, so 19 can be tried while 100 ints are
    // really there.
    EXPECT_EQ(call(r.code, r.subject, r.length, r.start, r.options, r.null_md ? nullptr : md,
                   r.null_ws ? nullptr : ws.data(), r.ws_size),
              r.rc)
        << r.what;
  }
  tavix_match_data_free_8(md);
}

// A call refused for its arguments must leave the result of the previous match usable, including a
// subject copy that the match data owns.
TEST(DfaMatch, ArgumentErrorsLeaveTheMatchDataAlone) {
  Pattern p = literal("b");
  tavix_match_data *md = tavix_match_data_create_8(2, nullptr);
  std::vector<int32_t> ws(100, 0);
  ASSERT_EQ(call(p.code(), "ab", 2, 0, TAVIX_KEEP_SUBJECT_COPY, md, ws.data(), ws.size()), 1);
  EXPECT_NE(md->block_flags & MD_OWNS_SUBJECT_COPY, 0);
  const uint8_t *copy = md->matched_subject;
  // Start 3 lies beyond the two-byte subject. The pointer is compared, not the text, so freeing
  // the copy and making a new one would normally show.
  EXPECT_EQ(call(p.code(), "ab", 2, 3, 0, md, ws.data(), ws.size()), TAVIX_RC_BAD_OFFSET);
  EXPECT_EQ(md->matched_subject, copy);
  EXPECT_EQ(md->last_result, 1);
  // A call that does run replaces the old result. Without TAVIX_KEEP_SUBJECT_COPY the match data
  // no longer owns a copy afterwards.
  EXPECT_EQ(call(p.code(), "ab", 2, 0, 0, md, ws.data(), ws.size()), 1);
  EXPECT_EQ(md->block_flags & MD_OWNS_SUBJECT_COPY, 0);
  EXPECT_EQ(md->filled_by, MATCHER_DFA);
  EXPECT_EQ(md->startchar, 1u);
  tavix_match_data_free_8(md);
}

TEST(DfaMatch, FirstMatchingPositionOnly) {
  Pattern p = literal("abc");
  // "abc" also occurs at 5, but the search ends at the first start that matches, so only {2,5} is
  // returned.
  DfaOutcome o = dfa_run_pattern(p.code(), "xxabcabc");
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.ov, (std::vector<size_t>{2, 5}));
}

TEST(DfaMatch, ShortestAndPossessive) {
  ProgramBuilder b;
  b.rep(OPC_LIT_PLUS, 'a');
  Pattern plus = b.finish();
  EXPECT_EQ(dfa_run_pattern(plus.code(), "aaa").rc, 3);
  // The same program that gave three matches now stops at the first end it reaches, 1, which is
  // the shortest.
  DfaOutcome o = dfa_run_pattern(plus.code(), "aaa", 0, TAVIX_DFA_STOP_AT_SHORTEST);
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.ov, (std::vector<size_t>{0, 1}));
  ProgramBuilder q;
  q.rep(OPC_LIT_POSS_PLUS, 'a');
  Pattern poss = q.finish();
  o = dfa_run_pattern(poss.code(), "aaa");
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.ov, (std::vector<size_t>{0, 3}));
}

// The header fields are hints that let the driver skip starts without running the engine. Most
// rows check that a hint or anchor gives the right result; the last gives a wrong first unit, 'z',
// which TAVIX_NO_START_OPT must make the driver ignore.
TEST(DfaMatch, StartOfMatchSearch) {
  struct Row {
    const char *what;
    uint32_t flags;
    uint32_t first;
    uint32_t req;
    uint32_t pattern_options;
    uint32_t options;
    const char *subject;
    int rc;
    std::vector<size_t> ov;
  };
  // The program is /ab/ in every row; the header says what the search may
  // rely on.
  const std::vector<Row> rows = {
      {"first unit", CF_FIRST_KNOWN, 'a', 0, 0, 0, "xxab", 1, {2, 4}},
      {"required unit missing", CF_REQ_KNOWN, 0, 'b', 0, 0, "aaaa", -1, {}},
      {"anchored by the pattern", 0, 0, 0, TAVIX_ANCHOR_START, 0, "xab", -1, {}},
      {"anchored by the call", 0, 0, 0, 0, TAVIX_ANCHOR_START, "xab", -1, {}},
      {"first line", 0, 0, 0, TAVIX_START_IN_FIRST_LINE, 0, "x\nab", -1, {}},
      {"first line holds it", 0, 0, 0, TAVIX_START_IN_FIRST_LINE, 0, "xab\n", 1, {1, 3}},
      {"line start", CF_LINE_START, 0, 0, 0, 0, "xab\nab", 1, {4, 6}},
      {"no start optimisation ignores a wrong first unit",
       CF_FIRST_KNOWN,
       'z',
       0,
       TAVIX_NO_START_OPT,
       0,
       "ab",
       1,
       {0, 2}},
  };
  // In "xab\nab" the line-start flag passes over the "ab" at 1 and accepts the one at 4, after the
  // newline. With the first-line option, "x\nab" fails because its only "ab" starts in the second
  // line.
  for (const Row &r : rows) {
    ProgramBuilder b(r.pattern_options);
    b.lit("ab");
    Pattern p = b.finish();
    // The flags are added to those the builder set. Plain assignment would lose CF_WIDTH_8, and
    // the call would be refused as the wrong width.
    p.code()->code_flags |= r.flags;
    p.code()->first_unit = r.first;
    p.code()->required_unit = r.req;
    DfaOutcome o = dfa_run_pattern(p.code(), r.subject, 0, r.options);
    EXPECT_EQ(o.rc, r.rc) << r.what;
    // Offsets are compared only when the code is right, so one fault is not reported twice.
    if (o.rc == r.rc) {
      EXPECT_EQ(o.ov, r.ov) << r.what;
    }
  }
}

TEST(DfaMatch, NewlineAndOffsetLimit) {
  // With CR LF newlines, no start between CR and LF.
  ProgramBuilder b;
  // The pattern accepts any character but CR, so on "\r\n" it could match only by starting at the
  // LF.
  b.lit("\r", OPC_NOT_LIT);
  Pattern p = b.finish();
  p.code()->newline = TAVIX_NL_CRLF;
  EXPECT_EQ(dfa_run_pattern(p.code(), "\r\n").rc, TAVIX_RC_NO_MATCH);
  // With this flag the driver may start between CR and LF. Start 0 fails on the CR and start 1
  // gives {1,2}; without the flag it moved past the pair as one newline.
  p.code()->code_flags |= CF_HAS_CR_OR_LF;
  DfaOutcome o = dfa_run_pattern(p.code(), "\r\n");
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.ov, (std::vector<size_t>{1, 2}));
  // A newline setting the driver does not know is an internal error, not a failed match.
  p.code()->newline = 9;
  EXPECT_EQ(dfa_run_pattern(p.code(), "a").rc, TAVIX_RC_INTERNAL);

  Pattern lit = literal("b");
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_offset_limit_8(mc, 1), 0);
  // An offset limit needs the pattern's consent: without TAVIX_USE_OFFSET_LIMIT the call is
  // refused and not silently run without the limit.
  EXPECT_EQ(dfa_run_pattern(lit.code(), "aab", 0, 0, 10, nullptr, mc).rc,
            TAVIX_RC_OFFSET_LIMIT_NOT_ALLOWED);
  lit.code()->effective_options |= TAVIX_USE_OFFSET_LIMIT;
  EXPECT_EQ(dfa_run_pattern(lit.code(), "aab", 0, 0, 10, nullptr, mc).rc, TAVIX_RC_NO_MATCH);
  // The limit is inclusive. The "b" at 1 is found with limit 1, while in "aab" the only "b" is at
  // 2 and is out of reach.
  EXPECT_EQ(dfa_run_pattern(lit.code(), "abb", 0, 0, 10, nullptr, mc).rc, 1);
  tavix_match_context_free_8(mc);
}

TEST(DfaMatch, Utf8Checks) {
  Pattern p = literal("a", TAVIX_UTF);
  tavix_match_data *md = tavix_match_data_create_8(2, nullptr);
  std::vector<int32_t> ws(100, 0);
  // Offset 1 falls inside the two-byte character. The literal is split because "a" would otherwise
  // be read as a third hex digit.
  EXPECT_EQ(call(p.code(),
                 "\xC3\xA9"
                 "a",
                 3, 1, 0, md, ws.data(), ws.size()),
            TAVIX_RC_BAD_UTF_OFFSET);
  // The "a" at 1 would match, but the whole subject is checked first and the cut-off character at
  // 2 ends the call. Unlike an argument error, this is recorded in the match data, with startchar
  // giving the offset of the bad character.
  EXPECT_EQ(call(p.code(), "xa\xC3", 3, 0, 0, md, ws.data(), ws.size()), TAVIX_RC_UTF8_MISSING_1);
  EXPECT_EQ(md->startchar, 2u);
  EXPECT_EQ(md->last_result, TAVIX_RC_UTF8_MISSING_1);
  // Without the check the search finds the "a" at 1 before it gets to the broken byte.
  EXPECT_EQ(call(p.code(), "xa\xC3", 3, 0, TAVIX_SKIP_UTF_CHECK, md, ws.data(), ws.size()), 1);
  tavix_match_data_free_8(md);
}

TEST(DfaMatch, Limits) {
  ProgramBuilder b;
  // The dot followed by "c" needs two starts on "abc": from 0 it reads "a" and then "b", from 1 it
  // matches "bc". Each start is one engine call, so a match limit of 1 stops the second and a
  // limit of 2 is just enough.
  b.op(OPC_DOT).lit("c");
  Pattern p = b.finish();
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_match_limit_8(mc, 1), 0);
  EXPECT_EQ(dfa_run_pattern(p.code(), "abc", 0, 0, 10, nullptr, mc).rc, TAVIX_RC_MATCH_LIMIT);
  p.code()->pattern_match_limit = 2;
  ASSERT_EQ(tavix_set_match_limit_8(mc, 100), 0);
  EXPECT_EQ(dfa_run_pattern(p.code(), "abc", 0, 0, 10, nullptr, mc).rc, 1)
      << "two engine calls are allowed";
  p.code()->pattern_match_limit = LIMIT_UNSET;

  ProgramBuilder a;
  a.lit("a").open(OPC_AHEAD).lit("b").close();
  Pattern ahead = a.finish();
  // The lookahead runs as a nested engine call, one level deep. Depth 0 forbids it and depth 1
  // allows it.
  ASSERT_EQ(tavix_set_depth_limit_8(mc, 0), 0);
  EXPECT_EQ(dfa_run_pattern(ahead.code(), "ab", 0, 0, 10, nullptr, mc).rc, TAVIX_RC_DEPTH_LIMIT);
  ASSERT_EQ(tavix_set_depth_limit_8(mc, 1), 0);
  EXPECT_EQ(dfa_run_pattern(ahead.code(), "ab", 0, 0, 10, nullptr, mc).rc, 1);
  tavix_match_context_free_8(mc);
}

// Feeding /ab+c/ in pieces with TAVIX_DFA_CONTINUE gives what the whole
// subject gives, with offsets relative to each piece.
TEST(DfaMatch, ContinueAfterPartialMatch) {
  ProgramBuilder b;
  b.lit("a").rep(OPC_LIT_PLUS, 'b').lit("c");
  Pattern p = b.finish();
  tavix_match_data *md = tavix_match_data_create_8(4, nullptr);
  // The workspace carries the live states from one piece to the next, so the continuing calls must
  // get the same array, untouched in between.
  std::vector<int32_t> ws(200, 0);
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  EXPECT_EQ(call(p.code(), "xa", 2, 0, TAVIX_PARTIAL_FIRST, md, ws.data(), ws.size()),
            TAVIX_RC_PARTIAL);
  EXPECT_EQ(ov[0], 1u);
  EXPECT_EQ(ov[1], 2u);
  EXPECT_EQ(call(p.code(), "bb", 2, 0, TAVIX_PARTIAL_FIRST | TAVIX_DFA_CONTINUE, md, ws.data(),
                 ws.size()),
            TAVIX_RC_PARTIAL);
  // The last piece supplies "bc", so the match ends at 2. Its start is given as 0, the beginning
  // of this piece, although the match began two pieces earlier. With 4 bytes in the earlier
  // pieces, end 2 here is end 6 in the whole subject.
  EXPECT_EQ(call(p.code(), "bcz", 3, 0, TAVIX_PARTIAL_FIRST | TAVIX_DFA_CONTINUE, md, ws.data(),
                 ws.size()),
            1);
  EXPECT_EQ(ov[0], 0u);
  EXPECT_EQ(ov[1], 2u);
  DfaOutcome whole = dfa_run_pattern(p.code(), "xabbbcz");
  EXPECT_EQ(whole.ov, (std::vector<size_t>{1, 6}));

  // /abc/ on "xab", then "c".
  Pattern abc = literal("abc");
  // Without TAVIX_DFA_CONTINUE the states left by the other pattern are ignored and a new match
  // begins.
  EXPECT_EQ(call(abc.code(), "xab", 3, 0, TAVIX_PARTIAL_FIRST, md, ws.data(), ws.size()),
            TAVIX_RC_PARTIAL);
  EXPECT_EQ(ov[0], 1u);
  EXPECT_EQ(ov[1], 3u);
  EXPECT_EQ(call(abc.code(), "c", 1, 0, TAVIX_PARTIAL_FIRST | TAVIX_DFA_CONTINUE, md, ws.data(),
                 ws.size()),
            1);
  EXPECT_EQ(ov[0], 0u);
  EXPECT_EQ(ov[1], 1u);
  tavix_match_data_free_8(md);
}

TEST(DfaMatch, BadRestartData) {
  Pattern p = literal("a");
  tavix_match_data *md = tavix_match_data_create_8(2, nullptr);
  std::vector<int32_t> ws(20, 0);
  // Each row is written over the first two ints of the workspace, where a continued match looks
  // for its restart data. The first two rows spoil the first int, the others the second: 0 leaves
  // no state to go on from, and 7 and 4 exceed the three states per list that 20 ints hold.
  const int32_t rows[][2] = {{2, 1}, {-1, 1}, {0, 0}, {0, 7}, {1, 4}};
  for (const auto &r : rows) {
    ws[0] = r[0];
    ws[1] = r[1];
    EXPECT_EQ(call(p.code(), "a", 1, 0, TAVIX_DFA_CONTINUE, md, ws.data(), ws.size()),
              TAVIX_RC_DFA_BAD_RESTART)
        << r[0] << "," << r[1];
  }
  tavix_match_data_free_8(md);
}

// (a(?1)?b): every level of the recursion takes 2000 ints of scratch, so a
// deep enough nesting needs blocks beyond the driver's first one.
Pattern nested_recursion() {
  ProgramBuilder b;
  // The operand 3 is the code offset of group 1, the group being opened here.
  b.open(OPC_CAPTURE, 1).lit("a").op(OPC_ZERO_GREEDY).open(OPC_GROUP).op(OPC_CALL_GROUP).u16(3);
  b.close().lit("b").close();
  return b.finish();
}

TEST(DfaMatch, ScratchBlocksGrowWithinTheHeapLimit) {
  Pattern p = nested_recursion();
  // Eight levels at 2000 ints each need 16000 ints of scratch.
  const std::string deep = std::string(8, 'a') + std::string(8, 'b');
  DfaOutcome o = dfa_run_pattern(p.code(), deep);
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.ov, (std::vector<size_t>{0, 16}));
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_heap_limit_8(mc, 0), 0);
  // With no heap allowed, the eight levels fail with the heap error, while the two levels of
  // "aabb" below still fit.
  EXPECT_EQ(dfa_run_pattern(p.code(), deep, 0, 0, 10, nullptr, mc).rc, TAVIX_RC_HEAP_LIMIT);
  EXPECT_EQ(dfa_run_pattern(p.code(), "aabb", 0, 0, 10, nullptr, mc).rc, 1)
      << "the first block needs no heap";
  tavix_match_context_free_8(mc);
}

// The heap limit at its edge. Each nested assertion takes its local
// workspace (1000 ints) and ovector (here one pair) from the scratch chain;
// the driver's first block holds seven of them. The eighth needs a new
// block, which must hold that request plus 1003 ints: 8 KiB.
TEST(DfaMatch, ScratchHeapLimitAtTheEdge) {
  auto nested = [](int n) {
    std::string p;
    for (int i = 0; i < n; i++) p += "(?=";
    p += "a";
    for (int i = 0; i < n; i++) p += ")";
    return p + "a";
  };
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  tavix_match_data *md = tavix_match_data_create_8(1, nullptr);
  std::vector<int32_t> ws(1000, 0);
  for (int n : {7, 8}) {
    const std::string pattern = nested(n);
    int error = 0;
    size_t offset = 0;
    tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()),
                                       pattern.size(), 0, &error, &offset, nullptr);
    ASSERT_NE(code, nullptr);
    const uint32_t edge = n == 7 ? 0 : 8;
    ASSERT_EQ(tavix_set_heap_limit_8(mc, edge), 0);
    EXPECT_EQ(call(code, "a", 1, 0, 0, md, ws.data(), ws.size(), mc), 1) << n << " levels";
    if (edge > 0) {
      ASSERT_EQ(tavix_set_heap_limit_8(mc, edge - 1), 0);
      EXPECT_EQ(call(code, "a", 1, 0, 0, md, ws.data(), ws.size(), mc), TAVIX_RC_HEAP_LIMIT)
          << n << " levels";
    }
    tavix_code_free_8(code);
  }
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
}

// The DFA matcher counts its engine calls over the whole call, so the call
// match limit bounds the same count as the match limit: here one engine
// call per start position, plus one for the assertion tried at each.
TEST(DfaMatch, CallMatchLimitCountsEveryStartPosition) {
  const struct {
    const char *pattern;
    const char *subject;
    int rc;
    uint32_t calls;  // engine calls of the whole match
  } cases[] = {
      {"a", "bbba", 1, 4},
      {"(?=a)a", "bba", 1, 3 * 2},
      {"a", "bbbb", TAVIX_RC_NO_MATCH, 5},
  };
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  tavix_match_data *md = tavix_match_data_create_8(1, nullptr);
  std::vector<int32_t> ws(1000, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    int error = 0;
    size_t offset = 0;
    tavix_code *code =
        tavix_compile_8(reinterpret_cast<const uint8_t *>(c.pattern), std::strlen(c.pattern),
                        TAVIX_NO_START_OPT, &error, &offset, nullptr);
    ASSERT_NE(code, nullptr);
    const size_t length = std::strlen(c.subject);
    ASSERT_EQ(tavix_set_call_match_limit_8(mc, 0xFFFFFFFF), 0);
    EXPECT_EQ(call(code, c.subject, length, 0, 0, md, ws.data(), ws.size(), mc), c.rc);
    ASSERT_EQ(tavix_set_call_match_limit_8(mc, c.calls), 0);
    EXPECT_EQ(call(code, c.subject, length, 0, 0, md, ws.data(), ws.size(), mc), c.rc);
    ASSERT_EQ(tavix_set_call_match_limit_8(mc, c.calls - 1), 0);
    EXPECT_EQ(call(code, c.subject, length, 0, 0, md, ws.data(), ws.size(), mc),
              TAVIX_RC_MATCH_LIMIT);
    tavix_code_free_8(code);
  }
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
}

// Every recursion level is an engine call on the machine stack: a nesting
// far deeper than the stack holds ends with the depth-limit error, whatever
// the depth limit says.
TEST(DfaMatch, DeepRecursionStopsBeforeTheStackEnds) {
  Pattern p = nested_recursion();
  const std::string deep = std::string(50000, 'a') + std::string(50000, 'b');
  EXPECT_EQ(dfa_run_pattern(p.code(), deep).rc, TAVIX_RC_DEPTH_LIMIT);
  // A hundred levels must still work, so the guard may not trip at moderate nesting.
  const std::string shallow = std::string(100, 'a') + std::string(100, 'b');
  EXPECT_EQ(dfa_run_pattern(p.code(), shallow).rc, 1);
}

TEST(DfaMatch, ScratchAllocationFailureLeaksNothing) {
  Pattern p = nested_recursion();
  const std::string deep = std::string(12, 'a') + std::string(12, 'b');
  FailingAllocator fa;
  // The match data is made with the failing allocator's context and no match context is passed, so
  // the allocations made during the match go through it too.
  tavix_match_data *md = tavix_match_data_create_8(4, fa.general_context());
  ASSERT_NE(md, nullptr);
  std::vector<int32_t> ws(1000, 0);
  // The body runs again and again, with a failure put at one allocation after another. A run with
  // a failure must return the memory error, and a run without one must match.
  const size_t allocations = for_each_allocation_failure(fa, [&] {
    int rc = call(p.code(), deep.data(), deep.size(), 0, TAVIX_KEEP_SUBJECT_COPY, md, ws.data(),
                  ws.size());
    EXPECT_EQ(rc, fa.injected() ? TAVIX_RC_NO_MEMORY : 1);
    // Without this the copy would stay in the match data after a successful run and be taken for a
    // leak.
    match_data_reset_for_match(md);  // releases the subject copy
  });
  EXPECT_GE(allocations, 2u) << "a scratch block and the subject copy";
  tavix_match_data_free_8(md);
}

}  // namespace
}  // namespace tavix::testing
