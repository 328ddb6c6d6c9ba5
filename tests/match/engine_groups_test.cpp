// SPDX-License-Identifier: BSD-3-Clause
// The engine core on hand-assembled programs: alternatives, captures, every
// group kind and group repeat, \K, the end-of-pattern rules, the limits and
// the frame vector (growth, no machine-stack recursion, allocation failure).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine_cases.h"
#include "frame/context.h"
#include "support/failing_allocator.h"

namespace tavix::testing {
namespace {

using Case = EngineCase;
// Runs hand-assembled programs through the engine and compares return codes and offsets, first in
// tables for groups, repeats and end rules, then in separate tests for limits and memory. The
// tables try a match only at the given offset, so a failure there is not followed by a search
// further on. The limit tests share one program, a repeated alternation that needs a frame per
// iteration, and vary subject length, limits or allocator around it. The last test sends
// comparable patterns through the compiler and the public match call.
const auto check = [](const std::vector<Case> &cases) { check_cases(cases); };

TEST(EngineGroups, AlternativesAndCaptures) {
  check({
      {"literal", [](auto &b) { b.lit("ab"); }, "abc", 0, 0, 1, {0, 2}},
      {"literal fails", [](auto &b) { b.lit("ab"); }, "ac", 0, 0, -1, {}},
      {"start offset", [](auto &b) { b.lit("b"); }, "ab", 1, 0, 1, {1, 2}},
      {"second alternative", [](auto &b) { b.lit("a").alt().lit("b"); }, "b", 0, 0, 1, {0, 1}},
      {"capture",
       [](auto &b) { b.lit("x").open(OPC_CAPTURE, 1).lit("ab").close().lit("c"); },
       "xabc",
       0,
       0,
       2,
       {0, 4, 1, 3}},
      {"capture in second alternative",
       [](auto &b) {
         // The return code is one more than the highest group set, so 3 here although group 1 took
         // no part; its pair is reported as unset.
         b.open(OPC_CAPTURE, 1).lit("a").close().alt().open(OPC_CAPTURE, 2).lit("b").close();
       },
       "b",
       0,
       0,
       3,
       {0, 1, U, U, 0, 1}},
      {"backtracking restores captures",
       [](auto &b) {
         // Group 1 first captures the a, then x fails on b. The second alternative matches the
         // same a without capturing, and a return code of 1 shows that the earlier capture was
         // undone.
         b.open(OPC_GROUP).open(OPC_CAPTURE, 1).lit("a").close().lit("x").alt().lit("a").close();
       },
       "ab",
       0,
       0,
       1,
       {0, 1}},
      {"nested plain groups with alternatives",
       [](auto &b) {
         b.open(OPC_GROUP)
             .lit("a")
             .alt()
             .lit("b")
             .close()
             .open(OPC_GROUP)
             .lit("c")
             .alt()
             .lit("d")
             .close();
       },
       "bd",
       0,
       0,
       1,
       {0, 2}},
      {"group end after OR reaches the right group",
       [](auto &b) {
         // On "bc" the inner group ends through its second alternative. Its end must still record
         // group 2 as 0..1 and continue with c inside group 1, which then spans 0..2.
         b.open(OPC_CAPTURE, 1)
             .open(OPC_CAPTURE, 2)
             .lit("a")
             .alt()
             .lit("b")
             .close()
             .lit("c")
             .close();
       },
       "bc",
       0,
       0,
       3,
       {0, 2, 0, 2, 0, 1}},
  });
}

TEST(EngineGroups, GroupRepeats) {
  // (?:ab)+ as OPC_GROUP ... OPC_GROUP_END_REPEAT
  auto plus = [](auto &b) { b.open(OPC_GROUP).lit("ab").close(OPC_GROUP_END_REPEAT); };
  // (a|b)*c : ZERO_GREEDY CAPTURE ... REPEAT
  auto star_capture = [](auto &b) {
    // The repeating end alone demands one iteration; the opcode in front is what allows zero. Each
    // iteration overwrites the capture, so "abbac" leaves group 1 at 3..4.
    b.op(OPC_ZERO_GREEDY)
        .open(OPC_CAPTURE, 1)
        .lit("a")
        .alt()
        .lit("b")
        .close(OPC_GROUP_END_REPEAT)
        .lit("c");
  };
  // (a|b)*?b : ZERO_LAZY CAPTURE ... REPEAT_LAZY
  auto lazy = [](auto &b) {
    // The b after the group is tried before each further iteration. On "aab" it fails at 0 and 1
    // and matches at 2, so group 1 holds the second a, 1..2.
    b.op(OPC_ZERO_LAZY)
        .open(OPC_CAPTURE, 1)
        .lit("a")
        .alt()
        .lit("b")
        .close(OPC_GROUP_END_REPEAT_LAZY)
        .lit("b");
  };
  // (?:a|b?)* can match empty: the repeat stops at an empty iteration.
  auto emptyok = [](auto &b) {
    // On "abbc" three iterations reach offset 3, where b? matches nothing. Stopping there is
    // essential, since another round would start at the same position and never advance.
    b.op(OPC_ZERO_GREEDY)
        .open(OPC_GROUP_EMPTYOK)
        .lit("a")
        .alt()
        .rep(OPC_LIT_OPT, 'b')
        .close(OPC_GROUP_END_REPEAT);
  };
  check({
      {"plus", plus, "ababx", 0, 0, 1, {0, 4}},
      {"plus needs one", plus, "x", 0, 0, -1, {}},
      {"greedy star keeps last iteration", star_capture, "abbac", 0, 0, 2, {0, 5, 3, 4}},
      {"greedy star zero iterations", star_capture, "c", 0, 0, 1, {0, 1}},
      {"lazy star takes fewest", lazy, "aab", 0, 0, 2, {0, 3, 1, 2}},
      {"lazy star zero iterations", lazy, "b", 0, 0, 1, {0, 1}},
      {"empty iteration ends the repeat", emptyok, "abbc", 0, 0, 1, {0, 3}},
      {"skip group",
       [](auto &b) { b.op(OPC_SKIP_GROUP).open(OPC_GROUP).lit("a").close().lit("b"); },
       "b",
       0,
       0,
       1,
       {0, 1}},
      {"optional group taken",
       [](auto &b) { b.op(OPC_ZERO_GREEDY).open(OPC_CAPTURE, 1).lit("a").close().lit("a"); },
       "aa",
       0,
       0,
       2,
       {0, 2, 0, 1}},
      {"optional group given back",
       [](auto &b) { b.op(OPC_ZERO_GREEDY).open(OPC_CAPTURE, 1).lit("a").close().lit("a"); },
       "a",
       0,
       0,
       1,
       {0, 1}},
  });
}

TEST(EngineGroups, AtomicAndPossessive) {
  // (?>a|ab)c never tries ab after a matched.
  auto atomic = [](auto &b) { b.open(OPC_ATOMIC).lit("a").alt().lit("ab").close().lit("c"); };
  // (?:a|ab)c does.
  auto plain = [](auto &b) { b.open(OPC_GROUP).lit("a").alt().lit("ab").close().lit("c"); };
  // (a)++a never gives an a back.
  auto poss = [](auto &b) {
    b.open(OPC_CAPTURE_POSS, 1).lit("a").close(OPC_GROUP_END_REPEAT_POSS).lit("b");
  };
  // (?:a|b)*+ may match nothing.
  auto poss_zero = [](auto &b) {
    b.op(OPC_ZERO_POSS)
        .open(OPC_GROUP_POSS)
        .lit("a")
        .alt()
        .lit("b")
        .close(OPC_GROUP_END_REPEAT_POSS)
        .lit("c");
  };
  // On "aaa" the repeat takes all three characters, and the last a finds nothing left. An ordinary
  // greedy repeat would give one back and match.
  auto poss_giveback = [](auto &b) {
    b.open(OPC_GROUP_POSS).lit("a").close(OPC_GROUP_END_REPEAT_POSS).lit("a");
  };
  check({
      {"atomic commits to first alternative", atomic, "abc", 0, 0, -1, {}},
      {"atomic matches", atomic, "ac", 0, 0, 1, {0, 2}},
      {"plain group backtracks", plain, "abc", 0, 0, 1, {0, 3}},
      {"possessive capture repeat", poss, "aaab", 0, 0, 2, {0, 4, 2, 3}},
      {"possessive needs one", poss, "b", 0, 0, -1, {}},
      {"possessive zero allowed", poss_zero, "c", 0, 0, 1, {0, 1}},
      {"possessive zero iterations several", poss_zero, "abac", 0, 0, 1, {0, 4}},
      {"possessive gives nothing back", poss_giveback, "aaa", 0, 0, -1, {}},
  });
}

TEST(EngineGroups, ResetStartAndEndRules) {
  // Only the reported start moves, to 2; the "ab" before it must still match.
  auto keep = [](auto &b) { b.lit("ab").op(OPC_RESET_START).lit("c"); };
  // On "baa" from offset 0 the star can only match empty. NOTEMPTY therefore yields -1, although
  // "aa" follows at offset 1, because no later start is tried.
  auto star = [](auto &b) { b.rep(OPC_LIT_STAR, 'a'); };
  check({
      {"\\K moves the start", keep, "abc", 0, 0, 1, {2, 3}},
      {"empty match allowed", star, "baa", 0, 0, 1, {0, 0}},
      {"NOTEMPTY rejects empty", star, "baa", 0, TAVIX_NOTEMPTY, -1, {}},
      {"NOTEMPTY allows non-empty", star, "baa", 1, TAVIX_NOTEMPTY, 1, {1, 3}},
      {"NOTEMPTY_ATSTART at start", star, "b", 0, TAVIX_NOTEMPTY_ATSTART, -1, {}},
      {"ANCHOR_END backtracks",
       [](auto &b) { b.rep(OPC_CTYPE_STAR, OPC_DOT_ALL).lit("b"); },
       "abab",
       0,
       TAVIX_ANCHOR_END,
       1,
       {0, 4}},
      {"ANCHOR_END fails short", [](auto &b) { b.lit("a"); }, "ab", 0, TAVIX_ANCHOR_END, -1, {}},
  });
}

TEST(EngineGroups, CapturesThatDoNotFit) {
  ProgramBuilder b;
  b.open(OPC_CAPTURE, 1).lit("a").close().open(OPC_CAPTURE, 2).lit("b").close();
  Pattern p = b.finish();
  // The last argument is the number of offset pairs available. Three are needed, so the return
  // code is 0, which still means a match, and the pairs that fit are filled in.
  Outcome one_pair = run_at(p, "ab", 0, 0, nullptr, 1);
  EXPECT_EQ(one_pair.rc, 0);
  EXPECT_EQ(one_pair.ov, (std::vector<size_t>{0, 2}));
  Outcome two_pairs = run_at(p, "ab", 0, 0, nullptr, 2);
  EXPECT_EQ(two_pairs.rc, 0);
}

// A context with chosen limits.
struct Limits {
  // A copy of the defaults, so the shared context keeps its values. Callers pass a pointer to it,
  // and the object must therefore outlive the run.
  tavix_match_context mc = default_match_context;
  Limits(uint32_t heap, uint32_t match, uint32_t depth) {
    // Counted in kibibytes. The first frame vector takes 20480 bytes, which is 20, so a limit of
    // 21 admits it but leaves too little for the growth a long subject needs.
    mc.heap_limit = heap;
    mc.match_limit = match;
    mc.depth_limit = depth;
  }
};

// (a|b)* over a long subject: one frame per iteration, deep on the heap only.
Pattern star_of_alternation() {
  ProgramBuilder b;
  // The end-of-subject check means that a return code of 1 proves the repeat took the whole
  // subject; stopping early cannot pass.
  b.op(OPC_ZERO_GREEDY)
      .open(OPC_GROUP)
      .lit("a")
      .alt()
      .lit("b")
      .close(OPC_GROUP_END_REPEAT)
      .op(OPC_AT_SUBJECT_END);
  return b.finish();
}

TEST(EngineLimits, DeepRepeatRunsOnTheHeap) {
  Pattern p = star_of_alternation();
  std::string subject(1 << 20, 'a');
  // Making each third character a b sends the repeat through both alternatives, and the second is
  // reached only by backtracking from the first.
  for (size_t i = 0; i < subject.size(); i += 3) subject[i] = 'b';
  Outcome o = run_at(p, subject);
  EXPECT_EQ(o.rc, 1);
  EXPECT_EQ(o.ov, (std::vector<size_t>{0, subject.size()}));
}

TEST(EngineLimits, DeeplyNestedGroups) {
  ProgramBuilder b;
  const int depth = 5000;
  // All 5000 brackets carry the number 1, so each close writes the same pair, and the result has
  // one group, 0..1, whatever the depth.
  for (int i = 0; i < depth; i++) b.open(OPC_CAPTURE_EMPTYOK, 1);
  b.lit("a");
  for (int i = 0; i < depth; i++) b.close();
  Pattern p = b.finish();
  Outcome o = run_at(p, "a");
  EXPECT_EQ(o.rc, 2);
  EXPECT_EQ(o.ov, (std::vector<size_t>{0, 1, 0, 1}));
}

TEST(EngineLimits, LimitsStopTheMatch) {
  Pattern p = star_of_alternation();
  std::string subject(100000, 'a');
  struct Row {
    const char *what;
    uint32_t heap, match, depth;
    int rc;
  } rows[] = {
      {"match limit", 2000000, 1000, 10000000, TAVIX_RC_MATCH_LIMIT},
      {"match limit of one", 2000000, 1, 10000000, TAVIX_RC_MATCH_LIMIT},
      {"depth limit", 2000000, 10000000, 500, TAVIX_RC_DEPTH_LIMIT},
      {"heap limit just above the initial vector", 21, 10000000, 10000000, TAVIX_RC_HEAP_LIMIT},
      {"heap limit of zero", 0, 10000000, 10000000, TAVIX_RC_HEAP_LIMIT},
      {"enough", 2000000, 10000000, 10000000, 1},
  };
  for (const Row &r : rows) {
    // A new context for each row keeps one row's limits from affecting the next.
    Limits l(r.heap, r.match, r.depth);
    EXPECT_EQ(run_at(p, subject, 0, 0, &l.mc).rc, r.rc) << r.what;
  }
  // The outer group's call is the second frame: a limit of two suffices for
  // a pattern without backtracking points.
  ProgramBuilder single;
  single.lit("a");
  Pattern q = single.finish();
  Limits two(2000000, 2, 10000000);
  EXPECT_EQ(run_at(q, "a", 0, 0, &two.mc).rc, 1);
}

TEST(EngineLimits, FrameVectorGrowsAndIsReused) {
  Pattern p = star_of_alternation();
  // The same match data serves all three runs, because the frame vector stays with it between
  // calls. It has to be freed by hand at the end.
  tavix_match_data *md = tavix_match_data_create_from_pattern_8(p.code(), nullptr);
  std::string small = "ab";
  std::string big(10000, 'a');
  ASSERT_EQ(match_at_offset(p.code(), reinterpret_cast<const uint8_t *>(small.data()), small.size(),
                            0, 0, md, nullptr),
            1);
  EXPECT_EQ(tavix_get_match_data_heapframes_size_8(md), 20480u);
  ASSERT_EQ(match_at_offset(p.code(), reinterpret_cast<const uint8_t *>(big.data()), big.size(), 0,
                            0, md, nullptr),
            1);
  size_t grown = tavix_get_match_data_heapframes_size_8(md);
  EXPECT_GT(grown, 20480u);
  ASSERT_EQ(match_at_offset(p.code(), reinterpret_cast<const uint8_t *>(small.data()), small.size(),
                            0, 0, md, nullptr),
            1);
  // The small subject would fit the initial size again, but the grown vector is kept and not
  // shrunk.
  EXPECT_EQ(tavix_get_match_data_heapframes_size_8(md), grown);
  tavix_match_data_free_8(md);
}

TEST(EngineLimits, FrameGrowthFailureLeaksNothing) {
  Pattern p = star_of_alternation();
  // At one frame per iteration, 5000 iterations cannot fit in the initial 20480 bytes, about four
  // bytes each, so growth is certain to be attempted.
  std::string subject(5000, 'b');
  FailingAllocator fa;
  for_each_allocation_failure(fa, [&] {
    // The match data is created with the failing allocator's context, so the frames it later needs
    // come from there as well. That is how a failure can strike during the match itself.
    tavix_match_data *md = tavix_match_data_create_8(1, fa.general_context());
    // A failure this early leaves nothing to free, so the body returns at once.
    if (md == nullptr) {
      EXPECT_TRUE(fa.injected());
      return;
    }
    int rc = match_at_offset(p.code(), reinterpret_cast<const uint8_t *>(subject.data()),
                             subject.size(), 0, 0, md, nullptr);
    if (fa.injected())
      EXPECT_EQ(rc, TAVIX_RC_NO_MEMORY);
    else
      EXPECT_EQ(rc, 1);
    // Needed after a failed match too: NO_MEMORY leaves the match data with the caller.
    tavix_match_data_free_8(md);
  });
}

}  // namespace
}  // namespace tavix::testing

