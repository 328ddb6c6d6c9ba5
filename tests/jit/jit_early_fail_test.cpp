// SPDX-License-Identifier: BSD-3-Clause
// Early-fail words of leading repeats, seen through the work they save: the
// call's match limit counts the give-backs of a repeat, so a long run of
// digits that no attempt can use costs a quadratic count when every attempt
// explores the run again, and a linear one when the words let later attempts
// fail at once (or start after the run). Each row has one kind of word;
// without start optimisation there are no words and the same limit is
// exceeded. The results themselves are held to the interpreter's by the
// conformance files.
#include <gtest/gtest.h>

#include <string>

#include "jit/mc.h"
#include "support/owned_handles.h"
#include "tavix.h"

namespace {

using tavix::testing::CodePtr;
using tavix::testing::MatchDataPtr;

struct Row {
  const char *pattern;
  const char *kind;
};

// \s after the run: not a literal, so give-backs are not guided past it,
// and not a digit, so the repeat is not made possessive.
constexpr Row rows[] = {
    {"\\d+\\s", "skip: the next attempt starts after the run"},
    {"\\d*\\s", "skip, with no minimum"},
    {".\\d+\\s", "fail: reached one unit after the attempt start"},
    {"[ab]?\\d+\\s", "range: reached at either of two offsets"},
    {"(?:a|b|)\\d+\\s", "range, after alternatives of unequal lengths"},
    {"[ab]?\\d+?\\s", "range, lazy"},
    {"(?:\\d+\\s|x)", "fail, inside the first of two alternatives"},
};

int match_with_call_limit(const char *pattern, uint32_t options, const std::string &subject,
                          uint32_t limit) {
  int error = 0;
  size_t offset = 0;
  CodePtr code(tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern), TAVIX_ZERO_TERMINATED,
                               options | TAVIX_NO_AUTO_POSSESS, &error, &offset, nullptr));
  EXPECT_NE(code, nullptr) << pattern;
  if (code == nullptr) return 0;
  EXPECT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL), 0) << pattern;
  MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  EXPECT_EQ(tavix_set_call_match_limit_8(mc, limit), 0);
  const int rc = tavix_jit_match_8(code.get(), reinterpret_cast<const uint8_t *>(subject.data()),
                                   subject.size(), 0, 0, md.get(), mc);
  tavix_match_context_free_8(mc);
  return rc;
}

TEST(JitEarlyFail, LaterAttemptsDoNotExploreTheRunAgain) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  // 3000 digits: about 3000 counts per exploration of the run, 4.5 million
  // when each attempt explores it again.
  const std::string subject = std::string(3000, '7') + "!";
  constexpr uint32_t limit = 20000;
  for (const Row &r : rows) {
    EXPECT_EQ(match_with_call_limit(r.pattern, 0, subject, limit), TAVIX_RC_NO_MATCH)
        << r.pattern << " (" << r.kind << ")";
    EXPECT_EQ(match_with_call_limit(r.pattern, TAVIX_NO_START_OPT, subject, limit),
              TAVIX_RC_MATCH_LIMIT)
        << r.pattern << " without start optimisation";
  }
}

}  // namespace
