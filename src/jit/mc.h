// The machine-code emitter's interface: a small register machine that the
// pattern-to-code generator drives without knowing the target's instruction
// set. Operations are recorded as they come (lowered at once into finished
// instruction bytes, with markers for labels, jumps and stored label
// addresses) and mc_generate lays the whole function out in executable
// memory, choosing the short or near form of every jump.
//
// Errors are sticky: every operation first checks the context's error state
// and does nothing when it is set, so a caller emits a whole function and
// tests mc_error once.
//
// The backend for this target is mc_x86_32.cpp; it documents where each
// abstract register lives and the frame layout.
#ifndef TAVIX_JIT_MC_H
#define TAVIX_JIT_MC_H

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"

namespace tavix {

// Abstract registers. T0..T4 are scratch (not kept across native calls),
// P0..P4 are preserved across native calls; FP is the frame base: memory at
// FP + d addresses byte d of the local area. T0 carries the result of native
// calls and of the generated function.
enum mc_reg : uint8_t {
  MC_T0,
  MC_T1,
  MC_T2,
  MC_T3,
  MC_T4,
  MC_P0,
  MC_P1,
  MC_P2,
  MC_P3,
  MC_P4,
  MC_FP,
  MC_NO_REG,
};
inline constexpr int MC_SCRATCH_COUNT = 5;
inline constexpr int MC_PRESERVED_COUNT = 5;

enum class mc_kind : uint8_t {
  none,       // no operand (e.g. no destination: flags only)
  reg,        // a register
  imm,        // a word immediate
  mem,        // [base + disp]
  mem_index,  // [base + (index << shift) + disp]
  absolute,   // [address]
};

struct mc_operand {
  mc_kind kind = mc_kind::none;
  mc_reg base = MC_NO_REG;  // the register, or the base of a memory operand
  mc_reg index = MC_NO_REG;
  uint8_t shift = 0;   // 0..3
  intptr_t value = 0;  // immediate, displacement or absolute address

