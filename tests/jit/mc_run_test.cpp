// SPDX-License-Identifier: BSD-3-Clause
// Functions built through the emitter and executed, with words of the
// backend's width (4 bytes on x86-32, 8 on x86-64). Generated code runs only
// where the backend's processor is the host; elsewhere this file is empty.
#include <gtest/gtest.h>

#include "jit/mc.h"

#if defined(__i386__) || defined(__x86_64__)

#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#if defined(__x86_64__) && !defined(_WIN32)
#include <sys/mman.h>

#include "jit/exec_alloc.h"
#endif
#if defined(_WIN64)
#include <windows.h>

#include <stdexcept>
#endif

namespace tavix {
namespace {

using word = uintptr_t;
static_assert(sizeof(word) == MC_WORD_SIZE);
constexpr unsigned WORD_BITS = 8 * MC_WORD_SIZE;
constexpr intptr_t WS = MC_WORD_SIZE;
using Fn = word (*)(word, word, word);

// Builds a function of up to three word arguments (in P0, P1, P2) with a
// local area, generates it and calls it.
class Func {
 public:
  explicit Func(size_t locals = 64, bool no_cmov = false)
      : ctx_(mc_create(default_memory_functions)) {
    if (no_cmov) mc_disable_feature(ctx_, MC_FEATURE_CMOV);
    mc_enter(ctx_, 5, 5, 3, locals);
  }
  ~Func() {
    mc_free_code(code_);
    mc_free(ctx_);
  }
  Func(const Func &) = delete;
  Func &operator=(const Func &) = delete;
  mc_context *operator*() const { return ctx_; }
  // Ends the function returning `result` and generates it.
  bool finish(mc_operand result = mc_r(MC_T0)) {
    mc_return(ctx_, result);
    code_ = mc_generate(ctx_);
    return code_ != nullptr;
  }
  word operator()(word a = 0, word b = 0, word c = 0) const {
    return reinterpret_cast<Fn>(code_)(a, b, c);
  }
  // Where the generated code lies.
  bool holds(const void *address) const {
    const auto *code = static_cast<const uint8_t *>(code_);
    const auto *at = static_cast<const uint8_t *>(address);
    return at >= code && at < code + mc_code_size(ctx_);
  }
  // Whether the generated code contains `bytes`.
  bool contains(std::initializer_list<uint8_t> bytes) const {
    const auto *code = static_cast<const uint8_t *>(code_);
    const size_t size = mc_code_size(ctx_);
    for (size_t i = 0; i + bytes.size() <= size; ++i)
      if (std::memcmp(code + i, bytes.begin(), bytes.size()) == 0) return true;
    return false;
  }