namespace tavix::testing {
namespace {

// The same through the compiler: its programs run on the heap too.
TEST(EngineLimits, CompiledDeepPatterns) {
  auto compile = [](const std::string &pattern) {
    int error = 0;
    size_t offset = 0;
    return tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern.data()), pattern.size(), 0,
                           &error, &offset, nullptr);
  };
  std::string nested;
  // Each level is a star around a group that can itself match empty, so the repeats have to stop
  // on empty iterations at all 200 levels.
  for (int i = 0; i < 200; i++) nested += "(?:";
  nested += "a|b";
  for (int i = 0; i < 200; i++) nested += ")*";
  struct Row {
    std::string pattern;
    std::string subject;
    int rc;
  } rows[] = {
      {"(a|b)*c", std::string(1 << 20, 'a') + "c", 2},
      {"(?:a|b)*+$", std::string(1 << 20, 'b'), 1},
      {nested, std::string(1000, 'a'), 1},
  };
  for (const Row &r : rows) {
    tavix_code *code = compile(r.pattern);
    // Null means the pattern did not compile. The message is cut to 40 characters because the
    // nested pattern is 1003 long: 600 for the openings, 3 for the body and 400 for the closings.
    ASSERT_NE(code, nullptr) << r.pattern.substr(0, 40);
    tavix_match_data *md = tavix_match_data_create_from_pattern_8(code, nullptr);
    int rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(r.subject.data()),
                           r.subject.size(), 0, 0, md, nullptr);
    EXPECT_EQ(rc, r.rc) << r.pattern.substr(0, 40);
    // The offsets are read only after a match. Element 1 is the end of the whole match and must
    // equal the subject's length, which rules out a shorter match with the same return code.
    if (rc > 0) {
      EXPECT_EQ(tavix_get_ovector_pointer_8(md)[1], r.subject.size());
    }
    tavix_match_data_free_8(md);
    tavix_code_free_8(code);
  }
}

}  // namespace
}  // namespace tavix::testing
