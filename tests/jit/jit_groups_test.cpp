// SPDX-License-Identifier: BSD-3-Clause
// Groups in generated code: atomic groups, possessive group repeats,
// assertions and conditions, and the verbs that cut through them. Each row must be taken by the
// generator and give the expected outcome both in JIT code and in the interpreter; the rows pin
// down what the cut of an atomic body must keep and restore (captures, \K), which the case files do
// not. A second table only holds the two engines to each other, in every matching mode, on shapes
// whose captures are easy to get wrong. A third test shows the constructs the generator refuses
// still matching through the interpreter. The recursion tests check that the generator takes every
// call shape, that a deep recursion grows a small assigned JIT stack, and that running out of stack
// or match limit ends the match with the documented error.
#include <gtest/gtest.h>

#include <string>

#include "jit/jit_outcome.h"
#include "jit/mc.h"
#include "support/owned_handles.h"
#include "tavix.h"

namespace {

using tavix::testing::CodePtr;
using tavix::testing::MatchDataPtr;
using tavix::testing::outcome;

constexpr uint32_t ALL_MODES =
    TAVIX_JIT_FULL | TAVIX_JIT_PARTIAL_FALLBACK | TAVIX_JIT_PARTIAL_FIRST;

CodePtr compile(const char *pattern) {
  int error = 0;
  size_t offset = 0;
  return CodePtr(tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern), TAVIX_ZERO_TERMINATED,
                                 0, &error, &offset, nullptr));
}

size_t jit_size(const tavix_code *code) {
  size_t size = 0;
  EXPECT_EQ(tavix_pattern_info_8(code, TAVIX_INFO_JIT_CODE_SIZE, &size), 0);
  return size;
}

std::string run(tavix_code *code, const std::string &subject, uint32_t options,
                tavix_match_context *context = nullptr) {
  MatchDataPtr md(tavix_match_data_create_from_pattern_8(code, nullptr));
  int rc = tavix_match_8(code, reinterpret_cast<const uint8_t *>(subject.data()), subject.size(), 0,
                         options, md.get(), context);
  return outcome(rc, md.get());
}

struct Row {
  const char *pattern;
  const char *subject;
  uint32_t options;
  const char *expected;
};

