// SPDX-License-Identifier: BSD-3-Clause
// The interpreter's match, depth, heap and call limits at their exact edges: a
// limit of N allows what needs N, a limit of N - 1 stops it with the limit's
// error. The counts come from the frame rules: every attempt starts one
// frame, every assertion one more, nested ones deeper; a repeated group
// with alternatives holds two frames per iteration.
#include <gtest/gtest.h>

#include <string>

#include "support/owned_handles.h"
#include "tavix.h"

namespace tavix::testing {
namespace {

struct Limits {
  uint32_t match = 10000000;
  uint32_t depth = 10000000;
  uint32_t heap = 2000000;
  uint32_t call = 0xFFFFFFFF;  // none
};

CodePtr compile(const std::string &pattern, uint32_t options = 0) {
  int error = 0;
  size_t offset = 0;
  return CodePtr(tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()), pattern.size(),
                                 options, &error, &offset, nullptr));
}

int interpret(const tavix_code *code, const std::string &subject, const Limits &limits) {
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  EXPECT_EQ(tavix_set_match_limit_8(mc, limits.match), 0);
  EXPECT_EQ(tavix_set_depth_limit_8(mc, limits.depth), 0);
  EXPECT_EQ(tavix_set_heap_limit_8(mc, limits.heap), 0);
  EXPECT_EQ(tavix_set_call_match_limit_8(mc, limits.call), 0);
  MatchDataPtr md(tavix_match_data_create_8(4, nullptr));
  const int rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()),
                               subject.size(), 0, TAVIX_INTERPRET_ONLY, md.get(), mc);
  tavix_match_context_free_8(mc);
  return rc;
}

std::string nested_lookaheads(int n) {
  std::string p;
  for (int i = 0; i < n; i++) p += "(?=";
  p += "a";
  for (int i = 0; i < n; i++) p += ")";
  return p + "a";
}

TEST(InterpreterLimits, MatchAndDepthAtTheEdge) {
  const std::string repeated = std::string(6, 'a') + "c";
  const struct {
    std::string pattern;
    uint32_t options;
    std::string subject;
    uint32_t frames;  // started in the matching attempt: the match limit's edge
    uint32_t depth;   // deepest frame + 1: the depth limit's edge
  } cases[] = {
      {"a", 0, "a", 1, 1},
      {"(?=a)a", 0, "a", 2, 2},
      {nested_lookaheads(3), 0, "a", 4, 4},
      // The count starts again at every start position.
      {"(?=b)b", TAVIX_NO_START_OPT, "aab", 2, 2},
      {"(?:a|b)*c", 0, repeated, 2 * 6 + 3, 2 * 6 + 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    CodePtr code = compile(c.pattern, c.options);
    ASSERT_NE(code, nullptr);
    Limits at;
    at.match = c.frames;
    EXPECT_EQ(interpret(code.get(), c.subject, at), 1) << "match limit " << at.match;
    at.match = c.frames - 1;
    EXPECT_EQ(interpret(code.get(), c.subject, at), TAVIX_RC_MATCH_LIMIT)
        << "match limit " << at.match;
    Limits deep;
    deep.depth = c.depth;
    EXPECT_EQ(interpret(code.get(), c.subject, deep), 1) << "depth limit " << deep.depth;
    deep.depth = c.depth - 1;
    EXPECT_EQ(interpret(code.get(), c.subject, deep), TAVIX_RC_DEPTH_LIMIT)
        << "depth limit " << deep.depth;
  }
}

// A match that holds D frames at once needs D frame sizes of vector: the
// smallest heap limit that allows it is that many bytes rounded up to KiB,
// both below the first vector's 20 KiB (where the limit cuts the first
// vector) and above it (where the limit cuts the vector's growth).
TEST(InterpreterLimits, HeapAtTheEdge) {
  CodePtr code = compile("(?:a|b)*c");
  ASSERT_NE(code, nullptr);
  size_t frame_size = 0;
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_FRAME_SIZE, &frame_size), 0);
  for (int n : {1, 3, 20, 57, 79, 80, 81, 160, 161, 250}) {
    const std::string subject = std::string(n, 'a') + "c";
    const uint32_t frames = 2 * n + 3;
    const auto kib = static_cast<uint32_t>((frames * frame_size + 1023) / 1024);
    SCOPED_TRACE(::testing::Message() << n << " iterations, " << kib << " KiB");
    Limits limits;
    limits.depth = frames;
    ASSERT_EQ(interpret(code.get(), subject, limits), 1) << "the frames the match holds";
    limits.depth = 10000000;
    limits.heap = kib;
    EXPECT_EQ(interpret(code.get(), subject, limits), 1);
    limits.heap = kib - 1;
    EXPECT_EQ(interpret(code.get(), subject, limits), TAVIX_RC_HEAP_LIMIT);
  }
}