 private:
  mc_context *ctx_;
  void *code_ = nullptr;
};

const mc_operand T0 = mc_r(MC_T0), T1 = mc_r(MC_T1), T2 = mc_r(MC_T2), T3 = mc_r(MC_T3),
                 T4 = mc_r(MC_T4), P0 = mc_r(MC_P0), P1 = mc_r(MC_P1), P2 = mc_r(MC_P2),
                 P3 = mc_r(MC_P3), P4 = mc_r(MC_P4);
const mc_operand ARG0 = mc_mem(MC_FP, 0), ARG1 = mc_mem(MC_FP, WS), ARG2 = mc_mem(MC_FP, 2 * WS);

// Every register, plus two local words: the places an operand can be in.
const mc_operand PLACES[] = {
    T0, T1, T2, T3, T4, P0, P1, P2, P3, P4, mc_mem(MC_FP, 4 * WS), mc_mem(MC_FP, 5 * WS)};

// Parks the three arguments in the local area so that any register can be
// loaded from them.
void park_args(mc_context *c) {
  // Must come before any register is loaded: the arguments arrive in P0, P1 and P2, and loading a
  // place such as P1 would destroy one of them.
  mc_move(c, MC_WORD, ARG0, P0);
  mc_move(c, MC_WORD, ARG1, P1);
  mc_move(c, MC_WORD, ARG2, P2);
}

word reference(uint32_t op, word a, word b) {
  if ((op & MC_OP32) != 0 && WORD_BITS == 64) {
    // the 32-bit operation, zero-extended
    auto x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
    switch (op & MC_OP_MASK) {
      case MC_ADD:
        return x + y;
      case MC_SUB:
        return x - y;
      case MC_SHL:
        return x << (y & 31);
      case MC_LSHR:
        return x >> (y & 31);
      default:
        return reference(op & ~MC_OP32, x, y);
    }
  }
  switch (op & MC_OP_MASK) {
    case MC_ADD:
      return a + b;
    case MC_SUB:
      return a - b;
    case MC_AND:
      return a & b;
    case MC_OR:
      return a | b;
    case MC_XOR:
      return a ^ b;
    case MC_SHL:
      return a << (b & (WORD_BITS - 1));
    default:
      return a >> (b & (WORD_BITS - 1));
  }
}

const uint32_t OPS[] = {MC_ADD,
                        MC_SUB,
                        MC_AND,
                        MC_OR,
                        MC_XOR,
                        MC_SHL,
                        MC_LSHR,
                        MC_ADD | MC_SET_Z,
                        MC_SUB | MC_SET_LESS,
                        MC_XOR | MC_SET_Z,
                        MC_ADD | MC_OP32,
                        MC_SUB | MC_OP32 | MC_SET_LESS,
                        MC_SHL | MC_OP32,
                        MC_LSHR | MC_OP32};

// The move that reads an operation's result back: 32 bits after a 32-bit
// operation (a memory destination receives only those).
mc_width result_width(uint32_t op) {
  return (op & MC_OP32) != 0 ? MC_U32 : MC_WORD;
}

TEST(McRun, BinaryInEveryOperandPosition) {
  const word inputs[][2] = {{0x12345678u, 0x0F0F0F0Fu},
                            {5, 33},
                            {0xFFFFFFFFu, 3},
                            {static_cast<word>(0x8123456789ABCDEFull), 62}};
  int n = 0;
  for (uint32_t op : OPS)
    for (const mc_operand &x : PLACES)
      for (const mc_operand &y : PLACES) {
        if (&x == &y) continue;
        for (const mc_operand &z : PLACES) {
          Func f;
          park_args(*f);
          mc_move(*f, MC_WORD, x, ARG0);
          mc_move(*f, MC_WORD, y, ARG1);
          mc_binary(*f, op, z, x, y);
          mc_move(*f, result_width(op), T0, z);
          ASSERT_TRUE(f.finish());
          for (const auto &in : inputs) {
            ASSERT_EQ(f(in[0], in[1]), reference(op, in[0], in[1]))
                << "op " << op << " x " << (&x - PLACES) << " y " << (&y - PLACES) << " z "
                << (&z - PLACES) << " inputs " << in[0] << "," << in[1];
          }
          ++n;
        }
      }
  EXPECT_GT(n, 10000);
}

TEST(McRun, BinaryWithImmediates) {
  const intptr_t imms[] = {0,
                           1,
                           -1,
                           31,
                           127,
                           128,
                           -128,
                           -129,
                           1000,
                           0x12345678,
                           static_cast<intptr_t>(0x80000000u),
                           static_cast<intptr_t>(0xFFFFFFFFu),
                           static_cast<intptr_t>(0x123456789ABCull)};
  const word a = static_cast<word>(0xFEDCBA9876543210ull);
  for (uint32_t op : OPS)
    for (intptr_t imm : imms)
      for (const mc_operand &x : PLACES)
        for (const mc_operand &z : PLACES)
          for (int imm_first = 0; imm_first < 2; ++imm_first) {
            Func f;
            park_args(*f);
            mc_move(*f, MC_WORD, x, ARG0);
            if (imm_first)
              mc_binary(*f, op, z, mc_imm(imm), x);
            else
              mc_binary(*f, op, z, x, mc_imm(imm));
            mc_move(*f, result_width(op), T0, z);
            ASSERT_TRUE(f.finish());
            word expected = imm_first ? reference(op, static_cast<word>(imm), a)
                                      : reference(op, a, static_cast<word>(imm));
            ASSERT_EQ(f(a), expected) << "op " << op << " imm " << imm << " first " << imm_first
                                      << " x " << (&x - PLACES) << " z " << (&z - PLACES);
          }
}

TEST(McRun, MemoryOperandsWithScaledIndex) {
  // Loads from and stores to [base + (index << shift) + disp], with base and
  // index in every pair of registers, displacements on both sides of the
  // 8-bit boundary, and the stored value itself coming from memory.
  word table[128];
  const intptr_t disps[] = {0, 4, -4, 124, 128, -128, -132, 0x1000, -0x2000};
  std::vector<word> wide_table(2048);
  for (int b = 0; b < 10; ++b)
    for (int i = 0; i < 10; ++i) {
      if (i == b) continue;
      for (uint8_t shift = 0; shift < 4; ++shift)
        for (intptr_t disp : disps) {
          const uint32_t index = 3;
          word *centre = disp > 128 || disp < -132 ? &wide_table[1024] : &table[64];
          uintptr_t base = reinterpret_cast<uintptr_t>(centre) - disp - (index << shift);
          auto slot = reinterpret_cast<word *>(base + disp + (index << shift));
          mc_operand rb = PLACES[b], ri = PLACES[i];
          mc_operand at = mc_mem_index(static_cast<mc_reg>(b), static_cast<mc_reg>(i), shift, disp);
          {
            Func f;
            park_args(*f);
            mc_move(*f, MC_WORD, rb, ARG0);
            mc_move(*f, MC_WORD, ri, ARG1);
            mc_move(*f, MC_WORD, T0, at);
            ASSERT_TRUE(f.finish());
            *slot = 0xC0FFEE00u + b * 16 + i;
            ASSERT_EQ(f(base, index), *slot) << b << " " << i << " " << int(shift) << " " << disp;
          }
          {
            Func f;
            park_args(*f);
            mc_move(*f, MC_WORD, rb, ARG0);
            mc_move(*f, MC_WORD, ri, ARG1);
            mc_move(*f, MC_WORD, at, ARG2);  // memory to memory
            mc_move(*f, MC_WORD, T0, rb);    // the base survives
            ASSERT_TRUE(f.finish());
            *slot = 0;
            ASSERT_EQ(f(base, index, 0x5150u + b), base);
            ASSERT_EQ(*slot, 0x5150u + b) << b << " " << i << " " << int(shift) << " " << disp;
          }
        }
    }
}

// The value of a width-`w` move of v into a register.
word extended(mc_width w, word v) {
  switch (w) {
    case MC_U8:
      return v & 0xFF;
    case MC_U16:
      return v & 0xFFFF;
    case MC_U32:
      return static_cast<uint32_t>(v);
    case MC_S32:
      return static_cast<word>(static_cast<intptr_t>(static_cast<int32_t>(v)));
    default:
      return v;
  }
}

TEST(McRun, NarrowMoves) {
  const uint8_t bytes[] = {0x00, 0xF1, 0xE2, 0xD3, 0xC4};
  const auto v = static_cast<word>(0x1234567F8899AABBull);
  const auto old = static_cast<word>(0x5566778811223344ull);
  for (const mc_operand &x : PLACES)
    for (const mc_operand &z : PLACES)
      for (mc_width w : {MC_U8, MC_U16, MC_U32, MC_S32}) {
        // register or memory to register: zero- or sign-extended
        if (!z.is_memory()) {
          Func f;
          park_args(*f);
          mc_move(*f, MC_WORD, x, ARG0);
          mc_move(*f, w, z, x);
          mc_move(*f, MC_WORD, T0, z);
          ASSERT_TRUE(f.finish());
          ASSERT_EQ(f(v), extended(w, v)) << (&x - PLACES) << " " << (&z - PLACES) << " " << w;
        }
        // low part stored into memory, the rest of the word untouched
        {
          Func f;
          park_args(*f);
          mc_move(*f, MC_WORD, ARG2, mc_imm(static_cast<intptr_t>(old)));
          mc_move(*f, MC_WORD, x, ARG0);
          mc_move(*f, w, ARG2, x);
          mc_move(*f, MC_WORD, T0, ARG2);
          ASSERT_TRUE(f.finish());
          word mask = w == MC_U8 ? 0xFF : w == MC_U16 ? 0xFFFF : 0xFFFFFFFFu;
          ASSERT_EQ(f(v), (old & ~mask) | (v & mask)) << (&x - PLACES) << " " << w;
        }
      }
  // immediates of every width into a register and into memory
  for (mc_width w : {MC_WORD, MC_U8, MC_U16, MC_U32, MC_S32}) {
    Func f;
    park_args(*f);
    mc_move(*f, w, T1, mc_imm(static_cast<intptr_t>(v)));
    mc_move(*f, MC_WORD, ARG2, mc_imm(static_cast<intptr_t>(old)));
    mc_move(*f, w, ARG2, mc_imm(static_cast<intptr_t>(v)));
    mc_binary(*f, MC_XOR, T0, T1, ARG2);
    ASSERT_TRUE(f.finish());
    word mask = w == MC_U8 ? 0xFF : w == MC_U16 ? 0xFFFF : w == MC_WORD ? ~word{0} : 0xFFFFFFFFu;
    EXPECT_EQ(f(), extended(w, v) ^ ((old & ~mask) | (v & mask))) << w;
  }
  // loads from subject bytes into every register, e.g. EDI
  for (const mc_operand &z : PLACES) {
    if (z.is_memory()) continue;
    Func f;
    mc_move(*f, MC_U8, z, mc_mem(MC_P0, 3));
    mc_move(*f, MC_WORD, T0, z);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f(reinterpret_cast<uintptr_t>(bytes)), 0xD3u);
  }
}

bool holds(mc_cond c, word a, word b) {
  intptr_t sa = static_cast<intptr_t>(a), sb = static_cast<intptr_t>(b), r;
  switch (c) {
    case MC_EQUAL:
      return a == b;
    case MC_NOT_EQUAL:
      return a != b;
    case MC_LESS:
      return a < b;
    case MC_GREATER_EQUAL:
      return a >= b;
    case MC_GREATER:
      return a > b;
    case MC_LESS_EQUAL:
      return a <= b;
    case MC_SIG_LESS:
      return sa < sb;
    case MC_SIG_GREATER_EQUAL:
      return sa >= sb;
    case MC_SIG_GREATER:
      return sa > sb;
    case MC_SIG_LESS_EQUAL:
      return sa <= sb;
    case MC_OVERFLOW:
      return __builtin_sub_overflow(sa, sb, &r);
    default:
      return !__builtin_sub_overflow(sa, sb, &r);
  }
}

constexpr word TOP = word{1} << (WORD_BITS - 1);
const word PAIRS[][2] = {{1, 2},
                         {2, 1},
                         {2, 2},
                         {~word{0}, 1},
                         {1, ~word{0}},
                         {TOP, 1},
                         {TOP - 1, ~word{0}},
                         {0, 0},
                         {0xFFFFFFFFu, 1},
                         {0x80000000u, 0x7FFFFFFFu}};

TEST(McRun, EveryCondition) {
  for (int ci = 0; ci < MC_COND_COUNT; ++ci) {
    auto c = static_cast<mc_cond>(ci);
    // set-from-flags after a compare
    Func set;
    // Leaves only flags behind, so the next call must follow before anything else changes them.
    mc_binary_flags(*set, MC_SUB, P0, P1);
    mc_set_from_flags(*set, MC_FLAG_MOV, T0, c);
    ASSERT_TRUE(set.finish());
    // compare-and-jump, registers and a frame slot
    Func jump;
    mc_move(*jump, MC_WORD, T3, P1);
    mc_move(*jump, MC_WORD, T0, mc_imm(0));
    mc_jump_rec *j = mc_compare_jump(*jump, c, P0, T3);
    // Falling through returns 0 and the taken jump lands behind this return, where finish returns
    // 1; the result is the condition itself.
    mc_return(*jump, mc_imm(0));
    mc_bind(j, mc_label(*jump));
    ASSERT_TRUE(jump.finish(mc_imm(1)));
    for (const auto &p : PAIRS) {
      bool expected = holds(c, p[0], p[1]);
      EXPECT_EQ(set(p[0], p[1]), expected ? 1u : 0u) << ci << " " << p[0] << " " << p[1];
      EXPECT_EQ(jump(p[0], p[1]), expected ? 1u : 0u) << ci << " " << p[0] << " " << p[1];
      // an immediate first operand is swapped and the condition mirrored
      Func imm;
      // The first value is built into the code, so each pair needs a function of its own; p[0] is
      // not passed as an argument.
      mc_jump_rec *k = mc_compare_jump(*imm, c, mc_imm(static_cast<intptr_t>(p[0])), P1);
      mc_return(*imm, mc_imm(0));
      mc_bind(k, mc_label(*imm));
      ASSERT_TRUE(imm.finish(mc_imm(1)));
      // Overflow has no mirrored condition: 0 - 0x80000000 overflows but 0x80000000 - 0 does not.
      // Those two are generated without comparing the result.
      if (c != MC_OVERFLOW && c != MC_NOT_OVERFLOW) {
        EXPECT_EQ(imm(0, p[1]), expected ? 1u : 0u) << ci << " " << p[0] << " " << p[1];
      }
    }
  }
}

TEST(McRun, SetFromFlagsCombines) {
  // bit = (a == b); dst starts as c; MOV, OR and AND into every place
  for (const mc_operand &z : PLACES)
    for (mc_flag_op op : {MC_FLAG_MOV, MC_FLAG_OR, MC_FLAG_AND}) {
      Func f;
      park_args(*f);
      mc_move(*f, MC_WORD, z, ARG2);
      mc_binary_flags(*f, MC_SUB, ARG0, ARG1);
      mc_set_from_flags(*f, op, z, MC_EQUAL);
      mc_move(*f, MC_WORD, T0, z);
      ASSERT_TRUE(f.finish());
      for (uint32_t c : {0u, 1u, 6u, 7u})
        for (uint32_t b : {5u, 9u}) {
          uint32_t bit = b == 5u;
          // The bit is combined with the whole word: with c = 6 and equal inputs, OR gives 7 and
          // AND gives 0.
          uint32_t expected = op == MC_FLAG_MOV ? bit : op == MC_FLAG_OR ? (c | bit) : (c & bit);
          ASSERT_EQ(f(5, b, c), expected) << (&z - PLACES) << " op " << int(op);
        }
    }
}

TEST(McRun, SelectWithAndWithoutCmov) {
  for (bool no_cmov : {false, true})
    for (int d = 0; d < 10; ++d)
      for (int ci : {MC_EQUAL, MC_LESS, MC_SIG_GREATER}) {
        auto c = static_cast<mc_cond>(ci);
        auto dst = static_cast<mc_reg>(d);
        // dst = cond(a, b) ? 111 : the word at ARG2; then dst = cond ? dst : 333
        Func f(64, no_cmov);
        park_args(*f);
        mc_move(*f, MC_WORD, mc_r(dst), ARG2);
        mc_binary_flags(*f, MC_SUB, ARG0, ARG1);
        mc_select(*f, c, dst, mc_imm(111), mc_r(dst));
        mc_move(*f, MC_WORD, ARG2, mc_r(dst));
        mc_move(*f, MC_WORD, T1, mc_imm(333));
        mc_move(*f, MC_WORD, mc_r(dst), ARG2);
        mc_binary_flags(*f, MC_SUB, ARG0, ARG1);
        mc_select(*f, c, dst, mc_r(dst), d == MC_T1 ? mc_imm(333) : T1);
        mc_binary(*f, MC_ADD, ARG2, ARG2, mc_r(dst));
        // dst = cond ? ARG0 : ARG1 with both sources in memory
        mc_binary_flags(*f, MC_SUB, ARG0, ARG1);
        mc_select(*f, c, dst, ARG0, ARG1);
        mc_binary(*f, MC_ADD, ARG2, ARG2, mc_r(dst));
        mc_move(*f, MC_WORD, T0, ARG2);
        ASSERT_TRUE(f.finish());
        for (const auto &p : PAIRS) {
          bool h = holds(c, p[0], p[1]);
          word expected = (h ? 111u : 222u) * 2 + (h ? p[0] : p[1]);
          if (!h) expected = 222u + 333u + p[1];
          ASSERT_EQ(f(p[0], p[1], 222), expected) << no_cmov << " " << d << " " << ci;
        }
      }
}

TEST(McRun, LoopsAndJumpDistances) {
  // sum of 1..n with a backward loop, the loop body padded around the 8-bit
  // jump boundary
  for (size_t pad : {0u, 100u, 115u, 116u, 117u, 118u, 119u, 120u, 200u}) {
    Func f;
    mc_move(*f, MC_WORD, T0, mc_imm(0));
    mc_label_rec *top = mc_label(*f);
    mc_binary(*f, MC_ADD, T0, T0, P0);
    std::vector<uint8_t> nops(pad, 0x90);
    mc_raw(*f, nops.data(), pad);
    // MC_SET_Z requests the flags the closing jump tests. The count is tested after the body, so n
    // must be at least 1.
    mc_binary(*f, MC_SUB | MC_SET_Z, P0, P0, mc_imm(1));
    mc_bind(mc_jump(*f, MC_NOT_ZERO), top);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f(10), 55u) << pad;
  }
  // a forward jump over padding that ends with a move it must skip
  for (size_t pad : {0u, 110u, 118u, 119u, 120u, 121u, 122u, 123u, 124u, 300u}) {
    for (mc_cond c : {MC_JUMP, MC_NOT_EQUAL}) {
      Func f;
      mc_move(*f, MC_WORD, T0, mc_imm(1));
      // Sets the flags for the conditional case; f(1) takes the jump and keeps 1 in T0, f(0) falls
      // through to the move of 2.
      mc_binary_flags(*f, MC_SUB, P0, mc_imm(0));
      mc_jump_rec *j = mc_jump(*f, c);
      std::vector<uint8_t> nops(pad, 0x90);
      mc_raw(*f, nops.data(), pad);
      mc_move(*f, MC_WORD, T0, mc_imm(2));
      mc_bind(j, mc_label(*f));
      ASSERT_TRUE(f.finish());
      EXPECT_EQ(f(1), 1u) << pad;
      // The unconditional jump skips the move for every input, so only the conditional one can be
      // seen falling through.
      if (c == MC_NOT_EQUAL) {
        EXPECT_EQ(f(0), 2u) << pad;
      }
    }
  }
}