const Row rows[] = {
    // Atomic groups: no way back in; what the body captured is undone when
    // matching backtracks past the group.
    {"(?>a+)b", "aaab", 0, "(0,4)"},
    {"(?>a+)a", "aaa", 0, "nomatch"},
    {"(?>a|ab)c", "abc", 0, "nomatch"},
    {"(?>(a))b|ac", "ac", 0, "(0,2)"},
    {"(?>(a)(b)?)c|a(x)", "ax", 0, "(0,2)(-)(-)(1,2)"},
    {"(?>a\\K)b", "ab", 0, "(1,2)"},
    {"(?>a\\K)c|ab", "ab", 0, "(0,2)"},
    // Possessive repeats of groups.
    {"(ab|a)*+b", "abab", 0, "(1,2)"},
    {"(a)++a", "aaa", 0, "nomatch"},
    {"(a)++b", "aab", 0, "(0,3)(1,2)"},
    {"(?:a|b)*+c", "ababc", 0, "(0,5)"},
    {"x(?:ab)*+", "xababa", 0, "(0,5)"},
    {"(a(b)?)++c|a(x)", "ax", 0, "(0,2)(-)(-)(1,2)"},
    // Lookahead and lookbehind, positive and negative.
    {"a(?=b)", "ab", 0, "(0,1)"},
    {"a(?!b)", "abac", 0, "(2,3)"},
    {"(?<=a)b", "cbab", 0, "(3,4)"},
    {"(?<!a)b", "abcb", 0, "(3,4)"},
    {"(?<=ab|c)d", "abd", 0, "(2,3)"},
    {"(?<=^|,)x", "a,x", 0, "(2,3)"},
    {"(?<!^)x", "xx", 0, "(1,2)"},
    {"(?=(a))a(?!(b))", "ac", 0, "(0,1)(0,1)"},
    {"(?!(a)b)a", "ac", 0, "(0,1)"},
    {"(?=a(?=b))ab", "xab", 0, "(1,3)"},
    // Non-atomic lookahead: backtracking goes back into it.
    {"^(?*(a+))a\\1$", "aaa", 0, "(0,3)(0,2)"},
    {"^(?=(a+))a\\1$", "aaa", 0, "nomatch"},
    // Conditions of every kind but a callout.
    {"(a)?(?(1)b|c)", "ab", 0, "(0,2)(0,1)"},
    {"(a)?(?(1)b|c)", "c", 0, "(0,1)"},
    {"(?<n>x)?(?(<n>)y|z)", "xy", 0, "(0,2)(0,1)"},
    {"(?<n>x)?(?(<n>)y|z)", "z", 0, "(0,1)"},
    {"(?(?=a)ab|cd)", "cd", 0, "(0,2)"},
    {"(?(?=a)ab|cd)", "ab", 0, "(0,2)"},
    {"(?(?<=x)a|b)", "xa", 0, "(1,2)"},
    {"(?(?=(a))ab|c)", "ab", 0, "(0,2)(0,1)"},
    {"(?(DEFINE)(a))b", "b", 0, "(0,1)"},
    {"(?(R)a|b)", "b", 0, "(0,1)"},
    {"(a)?(?(1)b)c", "c", 0, "(0,1)"},
    // The empty check at the end compares with the start \K moved.
    {"a\\K", "a", TAVIX_NOTEMPTY, "nomatch"},
    // Verbs: (*COMMIT) ends the search, (*PRUNE) the attempt, which goes on
    // from its own start even when \K moved the match start; inside an
    // atomic group that matched, neither acts any more.
    {"a+(*COMMIT)b", "aaac", 0, "nomatch"},
    {"a(*COMMIT)b|ac", "ac", 0, "nomatch"},
    {"a+(*COMMIT)b", "aa", TAVIX_PARTIAL_FALLBACK, "partial (0,2)"},
    {"a(*PRUNE)b|ac", "ac", 0, "nomatch"},
    {"a(*PRUNE)b|ac", "aab", 0, "(1,3)"},
    {"a\\Kb(*PRUNE)c|b.", "abd", 0, "(1,3)"},
    {"(?>a(*COMMIT)b|ac)", "ac", 0, "nomatch"},
    {"(?>a(*COMMIT))c|ab", "ab", 0, "(0,2)"},
    // (*SKIP): the next attempt where the verb was passed; at the attempt's
    // start it fails the attempt as (*PRUNE) does.
    {"aa(*SKIP)b|a+c", "aaac", 0, "(2,4)"},
    {"(*SKIP)b|a", "ab", 0, "(1,2)"},
    {"a+(*SKIP)b", "aa", TAVIX_PARTIAL_FALLBACK, "partial (0,2)"},
    // The attempts after them start with no captures set.
    {"(a)(*PRUNE)x|b?", "ay", 0, "(1,1)"},
    {"(a)(*SKIP)x|b?", "ay", 0, "(1,1)"},
    // (*ACCEPT) closes the open groups and goes to the end checks, whose
    // empty check holds also though the pattern is not known to match empty.
    {"a(*ACCEPT)b", "ac", 0, "(0,1)"},
    {"(a(*ACCEPT)b)c", "ac", 0, "(0,1)(0,1)"},
    {"(?:a|(*ACCEPT))b", "x", 0, "(0,0)"},
    {"(?:a|(*ACCEPT))b", "x", TAVIX_NOTEMPTY, "nomatch"},
    {"(?:a|(*ACCEPT))b", "xab", TAVIX_NOTEMPTY, "(1,3)"},
};

