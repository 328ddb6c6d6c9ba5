// SPDX-License-Identifier: BSD-3-Clause
// Auto-possessification around lookbehinds: random small patterns built
// around variable-length lookbehinds whose branches hold repeats (at the
// branch end, before items that may match empty, inside nested groups,
// lookaheads and conditions) match exactly as they do with the pass off.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "optim_helpers.h"
#include "support/test_rng.h"

namespace tavix::test {
namespace {

class BehindMaker {
 public:
  explicit BehindMaker(uint32_t seed) : rng_(seed) {}

  int pick(int n) { return static_cast<int>(rng_.below(static_cast<uint32_t>(n))); }

  // A pattern of a few items around one or two lookbehinds.
  std::string pattern(bool utf) {
    utf_ = utf;
    std::string s;
    const int n = 1 + pick(3);
    const int behind_at = pick(n);
    for (int i = 0; i < n; ++i) {
      if (i == behind_at || pick(4) == 0) s += lookbehind(0);
      s += outer_item();
    }
    return s;
  }

  std::string subject() {
    static const char *const units[] = {"a", "b", "c", "1", "2", " ", "\n", "x", "\xC3\xA9"};
    std::string s;
    const int n = pick(8);
    for (int i = 0; i < n; ++i) s += units[pick(utf_ ? 9 : 8)];
    return s;
  }

 private:
  std::string atom() {
    static const char *const atoms[] = {"a",   "b",    "c",      "1",      "x",
                                        ".",   "[ab]", "[^a]",   "\\d",    "\\w",
                                        "\\s", "\\D",  "(?i:B)", "[b-c1]", "\\x{e9}"};
    return atoms[pick(utf_ ? 15 : 14)];
  }

  // Bounded quantifiers only, as a lookbehind needs.
  std::string bounded_quantifier() {
    static const char *const quantifiers[] = {"?",   "??",     "?+",     "{0,2}", "{1,3}",
                                              "{2}", "{0,3}?", "{1,2}+", ""};
    return quantifiers[pick(9)];
  }

  std::string branch(int depth) {
    std::string s;
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      const int choice = pick(depth < 2 ? 9 : 6);
      if (choice < 6) {
        s += atom() + bounded_quantifier();
      } else if (choice == 6) {
        s += "(?:" + branch(depth + 1) + "|" + branch(depth + 1) + ")" + bounded_quantifier();
      } else if (choice == 7) {
        static const char *const looks[] = {"(?=", "(?!"};
        s += looks[pick(2)] + branch(depth + 1) + ")";
      } else {
        s += lookbehind(depth + 1);
      }
    }
    return s;
  }

  std::string lookbehind(int depth) {
    static const char *const opens[] = {"(?<=", "(?<!", "(?(?<=", "(?(?<!"};
    const int kind = pick(4);
    std::string s = opens[kind] + branch(depth);
    while (pick(3) == 0) s += "|" + branch(depth);
    s += ")";
    if (kind >= 2) s += outer_item() + "|" + outer_item() + ")";
    return s;
  }

  std::string outer_item() {
    static const char *const quantifiers[] = {"*", "+", "?", "{0,2}", "*?", "+?", ""};
    return atom() + quantifiers[pick(7)];
  }

  tavix::testing::TestRng rng_;
  bool utf_ = false;
};

std::string show(const MatchResult &r) {
  std::ostringstream out;
  out << "rc " << r.rc;
  for (size_t i = 0; i + 1 < r.pairs.size(); i += 2)
    out << " (" << r.pairs[i] << "," << r.pairs[i + 1] << ")";
  return out.str();
}

TEST(LookbehindPossess, PassChangesNoResult) {
  BehindMaker maker(getenv("SEED") ? atoi(getenv("SEED")) : 4127);
  int compiled = 0, failures = 0;
  const int count = getenv("COUNT") ? atoi(getenv("COUNT")) : 3000;
  for (int i = 0; i < count && failures < 10; ++i) {
    const bool utf = maker.pick(3) == 0;
    const std::string pattern = maker.pattern(utf);
    const uint32_t options = utf ? TAVIX_UTF : 0;
    const CodePtr plain = compile(pattern, options | TAVIX_NO_AUTO_POSSESS);
    const CodePtr code = compile(pattern, options);
    if (plain == nullptr || code == nullptr) {
      ASSERT_EQ(plain == nullptr, code == nullptr) << pattern;
      continue;
    }
    ++compiled;
    for (int k = 0; k < 8; ++k) {
      const std::string subject = maker.subject();
      for (size_t start = 0; start <= 2 && start <= subject.size(); ++start) {
        const MatchResult want = match(plain.get(), subject, 0, start);
        const MatchResult got = match(code.get(), subject, 0, start);
        if (!(want == got)) {
          ++failures;
          ADD_FAILURE() << "/" << pattern << "/" << (utf ? " utf" : "") << " subject \"" << subject
                        << "\" start " << start << ": " << show(got) << " instead of " << show(want)
                        << "\n"
                        << listing(code.get());
        }
      }
    }
  }
  EXPECT_GT(compiled, count / 2);
}

}  // namespace
}  // namespace tavix::test
