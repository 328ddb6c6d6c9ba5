// SPDX-License-Identifier: BSD-3-Clause
// The interpreter's match, depth and heap limits at their exact edges: a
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

}  // namespace
}  // namespace tavix::testing
