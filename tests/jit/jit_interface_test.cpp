// SPDX-License-Identifier: BSD-3-Clause
// The JIT interface: compile options and modes, the fast match call and the
// record it hands to generated code, the results it stores, JIT stacks and
// their growth, and the callout bridge.
//
// Most tests hang a code set whose entries are plain C++ functions on a
// compiled pattern ("stand-in code"), so that the match call's side of the
// contract is checked in every build, whatever the generator takes. The
// stand-ins are taken off again before the pattern is freed, since the
// release returns entries to the executable pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/compile_driver.h"
#include "compile/format.h"
#include "frame/context.h"
#include "jit/exec_alloc.h"
#include "jit/jit_dispatch.h"
#include "jit/jit_internal.h"
#include "jit/mc.h"
#include "jit/platform.h"
#include "runtime/match_data.h"
#include "support/failing_allocator.h"
#include "support/owned_handles.h"
#include "tavix.h"

namespace tavix {
namespace {

using testing::CodePtr;
using testing::FailingAllocator;
using testing::MatchDataPtr;

CodePtr compile(const char *pattern, uint32_t options = 0) {
  int error = 0;
  size_t offset = 0;
  tavix_code *code = tavix_compile_8(reinterpret_cast<const uint8_t *>(pattern),
                                     TAVIX_ZERO_TERMINATED, options, &error, &offset, nullptr);
  EXPECT_NE(code, nullptr) << pattern;
  return CodePtr(code);
}

const uint8_t *u8(const char *s) {
  return reinterpret_cast<const uint8_t *>(s);
}

// What the last stand-in call saw, and what it answers.
struct StandIn {
  jit_match_args seen{};
  jit_stack_area area{};
  size_t calls = 0;
  int result = 1;
  const uint8_t *report_start = nullptr;  // written to start_char when set
  const uint8_t *report_mark = nullptr;   // written to mark
};
StandIn stand_in;

int stand_in_code(jit_match_args *args) {
  stand_in.seen = *args;
  stand_in.area = *args->stack;
  ++stand_in.calls;
  if (stand_in.report_start != nullptr) args->start_char = stand_in.report_start;
  args->mark = stand_in.report_mark;
  // A match of the whole subject, pair 0 only.
  if (stand_in.result > 0 && args->ovector_slots >= 2) {
    args->ovector[0] = 0;
    args->ovector[1] = static_cast<size_t>(args->subject_end - args->subject_begin);
  }
  return stand_in.result;
}

// Hangs stand-in code on `code` for the given modes; takes it off again.
class StandInSet {
 public:
  StandInSet(tavix_code *code, uint32_t mode_bits) : code_(code) {
    auto *set = static_cast<jit_code_set *>(code->memctl.alloc(sizeof(jit_code_set)));
    std::memset(set, 0, sizeof *set);
    set->capture_pairs = uint32_t{code->highest_group} + 1;
    for (int mode = 0; mode < JIT_MODE_COUNT; ++mode)
      if ((mode_bits & jit_mode_bit(mode)) != 0) {
        set->entry[mode] = reinterpret_cast<void *>(&stand_in_code);
        set->code_size[mode] = 100 + mode;
      }
    code->jit_code = set;
    stand_in = StandIn{};
  }
  ~StandInSet() {
    auto *set = static_cast<jit_code_set *>(code_->jit_code);
    for (void *&entry : set->entry) entry = nullptr;
  }
  StandInSet(const StandInSet &) = delete;
  StandInSet &operator=(const StandInSet &) = delete;

 private:
  tavix_code *code_;
};

// ---------------------------------------------------------------------------
// Compiling
// ---------------------------------------------------------------------------

TEST(JitCompile, ArgumentsAndOptions) {
  EXPECT_EQ(tavix_jit_compile_8(nullptr, TAVIX_JIT_FULL), TAVIX_RC_NULL_ARGUMENT);
  EXPECT_EQ(tavix_jit_match_8(nullptr, u8("a"), 1, 0, 0, nullptr, nullptr), TAVIX_RC_NULL_ARGUMENT);
  CodePtr code = compile("abc");
  for (uint32_t bad : {0x8u, 0x10u, 0x200u, 0x80000000u})
    EXPECT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL | bad), TAVIX_RC_BAD_JIT_OPTION)
        << bad;
  EXPECT_EQ(code->jit_code, nullptr);
  // Nothing requested: nothing to do (no backend: nothing can be done).
  EXPECT_EQ(tavix_jit_compile_8(code.get(), 0), MC_CODE_RUNS_HERE ? 0 : TAVIX_RC_BAD_JIT_OPTION);
  EXPECT_EQ(code->jit_code, nullptr);
}

// Without a backend that runs here, every pattern is answered -45 and no
// code set ever appears.
TEST(JitCompile, NoBackendRefusesEverything) {
  if (MC_CODE_RUNS_HERE) GTEST_SKIP() << "generated code runs in this build";
  CodePtr code = compile("a(b)c");
  EXPECT_EQ(tavix_jit_compile_8(code.get(), JIT_MODE_BITS), TAVIX_RC_BAD_JIT_OPTION);
  EXPECT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL | TAVIX_JIT_BAD_UTF_OK),
            TAVIX_RC_BAD_JIT_OPTION);
  EXPECT_EQ(code->effective_options & TAVIX_MATCH_INVALID_UTF, 0u);
  EXPECT_EQ(code->jit_code, nullptr);
  MatchDataPtr md(tavix_match_data_create_8(2, nullptr));
  EXPECT_EQ(tavix_jit_match_8(code.get(), u8("abc"), 3, 0, 0, md.get(), nullptr),
            TAVIX_RC_BAD_JIT_OPTION);
}