// The call match limit counts the same frames as the match limit, summed
// over every start position of the call: a limit of the call's total allows
// it, one less stops it, while the match limit at each position's count
// alone lets the call through.
TEST(InterpreterLimits, CallLimitSumsTheStartPositions) {
  const struct {
    std::string pattern;
    uint32_t options;
    std::string subject;
    int rc;             // without the call limit
    uint32_t position;  // frames of the costliest attempt
    uint32_t call;      // frames of the whole call
  } cases[] = {
      {"a", TAVIX_NO_START_OPT, "bbba", 1, 1, 4},
      {"(?=b)b", TAVIX_NO_START_OPT, "aab", 1, 2, 6},
      {"(?=b)b", TAVIX_NO_START_OPT, "aaa", TAVIX_RC_NO_MATCH, 2, 8},
      // Two iterations at the match, none at the x before it.
      {"(?:a|b)*c", TAVIX_NO_START_OPT, "xaac", 1, 2 * 2 + 3, 3 + 2 * 2 + 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.subject);
    CodePtr code = compile(c.pattern, c.options);
    ASSERT_NE(code, nullptr);
    Limits limits;
    EXPECT_EQ(interpret(code.get(), c.subject, limits), c.rc);
    limits.match = c.position;
    EXPECT_EQ(interpret(code.get(), c.subject, limits), c.rc);
    limits.match = c.position - 1;
    EXPECT_EQ(interpret(code.get(), c.subject, limits), TAVIX_RC_MATCH_LIMIT);
    limits = Limits{};
    limits.call = c.call;
    EXPECT_EQ(interpret(code.get(), c.subject, limits), c.rc) << "call limit " << limits.call;
    limits.call = c.call - 1;
    EXPECT_EQ(interpret(code.get(), c.subject, limits), TAVIX_RC_MATCH_LIMIT)
        << "call limit " << limits.call;
    // Both limits at once: whichever runs out first.
    limits.match = c.position;
    limits.call = c.call;
    EXPECT_EQ(interpret(code.get(), c.subject, limits), c.rc);
  }
}

// A pattern whose every start position stays far below the match limit, on
// a subject long enough that the positions add up: only the call limit
// bounds the call's work (every position tried, whatever shortcuts the
// start-of-match search may learn).
TEST(InterpreterLimits, CallLimitBoundsManyCheapPositions) {
  CodePtr code = compile("(?:a|b)*(?:c|d)", TAVIX_NO_START_OPT);
  ASSERT_NE(code, nullptr);
  std::string subject;
  for (int i = 0; i < 500; i++) subject += "ab";
  Limits limits;
  limits.match = 10000;
  EXPECT_EQ(interpret(code.get(), subject, limits), TAVIX_RC_NO_MATCH);
  limits.call = 100000;
  EXPECT_EQ(interpret(code.get(), subject, limits), TAVIX_RC_MATCH_LIMIT);
}

}  // namespace
}  // namespace tavix::testing
