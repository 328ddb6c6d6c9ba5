// SPDX-License-Identifier: BSD-3-Clause
// Emitter behaviour that needs no execution: labels, jump form selection from
// the size bound, error states, recording-memory failures. Runs in every
// build.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jit/exec_alloc.h"
#include "jit/mc.h"
#include "support/failing_allocator.h"

namespace tavix {
namespace {

// Each byte is a complete instruction, so n adds exactly n bytes to the code size.
void nops(mc_context *ctx, size_t n) {
  std::vector<uint8_t> bytes(n, 0x90);
  mc_raw(ctx, bytes.data(), n);
}

// Owns a context and the code generated from it, and releases both even when an ASSERT leaves the
// test early. Copying is deleted because two owners would free them twice.
struct Generated {
  mc_context *ctx;
  uint8_t *code;
  size_t size;
  // Members are initialised in declaration order, so mc_generate has run before mc_code_size is
  // asked; reordering the fields would break this.
  explicit Generated(mc_context *c)
      : ctx(c), code(static_cast<uint8_t *>(mc_generate(c))), size(mc_code_size(c)) {}
  ~Generated() {
    mc_free_code(code);
    mc_free(ctx);
  }
  Generated(const Generated &) = delete;
  Generated &operator=(const Generated &) = delete;
};

// While no code is recorded in between, mc_label hands back the same record; a single byte is
// enough to get a new one.
TEST(McLayout, SameLabelWithNothingBetween) {
  mc_context *ctx = mc_create(default_memory_functions);
  mc_label_rec *a = mc_label(ctx);
  mc_label_rec *b = mc_label(ctx);
  EXPECT_EQ(a, b);
  nops(ctx, 1);
  mc_label_rec *c = mc_label(ctx);
  EXPECT_NE(b, c);
  mc_free(ctx);
}

TEST(McLayout, JumpFormsFollowDistance) {
  // The form chosen is deduced from the total size alone: what remains after the gap is the length
  // of the jump.
  struct Case {
    bool backward;
    mc_cond cond;
    size_t gap;
    size_t jump_length;
  };
  // Backward, 126 + 2 = 128 just fits a signed 8-bit distance and 127 + 2 does not. Forward, a
  // conditional jump reserves 6 bytes, 4 more than its short form, so 123 + 4 = 127 fits and 124
  // does not; a plain jump reserves 3 more, which moves the limit to 124.
  const Case cases[] = {
      // backward: the distance from the end of a 2-byte form is exact
      {true, MC_NOT_EQUAL, 100, 2},
      {true, MC_NOT_EQUAL, 126, 2},
      {true, MC_NOT_EQUAL, 127, 6},
      {true, MC_NOT_EQUAL, 200, 6},
      {true, MC_JUMP, 126, 2},
      {true, MC_JUMP, 127, 5},
      // forward: judged on the size bound (6 or 5 bytes reserved per jump)
      {false, MC_EQUAL, 0, 2},
      {false, MC_EQUAL, 123, 2},
      {false, MC_EQUAL, 124, 6},
      {false, MC_JUMP, 124, 2},
      {false, MC_JUMP, 125, 5},
      {false, MC_CALL, 1, 5},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(::testing::Message() << k.backward << " " << int(k.cond) << " " << k.gap);
    mc_context *ctx = mc_create(default_memory_functions);
    if (k.backward) {
      mc_label_rec *l = mc_label(ctx);
      nops(ctx, k.gap);
      mc_bind(mc_jump(ctx, k.cond), l);
    } else {
      mc_jump_rec *j = mc_jump(ctx, k.cond);
      nops(ctx, k.gap);
      mc_bind(j, mc_label(ctx));
    }
    Generated g(ctx);
    ASSERT_NE(g.code, nullptr);
    EXPECT_EQ(g.size, k.gap + k.jump_length);
  }
}

TEST(McLayout, ForwardJumpOverLargeBoundStaysNear) {
  // 30 short backward jumps are 60 bytes of final code but 180 bytes of
  // bound: a jump over them is near although 60 would fit in 8 bits.
  mc_context *ctx = mc_create(default_memory_functions);
  mc_jump_rec *over = mc_jump(ctx, MC_NOT_EQUAL);
  mc_label_rec *back = mc_label(ctx);
  // The last of these jumps ends 60 bytes after the label, so every one of them takes the 2-byte
  // form.
  for (int i = 0; i < 30; ++i) mc_bind(mc_jump(ctx, MC_EQUAL), back);
  mc_bind(over, mc_label(ctx));
  Generated g(ctx);
  ASSERT_NE(g.code, nullptr);
  EXPECT_EQ(g.size, 6u + 60u);
  // 0F 85 opens the near jne. Its 32-bit distance follows and counts from the end of the 6-byte
  // instruction, so it equals the 60 bytes skipped.
  EXPECT_EQ(g.code[0], 0x0F);
  EXPECT_EQ(g.code[1], 0x85);
  int32_t rel;
  std::memcpy(&rel, g.code + 2, 4);
  EXPECT_EQ(rel, 60);
}

TEST(McLayout, ErrorStates) {
  mc_context *ctx = mc_create(default_memory_functions);
  mc_move(ctx, MC_WORD, mc_r(MC_T0), mc_imm(1));
  mc_return(ctx, mc_none());
  void *code = mc_generate(ctx);
  ASSERT_NE(code, nullptr);
  // Success also leaves a non-zero error state, which closes the context; the returned pointer,
  // not mc_error, tells whether generation worked.
  EXPECT_EQ(mc_error(ctx), MC_ERR_GENERATED);
  size_t size = mc_code_size(ctx);
  // everything after generation is a no-op
  mc_move(ctx, MC_WORD, mc_r(MC_T0), mc_imm(2));
  EXPECT_EQ(mc_label(ctx), nullptr);
  EXPECT_EQ(mc_jump(ctx, MC_JUMP), nullptr);
  EXPECT_EQ(mc_generate(ctx), nullptr);
  EXPECT_EQ(mc_code_size(ctx), size);
  mc_free_code(code);
  mc_free(ctx);

  EXPECT_EQ(mc_memory_update_supported(), MC_ERR_UNSUPPORTED);

  // operands an operation cannot take stop the recording
  using Misuse = void (*)(mc_context *);
  // In order: an immediate as destination of a move and of an addition, MC_FP as an index, a
  // native call with 4 arguments, and an entry with 4 arguments.
  const Misuse misuses[] = {
      [](mc_context *c) { mc_move(c, MC_WORD, mc_imm(1), mc_r(MC_T0)); },
      [](mc_context *c) { mc_binary(c, MC_ADD, mc_imm(1), mc_r(MC_T0), mc_r(MC_T1)); },
      [](mc_context *c) { mc_move(c, MC_WORD, mc_r(MC_T0), mc_mem_index(MC_P0, MC_FP, 0)); },
      [](mc_context *c) { mc_call_native(c, 4, nullptr); },
      [](mc_context *c) { mc_enter(c, 5, 5, 4, 0); },
  };
  for (Misuse m : misuses) {
    mc_context *c = mc_create(default_memory_functions);
    m(c);
    // The recording calls return nothing useful here, so the misuse shows up in the context's
    // state and then makes mc_generate refuse.
    EXPECT_EQ(mc_error(c), MC_ERR_UNSUPPORTED);
    EXPECT_EQ(mc_generate(c), nullptr);
    mc_free(c);
  }
}

TEST(McLayout, ExecutableMemoryUnavailable) {
  // Precondition for the next two calls: with no code alive, freeing unused memory and refusing
  // new chunks leaves nothing to place the function in.
  ASSERT_EQ(exec_stats().bytes_in_use, 0u);
  exec_free_unused();
  exec_refuse_new_chunks(true);
  mc_context *ctx = mc_create(default_memory_functions);
  mc_return(ctx, mc_imm(3));
  EXPECT_EQ(mc_generate(ctx), nullptr);
  EXPECT_EQ(mc_error(ctx), MC_ERR_NO_EXEC);
  // The refusal is global, so it must be lifted before later tests generate code.
  exec_refuse_new_chunks(false);
  EXPECT_EQ(mc_generate(ctx), nullptr) << "the error state is sticky";
  mc_free(ctx);
  EXPECT_EQ(exec_stats().bytes_in_use, 0u);
}

// A function big enough for several instruction and auxiliary pages.
void build_large(mc_context *ctx) {
  mc_enter(ctx, 5, 5, 1, 64);
  mc_label_rec *top = mc_label(ctx);
  for (int i = 0; i < 600; ++i) {
    mc_binary(ctx, MC_ADD, mc_r(MC_T0), mc_r(MC_T0), mc_imm(i));
    mc_move(ctx, MC_WORD, mc_mem(MC_FP, 4 * (i % 16)), mc_r(MC_T3));
    mc_jump_rec *j = mc_compare_jump(ctx, MC_EQUAL, mc_r(MC_T0), mc_imm(-1));
    // Even rounds jump back to the top and odd rounds jump to the next instruction, so both
    // directions are recorded in quantity.
    mc_bind(j, i % 2 == 0 ? top : mc_label(ctx));
    mc_store_label_address(ctx, mc_mem(MC_FP, 0));
  }
  mc_return(ctx, mc_r(MC_T0));
}

TEST(McLayout, RecordingMemoryFailures) {
  size_t pool_before = exec_stats().bytes_in_use;
  testing::FailingAllocator fa;
  size_t allocations = testing::for_each_allocation_failure(fa, [&] {
    mc_context *ctx = mc_create(fa.functions());
    // The context itself comes from the failing allocator, so creation may return null, but only
    // when a failure was injected.
    if (ctx == nullptr) {
      EXPECT_TRUE(fa.injected());
      return;
    }
    build_large(ctx);
    void *code = mc_generate(ctx);
    // An injected failure must surface as MC_ERR_NO_MEMORY with no code, at whichever allocation
    // it struck; a run without one must succeed.
    if (fa.injected()) {
      EXPECT_EQ(mc_error(ctx), MC_ERR_NO_MEMORY);
      EXPECT_EQ(code, nullptr);
      EXPECT_EQ(exec_stats().bytes_in_use, pool_before) << "nothing written to exec memory";
    } else {
      EXPECT_NE(code, nullptr);
    }
    mc_free_code(code);
    mc_free(ctx);
  });
  EXPECT_GT(allocations, 8u) << "the large function should need several pages";
}

}  // namespace
}  // namespace tavix