// Each mode is compiled on its own; a mode that has code is left alone; a
// refusal (-48) stores nothing for that mode.
TEST(JitCompile, ModesAreIndependent) {
  if (!MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  CodePtr code = compile("a(b|c)d");
  int rc = tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL);
  ASSERT_TRUE(rc == 0 || rc == TAVIX_RC_NO_MEMORY) << rc;
  if (rc != 0) {
    EXPECT_EQ(code->jit_code, nullptr);
    GTEST_SKIP() << "the generator does not take this pattern yet";
  }
  const auto *set = jit_code_of(code.get());
  ASSERT_NE(set, nullptr);
  void *full = set->entry[JIT_MODE_COMPLETE];
  EXPECT_EQ(set->capture_pairs, 2u);
  EXPECT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL), 0);
  EXPECT_EQ(set->entry[JIT_MODE_COMPLETE], full);
  ASSERT_EQ(tavix_jit_compile_8(code.get(), TAVIX_JIT_PARTIAL_FIRST), 0);
  EXPECT_NE(set->entry[JIT_MODE_HARD_PARTIAL], nullptr);
  EXPECT_EQ(set->entry[JIT_MODE_SOFT_PARTIAL], nullptr);
  size_t info = 0;
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_JIT_CODE_SIZE, &info), 0);
  EXPECT_EQ(info, set->code_size[0] + set->code_size[2]);
  EXPECT_GT(info, 0u);
  // Soft partial has no code: the direct call says so.
  MatchDataPtr md(tavix_match_data_create_8(2, nullptr));
  EXPECT_EQ(
      tavix_jit_match_8(code.get(), u8("ab"), 2, 0, TAVIX_PARTIAL_FALLBACK, md.get(), nullptr),
      TAVIX_RC_BAD_JIT_OPTION);
}

