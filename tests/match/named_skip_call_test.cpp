// SPDX-License-Identifier: BSD-3-Clause
// An unmatched (*SKIP:NAME) inside a called group is passed over as it is
// outside one: for random small groups X holding such skips (and no mark),
// P(?1)Y with X defined as group 1 matches exactly as P(?:X)Y does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_rng.h"
#include "tavix.h"

namespace tavix::test {
namespace {

class SkipMaker {
 public:
  explicit SkipMaker(uint32_t seed) : rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_.below(static_cast<uint32_t>(n))); }

  std::string sequence(int depth, bool skips) {
    std::string s;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      if (skips && pick(3) == 0) s += "(*SKIP:Z)";
      s += item(depth, skips);
    }
    if (skips && pick(3) == 0) s += "(*SKIP:Z)";
    return s;
  }

  std::string alternation(int depth, bool skips) {
    std::string s = sequence(depth, skips);
    while (pick(3) == 0) s += "|" + sequence(depth, skips);
    return s;
  }

  std::string subject() {
    static const char *const units[] = {"a", "b", "c", "ab"};
    std::string s;
    const int n = pick(6);
    for (int i = 0; i < n; ++i) s += units[pick(4)];
    return s;
  }

 private:
  std::string item(int depth, bool skips) {
    static const char *const atoms[] = {"a", "b", "c", "[ab]", "."};
    static const char *const quantifiers[] = {"", "", "?", "*", "+?", "{0,2}", "??"};
    // A group is repeated only when it holds no skip: every retry passes
    // over more skips, so skips in repeated groups multiply the work.
    if (depth < 2 && pick(4) == 0) {
      const bool inner_skips = skips && pick(2) == 0;
      const std::string group = "(?:" + alternation(depth + 1, inner_skips) + ")";
      return inner_skips ? group : group + quantifiers[pick(7)];
    }
    return std::string(atoms[pick(5)]) + quantifiers[pick(7)];
  }

  tavix::testing::TestRng rng_;
};

struct Result {
  int rc = 0;
  size_t start = 0, end = 0;
  bool operator==(const Result &) const = default;
};

Result run(const std::string &pattern, const std::string &subject, int *error) {
  int rc = 0;
  size_t offset = 0;
  tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()),
                                     pattern.size(), 0, &rc, &offset, nullptr);
  *error = code == nullptr ? rc : 0;
  Result r;
  if (code == nullptr) return r;
  tavix_match_data *md = tavix_match_data_create_8(4, nullptr);
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  (void)tavix_set_match_limit_8(mc, 100000);
  r.rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(), 0,
                       0, md, mc);
  tavix_match_context_free_8(mc);
  if (r.rc >= 0) {
    r.start = tavix_get_ovector_pointer_8(md)[0];
    r.end = tavix_get_ovector_pointer_8(md)[1];
  }
  tavix_match_data_free_8(md);
  tavix_code_free_8(code);
  return r;
}

std::string show(const Result &r) {
  std::ostringstream out;
  out << "rc " << r.rc;
  if (r.rc >= 0) out << " (" << r.start << "," << r.end << ")";
  return out.str();
}

TEST(NamedSkipInCall, MatchesAsInline) {
  SkipMaker maker(getenv("SEED") ? static_cast<uint32_t>(atoi(getenv("SEED"))) : 9001);
  const int count = getenv("COUNT") ? atoi(getenv("COUNT")) : 2000;
  int failures = 0;
  for (int i = 0; i < count && failures < 10; ++i) {
    const std::string before = maker.pick(2) == 0 ? maker.sequence(1, false) : "";
    const std::string group = maker.alternation(0, true);
    const std::string after = maker.pick(2) == 0 ? maker.sequence(1, false) : "";
    const std::string called = before + "(?1)" + after + "(?(DEFINE)(" + group + "))";
    const std::string inline_form = before + "(?:" + group + ")" + after;
    for (int k = 0; k < 6; ++k) {
      const std::string subject = maker.subject();
      int e1 = 0, e2 = 0;
      const Result want = run(inline_form, subject, &e1);
      const Result got = run(called, subject, &e2);
      ASSERT_EQ(e1, e2) << called;
      if (e1 != 0) break;
      if (want.rc == TAVIX_RC_MATCH_LIMIT || got.rc == TAVIX_RC_MATCH_LIMIT) continue;
      if (!(want == got)) {
        ++failures;
        ADD_FAILURE() << "/" << called << "/ subject \"" << subject << "\": " << show(got)
                      << ", inline /" << inline_form << "/: " << show(want);
      }
    }
  }
}

}  // namespace
}  // namespace tavix::test