TEST(JitGroups, GeneratedCodeGivesTheExpectedResults) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  for (const Row &row : rows) {
    CodePtr code = compile(row.pattern);
    ASSERT_NE(code, nullptr) << row.pattern;
    ASSERT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL), 0) << row.pattern;
    EXPECT_NE(jit_size(code.get()), 0u) << row.pattern << " refused";
    EXPECT_EQ(run(code.get(), row.subject, row.options), row.expected) << row.pattern << " (JIT)";
    EXPECT_EQ(run(code.get(), row.subject, row.options | TAVIX_INTERPRET_ONLY), row.expected)
        << row.pattern << " (interpreter)";
  }
}

// Each pattern is taken by the generator, and both engines agree on every
// subject in every mode.
template <size_t P, size_t S>
void expect_agreement(const char *const (&patterns)[P], const char *const (&subjects)[S]) {
  for (const char *pattern : patterns) {
    CodePtr code = compile(pattern);
    ASSERT_NE(code, nullptr) << pattern;
    ASSERT_EQ(tavix_jit_compile_8(code.get(), ALL_MODES), 0) << pattern;
    EXPECT_NE(jit_size(code.get()), 0u) << pattern << " refused";
    for (const char *subject : subjects) {
      for (uint32_t mode : {0u, unsigned{TAVIX_PARTIAL_FALLBACK}, unsigned{TAVIX_PARTIAL_FIRST}}) {
        EXPECT_EQ(run(code.get(), subject, mode),
                  run(code.get(), subject, mode | TAVIX_INTERPRET_ONLY))
            << pattern << " on \"" << subject << "\" mode " << mode;
      }
    }
  }
}

// Both engines, every mode, every start of the subject.
TEST(JitGroups, AgreesWithTheInterpreter) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  const char *patterns[] = {
      "(?(?!(a))c|ab)",
      "((?>a|ab)|b)+c",
      "(?:(a)|b)*+\\1?",
      "(?=(a)|(b))\\w+",
      "(?<=(a)|b)c\\1?",
      "(?!(a))(b)|(a)",
      "(a|)*+x",
      "(?>(a*))*b",
      "(?*(a|ab))(b)?c",
      "(?(?<!a)b|a)+",
      "((?(1)a|b))+",
      "(?>x(?=(y)))?y\\1",
      "(a)?+(?(1)b|c)",
      "(?:(?=a)|b)*+c",
      "(ab)?(?(1)c|d)\\d",
      "(?<=\\d{2})x|(?<!y)z",
      "a+(*COMMIT)b",
      "(a(*PRUNE)b|a)+c",
      "(?:a(*ACCEPT)|b)+x",
      "(?>b(*PRUNE))*a",
      "(a|b(*ACCEPT))\\1",
      "\\w(*COMMIT)\\d",
      "(a+(*SKIP)b|c)+",
      "(?>a(*SKIP))?ab",
  };
  const char *subjects[] = {"ab",  "abc", "c",    "abbc", "aab", "ax",
                            "bac", "xyy", "12xz", "aaab", ""};
  expect_agreement(patterns, subjects);
}

// Callouts through the bridge: the same calls, with the same fields, in the
// same order as the interpreter makes them (no start-of-match shortcuts, so
// both try the same positions); a callout's answer backtracks (> 0) or ends
// the match (< 0).
struct CalloutLog {
  std::string text;
};

int log_callout(tavix_callout_info *info, void *data) {
  auto *log = static_cast<CalloutLog *>(data);
  log->text += "[" + std::to_string(info->callout_id) + " at " + std::to_string(info->position) +
               " from " + std::to_string(info->attempt_start) + " used " +
               std::to_string(info->captures_used) + " last " +
               std::to_string(info->latest_capture) + " next " +
               std::to_string(info->pattern_offset) + "+" + std::to_string(info->next_item_len);
  for (uint32_t i = 1; i < info->captures_used; i++)
    log->text +=
        " " + std::to_string(info->offsets[2 * i]) + "," + std::to_string(info->offsets[2 * i + 1]);
  if (info->text != nullptr)
    log->text += " '" + std::string(reinterpret_cast<const char *>(info->text)) + "'@" +
                 std::to_string(info->text_offset) + "/" + std::to_string(info->text_length);
  log->text += "]";
  if (info->callout_id == 2) return 1;
  if (info->callout_id == 9) return -5;
  return 0;
}

