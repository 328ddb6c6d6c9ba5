// SPDX-License-Identifier: BSD-3-Clause
// JIT-compiled patterns in use: many threads matching with one pattern's
// generated code at once, and executable memory going back to where it was
// after patterns with code are freed. Patterns the generator does not take
// yet are matched by the interpreter and take no part. Some patterns hold
// verbs and callouts, whose state lives in each match's own frame and stack.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "compile/format.h"
#include "jit/exec_alloc.h"
#include "jit/jit_internal.h"
#include "jit/mc.h"
#include "support/owned_handles.h"
#include "tavix.h"

namespace tavix {
namespace {

using testing::CodePtr;
using testing::MatchDataPtr;

const char *const patterns[] = {
    "abc",
    "a(b|c)d",
    "^x+y",
    "[a-f]+z",
    "(a)(b)?c",
    ".",
    "\\d+",
    "(?i)HeLLo",
    "a|b|c|d|e",
    "(?:a(*THEN)x|a(?C1)b)c",
    "a+(*MARK:m)(?C2)b(*SKIP:m)c|(?=a(*COMMIT)x)|d",
};
const char *const subjects[] = {
    "abc",   "xxacd",     "xxxy", "  ffz",        "ac",      "",
    "n 123", "say hello", "zzze", "nothing here", "aabaabc",
};

// A callout that makes callout 2 fail at odd positions (the same on every
// thread: it keeps no state).
int callout(tavix_callout_info *info, void *) {
  return info->callout_id == 2 && info->position % 2 == 1 ? 1 : 0;
}

CodePtr compile_and_jit(const char *pattern) {
  int error = 0;
  size_t offset = 0;
  tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern),
                                     TAVIX_ZERO_TERMINATED, 0, &error, &offset, nullptr);
  EXPECT_NE(code, nullptr) << pattern;
  const int rc = tavix_jit_compile_8(code, TAVIX_JIT_FULL | TAVIX_JIT_PARTIAL_FIRST);
  EXPECT_TRUE(rc == 0 || rc == TAVIX_RC_NO_MEMORY || (!MC_CODE_RUNS_HERE && rc == -45)) << rc;
  return CodePtr(code);
}

struct Result {
  int rc;
  size_t start, end;
};

Result match(const tavix_code *code, const char *subject, uint32_t options, tavix_match_data *md,
             tavix_match_context *mc) {
  Result r{tavix_match_8(code, reinterpret_cast<const uint8_t *>(subject), TAVIX_ZERO_TERMINATED, 0,
                         options, md, mc),
           0, 0};
  if (r.rc >= 0 || r.rc == TAVIX_RC_PARTIAL) {
    r.start = tavix_get_ovector_pointer_8(md)[0];
    r.end = tavix_get_ovector_pointer_8(md)[1];
  }
  return r;
}

// Every thread with its own match data, and half of them with their own
// JIT stack, matches every subject against every pattern many times; each
// result must be what the interpreter gave on one thread.
TEST(JitSharing, ManyThreadsOnePattern) {
  std::vector<CodePtr> codes;
  for (const char *p : patterns) {
    CodePtr code = compile_and_jit(p);
    if (code->jit_code != nullptr) codes.push_back(std::move(code));
  }
  if (codes.empty()) GTEST_SKIP() << "the generator takes none of these patterns yet";

  std::vector<Result> expected;
  MatchDataPtr md(tavix_match_data_create_8(4, nullptr));
  tavix_match_context *with_callout = tavix_match_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_callout_8(with_callout, callout, nullptr), 0);
  for (const CodePtr &code : codes)
    for (const char *s : subjects)
      for (uint32_t options : {0u, TAVIX_PARTIAL_FIRST})
        expected.push_back(
            match(code.get(), s, options | TAVIX_INTERPRET_ONLY, md.get(), with_callout));
  tavix_match_context_free_8(with_callout);

  constexpr int threads = 8, rounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      tavix_match_data *own = tavix_match_data_create_8(4, nullptr);
      tavix_jit_stack *stack =
          t % 2 == 0 ? tavix_jit_stack_create_8(8192, 1 << 20, nullptr) : nullptr;
      tavix_match_context *mc = tavix_match_context_create_8(nullptr);
      tavix_jit_stack_assign_8(mc, nullptr, stack);
      if (tavix_set_callout_8(mc, callout, nullptr) != 0) wrong++;
      for (int round = 0; round < rounds; ++round) {
        size_t i = 0;
        for (const CodePtr &code : codes)
          for (const char *s : subjects)
            for (uint32_t options : {0u, TAVIX_PARTIAL_FIRST}) {
              Result r{tavix_match_8(code.get(), reinterpret_cast<const uint8_t *>(s),
                                     TAVIX_ZERO_TERMINATED, 0, options, own, mc),
                       0, 0};
              if (r.rc >= 0 || r.rc == TAVIX_RC_PARTIAL) {
                r.start = tavix_get_ovector_pointer_8(own)[0];
                r.end = tavix_get_ovector_pointer_8(own)[1];
              }
              const Result &e = expected[i++];
              if (r.rc != e.rc || r.start != e.start || r.end != e.end) wrong++;
            }
      }
      tavix_match_context_free_8(mc);
      tavix_jit_stack_free_8(stack);
      tavix_match_data_free_8(own);
    });
  }
  for (std::thread &th : pool) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Compiling and freeing patterns with generated code, repeatedly, leaves
// the executable pool as it was.
TEST(JitSharing, ExecutableMemoryReturns) {
  const size_t before = exec_stats().bytes_in_use;
  for (int cycle = 0; cycle < 20; ++cycle) {
    std::vector<CodePtr> codes;
    for (const char *p : patterns) codes.push_back(compile_and_jit(p));
    codes.clear();
    EXPECT_EQ(exec_stats().bytes_in_use, before) << "cycle " << cycle;
  }
  tavix_jit_free_unused_memory_8(nullptr);
  EXPECT_EQ(exec_stats().bytes_in_use, before);
}

}  // namespace
}  // namespace tavix