TEST(JitCompile, NoJitItemCompilesNothing) {
  if (!MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  CodePtr code = compile("(*NO_JIT)abc");
  EXPECT_EQ(tavix_jit_compile_8(code.get(), JIT_MODE_BITS), 0);
  EXPECT_EQ(code->jit_code, nullptr);
}

// TAVIX_JIT_BAD_UTF_OK turns on invalid-UTF matching in the pattern, but
// not once code that assumed valid subjects exists.
TEST(JitCompile, BadUtfOption) {
  if (!MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  CodePtr fresh = compile("a.c", TAVIX_UTF);
  int rc = tavix_jit_compile_8(fresh.get(), TAVIX_JIT_FULL | TAVIX_JIT_BAD_UTF_OK);
  EXPECT_TRUE(rc == 0 || rc == TAVIX_RC_NO_MEMORY) << rc;
  EXPECT_NE(fresh->effective_options & TAVIX_MATCH_INVALID_UTF, 0u);

  CodePtr with_code = compile("a.c", TAVIX_UTF);
  StandInSet set(with_code.get(), TAVIX_JIT_FULL);
  EXPECT_EQ(tavix_jit_compile_8(with_code.get(), TAVIX_JIT_PARTIAL_FIRST | TAVIX_JIT_BAD_UTF_OK),
            TAVIX_RC_BAD_JIT_OPTION);
  EXPECT_EQ(with_code->effective_options & TAVIX_MATCH_INVALID_UTF, 0u);
  EXPECT_EQ(jit_code_of(with_code.get())->entry[JIT_MODE_HARD_PARTIAL], nullptr);
}

// Every allocation failure during a compile answers -48, leaks nothing and
// leaves the pattern as it was; the executable memory in use returns to
// where it started.
TEST(JitCompile, FailedAllocationsLeaveThePatternAlone) {
  if (!MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  const size_t exec_in_use = exec_stats().bytes_in_use;
  for (const char *pattern :
       {"abc", "a(b|c)+d", "(?i)x[a-f]*y$", "^(\\w+)\\s\\1", "(?>a+|b)(?=c)(?<!d)x",
        "(a)(?(1)b|c)(*MARK:m)(*SKIP)d", "a(?C1)b(?C'x')", "(a(?1)?b)"}) {
    FailingAllocator fa;
    int error = 0;
    size_t offset = 0;
    tavix_compile_context *cc = tavix_compile_context_create_8(fa.general_context());
    ASSERT_NE(cc, nullptr);
    tavix_code *code = tavix_compile_8(u8(pattern), TAVIX_ZERO_TERMINATED, 0, &error, &offset, cc);
    ASSERT_NE(code, nullptr);
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(code),
                                reinterpret_cast<uint8_t *>(code) + code->total_size);
    testing::for_each_allocation_failure(fa, [&] {
      int rc = tavix_jit_compile_8(code, JIT_MODE_BITS);
      if (fa.injected()) {
        EXPECT_EQ(rc, TAVIX_RC_NO_MEMORY) << pattern;
        // Modes finished before the failure may keep their code; without
        // any, the pattern is byte for byte what it was.
        if (code->jit_code == nullptr) {
          EXPECT_EQ(std::memcmp(before.data(), code, before.size()), 0) << pattern;
        }
      }
      release_jit_code(code);
      EXPECT_EQ(exec_stats().bytes_in_use, exec_in_use) << pattern;
    });
    tavix_code_free_8(code);
    tavix_compile_context_free_8(cc);
  }
  EXPECT_EQ(exec_stats().bytes_in_use, exec_in_use);
}

// ---------------------------------------------------------------------------
// The match call and its record
// ---------------------------------------------------------------------------

TEST(JitMatch, NoCodeForTheModeLeavesTheBlockAlone) {
  CodePtr code = compile("abc");
  MatchDataPtr md(tavix_match_data_create_8(2, nullptr));
  md->last_result = 12345;
  EXPECT_EQ(tavix_jit_match_8(code.get(), u8("abc"), 3, 0, 0, md.get(), nullptr),
            TAVIX_RC_BAD_JIT_OPTION);
  StandInSet set(code.get(), TAVIX_JIT_FULL);
  for (uint32_t partial :
       {TAVIX_PARTIAL_FALLBACK, TAVIX_PARTIAL_FIRST, TAVIX_PARTIAL_FALLBACK | TAVIX_PARTIAL_FIRST})
    EXPECT_EQ(tavix_jit_match_8(code.get(), u8("abc"), 3, 0, partial, md.get(), nullptr),
              TAVIX_RC_BAD_JIT_OPTION);
  EXPECT_EQ(md->last_result, 12345);
  EXPECT_EQ(stand_in.calls, 0u);
}

// The options select the mode: hard partial over soft partial over complete.
TEST(JitMatch, OptionsSelectTheMode) {
  EXPECT_EQ(jit_mode_for_match_options(0), JIT_MODE_COMPLETE);
  EXPECT_EQ(jit_mode_for_match_options(TAVIX_NOTEMPTY), JIT_MODE_COMPLETE);
  EXPECT_EQ(jit_mode_for_match_options(TAVIX_PARTIAL_FALLBACK), JIT_MODE_SOFT_PARTIAL);
  EXPECT_EQ(jit_mode_for_match_options(TAVIX_PARTIAL_FIRST), JIT_MODE_HARD_PARTIAL);
  EXPECT_EQ(jit_mode_for_match_options(TAVIX_PARTIAL_FIRST | TAVIX_PARTIAL_FALLBACK),
            JIT_MODE_HARD_PARTIAL);
  CodePtr code = compile("abc");
  StandInSet set(code.get(), TAVIX_JIT_PARTIAL_FIRST);
  EXPECT_TRUE(jit_has_code_for(code.get(), TAVIX_PARTIAL_FIRST | TAVIX_PARTIAL_FALLBACK));
  EXPECT_FALSE(jit_has_code_for(code.get(), TAVIX_PARTIAL_FALLBACK));
  EXPECT_FALSE(jit_has_code_for(code.get(), 0));
  size_t info = 0;
  ASSERT_EQ(tavix_pattern_info_8(code.get(), TAVIX_INFO_JIT_CODE_SIZE, &info), 0);
  EXPECT_EQ(info, 102u);
}

TEST(JitMatch, RecordWithoutContext) {
  CodePtr code = compile("(*LIMIT_MATCH=777)(a)(b)(c)");
  StandInSet set(code.get(), TAVIX_JIT_FULL);
  MatchDataPtr md(tavix_match_data_create_8(3, nullptr));
  const uint8_t *subject = u8("xxabc");
  ASSERT_EQ(tavix_jit_match_8(code.get(), subject, 5, 2, TAVIX_NOTEMPTY, md.get(), nullptr), 1);
  const jit_match_args &a = stand_in.seen;
  EXPECT_EQ(a.subject_begin, subject);
  EXPECT_EQ(a.subject_ptr, subject + 2);
  EXPECT_EQ(a.subject_end, subject + 5);
  EXPECT_EQ(a.match_data, md.get());
  EXPECT_EQ(a.ovector, tavix_get_ovector_pointer_8(md.get()));
  EXPECT_EQ(a.start_char, subject);
  EXPECT_EQ(a.mark, nullptr);
  EXPECT_EQ(a.callout, nullptr);
  EXPECT_EQ(a.offset_limit, TAVIX_UNSET);
  EXPECT_EQ(a.match_limit, 777u);
  EXPECT_EQ(a.ovector_slots, 6u);  // three pairs fit of the pattern's four
  EXPECT_EQ(a.options, TAVIX_NOTEMPTY);
  // The default area: 32 KB on the machine stack that cannot grow.
  EXPECT_EQ(stand_in.area.area_end - stand_in.area.reserved_low,
            static_cast<ptrdiff_t>(JIT_DEFAULT_STACK_SIZE));
  EXPECT_EQ(stand_in.area.committed_low, stand_in.area.reserved_low);
  EXPECT_EQ(stand_in.area.area_top, stand_in.area.area_end);

  CodePtr unlimited = compile("x");
  StandInSet set2(unlimited.get(), TAVIX_JIT_FULL);
  ASSERT_EQ(
      tavix_jit_match_8(unlimited.get(), u8("x"), TAVIX_ZERO_TERMINATED, 0, 0, md.get(), nullptr),
      1);
  EXPECT_EQ(stand_in.seen.match_limit, JIT_DEFAULT_MATCH_LIMIT);
  EXPECT_EQ(stand_in.seen.subject_end, stand_in.seen.subject_begin + 1);
  EXPECT_EQ(stand_in.seen.ovector_slots, 2u);
}

struct CallbackData {
  tavix_jit_stack *stack;
  int calls;
};

tavix_jit_stack *stack_from_callback(void *data) {
  auto *d = static_cast<CallbackData *>(data);
  ++d->calls;
  return d->stack;
}

int no_callout(tavix_callout_info *, void *) {
  return 0;
}

TEST(JitMatch, RecordFromContext) {
  CodePtr code = compile("(*LIMIT_MATCH=5000)a", TAVIX_USE_OFFSET_LIMIT);
  StandInSet set(code.get(), TAVIX_JIT_FULL);
  MatchDataPtr md(tavix_match_data_create_8(1, nullptr));
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  int data = 0;
  ASSERT_EQ(tavix_set_callout_8(mc, no_callout, &data), 0);
  ASSERT_EQ(tavix_set_offset_limit_8(mc, 3), 0);
  ASSERT_EQ(tavix_set_match_limit_8(mc, 100), 0);
  ASSERT_EQ(tavix_jit_match_8(code.get(), u8("aaaa"), 4, 0, 0, md.get(), mc), 1);
  EXPECT_EQ(stand_in.seen.callout, &no_callout);
  EXPECT_EQ(stand_in.seen.callout_data, &data);
  EXPECT_EQ(stand_in.seen.offset_limit, 3u);
  EXPECT_EQ(stand_in.seen.match_limit, 100u);
  // The largest limit goes to the code as it is: counting is by borrow, so
  // it cannot wrap to no work at all.
  ASSERT_EQ(tavix_set_match_limit_8(mc, 0xFFFFFFFFu), 0);
  CodePtr plain = compile("a");
  StandInSet set2(plain.get(), TAVIX_JIT_FULL);
  ASSERT_EQ(tavix_set_offset_limit_8(mc, TAVIX_UNSET), 0);
  ASSERT_EQ(tavix_jit_match_8(plain.get(), u8("a"), 1, 0, 0, md.get(), mc), 1);
  EXPECT_EQ(stand_in.seen.match_limit, 0xFFFFFFFFu);
  // No call match limit is all ones in a word; a set one goes as it is.
  EXPECT_EQ(stand_in.seen.call_limit, ~uintptr_t{0});
  ASSERT_EQ(tavix_set_call_match_limit_8(mc, 1234), 0);
  ASSERT_EQ(tavix_jit_match_8(plain.get(), u8("a"), 1, 0, 0, md.get(), mc), 1);
  EXPECT_EQ(stand_in.seen.call_limit, 1234u);
  ASSERT_EQ(tavix_set_call_match_limit_8(mc, 0xFFFFFFFFu), 0);

  // A stack as the data, then through a callback (called once per match).
  tavix_jit_stack *stack = tavix_jit_stack_create_8(8192, 65536, nullptr);
  ASSERT_NE(stack, nullptr);
  tavix_jit_stack_assign_8(mc, nullptr, stack);
  ASSERT_EQ(tavix_jit_match_8(plain.get(), u8("a"), 1, 0, 0, md.get(), mc), 1);
  EXPECT_EQ(stand_in.seen.stack, stack->area);
  CallbackData callback_data{stack, 0};
  tavix_jit_stack_assign_8(mc, stack_from_callback, &callback_data);
  EXPECT_EQ(mc->jit_stack_callback, &stack_from_callback);
  EXPECT_EQ(mc->jit_stack_data, &callback_data);
  ASSERT_EQ(tavix_jit_match_8(plain.get(), u8("a"), 1, 0, 0, md.get(), mc), 1);
  EXPECT_EQ(stand_in.seen.stack, stack->area);
  EXPECT_EQ(callback_data.calls, 1);
  // A callback answering null means the default area.
  callback_data.stack = nullptr;
  ASSERT_EQ(tavix_jit_match_8(plain.get(), u8("a"), 1, 0, 0, md.get(), mc), 1);
  EXPECT_EQ(stand_in.area.committed_low, stand_in.area.reserved_low);
  EXPECT_EQ(callback_data.calls, 2);
  tavix_jit_stack_assign_8(nullptr, stack_from_callback, nullptr);  // harmless
  tavix_jit_stack_free_8(stack);
  tavix_match_context_free_8(mc);
}

// What the block holds after each kind of result.
TEST(JitMatch, ResultsInTheBlock) {
  struct Case {
    int code_result;
    int returned;
    bool subject_kept;
  };
  const Case cases[] = {
      {1, 1, true},  // match, pair 0
      {2, 2, true},  // both pairs fit
      {3, 0, true},  // more pairs than the block holds
      {TAVIX_RC_NO_MATCH, TAVIX_RC_NO_MATCH, false},
      {TAVIX_RC_PARTIAL, TAVIX_RC_PARTIAL, true},
      {TAVIX_RC_JIT_STACK_LIMIT, TAVIX_RC_JIT_STACK_LIMIT, false},
      {TAVIX_RC_MATCH_LIMIT, TAVIX_RC_MATCH_LIMIT, false},
      {-5, -5, false},  // a callout's own result
  };
  CodePtr code = compile("(a)(b)(c)(d)");
  StandInSet set(code.get(), TAVIX_JIT_FULL);
  MatchDataPtr md(tavix_match_data_create_8(2, nullptr));
  const uint8_t *subject = u8("zzabcd");
  const uint8_t *mark = code->program();  // any pointer into the pattern
  for (const Case &c : cases) {
    stand_in.result = c.code_result;
    stand_in.report_start = subject + 2;
    stand_in.report_mark = mark;
    md->inspected_left = md->inspected_right = 99;
    md->filled_by = MATCHER_INTERPRETER;
    EXPECT_EQ(tavix_jit_match_8(code.get(), subject, 6, 1, 0, md.get(), nullptr), c.returned)
        << c.code_result;
    EXPECT_EQ(md->last_result, c.returned);
    EXPECT_EQ(md->matched_pattern, code.get());
    EXPECT_EQ(md->matched_subject, c.subject_kept ? subject : nullptr) << c.code_result;
    EXPECT_EQ(tavix_get_startchar_8(md.get()), 2u);
    EXPECT_EQ(tavix_get_mark_8(md.get()), mark);
    EXPECT_EQ(md->inspected_left, 0u);
    EXPECT_EQ(md->inspected_right, 0u);
    EXPECT_EQ(md->filled_by, MATCHER_JIT);
  }
  EXPECT_EQ(stand_in.seen.ovector_slots, 4u);
}

// A direct call resets the block like every match: a subject copy left by
// an earlier match is freed, not left to be freed later as if it were the
// caller's subject.
TEST(JitMatch, DirectCallDropsAnEarlierSubjectCopy) {
  FailingAllocator fa;
  CodePtr code = compile("abc");
  StandInSet set(code.get(), TAVIX_JIT_FULL);
  tavix_match_data *md = tavix_match_data_create_8(1, fa.general_context());
  ASSERT_NE(md, nullptr);
  ASSERT_EQ(tavix_match_8(code.get(), u8("xabc"), 4, 0,
                          TAVIX_KEEP_SUBJECT_COPY | TAVIX_INTERPRET_ONLY, md, nullptr),
            1);
  ASSERT_NE(md->block_flags & MD_OWNS_SUBJECT_COPY, 0);
  const size_t live = fa.live() - 1;  // all but the copy
  stand_in.result = TAVIX_RC_NO_MATCH;
  const uint8_t *subject = u8("abc");
  EXPECT_EQ(tavix_jit_match_8(code.get(), subject, 3, 0, 0, md, nullptr), TAVIX_RC_NO_MATCH);
  EXPECT_EQ(md->block_flags & MD_OWNS_SUBJECT_COPY, 0);
  EXPECT_EQ(fa.live(), live);
  stand_in.result = 1;
  EXPECT_EQ(tavix_jit_match_8(code.get(), subject, 3, 0, 0, md, nullptr), 1);
  EXPECT_EQ(md->matched_subject, subject);
  tavix_match_data_free_8(md);  // frees nothing of the caller's
}

// The general match call runs the code whenever the mode's code exists and
// the options allow it, and takes its answer as final.
TEST(JitDispatch, GeneralMatchUsesTheCodeWhenItExists) {
  struct Case {
    uint32_t options;
    uint32_t modes;  // modes with code
    bool jit;        // expected: the code runs
  };
  const Case cases[] = {
      {0, TAVIX_JIT_FULL, true},
      {TAVIX_NOTEMPTY | TAVIX_NOT_BEGIN_LINE, TAVIX_JIT_FULL, true},
      {TAVIX_SKIP_UTF_CHECK | TAVIX_KEEP_SUBJECT_COPY, TAVIX_JIT_FULL, true},
      {TAVIX_PARTIAL_FIRST, TAVIX_JIT_PARTIAL_FIRST, true},
      {TAVIX_PARTIAL_FALLBACK, TAVIX_JIT_FULL | TAVIX_JIT_PARTIAL_FIRST, false},
      {TAVIX_PARTIAL_FIRST, TAVIX_JIT_FULL, false},
      {TAVIX_INTERPRET_ONLY, TAVIX_JIT_FULL, false},
      {TAVIX_ANCHOR_START, TAVIX_JIT_FULL, false},
      {TAVIX_ANCHOR_END, TAVIX_JIT_FULL, false},
  };
  for (const Case &c : cases) {
    CodePtr code = compile("abc");
    StandInSet set(code.get(), c.modes);
    // -45 from the code (as a callout may answer) is the result: the
    // interpreter, which would find the match, does not run after it.
    stand_in.result = TAVIX_RC_BAD_JIT_OPTION;
    MatchDataPtr md(tavix_match_data_create_8(1, nullptr));
    const int rc = tavix_match_8(code.get(), u8("abc"), 3, 0, c.options, md.get(), nullptr);
    EXPECT_EQ(stand_in.calls, c.jit ? 1u : 0u) << c.options;
    EXPECT_EQ(rc, c.jit ? TAVIX_RC_BAD_JIT_OPTION : 1) << c.options;
    // Without the code, the interpreter or the automaton fast path.
    if (c.jit)
      EXPECT_EQ(md->filled_by, MATCHER_JIT) << c.options;
    else
      EXPECT_NE(md->filled_by, MATCHER_JIT) << c.options;
  }
}

TEST(JitDispatch, SubjectCopyAndUtfCheck) {
  CodePtr code = compile("a", TAVIX_UTF);
  StandInSet set(code.get(), TAVIX_JIT_FULL);
  MatchDataPtr md(tavix_match_data_create_8(1, nullptr));
  const uint8_t *subject = u8("xa");
  ASSERT_EQ(tavix_match_8(code.get(), subject, 2, 0, TAVIX_KEEP_SUBJECT_COPY, md.get(), nullptr),
            1);
  EXPECT_NE(md->block_flags & MD_OWNS_SUBJECT_COPY, 0);
  EXPECT_NE(md->matched_subject, subject);
  EXPECT_EQ(std::memcmp(md->matched_subject, subject, 2), 0);
  // A failed match keeps no copy.
  stand_in.result = TAVIX_RC_NO_MATCH;
  EXPECT_EQ(tavix_match_8(code.get(), subject, 2, 0, TAVIX_KEEP_SUBJECT_COPY, md.get(), nullptr),
            TAVIX_RC_NO_MATCH);
  EXPECT_EQ(md->block_flags & MD_OWNS_SUBJECT_COPY, 0);

  // Invalid UTF-8 is reported before any code runs, unless the caller
  // vouches for the subject.
  stand_in.calls = 0;
  const uint8_t bad[] = {'a', 0xFF, 'a'};
  EXPECT_LT(tavix_match_8(code.get(), bad, 3, 0, 0, md.get(), nullptr), TAVIX_RC_PARTIAL);
  EXPECT_EQ(md->startchar, 1u);
  EXPECT_EQ(stand_in.calls, 0u);
  EXPECT_EQ(tavix_match_8(code.get(), bad, 3, 0, TAVIX_SKIP_UTF_CHECK, md.get(), nullptr),
            TAVIX_RC_NO_MATCH);
  EXPECT_EQ(stand_in.calls, 1u);
  // In invalid-UTF mode the code deals with the subject itself.
  CodePtr tolerant = compile("a", TAVIX_MATCH_INVALID_UTF);
  StandInSet set2(tolerant.get(), TAVIX_JIT_FULL);
  stand_in.result = 1;
  EXPECT_EQ(tavix_match_8(tolerant.get(), bad, 3, 0, 0, md.get(), nullptr), 1);
  EXPECT_EQ(stand_in.calls, 1u);
}

// A match by the code whose subject copy cannot be allocated leaves the
// block reading as that failure, with no subject, as the interpreter does.
TEST(JitDispatch, FailedSubjectCopyLeavesTheFailure) {
  CodePtr code = compile("a");
  StandInSet set(code.get(), TAVIX_JIT_FULL);
  FailingAllocator fa;
  MatchDataPtr md(tavix_match_data_create_8(1, fa.general_context()));
  ASSERT_NE(md, nullptr);
  stand_in.result = 1;
  fa.fail_at(1);
  EXPECT_EQ(tavix_match_8(code.get(), u8("xa"), 2, 0, TAVIX_KEEP_SUBJECT_COPY, md.get(), nullptr),
            TAVIX_RC_NO_MEMORY);
  fa.fail_at(0);
  EXPECT_EQ(md->last_result, TAVIX_RC_NO_MEMORY);
  EXPECT_EQ(md->matched_subject, nullptr);
  uint8_t buffer[4];
  size_t size = sizeof buffer;
  EXPECT_EQ(tavix_substring_copy_bynumber_8(md.get(), 0, buffer, &size), TAVIX_RC_NO_MEMORY);
}

// The generated code counts against the match limit at each start position
// and against the call match limit over the whole call: on a subject where
// no position needs much, a call limit equal to the match limit that every
// position stays within stops the call, and the call needs more than the
// costliest position.
TEST(JitMatch, CallMatchLimitSumsTheStartPositions) {
  if (!MC_CODE_RUNS_HERE) GTEST_SKIP() << "no backend runs here";
  CodePtr code = compile("(?:a|b)*(?:c|d)");
  const int rc = tavix_jit_compile_8(code.get(), TAVIX_JIT_FULL);
  ASSERT_TRUE(rc == 0 || rc == TAVIX_RC_NO_MEMORY) << rc;
  if (rc != 0) GTEST_SKIP() << "the generator does not take this pattern";
  std::string subject;
  for (int i = 0; i < 200; i++) subject += "ab";
  MatchDataPtr md(tavix_match_data_create_8(1, nullptr));
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  auto run = [&](uint32_t match_limit, uint32_t call_limit) {
    EXPECT_EQ(tavix_set_match_limit_8(mc, match_limit), 0);
    EXPECT_EQ(tavix_set_call_match_limit_8(mc, call_limit), 0);
    const int r =
        tavix_match_8(code.get(), u8(subject.c_str()), subject.size(), 0, 0, md.get(), mc);
    EXPECT_EQ(md->filled_by, MATCHER_JIT);
    return r;
  };
  // The smallest limit that lets the call through, by bisection (the
  // result only turns from -47 to no match as a limit grows).
  auto edge = [&](bool call) {
    uint32_t low = 1;
    uint32_t high = 100000000;
    while (low < high) {
      const uint32_t mid = low + (high - low) / 2;
      const int r = call ? run(0xFFFFFFFFu, mid) : run(mid, 0xFFFFFFFFu);
      if (r == TAVIX_RC_MATCH_LIMIT) {
        low = mid + 1;
      } else {
        EXPECT_EQ(r, TAVIX_RC_NO_MATCH);
        high = mid;
      }
    }
    return low;
  };
  EXPECT_EQ(run(10000000, 0xFFFFFFFFu), TAVIX_RC_NO_MATCH);
  const uint32_t position = edge(false);
  const uint32_t whole = edge(true);
  EXPECT_GT(whole, 10 * position);
  EXPECT_EQ(run(position, 0xFFFFFFFFu), TAVIX_RC_NO_MATCH);
  EXPECT_EQ(run(position, position), TAVIX_RC_MATCH_LIMIT);
  EXPECT_EQ(run(position, whole), TAVIX_RC_NO_MATCH);
  EXPECT_EQ(run(position, whole - 1), TAVIX_RC_MATCH_LIMIT);
  tavix_match_context_free_8(mc);
}

// ---------------------------------------------------------------------------
// JIT stacks
// ---------------------------------------------------------------------------

size_t committed(const tavix_jit_stack *s) {
  return static_cast<size_t>(s->area->area_end - s->area->committed_low);
}
size_t reserved(const tavix_jit_stack *s) {
  return static_cast<size_t>(s->area->area_end - s->area->reserved_low);
}

TEST(JitStack, CreateRoundsToSteps) {
  struct Case {
    size_t start, max;
    size_t committed, reserved;  // 0, 0: creation fails
  };
  const size_t page = platform_page_size();
  auto pages = [page](size_t n) { return (n + page - 1) / page * page; };
  const Case cases[] = {
      {1, 1, 8192, pages(8192)},
      {20000, 10000, 16384, pages(16384)},
      {8192, 8193, 8192, pages(16384)},
      {100000, 1u << 20, 106496, pages(1u << 20)},
      {0, 8192, 0, 0},
      {8192, 0, 0, 0},
      {1, 0xFFFFE000u, 0, 0},
      {1, ~size_t{0}, 0, 0},
  };
  for (const Case &c : cases) {
    tavix_jit_stack *s = tavix_jit_stack_create_8(c.start, c.max, nullptr);
    if (c.committed == 0) {
      EXPECT_EQ(s, nullptr) << c.start << " " << c.max;
      continue;
    }
    ASSERT_NE(s, nullptr) << c.start << " " << c.max;
    EXPECT_EQ(committed(s), c.committed);
    EXPECT_EQ(reserved(s), c.reserved);
    EXPECT_EQ(s->area->area_top, s->area->area_end);
    // The committed part is writable to the top.
    std::memset(s->area->committed_low, 0xA5, committed(s));
    tavix_jit_stack_free_8(s);
  }
  tavix_jit_stack_free_8(nullptr);
}

TEST(JitStack, CreationFailuresLeakNothing) {
  FailingAllocator fa;
  testing::for_each_allocation_failure(fa, [&] {
    tavix_jit_stack *s = tavix_jit_stack_create_8(8192, 32768, fa.general_context());
    if (fa.injected()) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->memctl.alloc_data, &fa);
      tavix_jit_stack_free_8(s);
    }
  });
}