TEST(McRun, LocalCallAndReturn) {
  // Places for the return address: a register, two slots, a local word, and memory behind P4 and
  // P2. With the bases set below, the last two are local bytes 24 and 44.
  const mc_operand homes[] = {T2, T4, P3, mc_mem(MC_FP, 32), mc_mem(MC_P4, 8), mc_mem(MC_P2, 4)};
  for (const mc_operand &home : homes) {
    Func f;
    mc_local_address(*f, P4, 16);  // a base pointing into the local area
    mc_local_address(*f, P2, 40);
    mc_move(*f, MC_WORD, T0, P0);
    // Two calls to one routine show that each comes back to its own caller: 100 + 5 + 5 = 110.
    mc_jump_rec *c1 = mc_jump(*f, MC_CALL);
    mc_jump_rec *c2 = mc_jump(*f, MC_CALL);
    // Needed between the calls and the routine; otherwise control would run into the routine with
    // no return address pushed.
    mc_return(*f, T0);
    mc_label_rec *routine = mc_label(*f);
    // Must come first in the routine: it takes the return address off the stack, which puts esp
    // back where slot and local addresses expect it.
    mc_local_enter(*f, home);
    mc_binary(*f, MC_ADD, T0, T0, mc_imm(5));
    mc_local_return(*f, home);
    mc_bind(c1, routine);
    mc_bind(c2, routine);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f(100), 110u) << (&home - homes);
  }
}