TEST(JitGroups, CalloutsThroughTheBridge) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  const char *patterns[] = {"(a)(?C1)b(?C'str')", "(a|b)(?C2)\\1|(b)(?C3)", "a(?C3)(*COMMIT)b|.",
                            "(?>(a)(?C1))+c", "x(?C9)|y", "(?=(a)(?C4))\\w(?C{t})",
                            "(?:(?>(a))(?C5)x|(?C6)a)+",
                            // The group closed last goes back when (*ACCEPT) ends an assertion;
                            // an unmatched (*SKIP:NAME) makes the attempt again.
                            "(?=(a)(*ACCEPT))(?C1)\\w", "(?C1)(*SKIP:n)x|(?C3)a"};
  const char *subjects[] = {"ab", "bb", "aac", "xy", "yx", "ac"};
  for (const char *pattern : patterns) {
    int error = 0;
    size_t offset = 0;
    CodePtr code(tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern), TAVIX_ZERO_TERMINATED,
                                 TAVIX_NO_START_OPT, &error, &offset, nullptr));
    ASSERT_NE(code, nullptr) << pattern;
    ASSERT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL), 0) << pattern;
    EXPECT_NE(jit_size(code.get()), 0u) << pattern << " refused";
    tavix_match_context *mc = tavix_match_context_create_8(nullptr);
    for (const char *subject : subjects) {
      CalloutLog jit, interpreted;
      ASSERT_EQ(tavix_set_callout_8(mc, log_callout, &jit), 0);
      MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
      const auto *s = reinterpret_cast<const uint8_t *>(subject);
      std::string jit_result = outcome(
          tavix_match_8(code.get(), s, TAVIX_ZERO_TERMINATED, 0, 0, md.get(), mc), md.get());
      ASSERT_EQ(tavix_set_callout_8(mc, log_callout, &interpreted), 0);
      std::string interpreted_result = outcome(tavix_match_8(code.get(), s, TAVIX_ZERO_TERMINATED,
                                                             0, TAVIX_INTERPRET_ONLY, md.get(), mc),
                                               md.get());
      EXPECT_EQ(jit_result, interpreted_result) << pattern << " on " << subject;
      EXPECT_EQ(jit.text, interpreted.text) << pattern << " on " << subject;
    }
    tavix_match_context_free_8(mc);
  }
}

// The mark: a match reports its own path's mark, a search without a match
// the last mark passed. (The subjects hold the required b, so that the
// interpreter's start shortcuts try the same attempts.)
TEST(JitGroups, Marks) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  struct MarkRow {
    const char *pattern;
    const char *subject;
    const char *result;
    const char *mark;  // null: none
  };
  const MarkRow marks[] = {
      {"(*MARK:A)x|(*MARK:B)y", "y", "(0,1)", "B"},
      {"a(*MARK:M)b|ac", "ac", "(0,2)", nullptr},
      {"a(*MARK:M)b", "acb", "nomatch", "M"},
      {"(?>a(*MARK:X))b", "ab", "(0,2)", "X"},
      {"(?>(*MARK:X)a)b|ac", "ac", "(0,2)", nullptr},
      {"(?:(*MARK:Y)a)++b|ac", "ac", "(0,2)", nullptr},
      {"(*MARK:A)a(*PRUNE:P)b|c", "ac", "(1,2)", nullptr},
      {"a(*COMMIT:C)b", "acb", "nomatch", "C"},
      {"(a(*:N))+b", "aab", "(0,3)(1,2)", "N"},
  };
  for (const MarkRow &row : marks) {
    CodePtr code = compile(row.pattern);
    ASSERT_NE(code, nullptr) << row.pattern;
    ASSERT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL), 0) << row.pattern;
    EXPECT_NE(jit_size(code.get()), 0u) << row.pattern << " refused";
    for (uint32_t options : {0u, unsigned{TAVIX_INTERPRET_ONLY}}) {
      MatchDataPtr md(tavix_match_data_create_from_pattern_8(code.get(), nullptr));
      int rc = tavix_match_8(code.get(), reinterpret_cast<const uint8_t *>(row.subject),
                             TAVIX_ZERO_TERMINATED, 0, options, md.get(), nullptr);
      EXPECT_EQ(outcome(rc, md.get()), row.result) << row.pattern << " options " << options;
      const uint8_t *mark = tavix_get_mark_8(md.get());
      EXPECT_EQ(mark == nullptr ? std::string("(none)")
                                : std::string(reinterpret_cast<const char *>(mark)),
                row.mark == nullptr ? std::string("(none)") : std::string(row.mark))
          << row.pattern << " options " << options;
    }
  }
}

