// SPDX-License-Identifier: BSD-3-Clause
// Random well-formed parsed patterns: for each, both passes must agree on
// the program's length and the program must pass the verifier (the harness
// checks both). Seeded, so a failure repeats.
#include <gtest/gtest.h>

#include "chars/ucd.h"
#include "codegen_harness.h"
#include "support/test_rng.h"

namespace tavix::test {
namespace {

class PatternMaker {
 public:
  explicit PatternMaker(uint32_t seed) : rng_(seed) {}

  // The generator is not reset here, so a pattern depends on every draw before it: to get pattern
  // 500 again, the 500 before it must be made first.
  Input make() {
    Input in;
    const uint32_t modes[] = {0, TAVIX_UTF, TAVIX_UCP, TAVIX_UTF | TAVIX_UCP};
    in.options = modes[pick(4)];
    if (pick(3) == 0) in.options |= TAVIX_IGNORE_CASE;
    utf_ = (in.options & TAVIX_UTF) != 0;
    groups_ = 0;
    words_.clear();
    branches(0);
    in.words = words_;
    in.group_count = groups_;
    // Named groups: "n" names groups 1 and 2 when both exist (a shared
    // name), "m" names group 3; the text holds both names for the offsets.
    in.pattern = "nm'callout'";
    if (groups_ >= 1) in.names.push_back({"n", 1});
    if (groups_ >= 2) in.names.push_back({"n", 2});
    if (groups_ >= 3) in.names.push_back({"m", 3});
    return in;
  }

 private:
  unsigned pick(unsigned n) { return rng_.below(n); }

  void branches(int depth) {
    const unsigned n = 1 + pick(depth == 0 ? 3 : 2);
    for (unsigned i = 0; i < n; ++i) {
      if (i > 0) words_.push_back(PP_BAR);
      branch(depth);
    }
  }

  void branch(int depth) {
    // Zero items is a valid draw, which gives empty alternatives and empty groups.
    const unsigned items = pick(5);
    for (unsigned i = 0; i < items; ++i) {
      if (item(depth)) quantifier();
    }
  }

  uint32_t character() {
    const uint32_t pool[] = {'a', 'k', 's', 'K', '\n', 0xE9, 0xB5, 0x100, 0x212A, 0x3A3, 0x4E00};
    uint32_t c = pool[pick(sizeof pool / sizeof pool[0])];
    return c;
  }