int stack_misaligned = 0;
word native3(word a, word b, word c) {
  // With a frame pointer, the caller's stack pointer was frame + two words.
  if ((reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 2 * sizeof(void *)) % 16 != 0)
    ++stack_misaligned;
  return a * 100 + b * 10 + c;
}

TEST(McRun, NativeCallWithThreeArguments) {
  Func f;
  // P0 keeps the argument 1 and the others get one digit each, so the sum 54321 shows which
  // register was lost in the call.
  mc_move(*f, MC_WORD, P1, mc_imm(20));
  mc_move(*f, MC_WORD, P2, mc_imm(300));
  mc_move(*f, MC_WORD, P3, mc_imm(4000));
  mc_move(*f, MC_WORD, P4, mc_imm(50000));
  mc_move(*f, MC_WORD, T0, mc_imm(7));
  mc_move(*f, MC_WORD, T1, mc_imm(8));
  mc_move(*f, MC_WORD, T2, mc_imm(9));
  mc_call_native(*f, 3, reinterpret_cast<const void *>(&native3));
  // preserved registers survive: add them all to the result
  for (const mc_operand &p : {P0, P1, P2, P3, P4}) mc_binary(*f, MC_ADD, T0, T0, p);
  ASSERT_TRUE(f.finish());
  // native3 counts into a global because the generated function returns only the sum; clear it
  // before the call that is checked.
  stack_misaligned = 0;
  EXPECT_EQ(f(1), 789u + 1 + 20 + 300 + 4000 + 50000);
  EXPECT_EQ(stack_misaligned, 0);
}