// What the generator refuses still matches, through the interpreter.
TEST(JitGroups, RefusedConstructsMatchThroughTheInterpreter) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  const Row refused[] = {
      {"(?<=ab?)c", "ac", 0, "(1,2)"},          // variable-length lookbehind
      {"(?(?C1)(?=a)a|b)", "a", 0, "(0,1)"},    // a callout as the condition
      {"(*UTF)a\\C", "a\xc3\xa9", 0, "(0,2)"},  // one code unit in UTF mode
      // Verbs that act on backtracking, and (*ACCEPT), inside a non-atomic
      // assertion.
      {"(*napla:a(*PRUNE)b)|ac", "ac", 0, "nomatch"},
      {"(*napla:(*MARK:X)a(*SKIP:X)b)|.", "ac", 0, "(1,2)"},
      {"(*napla:a(*THEN:N)b|ac)..", "ac", 0, "(0,2)"},
      {"(*napla:a(*ACCEPT)b)ac", "ac", 0, "(0,2)"},
      // (*THEN) inside a called group that makes calls.
      {"(a(?1)?(*THEN)b|c)", "aacb", 0, "(1,4)(1,4)"},
  };
  for (const Row &row : refused) {
    CodePtr code = compile(row.pattern);
    ASSERT_NE(code, nullptr) << row.pattern;
    EXPECT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL), TAVIX_RC_NO_MEMORY) << row.pattern;
    EXPECT_EQ(jit_size(code.get()), 0u) << row.pattern;
    EXPECT_EQ(run(code.get(), row.subject, row.options), row.expected) << row.pattern;
  }
}

// Every call shape is taken, and both engines agree on every subject in
// every mode.
TEST(JitRecursion, CallShapesAreGenerated) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  const char *patterns[] = {
      "(a|b)(?1)",                                       // inlined: the body changes nothing shared
      "(a(?1)?b)",                                       // a routine calling itself
      "x(?R)?y|z",                                       // whole-pattern recursion
      "(a(?2)?)(b(?1)?)",                                // two routines calling each other
      "(?1)(a(*COMMIT)b|c)",                             // a verb confined by the call
      "^(?1)(?(DEFINE)(a(?2)?(*PRUNE)b|b)(c(?1)?d|c))",  // ... re-entered through another routine
      "(?1)(a(*ACCEPT)b|c)d",                            // (*ACCEPT) inside a call
      "(?>(?1))(a+)b",                                   // a call inside an atomic group
      "(?=(?1))(a)\\1",                                  // ... and inside an assertion
      "((?(R1)a|b))(?1)",                                // a recursion condition
      "(?1)(a\\K(*MARK:M)b)",                            // \K and a mark inside a call
  };
  const char *subjects[] = {"ab", "aabb", "xzy", "abab", "acd", "acbd", "aaab", "aa", "ba", ""};
  expect_agreement(patterns, subjects);
}