// The routine generated code calls to move the committed limit.
TEST(JitStack, Resize) {
  tavix_jit_stack *s = tavix_jit_stack_create_8(8192, 65536, nullptr);
  ASSERT_NE(s, nullptr);
  jit_stack_area *a = s->area;
  // Growing by steps down to the reservation's start, all writable.
  while (a->committed_low > a->reserved_low) {
    uint8_t *low = a->committed_low - JIT_STACK_STEP;
    ASSERT_EQ(jit_stack_area_resize(a, low), low);
    std::memset(low, 0x5A, JIT_STACK_STEP);
  }
  EXPECT_EQ(committed(s), 65536u);
  // Below the reservation or at/after its end: refused, nothing changes.
  EXPECT_EQ(jit_stack_area_resize(a, a->reserved_low - 1), nullptr);
  EXPECT_EQ(jit_stack_area_resize(a, a->area_end), nullptr);
  EXPECT_EQ(a->committed_low, a->reserved_low);
  // Shrinking; then a limit inside a page keeps that page usable.
  ASSERT_NE(jit_stack_area_resize(a, a->area_end - 8192), nullptr);
  EXPECT_EQ(committed(s), 8192u);
  uint8_t *odd = a->area_end - 8192 - 100;
  ASSERT_EQ(jit_stack_area_resize(a, odd), odd);
  std::memset(odd, 1, 100 + 8192);
  tavix_jit_stack_free_8(s);
}