TEST(McRun, IndirectJumpsAndLabelAddresses) {
  // The address is held in a register, a slot or memory. The last form, with P3 at local 24 and T4
  // = 1, resolves to 24 + 4 + 4 = local byte 32.
  const mc_operand holders[] = {
      T0, T3, P1, P4, mc_mem(MC_FP, 12), mc_mem(MC_P3, 0), mc_mem_index(MC_P3, MC_T4, 2, 4)};
  for (const mc_operand &h : holders) {
    Func f;
    mc_local_address(*f, P3, 24);
    mc_move(*f, MC_WORD, T4, mc_imm(1));
    // The operand sits in T1 because T0 is itself one of the holders and contains the address at
    // the jump.
    mc_move(*f, MC_WORD, T1, mc_imm(1));
    mc_addr_rec *rec = mc_store_label_address(*f, h);
    mc_indirect(*f, MC_JUMP, h);
    // Reached only if the jump goes astray to the next instruction; 999 makes that visible.
    mc_return(*f, mc_imm(999));
    mc_label_rec *target = mc_label(*f);
    mc_indirect_target_marker(*f);
    mc_binary(*f, MC_ADD, T0, T1, mc_imm(40));
    // The address is stored before its label exists, so the record is tied to the target here,
    // before finish generates the code.
    mc_bind_address_record(rec, target);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f(), 41u) << (&h - holders);
  }
  // an indirect call into a local routine whose address sits in a slot
  Func f;
  mc_addr_rec *rec = mc_store_label_address(*f, T4);
  mc_move(*f, MC_WORD, T0, P0);
  mc_indirect(*f, MC_CALL, T4);
  mc_return(*f, T0);
  mc_label_rec *routine = mc_label(*f);
  mc_local_enter(*f, T2);
  // Multiplies by 8 inside the routine, so f(5) gives 40 when the call arrives and comes back.
  mc_binary(*f, MC_SHL, T0, T0, mc_imm(3));
  mc_local_return(*f, T2);
  mc_bind_address_record(rec, routine);
  ASSERT_TRUE(f.finish());
  EXPECT_EQ(f(5), 40u);
}

