// SPDX-License-Identifier: BSD-3-Clause
// The automaton fast path through tavix_match_8: which patterns qualify,
// that it answers where the interpreter runs away, its cache in the match
// data block (reuse across patterns, a tiny cache that clears and gives
// up, failed allocations), and one pattern shared by many threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/match_data.h"
#include "support/failing_allocator.h"
#include "support/owned_handles.h"
#include "tavix.h"

namespace tavix {
namespace {

tavix_code *compile(const std::string &pattern, uint32_t options = 0) {
  int error = 0;
  size_t offset = 0;
  return tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()), pattern.size(), options,
                         &error, &offset, nullptr);
}

uint32_t has_automaton(const tavix_code *code) {
  uint32_t value = 2;
  EXPECT_EQ(tavix_pattern_info_8(code, TAVIX_INFO_HAS_AUTOMATON, &value), 0);
  return value;
}

int match(const tavix_code *code, const std::string &subject, uint32_t options,
          tavix_match_data *md, tavix_match_context *mc = nullptr, size_t start = 0) {
  return tavix_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(),
                       start, options, md, mc);
}

TEST(Automaton, WhichPatternsQualify) {
  struct Row {
    const char *pattern;
    uint32_t options;
    uint32_t expected;
  };
  const Row rows[] = {
      {"(\\w+\\s+){3}\\d", 0, 1},
      {"a*b", 0, 1},   // made possessive by the compiler: still the fast path
      {"a*+b", 0, 0},  // possessive as written
      {"(?>a|ab)c", 0, 0},
      {"(a)\\1", 0, 0},
      {"a(?=b)", 0, 0},
      {"(?<=a)b", 0, 0},
      {"(a(?1)?b)", 0, 0},
      {"(a)?(?(1)a|b)", 0, 0},
      {"a\\Kb", 0, 0},
      {"a(*SKIP)b", 0, 0},
      {"a(?C1)b", 0, 0},
      {"\\p{L}+", TAVIX_UTF, 0},
      {"\\X", TAVIX_UTF, 0},
      {"\\C", TAVIX_UTF, 0},
      {"\\C", 0, 1},
      {"^\\bword\\B.$\\z\\Z\\A\\G", 0, 1},
      {"(?m)^a$", 0, 1},
      {"(*CRLF)(?m)^a$", 0, 0},  // line anchors of two units
      {"(*CRLF)a.b\\R", 0, 1},
      {"caf\\x{e9}|[^a-z\\x{100}-\\x{2000}]", TAVIX_UTF | TAVIX_IGNORE_CASE, 1},
      {"\\bx", TAVIX_UTF | TAVIX_UCP, 0},  // \b with Unicode word characters
      {"a{2000}", 0, 1},
      {"(?:a{200}){200}", 0, 0},  // past the size bound
      {"ab", TAVIX_NO_START_OPT, 0},
      {"ab", TAVIX_MATCH_INVALID_UTF, 0},
      {"(*NOTEMPTY)a*", 0, 0},
  };
  for (const Row &r : rows) {
    testing::CodePtr code(compile(r.pattern, r.options));
    ASSERT_NE(code, nullptr) << r.pattern;
    EXPECT_EQ(has_automaton(code.get()), r.expected) << r.pattern;
  }
}

// Where the interpreter hits its limit, the automaton answers; the
// interpreter attempt for the groups still honours the limit, and the
// interpret-only option still runs away.
TEST(Automaton, RunawayPatternsAnswer) {
  testing::CodePtr code(compile("(?:a|aa)*b"));
  testing::CodePtr grouped(compile("(a|aa)*(b)"));
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_match_limit_8(mc, 5000), 0);
  tavix_match_data *md = tavix_match_data_create_8(1, nullptr);
  const std::string subject = std::string(60, 'a') + "cb";
  EXPECT_EQ(match(code.get(), subject, TAVIX_INTERPRET_ONLY, md, mc), TAVIX_RC_MATCH_LIMIT);
  EXPECT_EQ(match(code.get(), subject, 0, md, mc), 1);
  EXPECT_EQ(md->filled_by, MATCHER_AUTOMATON);
  EXPECT_EQ(tavix_get_ovector_pointer_8(md)[0], 61u);
  EXPECT_EQ(match(code.get(), std::string(60, 'a') + "c", 0, md, mc), TAVIX_RC_NO_MATCH);
  EXPECT_EQ(md->filled_by, MATCHER_AUTOMATON);
  tavix_match_data *all = tavix_match_data_create_from_pattern_8(grouped.get(), nullptr);
  EXPECT_EQ(match(grouped.get(), subject, 0, all, mc), 3);
  const size_t *ov = tavix_get_ovector_pointer_8(all);
  EXPECT_EQ(ov[0], 61u);
  EXPECT_EQ(ov[2], TAVIX_UNSET);
  EXPECT_EQ(ov[4], 61u);
  EXPECT_EQ(match(grouped.get(), "xaab", 0, all, mc), 3);
  EXPECT_EQ(ov[0], 1u);
  EXPECT_EQ(ov[2], 2u);  // the last iteration of group 1: "a" after "a"
  EXPECT_EQ(ov[4], 3u);
  tavix_match_data_free_8(all);
  tavix_match_data_free_8(md);
  tavix_match_context_free_8(mc);
}