// ---------------------------------------------------------------------------
// The callout bridge
// ---------------------------------------------------------------------------

struct SeenCallout {
  tavix_callout_info info;
  std::vector<size_t> offsets;
  int calls = 0;
};

int record_callout(tavix_callout_info *info, void *data) {
  auto *seen = static_cast<SeenCallout *>(data);
  seen->info = *info;
  seen->offsets.assign(info->offsets, info->offsets + 2 * 4);
  ++seen->calls;
  return 7;
}

TEST(JitCallout, BridgeCompletesTheRecord) {
  // Unset entries point one unit before the subject.
  const uint8_t *unset = u8("#0123456789");
  const uint8_t *subject = unset + 1;
  // Four pairs: pair 1 set, pair 2 unset, pair 3 set.
  const uint8_t *ovector[8] = {subject + 2, unset, subject + 3, subject + 5,
                               unset,       unset, subject + 6, subject + 6};
  alignas(16) uint8_t room[jit_callout_reserve_size(4)];
  std::memset(room, 0xCC, sizeof room);
  auto *record = reinterpret_cast<tavix_callout_info *>(room);
  record->callout_id = 9;
  record->captures_used = 4;
  record->latest_capture = 3;
  record->current_mark = nullptr;
  record->offsets = reinterpret_cast<size_t *>(const_cast<uint8_t *>(subject + 7));
  record->pattern_offset = 11;
  record->next_item_len = 1;
  record->text_offset = record->text_length = 0;
  record->text = nullptr;

  jit_match_args args{};
  args.subject_begin = subject;
  args.subject_end = subject + 10;
  EXPECT_EQ(jit_callout_bridge(&args, record, ovector), 0);  // no callout function

  SeenCallout seen;
  args.callout = record_callout;
  args.callout_data = &seen;
  EXPECT_EQ(jit_callout_bridge(&args, record, ovector), 7);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.info.record_version, 2u);
  EXPECT_EQ(seen.info.event_flags, 0u);
  EXPECT_EQ(seen.info.callout_id, 9u);
  EXPECT_EQ(seen.info.subject_text, subject);
  EXPECT_EQ(seen.info.subject_len, 10u);
  EXPECT_EQ(seen.info.attempt_start, 2u);
  EXPECT_EQ(seen.info.position, 7u);
  EXPECT_EQ(seen.info.captures_used, 4u);
  EXPECT_EQ(seen.info.latest_capture, 3u);
  EXPECT_EQ(seen.info.offsets, reinterpret_cast<size_t *>(room + JIT_CALLOUT_PAIRS_OFFSET));
  const std::vector<size_t> expected = {TAVIX_UNSET, TAVIX_UNSET, 3, 5,
                                        TAVIX_UNSET, TAVIX_UNSET, 6, 6};
  EXPECT_EQ(seen.offsets, expected);

  // Only unset pairs above pair 0: one pair in use.
  const uint8_t *none[4] = {subject, unset, unset, unset};
  record->captures_used = 2;
  record->offsets = reinterpret_cast<size_t *>(const_cast<uint8_t *>(subject));
  EXPECT_EQ(jit_callout_bridge(&args, record, none), 7);
  EXPECT_EQ(seen.info.captures_used, 1u);
  EXPECT_EQ(seen.info.position, 0u);
}