TEST(McRun, LargeFramesAreProbed) {
  for (size_t locals : {0u, 60u, 4000u, 5000u, 16000u, 20000u, 100000u}) {
    Func f(locals);
    if (locals >= 8) {
      mc_move(*f, MC_WORD, mc_mem(MC_FP, static_cast<intptr_t>(locals) - WS), P0);
      mc_move(*f, MC_WORD, mc_mem(MC_FP, 0), P1);
      mc_binary(*f, MC_SUB, T0, mc_mem(MC_FP, static_cast<intptr_t>(locals) - WS),
                mc_mem(MC_FP, 0));
    } else {
      mc_binary(*f, MC_SUB, T0, P0, P1);
    }
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f(50, 8), 42u) << locals;
  }
}

TEST(McRun, RawBytes) {
  // movd xmm0, P0 ; movd eax, xmm0  (P0 is ESI on x86-32, RBX on x86-64)
  if (!mc_has_feature(MC_FEATURE_SSE2)) GTEST_SKIP();
  const uint8_t p0 = WORD_BITS == 64 ? 0xC3 : 0xC6;
  const uint8_t sse[] = {0x66, 0x0F, 0x6E, p0, 0x66, 0x0F, 0x7E, 0xC0};
  Func f;
  mc_raw(*f, sse, sizeof sse);
  ASSERT_TRUE(f.finish());
  EXPECT_EQ(f(0xABCD), 0xABCDu);
}

// 16-byte vectors: a, b and the expected result, 16-aligned.
struct alignas(16) Lanes {
  uint8_t b[16];
};

uint8_t lane_op(mc_vop op, uint8_t x, uint8_t y) {
  switch (op) {
    case MC_VCMPEQ_U8:
      return x == y ? 0xFF : 0;
    case MC_VOR:
      return x | y;
    case MC_VAND:
      return x & y;
    case MC_VANDNOT:
      return static_cast<uint8_t>(~x & y);
    case MC_VXOR:
      return x ^ y;
    case MC_VMIN_U8:
      return x < y ? x : y;
    case MC_VMAX_U8:
      return x > y ? x : y;
    default:
      return x > y ? static_cast<uint8_t>(x - y) : 0;
  }
}

uint32_t equal_mask(const Lanes &x, const Lanes &y) {
  uint32_t m = 0;
  for (int i = 0; i < 16; ++i)
    if (x.b[i] == y.b[i]) m |= 1u << i;
  return m;
}

TEST(McRun, VectorLaneOperations) {
  if (!mc_has_feature(MC_FEATURE_SSE2)) GTEST_SKIP() << "no SSE2";
  Lanes a, b, want;
  for (int i = 0; i < 16; ++i) {
    a.b[i] = static_cast<uint8_t>(i * 37 + 200);
    b.b[i] = static_cast<uint8_t>(i % 3 == 0 ? a.b[i] : 255 - i * 11);
  }
  // Which vector register holds src1, src2 and dst: distinct, dst = src1,
  // dst = src2, src1 = src2 (then both sources are a).
  struct Alias {
    mc_vreg s1, s2, d;
  };
  const Alias aliases[] = {{MC_V0, MC_V1, MC_V2},
                           {MC_V1, MC_V2, MC_V1},
                           {MC_V3, MC_V0, MC_V0},
                           {MC_V2, MC_V2, MC_V3},
                           {MC_V3, MC_V3, MC_V3}};
  for (int o = 0; o < MC_VOP_COUNT; ++o)
    for (const Alias &al : aliases) {
      auto op = static_cast<mc_vop>(o);
      const Lanes &y = al.s1 == al.s2 ? a : b;
      for (int i = 0; i < 16; ++i) want.b[i] = lane_op(op, a.b[i], y.b[i]);
      // P0 = &a (aligned load), P1 = &b + 0 through an unaligned load,
      // P2 = &want; returns the mask of lanes equal to want.
      Func f;
      mc_vload(*f, al.s1, mc_mem(MC_P0), true);
      if (al.s1 != al.s2) mc_vload(*f, al.s2, mc_mem(MC_P1), false);
      mc_vbinary(*f, op, al.d, al.s1, al.s2);
      mc_vload(*f, al.d == MC_V0 ? MC_V1 : MC_V0, mc_mem(MC_P2), true);
      mc_vbinary(*f, MC_VCMPEQ_U8, MC_V2, al.d, al.d == MC_V0 ? MC_V1 : MC_V0);
      mc_vmove_mask(*f, T0, MC_V2);
      ASSERT_TRUE(f.finish());
      EXPECT_EQ(f(reinterpret_cast<uintptr_t>(&a), reinterpret_cast<uintptr_t>(&b),
                  reinterpret_cast<uintptr_t>(&want)),
                0xFFFFu)
          << "op " << o << " alias " << (&al - aliases);
    }
  // CMPEQ and the mask on their own, and an unaligned load one byte in
  alignas(16) uint8_t buf[32];
  for (int i = 0; i < 32; ++i) buf[i] = static_cast<uint8_t>(i < 17 ? i : i == 20 ? 0 : 99);
  Lanes shifted;
  std::memcpy(shifted.b, buf + 1, 16);
  Func f;
  mc_vload(*f, MC_V0, mc_mem(MC_P0, 1), false);
  mc_vload(*f, MC_V1, mc_mem(MC_P1), true);
  mc_vbinary(*f, MC_VCMPEQ_U8, MC_V0, MC_V0, MC_V1);
  mc_vmove_mask(*f, T3, MC_V0);
  ASSERT_TRUE(f.finish(T3));
  EXPECT_EQ(f(reinterpret_cast<uintptr_t>(buf), reinterpret_cast<uintptr_t>(&a)),
            equal_mask(shifted, a));
  EXPECT_EQ(f(reinterpret_cast<uintptr_t>(buf), reinterpret_cast<uintptr_t>(&shifted)), 0xFFFFu);
}