  bool is_reg() const { return kind == mc_kind::reg; }
  bool is_imm() const { return kind == mc_kind::imm; }
  bool is_memory() const { return kind >= mc_kind::mem; }
};

constexpr mc_operand mc_none() {
  return mc_operand{};
}
constexpr mc_operand mc_r(mc_reg r) {
  return mc_operand{mc_kind::reg, r, MC_NO_REG, 0, 0};
}
constexpr mc_operand mc_imm(intptr_t v) {
  return mc_operand{mc_kind::imm, MC_NO_REG, MC_NO_REG, 0, v};
}
constexpr mc_operand mc_mem(mc_reg base, intptr_t disp = 0) {
  return mc_operand{mc_kind::mem, base, MC_NO_REG, 0, disp};
}
constexpr mc_operand mc_mem_index(mc_reg base, mc_reg index, uint8_t shift, intptr_t disp = 0) {
  return mc_operand{mc_kind::mem_index, base, index, shift, disp};
}
inline mc_operand mc_abs(const void *address) {
  return mc_operand{mc_kind::absolute, MC_NO_REG, MC_NO_REG, 0,
                    static_cast<intptr_t>(reinterpret_cast<uintptr_t>(address))};
}

// Move widths. Byte and 16-bit moves zero-extend into a register and store
// the low part into memory. U32 and S32 are the word move on this target.
enum mc_width : uint8_t { MC_WORD, MC_U8, MC_U16, MC_U32, MC_S32 };

// Binary operations, optionally combined with flag requests. Shift counts are
// taken modulo 32. Subtracting from immediate 0 negates.
enum : uint32_t {
  MC_ADD = 0,
  MC_SUB = 1,
  MC_AND = 2,
  MC_OR = 3,
  MC_XOR = 4,
  MC_SHL = 5,
  MC_LSHR = 6,
  MC_OP_MASK = 0xFF,
  // Flag requests: the flags must be those of the operation, for a later
  // jump, select or set-from-flags.
  MC_SET_Z = 0x100,            // zero
  MC_SET_LESS = 0x200,         // unsigned less (carry)
  MC_SET_GREATER = 0x400,      // unsigned greater
  MC_SET_SIG_GREATER = 0x800,  // signed greater
  MC_SET_FLAGS_MASK = 0xF00,
  MC_OP32 = 0x1000,  // 32-bit variant: the same as word on this target
};

// Conditions, and the two unconditional kinds of mc_jump.
enum mc_cond : uint8_t {
  MC_EQUAL,
  MC_NOT_EQUAL,
  MC_LESS,  // unsigned
  MC_GREATER_EQUAL,
  MC_GREATER,
  MC_LESS_EQUAL,
  MC_SIG_LESS,
  MC_SIG_GREATER_EQUAL,
  MC_SIG_GREATER,
  MC_SIG_LESS_EQUAL,
  MC_OVERFLOW,
  MC_NOT_OVERFLOW,
  MC_COND_COUNT,
  MC_JUMP = MC_COND_COUNT,  // unconditional jump
  MC_CALL,                  // local call: push the return address, jump
};
inline constexpr mc_cond MC_ZERO = MC_EQUAL;
inline constexpr mc_cond MC_NOT_ZERO = MC_NOT_EQUAL;

// How mc_set_from_flags combines the condition bit with the destination.
enum mc_flag_op : uint8_t { MC_FLAG_MOV, MC_FLAG_OR, MC_FLAG_AND };

// Error states (sticky).
enum : int {
  MC_OK = 0,
  MC_ERR_GENERATED = 1,    // code already generated
  MC_ERR_NO_MEMORY = 2,    // recording memory exhausted
  MC_ERR_NO_EXEC = 3,      // executable memory unavailable
  MC_ERR_UNSUPPORTED = 4,  // answer of a capability query; also set when an
                           // operation is given operands it cannot take
                           // (an immediate destination, FP as an index)
};

enum mc_feature : uint8_t { MC_FEATURE_CMOV, MC_FEATURE_SSE2 };

struct mc_context;
struct mc_label_rec;
struct mc_jump_rec;
struct mc_addr_rec;

// Context. All recording memory comes from `mf`; null when even the context
// cannot be allocated.
mc_context *mc_create(const MemoryFunctions &mf);
void mc_free(mc_context *ctx);
int mc_error(const mc_context *ctx);

// Prologue: saves the preserved machine registers, receives up to three word
// arguments in P0, P1, P2 and sets up a frame with `local_size` bytes of
// local area at FP. `scratch` and `preserved` say how many of each kind of
// register the function uses (all are available on this target).
void mc_enter(mc_context *ctx, int scratch, int preserved, int word_args, size_t local_size);
// Moves `src` into T0 unless it is T0 or none, releases the frame, returns.
void mc_return(mc_context *ctx, mc_operand src);

void mc_move(mc_context *ctx, mc_width width, mc_operand dst, mc_operand src);
// dst = src1 op src2. With dst none, only the flags are produced: SUB is a
// compare and AND a test.
void mc_binary(mc_context *ctx, uint32_t op, mc_operand dst, mc_operand src1, mc_operand src2);
void mc_binary_flags(mc_context *ctx, uint32_t op, mc_operand src1, mc_operand src2);

// A label at the current position; requesting a second label with nothing
// emitted in between yields the same label.
mc_label_rec *mc_label(mc_context *ctx);
// A jump (condition, MC_JUMP or MC_CALL) whose target is given later with
// mc_bind or mc_bind_address.
mc_jump_rec *mc_jump(mc_context *ctx, mc_cond cond);
// Compares src1 with src2 and jumps when `cond` holds.
mc_jump_rec *mc_compare_jump(mc_context *ctx, mc_cond cond, mc_operand src1, mc_operand src2);
void mc_bind(mc_jump_rec *jump, mc_label_rec *label);
void mc_bind_address(mc_jump_rec *jump, const void *address);

// Jump (MC_JUMP) or call (MC_CALL) through a register, memory or immediate.
void mc_indirect(mc_context *ctx, mc_cond kind, mc_operand src);
// Calls a C function with `word_args` (0..3) word arguments taken from T0, T1
// and T2; the result arrives in T0. Scratch registers are not preserved.
void mc_call_native(mc_context *ctx, int word_args, const void *function);

// Local routines: the routine's first operation pops its return address into
// `dst`; it returns with mc_local_return, which pushes `src` and returns.
void mc_local_enter(mc_context *ctx, mc_operand dst);
void mc_local_return(mc_context *ctx, mc_operand src);

// dst = cond ? 1 : 0 (MC_FLAG_MOV), or that bit or-ed / and-ed into dst.
void mc_set_from_flags(mc_context *ctx, mc_flag_op op, mc_operand dst, mc_cond cond);
// dst = cond ? src1 : src2; dst is a register.
void mc_select(mc_context *ctx, mc_cond cond, mc_reg dst, mc_operand src1, mc_operand src2);

// dst = address of byte `offset` of the local area.
void mc_local_address(mc_context *ctx, mc_operand dst, intptr_t offset);
// Stores the final address of a label (bound later) into `dst`.
mc_addr_rec *mc_store_label_address(mc_context *ctx, mc_operand dst);
void mc_bind_address_record(mc_addr_rec *rec, mc_label_rec *label);

// Finished instruction bytes, copied as they are.
void mc_raw(mc_context *ctx, const uint8_t *bytes, size_t length);
// Markers that emit nothing on this target.
void mc_return_marker(mc_context *ctx);
void mc_indirect_target_marker(mc_context *ctx);

// Capability queries.
bool mc_has_feature(mc_feature feature);
// Memory operands with update are not available on this target: the answer
// is MC_ERR_UNSUPPORTED.
int mc_memory_update_supported();
// Stops the context from using a processor feature (conditional moves), so
// both code paths can be exercised on one machine.
void mc_disable_feature(mc_context *ctx, mc_feature feature);

// Lays the function out in executable memory and returns its entry point,
// or null (error state set). The context is finished afterwards.
void *mc_generate(mc_context *ctx);
size_t mc_code_size(const mc_context *ctx);
void mc_free_code(void *code);

// The backend's machine word: the width of registers, of MC_WORD moves, of
// stack slots and of stored addresses and label-address fields. Generated
// code reads caller records through offsetof and this size, never a fixed 4,
// so the pattern stages stay the same for every backend.
inline constexpr int MC_WORD_SIZE = 4;
inline constexpr int MC_WORD_SHIFT = 2;
static_assert((1 << MC_WORD_SHIFT) == MC_WORD_SIZE);

// The target's name for configuration queries.
inline constexpr const char MC_TARGET_NAME[] = "x86 32bit (little endian + unaligned)";

// Whether generated code can run in this build: only on an x86-32 host.
// Elsewhere the emitter still records and lays out code (its bytes can be
// inspected), but nothing may call it.
#if defined(__i386__) || defined(_M_IX86)
inline constexpr bool MC_CODE_RUNS_HERE = true;
#else
inline constexpr bool MC_CODE_RUNS_HERE = false;
#endif

}  // namespace tavix

#endif  // TAVIX_JIT_MC_H