  // Writes one item; returns whether it may be quantified.
  bool item(int depth) {
    // The kinds that nest all lie above case 5, so at depth 4 only cases 0 to 5 are drawn; this is
    // what bounds the recursion.
    switch (pick(depth < 4 ? 17 : 6)) {
      case 0:
      case 1:
        // Without UTF a character must fit in one byte, so the mask turns 0x212A into 0x2A and
        // 0x4E00 into 0.
        words_.push_back(utf_ ? character() : character() & 0xFF);
        return true;
      case 2: {
        const uint32_t escapes[] = {ESC_d, ESC_W, ESC_h, ESC_R, ESC_X, ESC_N};
        words_.push_back(meta(PP_ESC, escapes[pick(6)]));
        return true;
      }
      case 3:
        words_.push_back(PP_DOT);
        return true;
      case 4: {
        words_.push_back(pick(2) ? PP_BRACKET_OPEN : PP_BRACKET_OPEN_NEG);
        const unsigned n = 1 + pick(4);
        for (unsigned i = 0; i < n; ++i) {
          switch (pick(5)) {
            case 0:
              words_.push_back(meta(PP_ESC, pick(2) ? ESC_D : ESC_s));
              break;
            case 1:
              words_.push_back(PP_POSIX_NAME + (pick(2) << 16));
              words_.push_back(pick(POSIX_CLASS_COUNT));
              break;
            case 2:
              words_.push_back(meta(PP_ESC, ESC_p));
              words_.push_back(pp_property(PROP_GROUP, pick(7)));
              break;
            case 3:
              words_.push_back(utf_ ? character() : character() & 0xFF);
              break;
            default:
              words_.push_back('a' + pick(3));
              break;
          }
        }
        words_.push_back(PP_BRACKET_CLOSE);
        return true;
      }
      case 5:
        // Nothing has been written yet, so false must be returned: a quantifier would attach to
        // whatever came before.
        if (groups_ == 0) return false;
        words_.push_back(meta(PP_REF, 1 + pick(groups_)));
        return true;
      case 6:
      case 7: {
        const uint32_t opens[] = {PP_GROUP_OPEN, PP_ATOMIC_OPEN, PP_SCRIPT_RUN_OPEN, PP_AHEAD,
                                  PP_AHEAD_NEG};
        const unsigned k = pick(6);
        if (k == 5) {
          // The number is taken when the group opens, before its body, so items inside may refer
          // to the group that encloses them.
          words_.push_back(meta(PP_CAPTURE_OPEN, ++groups_));
        } else {
          words_.push_back(opens[k]);
        }
        branches(depth + 1);
        words_.push_back(PP_CLOSE);
        return true;
      }
      case 8:
        if (groups_ == 0) return false;
        words_.push_back(PP_COND_NUMBER);
        words_.push_back(0);
        words_.push_back(1 + pick(groups_));
        branch(depth + 1);
        if (pick(2)) {
          words_.push_back(PP_BAR);
          branch(depth + 1);
        }
        words_.push_back(PP_CLOSE);
        return true;
      case 9:
        if (groups_ == 0) return false;
        words_.push_back(meta(PP_CALL, 1 + pick(groups_)));
        words_.push_back(0);
        return true;
      case 10:
        words_.push_back(PP_VERB_ACCEPT);
        return false;
      case 11:
        words_.push_back(PP_CALLOUT_NUM);
        words_.push_back(0);
        words_.push_back(0);
        words_.push_back(pick(256));
        return false;
      case 12:
        // A reference or call by name: "n" (offset 0) or "m" (offset 1).
        if (groups_ < 3) return false;
        // Three groups exist by now and the count never falls within a pattern, so make() is sure
        // to define both names at the end.
        words_.push_back(pick(2) ? PP_REF_NAME : PP_CALL_NAME);
        words_.push_back(1);
        words_.push_back(pick(2));
        return true;
      case 13:
        if (groups_ < 3) return false;
        words_.push_back(pick(2) ? PP_COND_NAME : PP_COND_RNAME);
        words_.push_back(1);
        words_.push_back(pick(2));
        branch(depth + 1);
        words_.push_back(PP_CLOSE);
        return true;
      case 14: {
        // A lookbehind whose alternatives are single characters.
        const uint32_t kinds[] = {PP_BEHIND, PP_BEHIND_NEG, PP_BEHIND_NA};
        words_.push_back(meta(kinds[pick(3)], 1));
        words_.push_back(0xFFFF);
        words_.push_back('x');
        if (pick(2)) {
          words_.push_back(meta(PP_BAR, 1));
          words_.push_back(PP_DOT);
        }
        words_.push_back(PP_CLOSE);
        return false;
      }
      case 15:
        words_.push_back(PP_CALLOUT_TEXT);
        words_.push_back(0);
        words_.push_back(0);
        words_.push_back(9);  // 'callout' with its delimiters
        // The text starts at offset 2 of the pattern set in make(), just after the two names.
        words_.push_back(2);
        return false;
      default: {
        const uint32_t verbs[] = {PP_VERB_MARK, PP_VERB_SKIP_NAMED, PP_VERB_THEN_NAMED};
        words_.push_back(verbs[pick(3)]);
        words_.push_back(2);
        words_.push_back('v');
        // 0x100 does not fit in a byte, so it is used only in UTF mode.
        words_.push_back(utf_ ? 0x100 : 'w');
        return false;
      }
    }
  }

  void quantifier() {
    if (pick(2)) return;
    const unsigned k = pick(12);
    // The quantifier codes lie 1 << 16 apart. The last three of the twelve are the counted forms,
    // which need a minimum and a maximum word after them.
    words_.push_back(PP_Q_STAR + (k << 16));
    if (k >= 9) {
      const uint32_t min = pick(4);
      // 65536 means no maximum. Otherwise the maximum is 0 to 3 above the minimum, so the two are
      // never reversed and {0,0} can occur.
      const uint32_t max = pick(3) == 0 ? 65536 : min + pick(4);
      words_.push_back(min);
      words_.push_back(max);
    }
  }

  tavix::testing::TestRng rng_;
  std::vector<uint32_t> words_;
  uint32_t groups_ = 0;
  bool utf_ = false;
};

TEST(CodegenRandom, PassesAgreeAndProgramsVerify) {
  PatternMaker maker(20261222);
  for (int i = 0; i < 20000; ++i) {
    const Input in = maker.make();
    SCOPED_TRACE(i);
    const Output out = generate(in);
    // Every generated pattern is well formed; only size limits may stop it.
    if (out.error != 0) {
      EXPECT_EQ(out.error, TAVIX_CERR_PATTERN_TOO_LARGE);
    }
    // Stops at the first bad pattern, so that one cause does not report thousands of failures.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tavix::test