// ---------------------------------------------------------------------------
// Generated code hung on a pattern (where generated code runs)
// ---------------------------------------------------------------------------

// A generated function that calls `hook` with its record and returns what
// the hook returns: enough to show that a set made of executable memory is
// called with the record and goes back to the pool with the pattern.
void *make_trampoline(jit_function hook, size_t *size) {
  mc_context *ctx = mc_create(default_memory_functions);
  mc_enter(ctx, 5, 5, 1, 16);
  mc_move(ctx, MC_WORD, mc_r(MC_T0), mc_r(MC_P0));
  mc_call_native(ctx, 1, reinterpret_cast<const void *>(hook));
  mc_return(ctx, mc_r(MC_T0));
  void *code = mc_generate(ctx);
  *size = mc_code_size(ctx);
  mc_free(ctx);
  return code;
}

TEST(JitCodeSet, GeneratedCodeRunsAndIsReleasedWithThePattern) {
  if (!MC_CODE_RUNS_HERE) GTEST_SKIP() << "generated code does not run here";
  const exec_pool_stats start = exec_stats();
  for (int round = 0; round < 3; ++round) {
    tavix_code *code = compile("a(b)").release();
    auto *set = static_cast<jit_code_set *>(code->memctl.alloc(sizeof(jit_code_set)));
    std::memset(set, 0, sizeof *set);
    set->capture_pairs = 2;
    for (int mode : {JIT_MODE_COMPLETE, JIT_MODE_HARD_PARTIAL}) {
      set->entry[mode] = make_trampoline(stand_in_code, &set->code_size[mode]);
      ASSERT_NE(set->entry[mode], nullptr);
    }
    // A read-only chain of two blocks, freed with the pattern.
    void **second = static_cast<void **>(code->memctl.alloc(64));
    *second = nullptr;
    void **first = static_cast<void **>(code->memctl.alloc(64));
    *first = second;
    set->rodata_head[JIT_MODE_HARD_PARTIAL] = first;
    code->jit_code = set;
    EXPECT_GT(exec_stats().bytes_in_use, start.bytes_in_use);

    MatchDataPtr md(tavix_match_data_create_8(2, nullptr));
    stand_in = StandIn{};
    EXPECT_EQ(tavix_jit_match_8(code, u8("ab"), 2, 0, 0, md.get(), nullptr), 1);
    EXPECT_EQ(tavix_jit_match_8(code, u8("ab"), 2, 0, TAVIX_PARTIAL_FIRST, md.get(), nullptr), 1);
    EXPECT_EQ(stand_in.calls, 2u);
    EXPECT_EQ(stand_in.seen.subject_end - stand_in.seen.subject_begin, 2);
    tavix_code_free_8(code);
  }
  EXPECT_EQ(exec_stats().bytes_in_use, start.bytes_in_use);
}

}  // namespace
}  // namespace tavix
