// SPDX-License-Identifier: BSD-3-Clause
// The exhaustive small-pattern oracle: every pattern of up to four items
// drawn from literals, the dot, a class, the quantifiers *, +, ? and {1,2},
// alternation and groups, against every subject of up to four letters over
// "a", "b" and "c". The interpreter with its optimisations turned off must
// give exactly what it gives with them, and what tavix_match_8 gives, which
// takes the automaton fast path for the patterns that have it; the DFA
// matcher must find a match where the interpreter does, starting at the same
// offset, with the interpreter's match end among its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix.h"

namespace {

constexpr const char *items[] = {
    "a", "b", ".", "[ab]", "(", "(?:", ")", "|", "*", "+", "?", "{1,2}"};
constexpr size_t ITEM_COUNT = sizeof items / sizeof items[0];
constexpr unsigned MAX_ITEMS = 5;
constexpr unsigned MAX_SUBJECT = 3;
constexpr uint32_t NO_OPTIMISATIONS =
    TAVIX_NO_START_OPT | TAVIX_NO_AUTO_POSSESS | TAVIX_NO_DOTSTAR_ANCHOR;

// Every pattern of 1 to MAX_ITEMS items, in a fixed order, but for those in
// which "(" and a following "?" or "*" would make another construct.
std::vector<std::string> patterns() {
  std::vector<std::string> out;
  std::vector<size_t> pick;
  for (unsigned n = 1; n <= MAX_ITEMS; ++n) {
    pick.assign(n, 0);
    for (;;) {
      std::string p;
      bool other = false;
      for (size_t i : pick) {
        if (!p.empty() && p.back() == '(' && (items[i][0] == '?' || items[i][0] == '*'))
          other = true;
        p += items[i];
      }
      if (!other) out.push_back(p);
      size_t k = 0;
      while (k < n && ++pick[k] == ITEM_COUNT) pick[k++] = 0;
      if (k == n) break;
    }
  }
  return out;
}

std::vector<std::string> subjects() {
  std::vector<std::string> out{""};
  for (size_t from = 0; out.back().size() < MAX_SUBJECT;) {
    const size_t to = out.size();
    for (size_t i = from; i < to; ++i)
      for (char c : {'a', 'b', 'c'}) out.push_back(out[i] + c);
    from = to;
  }
  return out;
}

tavix_code *compile(const std::string &pattern, uint32_t options) {
  int error = 0;
  size_t offset = 0;
  return tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()), pattern.size(), options,
                         &error, &offset, nullptr);
}

struct Result {
  int rc;
  std::vector<size_t> ov;
};

Result interpret(const tavix_code *code, const std::string &s, tavix_match_data *md,
                 uint32_t options = TAVIX_INTERPRET_ONLY) {
  Result r;
  r.rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(s.data()), s.size(), 0, options, md,
                       nullptr);
  const size_t *ov = tavix_get_ovector_pointer_8(md);
  if (r.rc > 0) r.ov.assign(ov, ov + 2 * static_cast<size_t>(r.rc));
  return r;
}

TEST(SmallPatterns, MatchersAndOptimisationsAgree) {
  const std::vector<std::string> subject_list = subjects();
  tavix_match_data *md = tavix_match_data_create_8(10, nullptr);
  tavix_match_data *dfa_md = tavix_match_data_create_8(10, nullptr);
  std::vector<int32_t> workspace(1000);
  size_t compiled = 0, fast = 0;
  unsigned failures = 0;
  for (const std::string &pattern : patterns()) {
    tavix_code *code = compile(pattern, 0);
    if (code == nullptr) continue;
    ++compiled;
    tavix_code *plain = compile(pattern, NO_OPTIMISATIONS);
    tavix_code *dfa = compile(pattern, TAVIX_NO_AUTO_POSSESS);
    ASSERT_NE(plain, nullptr) << pattern;
    ASSERT_NE(dfa, nullptr) << pattern;
    uint32_t has_fast_path = 0;
    ASSERT_EQ(tavix_pattern_info_8(code, TAVIX_INFO_HAS_AUTOMATON, &has_fast_path), 0);
    if (has_fast_path != 0) ++fast;
    for (const std::string &s : subject_list) {
      const Result r = interpret(code, s, md);
      const Result p = interpret(plain, s, md);
      EXPECT_TRUE(r.rc == p.rc && r.ov == p.ov)
          << "/" << pattern << "/ on \"" << s << "\": " << r.rc << " with optimisations, " << p.rc
          << " without";
      if (has_fast_path != 0) {
        const Result f = interpret(code, s, md, 0);
        EXPECT_TRUE(r.rc == f.rc && r.ov == f.ov)
            << "/" << pattern << "/ on \"" << s << "\": " << r.rc << " interpreted, " << f.rc
            << " by the fast path";
        if (r.rc != f.rc || r.ov != f.ov) ++failures;
      }
      ASSERT_TRUE(r.rc > 0 || r.rc == TAVIX_RC_NO_MATCH)
          << "/" << pattern << "/ on \"" << s << "\"";

      const int d = tavix_dfa_match_8(dfa, reinterpret_cast<const uint8_t *>(s.data()), s.size(), 0,
                                      0, dfa_md, nullptr, workspace.data(), workspace.size());
      bool same = (d > 0) == (r.rc > 0) && (d > 0 || d == TAVIX_RC_NO_MATCH);
      if (same && d > 0) {
        const size_t *ov = tavix_get_ovector_pointer_8(dfa_md);
        same = ov[0] == r.ov[0];
        bool found = false;
        for (int i = 0; i < d; ++i) found = found || ov[2 * i + 1] == r.ov[1];
        same = same && found;
      }
      EXPECT_TRUE(same) << "/" << pattern << "/ on \"" << s << "\": interpreter " << r.rc
                        << ", DFA matcher " << d;
      if (!same || r.rc != p.rc) ++failures;
      ASSERT_LT(failures, 20u) << "stopping after 20 differences";
    }
    tavix_code_free_8(code);
    tavix_code_free_8(plain);
    tavix_code_free_8(dfa);
  }
  // The enumeration must not shrink unnoticed.
  EXPECT_GT(compiled, 25000u) << compiled;
  EXPECT_GT(fast, 15000u) << fast;
  tavix_match_data_free_8(md);
  tavix_match_data_free_8(dfa_md);
}

}  // namespace