TEST(McRun, VectorSplatFromEveryPlace) {
  if (!mc_has_feature(MC_FEATURE_SSE2)) GTEST_SKIP() << "no SSE2";
  Lanes hay;
  for (int i = 0; i < 16; ++i) hay.b[i] = static_cast<uint8_t>("a.b..c.ab,,x.yz."[i]);
  for (const mc_operand &x : PLACES) {
    // the byte arrives with junk above it: only the low byte counts
    Func f;
    park_args(*f);
    mc_vload(*f, MC_V1, mc_mem(MC_P0), true);
    mc_move(*f, MC_WORD, x, ARG1);
    mc_vsplat_u8(*f, MC_V3, x);
    mc_vbinary(*f, MC_VCMPEQ_U8, MC_V1, MC_V3, MC_V1);
    mc_vmove_mask(*f, x, MC_V1);
    mc_move(*f, MC_WORD, T0, x);
    ASSERT_TRUE(f.finish());
    uint32_t dots = 0;
    for (int i = 0; i < 16; ++i)
      if (hay.b[i] == '.') dots |= 1u << i;
    EXPECT_EQ(f(reinterpret_cast<uintptr_t>(&hay), 0x1200 + '.'), dots) << (&x - PLACES);
    EXPECT_EQ(f(reinterpret_cast<uintptr_t>(&hay), 0xFF00 + 'q'), 0u) << (&x - PLACES);
  }
  Func f;
  mc_vsplat_u8(*f, MC_V0, mc_imm(0x161));  // low byte 'a'
  mc_vload(*f, MC_V1, mc_mem(MC_P0), true);
  mc_vbinary(*f, MC_VCMPEQ_U8, MC_V0, MC_V0, MC_V1);
  mc_vmove_mask(*f, T0, MC_V0);
  ASSERT_TRUE(f.finish());
  EXPECT_EQ(f(reinterpret_cast<uintptr_t>(&hay)), 0x0081u);
}

TEST(McRun, VectorRangeTestFindsFirstDigit) {
  // The shape a start-of-match scan takes: clamp into '0'..'9', compare,
  // mask, lowest set bit; the zero flag says no lane matched.
  if (!mc_has_feature(MC_FEATURE_SSE2)) GTEST_SKIP() << "no SSE2";
  Func f;
  mc_vload(*f, MC_V0, mc_mem(MC_P0), false);
  mc_vsplat_u8(*f, MC_V1, mc_imm('0'));
  mc_vsplat_u8(*f, MC_V2, mc_imm('9'));
  mc_vbinary(*f, MC_VMAX_U8, MC_V3, MC_V0, MC_V1);
  mc_vbinary(*f, MC_VMIN_U8, MC_V3, MC_V3, MC_V2);
  mc_vbinary(*f, MC_VCMPEQ_U8, MC_V3, MC_V3, MC_V0);
  mc_vmove_mask(*f, T1, MC_V3);
  mc_bit_scan_forward(*f, 0, T0, T1);
  mc_jump_rec *found = mc_jump(*f, MC_NOT_ZERO);
  mc_move(*f, MC_WORD, T0, mc_imm(99));
  mc_bind(found, mc_label(*f));
  ASSERT_TRUE(f.finish());
  const char *subjects[] = {"abcdefgh/:ijklm5", "0...............", "no digits here!!",
                            "\xff\x2f\x3a\x39zzzzzzzzzzzz"};
  const uint32_t expected[] = {15, 0, 99, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f(reinterpret_cast<uintptr_t>(subjects[i])), expected[i]) << i;
  }
}

TEST(McRun, BitScanForward) {
  const word values[] = {1, 2, 0x80, 0x100, 0x10000, 0x80000000u, 0x80000001u, TOP, TOP | 2};
  for (const mc_operand &x : PLACES)
    for (const mc_operand &z : {T0, T2, P1, T4, P3, mc_mem(MC_FP, 24)}) {
      Func f;
      park_args(*f);
      mc_move(*f, MC_WORD, x, ARG0);
      mc_bit_scan_forward(*f, 0, z, x);
      mc_set_from_flags(*f, MC_FLAG_MOV, ARG1, MC_ZERO);
      mc_binary(*f, MC_AND, T0, z, mc_imm(0xFF));
      mc_binary(*f, MC_SHL, T1, ARG1, mc_imm(8));
      mc_binary(*f, MC_OR, T0, T0, T1);  // the scan | zero flag << 8
      ASSERT_TRUE(f.finish());
      for (word v : values) {
        EXPECT_EQ(f(v) & 0x1FF, static_cast<word>(__builtin_ctzll(v))) << v << " " << (&x - PLACES);
      }
      EXPECT_EQ(f(0) & 0x100, 0x100u) << (&x - PLACES);
    }
  // from memory and an immediate
  Func f;
  park_args(*f);
  mc_bit_scan_forward(*f, MC_OP32, T0, ARG0);
  mc_bit_scan_forward(*f, 0, T1, mc_imm(0x40));
  mc_binary(*f, MC_SHL, T1, T1, mc_imm(8));
  mc_binary(*f, MC_OR, T0, T0, T1);
  ASSERT_TRUE(f.finish());
  EXPECT_EQ(f(0x1000), 12u | (6u << 8));
}