// One block for several patterns, and a cache too small to keep its
// states: every answer is still the interpreter's.
TEST(Automaton, CacheSwitchesPatternsAndGivesUp) {
  const char *patterns[] = {"[a-c]+x", "(?i)k\\w*", "\\d{3}-\\d{2}", "(ab|a)(c|bcd)"};
  const std::string subject = "zz abcabx K2k 123-45 abcd q";
  tavix_match_data *md = tavix_match_data_create_8(8, nullptr);
  tavix_match_context *tiny = tavix_match_context_create_8(nullptr);
  ASSERT_EQ(tavix_set_heap_limit_8(tiny, 32), 0);
  for (int round = 0; round < 2; round++) {
    for (const char *p : patterns) {
      testing::CodePtr code(compile(p));
      ASSERT_EQ(has_automaton(code.get()), 1u) << p;
      for (tavix_match_context *mc : {static_cast<tavix_match_context *>(nullptr), tiny}) {
        for (size_t start = 0; start < subject.size(); start += 5) {
          const int want = match(code.get(), subject, TAVIX_INTERPRET_ONLY, md, nullptr, start);
          std::vector<size_t> want_ov(tavix_get_ovector_pointer_8(md),
                                      tavix_get_ovector_pointer_8(md) + 16);
          const int got = match(code.get(), subject, 0, md, mc, start);
          std::vector<size_t> got_ov(tavix_get_ovector_pointer_8(md),
                                     tavix_get_ovector_pointer_8(md) + 16);
          EXPECT_EQ(got, want) << p << " at " << start;
          if (want > 0) {
            want_ov.resize(2 * static_cast<size_t>(want));
            got_ov.resize(2 * static_cast<size_t>(want));
            EXPECT_EQ(got_ov, want_ov) << p << " at " << start;
          }
        }
      }
    }
  }
  tavix_match_context_free_8(tiny);
  tavix_match_data_free_8(md);
}

// The cache is allocated through the block's memory functions: a failed
// allocation is -48 or an answer, and nothing leaks.
TEST(Automaton, FailedAllocationsLeakNothing) {
  testing::CodePtr code(compile("(\\w+)@(\\w+)"));
  testing::FailingAllocator fa;
  testing::for_each_allocation_failure(fa, [&] {
    tavix_match_data *md = tavix_match_data_create_8(3, fa.general_context());
    if (md == nullptr) return;
    const int rc = match(code.get(), "mail to ann@host now", 0, md);
    if (fa.injected())
      EXPECT_TRUE(rc == TAVIX_RC_NO_MEMORY || rc == 3) << rc;
    else
      EXPECT_EQ(rc, 3);
    tavix_match_data_free_8(md);
  });
}

// A compiled pattern shared by many threads, each with its own block.
TEST(Automaton, SharedPatternManyThreads) {
  testing::CodePtr code(compile("(\\w+)\\s+(\\d+)|[A-Z]{2,}"));
  ASSERT_EQ(has_automaton(code.get()), 1u);
  std::vector<std::string> subjects;
  for (int i = 0; i < 16; i++)
    subjects.push_back(std::string(static_cast<size_t>(i * 37), '.') + "word " +
                       std::to_string(i * 101) + " XYZ tail");
  std::vector<std::vector<size_t>> expected;
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(code.get(), nullptr);
  for (const std::string &s : subjects) {
    ASSERT_EQ(match(code.get(), s, TAVIX_INTERPRET_ONLY, md), 3);
    expected.emplace_back(tavix_get_ovector_pointer_8(md), tavix_get_ovector_pointer_8(md) + 6);
  }
  tavix_match_data_free_8(md);
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      tavix_match_data *own = tavix_match_data_create_from_pattern_8(code.get(), nullptr);
      for (int round = 0; round < 200; round++) {
        const size_t i = static_cast<size_t>(round + t) % subjects.size();
        const int rc = match(code.get(), subjects[i], 0, own);
        const size_t *ov = tavix_get_ovector_pointer_8(own);
        if (rc != 3 || std::vector<size_t>(ov, ov + 6) != expected[i]) wrong[t]++;
      }
      tavix_match_data_free_8(own);
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tavix