// A recursion as deep as the subject is long: every level keeps a call
// record on the JIT stack, which grows from a small start; a stack that may
// not grow far enough ends the match with -46.
TEST(JitRecursion, DeepRecursionGrowsTheStack) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  CodePtr code = compile("^(a(?1)?b)$");
  ASSERT_NE(code, nullptr);
  ASSERT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL), 0);
  const size_t depth = 5000;
  const std::string subject = std::string(depth, 'a') + std::string(depth, 'b');
  const std::string whole = "(0," + std::to_string(2 * depth) + ")";
  struct Case {
    size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {size_t{4} << 20, whole + whole},
      {16384, "error " + std::to_string(TAVIX_RC_JIT_STACK_LIMIT)},
  };
  for (const Case &c : cases) {
    tavix_jit_stack *stack = tavix_jit_stack_create_8(4096, c.max, nullptr);
    ASSERT_NE(stack, nullptr);
    tavix_match_context *context = tavix_match_context_create_8(nullptr);
    ASSERT_NE(context, nullptr);
    tavix_jit_stack_assign_8(context, nullptr, stack);
    EXPECT_EQ(run(code.get(), subject, 0, context), c.expected) << "stack of at most " << c.max;
    tavix_match_context_free_8(context);
    tavix_jit_stack_free_8(stack);
  }
  EXPECT_EQ(run(code.get(), subject, TAVIX_INTERPRET_ONLY), whole + whole);
}

// (*THEN) traps and mark nodes live on the JIT stack: a loop that leaves
// thousands of them must grow a small stack without losing the control
// list, and a stack that may not grow enough ends with -46.
TEST(JitGroups, ControlListOnAGrowingStack) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  CodePtr code = compile("(?:(*MARK:m)a(*THEN)x|(*MARK:m)a)+(*SKIP:m)c|.");
  ASSERT_NE(code, nullptr);
  ASSERT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL), 0);
  const std::string subject = std::string(5000, 'a') + "b";
  const std::string expected = run(code.get(), subject, TAVIX_INTERPRET_ONLY);
  EXPECT_EQ(expected, "(5000,5001)");
  for (size_t max : {size_t{4} << 20, size_t{16384}}) {
    tavix_jit_stack *stack = tavix_jit_stack_create_8(4096, max, nullptr);
    ASSERT_NE(stack, nullptr);
    tavix_match_context *context = tavix_match_context_create_8(nullptr);
    ASSERT_NE(context, nullptr);
    tavix_jit_stack_assign_8(context, nullptr, stack);
    EXPECT_EQ(run(code.get(), subject, 0, context),
              max > 16384 ? expected : "error " + std::to_string(TAVIX_RC_JIT_STACK_LIMIT))
        << "stack of at most " << max;
    tavix_match_context_free_8(context);
    tavix_jit_stack_free_8(stack);
  }
}

// A recursion that never consumes anything: the interpreter sees the loop
// (-52); generated code runs until the match limit (-47) or its stack (-46)
// runs out, whichever comes first.
TEST(JitRecursion, EndlessRecursionEndsAtALimit) {
  if (!tavix::MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  CodePtr code = compile("((?1))|b");
  ASSERT_NE(code, nullptr);
  ASSERT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL), 0);
  EXPECT_EQ(run(code.get(), "a", TAVIX_INTERPRET_ONLY),
            "error " + std::to_string(TAVIX_RC_RECURSION_LOOP));
  EXPECT_EQ(run(code.get(), "a", 0), "error " + std::to_string(TAVIX_RC_JIT_STACK_LIMIT));
  tavix_match_context *context = tavix_match_context_create_8(nullptr);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(tavix_set_match_limit_8(context, 100), 0);
  EXPECT_EQ(run(code.get(), "a", 0, context), "error " + std::to_string(TAVIX_RC_MATCH_LIMIT));
  tavix_match_context_free_8(context);
}

}  // namespace
