// SPDX-License-Identifier: BSD-3-Clause
// Control-flow items on hand-assembled programs: lookahead and lookbehind
// (atomic and not), conditions, recursion and subroutine calls, (*ACCEPT),
// script runs and callouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chars/ucd.h"
#include "engine_cases.h"
#include "frame/context.h"

namespace tavix::testing {
namespace {

// Assembles small opcode programs by hand and checks the engine's return code and offset pairs. In
// the table rows the builder is followed by subject, start offset, match options, expected return
// code and expected offsets, with UTF mode last where needed. A return code of 1 means only the
// whole match is set, 2 that group 1 is set as well, and -1 that nothing matched. The callout
// tests build a pattern themselves and pass a logging function through a match context, pointing
// its data at a different log for each run that needs one.
TEST(EngineControl, Assertions) {
  // The step back covers one to three characters, and the body then takes one digit plus up to two
  // more. In "a1x" from offset 2 a single digit suffices; in "ax" from offset 1 there is none, so
  // the match fails.
  auto behind_digits = [](auto &b) {
    b.open(OPC_BEHIND)
        .op(OPC_STEP_BACK_VAR)
        .u16(1)
        .u16(3)
        .op(OPC_ONE_DIGIT)
        .rep(OPC_CTYPE_UPTO, OPC_ONE_DIGIT, 2);
    b.close().lit("x");
  };
  // At offset 0 there is no character to step back over, so the body fails and the negative
  // assertion holds: "b" matches at 0..1.
  auto not_after_a = [](auto &b) {
    b.open(OPC_BEHIND_NEG).op(OPC_STEP_BACK).u16(1).lit("a").close().lit("b");
  };
  // (?*(a+))\1\1$ retries the lookahead; (?=(a+))\1\1$ does not.
  auto lookahead_twice = [](uint8_t kind) {
    return [kind](ProgramBuilder &b) {
      // On "aa" the a+ first takes both characters, and two backreferences would then need four.
      // Only a retry that gives one back sets group 1 to 0..1 and lets \1\1 end at offset 2.
      b.open(kind).open(OPC_CAPTURE, 1).rep(OPC_LIT_PLUS, 'a').close().close();
      b.op(OPC_BACKREF).u16(1).op(OPC_BACKREF).u16(1).op(OPC_AT_SUBJECT_END);
    };
  };
  check_cases({
      {"a(?=b)",
       [](auto &b) { b.lit("a").open(OPC_AHEAD).lit("b").close(); },
       "ab",
       0,
       0,
       1,
       {0, 1}},
      {"a(?=b) fails",
       [](auto &b) { b.lit("a").open(OPC_AHEAD).lit("b").close(); },
       "ac",
       0,
       0,
       -1,
       {}},
      {"a(?!b)",
       [](auto &b) { b.lit("a").open(OPC_AHEAD_NEG).lit("b").close(); },
       "ac",
       0,
       0,
       1,
       {0, 1}},
      {"a(?!b) fails",
       [](auto &b) { b.lit("a").open(OPC_AHEAD_NEG).lit("b").close(); },
       "ab",
       0,
       0,
       -1,
       {}},
      {"lookahead with alternatives",
       [](auto &b) { b.open(OPC_AHEAD).lit("x").alt().lit("a").close().lit("ab"); },
       "ab",
       0,
       0,
       1,
       {0, 2}},
      {"lookahead keeps its captures",
       [](auto &b) { b.open(OPC_AHEAD).open(OPC_CAPTURE, 1).lit("a").close().close().lit("a"); },
       "a",
       0,
       0,
       2,
       {0, 1, 0, 1}},
      {"(?<=\\d{1,3})x after three digits", behind_digits, "a123x", 4, 0, 1, {4, 5}},
      {"(?<=\\d{1,3})x after one digit", behind_digits, "a1x", 2, 0, 1, {2, 3}},
      {"(?<=\\d{1,3})x without digits", behind_digits, "ax", 1, 0, -1, {}},
      {"(?<!a)b after a", not_after_a, "ab", 1, 0, -1, {}},
      {"(?<!a)b after c", not_after_a, "cb", 1, 0, 1, {1, 2}},
      {"(?<!a)b at the start", not_after_a, "b", 0, 0, 1, {0, 1}},
      {"(?<=a) at the start",
       [](auto &b) { b.open(OPC_BEHIND).op(OPC_STEP_BACK).u16(1).lit("a").close(); },
       "a",
       0,
       0,
       -1,
       {}},
      {"UTF lookbehind steps by characters",
       [](auto &b) {
         // The step counts characters, while offsets count bytes. U+00E9 takes two bytes, so one
         // step from offset 2 must land on 0, not in the middle of the character at 1.
         b.open(OPC_BEHIND).op(OPC_STEP_BACK).u16(1).op(OPC_LIT).ch(0xE9).close().lit("x");
       },
       "\xC3\xA9x",
       2,
       0,
       1,
       {2, 3},
       TAVIX_UTF},
      {"atomic lookahead is not retried", lookahead_twice(OPC_AHEAD), "aa", 0, 0, -1, {}},
      {"non-atomic lookahead is retried",
       lookahead_twice(OPC_AHEAD_NA),
       "aa",
       0,
       0,
       2,
       {0, 2, 0, 1}},
      {"(*ACCEPT) inside a lookahead",
       [](auto &b) {
         // The accept ends only the assertion, so the literal b is not needed. The lookahead
         // consumes nothing, and the outer "a" then matches at 0..1.
         b.open(OPC_AHEAD).lit("a").op(OPC_VERB_ACCEPT_ASSERT).lit("b").close().lit("a");
       },
       "ac",
       0,
       0,
       1,
       {0, 1}},
      {"negative lookahead holds after (*COMMIT)",
       [](auto &b) {
         // The b fails on c and backtracks onto the commit. That fails only the assertion's body,
         // which makes the negative lookahead true, and "ac" is still matched.
         b.open(OPC_AHEAD_NEG).lit("a").op(OPC_VERB_COMMIT).lit("b").close().lit("ac");
       },
       "ac",
       0,
       0,
       1,
       {0, 2}},
  });
}

TEST(EngineControl, Conditions) {
  // The group may be skipped, so the condition sees group 1 set or unset depending on the subject.
  // Starting "ac" at offset 1 passes over the a, which leaves the group unset and selects c.
  auto optional_a = [](ProgramBuilder &b) {
    b.op(OPC_ZERO_GREEDY).open(OPC_CAPTURE, 1).lit("a").close();
  };
  auto if_set = [optional_a](ProgramBuilder &b) {
    optional_a(b);
    b.open(OPC_CONDITIONAL).op(OPC_TEST_GROUP_SET).u16(1).lit("b").alt().lit("c").close();
  };
  auto if_ahead = [](uint8_t kind) {
    return [kind](ProgramBuilder &b) {
      // The assertion stands where the test opcode would be and consumes nothing. Once it has
      // chosen a branch the other is not tried: the negative form on "cd" chooses "ab" and fails.
      b.open(OPC_CONDITIONAL).open(kind).lit("a").close().lit("ab").alt().lit("cd").close();
    };
  };
  auto if_recursion = [](ProgramBuilder &b) {
    b.open(OPC_CONDITIONAL).op(OPC_TEST_RECURSION).u16(0xFFFF).lit("r").alt().lit("n").close();
  };
  auto define = [](ProgramBuilder &b) {
    // With a false test and no second alternative, the conditional matches empty and control goes
    // on to y.
    b.open(OPC_CONDITIONAL).op(OPC_TEST_FALSE).lit("x").close().lit("y");
  };
  auto by_name = [optional_a](ProgramBuilder &b) {
    b.name("n", 1);
    optional_a(b);
    b.open(OPC_CONDITIONAL).op(OPC_TEST_NAME_SET).u16(0).u16(1).lit("b").alt().lit("c").close();
  };
  check_cases({
      {"(?(1)b|c) with group 1 unset", if_set, "c", 0, 0, 1, {0, 1}},
      {"(?(1)b|c) with group 1 set", if_set, "ab", 0, 0, 2, {0, 2, 0, 1}},
      {"(?(1)b|c) set but wrong branch", if_set, "ac", 1, 0, 1, {1, 2}},
      {"(?(?=a)ab|cd) true", if_ahead(OPC_AHEAD), "ab", 0, 0, 1, {0, 2}},
      {"(?(?=a)ab|cd) false", if_ahead(OPC_AHEAD), "cd", 0, 0, 1, {0, 2}},
      {"(?(?!a)ab|cd) negative", if_ahead(OPC_AHEAD_NEG), "cd", 0, 0, -1, {}},
      {"(?(?!a)ab|cd) negative false", if_ahead(OPC_AHEAD_NEG), "ab", 0, 0, -1, {}},
      {"(?(R)...) outside recursion", if_recursion, "rn", 1, 0, 1, {1, 2}},
      {"DEFINE group never runs", define, "xy", 1, 0, 1, {1, 2}},
      {"condition on a name", by_name, "ab", 0, 0, 2, {0, 2, 0, 1}},
  });
}

TEST(EngineControl, RecursionAndCalls) {
  // a(?R)?b
  auto nested = [](ProgramBuilder &b) {
    // Operand 0 calls the whole program. On "aabb" the outer level takes a, the call takes "ab"
    // and the last b closes at 4; the inner level ends because its own call is optional.
    b.lit("a").op(OPC_ZERO_GREEDY).open(OPC_GROUP).op(OPC_CALL_GROUP).u16(0).close().lit("b");
  };
  // (a|b)(?1): the called group's captures are not kept.
  auto call_1 = [](ProgramBuilder &b) {
    // Operand 3 reaches group 1, the first item in the program; it is not a group number. The call
    // matches b at 1..2, yet group 1 still reads 0..1.
    b.open(OPC_CAPTURE, 1).lit("a").alt().lit("b").close().op(OPC_CALL_GROUP).u16(3);
  };
  // ((?1)) at the same position for ever.
  auto loop = [](ProgramBuilder &b) { b.open(OPC_CAPTURE, 1).op(OPC_CALL_GROUP).u16(3).close(); };
  // (a(?1)?b) balanced, group 1 recursing into itself.
  auto balanced = [](ProgramBuilder &b) {
    // The outermost bracket closes last, so on "aaabbb" group 1 ends as 0..6 and not as one of the
    // inner spans.
    b.open(OPC_CAPTURE, 1)
        .lit("a")
        .op(OPC_ZERO_GREEDY)
        .open(OPC_GROUP)
        .op(OPC_CALL_GROUP)
        .u16(3)
        .close();
    b.lit("b").close();
  };
  // (?(R1)r|n) reached inside a recursion into group 1.
  auto in_recursion = [](ProgramBuilder &b) {
    b.open(OPC_CAPTURE, 1)
        .open(OPC_CONDITIONAL)
        .op(OPC_TEST_RECURSION)
        .u16(1)
        .lit("r")
        .alt()
        .lit("n");
    // The call is added before the conditional closes, so it belongs to the n branch. On "nr" the
    // top level takes n and calls group 1, where the test now holds and r ends the recursion.
    b.op(OPC_CALL_GROUP).u16(3).close().close();
  };
  check_cases({
      {"a(?R)?b", nested, "aabb", 0, 0, 1, {0, 4}},
      {"a(?R)?b unbalanced", nested, "aab", 1, 0, 1, {1, 3}},
      {"(a|b)(?1)", call_1, "ab", 0, 0, 2, {0, 2, 0, 1}},
      {"recursion loop", loop, "a", 0, 0, TAVIX_RC_RECURSION_LOOP, {}},
      {"balanced group recursion", balanced, "aaabbb", 0, 0, 2, {0, 6, 0, 6}},
      {"recursion condition", in_recursion, "nr", 0, 0, 2, {0, 2, 0, 2}},
  });
}

TEST(EngineControl, AcceptAndCloseCapture) {
  auto accept_in_group = [](ProgramBuilder &b) {
    // The accept jumps past the bracket's end, where the group would normally be recorded, so the
    // explicit close has to come first. It gives group 1 the span 0..1 although b and c are never
    // matched.
    b.open(OPC_CAPTURE, 1)
        .lit("a")
        .op(OPC_CLOSE_CAPTURE)
        .u16(1)
        .op(OPC_VERB_ACCEPT)
        .lit("b")
        .close()
        .lit("c");
  };
  check_cases({
      {"(*ACCEPT) closes group 1", accept_in_group, "ax", 0, 0, 2, {0, 1, 0, 1}},
      {"(*ACCEPT) with ANCHOR_END stops the attempt",
       accept_in_group,
       "ax",
       0,
       TAVIX_ANCHOR_END,
       -1,
       {}},
      {"(*FAIL)",
       [](auto &b) { b.lit("a").op(OPC_VERB_FAIL).alt().lit("ab"); },
       "ab",
       0,
       0,
       1,
       {0, 2}},
  });
}

TEST(EngineControl, ScriptRuns) {
  auto letters_run = [](ProgramBuilder &b) {
    // The two bytes after the property opcode are its operands. In "ab" plus alpha all three
    // characters are letters, but Latin and Greek do not form one script run, so the repeat gives
    // alpha back and ends at 2.
    b.open(OPC_SCRIPT_RUN_GROUP)
        .rep(OPC_CTYPE_PLUS, OPC_HAS_PROPERTY)
        .u8(PROP_GROUP)
        .u8(CAT_GROUP_L)
        .close();
  };
  check_cases({
      {"Latin run", letters_run, "abc", 0, 0, 1, {0, 3}, TAVIX_UTF},
      {"Latin then Greek backs off to a run",
       letters_run,
       "ab\xCE\xB1",
       0,
       0,
       1,
       {0, 2},
       TAVIX_UTF},
  });
}

struct CalloutLog {
  std::vector<tavix_callout_info> seen;
  std::vector<std::string> texts;
  int result = 0;
  int fail_at = -1;
};

int log_callout(tavix_callout_info *info, void *data) {
  auto *log = static_cast<CalloutLog *>(data);
  log->seen.push_back(*info);
  // A callout without text still adds an empty string, which keeps both vectors in step by index.
  // The copy reads up to a zero byte, so string callouts must be terminated in the program.
  log->texts.push_back(info->text != nullptr ? reinterpret_cast<const char *>(info->text) : "");
  // The whole match has no end yet while a callout runs, so its pair must read as unset even when
  // groups already have values.
  if (info->captures_used > 1) {
    EXPECT_EQ(info->offsets[0], UNSET_OFFSET);
    EXPECT_EQ(info->offsets[1], UNSET_OFFSET);
  }
  if (log->fail_at >= 0 && static_cast<int>(log->seen.size()) == log->fail_at + 1)
    return log->result;
  // With fail_at left at -1, result is returned from each call, starting with the first.
  return log->fail_at < 0 ? log->result : 0;
}

void callout_num(ProgramBuilder &b, uint8_t number) {
  b.op(OPC_CALLOUT_NUM).u16(5).u16(1).u8(number);
}

TEST(EngineControl, Callouts) {
  // (a)(b)(?C7) then a string callout {abc}
  ProgramBuilder b;
  b.open(OPC_CAPTURE, 1).lit("a").close().open(OPC_CAPTURE, 2).lit("b").close();
  callout_num(b, 7);
  // The third number, 14, equals the item's full length: one opcode byte, four two-byte numbers,
  // the delimiter and four text bytes. It has to change with the text. The last number, 9, comes
  // back as text_offset.
  b.op(OPC_CALLOUT_TEXT).u16(12).u16(0).u16(14).u16(9).u8('{').bytes({'a', 'b', 'c', 0});
  Pattern p = b.finish();
  tavix_match_context mc = default_match_context;

  Outcome without = run_at(p, "ab", 0, 0, &mc);
  EXPECT_EQ(without.rc, 3);

  CalloutLog log;
  mc.callout = log_callout;
  mc.callout_data = &log;
  Outcome with = run_at(p, "ab", 0, 0, &mc);
  EXPECT_EQ(with.rc, 3);
  ASSERT_EQ(log.seen.size(), 2u);
  const tavix_callout_info &num = log.seen[0];
  EXPECT_EQ(num.callout_id, 7u);
  // captures_used is one more than the highest group set, while latest_capture is the group closed
  // most recently, hence 3 and 2.
  EXPECT_EQ(num.captures_used, 3u);
  EXPECT_EQ(num.latest_capture, 2u);
  EXPECT_EQ(num.position, 2u);
  EXPECT_EQ(num.pattern_offset, 5u);
  EXPECT_EQ(num.text, nullptr);
  EXPECT_EQ(num.event_flags, TAVIX_CALLOUT_ATTEMPT_START);
  const tavix_callout_info &str = log.seen[1];
  EXPECT_EQ(str.callout_id, 0u);
  EXPECT_EQ(str.text_length, 3u);
  EXPECT_EQ(str.text_offset, 9u);
  EXPECT_EQ(log.texts[1], "abc");
  // The start flag is reported once, with the first callout, and nothing has backtracked since.
  EXPECT_EQ(str.event_flags, 0u);

  // A positive value fails the path; a negative one ends the match.
  CalloutLog refuse;
  refuse.result = 1;
  mc.callout_data = &refuse;
  EXPECT_EQ(run_at(p, "ab", 0, 0, &mc).rc, -1);
  CalloutLog stop;
  stop.result = -37;
  mc.callout_data = &stop;
  EXPECT_EQ(run_at(p, "ab", 0, 0, &mc).rc, -37);
}

TEST(EngineControl, CalloutSeesBacktracking) {
  // (?:(?C1)x|(?C2)a)
  ProgramBuilder b;
  b.open(OPC_GROUP);
  callout_num(b, 1);
  b.lit("x").alt();
  // On "a" the x fails after callout 1, so this callout is reached by backtracking and carries
  // that flag in place of the start flag.
  callout_num(b, 2);
  b.lit("a").close();
  Pattern p = b.finish();
  CalloutLog log;
  tavix_match_context mc = default_match_context;
  mc.callout = log_callout;
  mc.callout_data = &log;
  EXPECT_EQ(run_at(p, "a", 0, 0, &mc).rc, 1);
  ASSERT_EQ(log.seen.size(), 2u);
  EXPECT_EQ(log.seen[0].event_flags, TAVIX_CALLOUT_ATTEMPT_START);
  EXPECT_EQ(log.seen[1].event_flags, TAVIX_CALLOUT_AFTER_BACKTRACK);
}

}  // namespace
}  // namespace tavix::testing