#if defined(__x86_64__) && !defined(_WIN32)
// Targets beyond the ±2 GB that a rel32 reaches: a page mapped far from the
// executable pool holds two small functions; native calls reach them through
// a register, other jumps and calls through a trampoline after the code.
class FarPage {
 public:
  FarPage() {
    // lea rax, [rdi + rsi*2] ; ret     and at +16:  mov eax, 42 ; ret
    static const uint8_t code[] = {0x48, 0x8D, 0x04, 0x77, 0xC3, 0,    0,    0, 0, 0, 0,
                                   0,    0,    0,    0,    0,    0xB8, 0x2A, 0, 0, 0, 0xC3};
    void *probe = exec_alloc(64);
    auto pool = reinterpret_cast<uintptr_t>(probe);
    exec_free(probe);
    for (uintptr_t hint : {pool + (uintptr_t{1} << 40), pool - (uintptr_t{1} << 40),
                           uintptr_t{1} << 44, uintptr_t{1} << 36}) {
      void *p = mmap(reinterpret_cast<void *>(hint & ~uintptr_t{0xFFFF}), 4096,
                     PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) continue;
      intptr_t distance = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(p) - pool);
      if (distance > (intptr_t{1} << 33) || distance < -(intptr_t{1} << 33)) {
        page_ = p;
        std::memcpy(page_, code, sizeof code);
        return;
      }
      munmap(p, 4096);
    }
  }
  ~FarPage() {
    if (page_ != nullptr) munmap(page_, 4096);
  }
  FarPage(const FarPage &) = delete;
  FarPage &operator=(const FarPage &) = delete;
  void *page() const { return page_; }
  const void *sum() const { return page_; }                                  // rdi + rsi * 2
  const void *answer() const { return static_cast<uint8_t *>(page_) + 16; }  // 42

 private:
  void *page_ = nullptr;
};

TEST(McRun, NativeCallsNearAndBeyondTwoGigabytes) {
  FarPage far;
  if (far.page() == nullptr) GTEST_SKIP() << "no page far from the executable pool";
  // the same function in the pool: within reach of a rel32
  auto *near = static_cast<uint8_t *>(exec_alloc(16));
  std::memcpy(near, far.page(), 5);
  for (const void *target : {far.sum(), static_cast<const void *>(near)}) {
    Func f;
    mc_move(*f, MC_WORD, T0, P0);
    mc_move(*f, MC_WORD, T1, P1);
    mc_call_native(*f, 2, target);
    mc_binary(*f, MC_ADD, T0, T0, P2);  // P2 survives the call
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f(5, 7, 1000), 1019u);
    bool via_register = f.contains({0x41, 0xFF, 0xD3});  // call r11
    EXPECT_EQ(via_register, target == far.sum());
  }
  exec_free(near);
}

TEST(McRun, JumpsToFarAddressesUseTrampolines) {
  FarPage far;
  if (far.page() == nullptr) GTEST_SKIP() << "no page far from the executable pool";
  {
    // a local call bound to a far address returns here
    Func f;
    mc_jump_rec *call = mc_jump(*f, MC_CALL);
    mc_bind_address(call, far.answer());
    mc_binary(*f, MC_ADD, T0, T0, P0);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f(100), 142u);
    EXPECT_TRUE(f.contains({0xFF, 0x25, 0, 0, 0, 0}));  // jmp [rip+0]
  }
  {
    // without a frame: test edi, edi; a conditional tail jump to the far
    // function; else return 7. Two trampolines, one per far jump.
    mc_context *ctx = mc_create(default_memory_functions);
    const uint8_t test_edi[] = {0x85, 0xFF};
    const uint8_t ret7[] = {0xB8, 7, 0, 0, 0, 0xC3};
    mc_raw(ctx, test_edi, sizeof test_edi);
    mc_bind_address(mc_jump(ctx, MC_NOT_ZERO), far.answer());
    mc_raw(ctx, test_edi, sizeof test_edi);
    mc_bind_address(mc_jump(ctx, MC_SIG_LESS), far.answer());
    mc_raw(ctx, ret7, sizeof ret7);
    void *code = mc_generate(ctx);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(mc_code_size(ctx), 2 + 6 + 2 + 6 + 6 + 2 * 14u);
    auto fn = reinterpret_cast<Fn>(code);
    EXPECT_EQ(fn(1, 0, 0), 42u);
    EXPECT_EQ(fn(0, 0, 0), 7u);
    mc_free_code(code);
    mc_free(ctx);
  }
}
#endif

#if defined(_WIN64)
// The system unwinder walks through generated frames with the unwind records
// registered for them: a stack trace taken in a native call reaches past the
// generated function, and an exception thrown there is caught by the caller,
// for frames of each size class of the records (small, large, very large).
const Func *walked = nullptr;
int frames_past_generated = -1;
word walk_and_throw(word a, word, word) {
  void *frames[32];
  USHORT n = RtlCaptureStackBackTrace(0, 32, frames, nullptr);
  frames_past_generated = -1;
  for (USHORT i = 0; i < n; ++i)
    if (walked->holds(frames[i])) frames_past_generated = n - i - 1;
  if (a != 0) throw std::runtime_error("from a native call");
  return 5;
}

TEST(McRun, UnwindingCrossesGeneratedFrames) {
  for (size_t locals : {0u, 200u, 5000u, 600000u}) {
    SCOPED_TRACE(locals);
    Func f(locals);
    mc_move(*f, MC_WORD, T0, P0);
    mc_call_native(*f, 1, reinterpret_cast<const void *>(&walk_and_throw));
    mc_binary(*f, MC_ADD, T0, T0, P1);
    ASSERT_TRUE(f.finish());
    walked = &f;
    EXPECT_EQ(f(0, 10), 15u);
    EXPECT_GE(frames_past_generated, 2);  // this test, then gtest's callers
    bool caught = false;
    try {
      f(1, 10);
    } catch (const std::runtime_error &) {
      caught = true;
    }
    EXPECT_TRUE(caught);
  }
}
#endif

}  // namespace
}  // namespace tavix

#endif  // __i386__ || __x86_64__
