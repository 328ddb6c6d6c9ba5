// SPDX-License-Identifier: BSD-3-Clause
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
// Two backends implement it, one per build (see TAVIX_MC_X86_64 below):
// mc_x86_32.cpp and mc_x86_64.cpp. Each documents where every abstract
// register lives and its frame layout. A word is MC_WORD_SIZE bytes: 4 on
// x86-32, 8 on x86-64.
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

// Move widths. Byte, 16-bit and 32-bit moves zero-extend (S32: sign-extend)
// into a register and store the low part into memory. On x86-32 U32 and S32
// are the word move.
enum mc_width : uint8_t { MC_WORD, MC_U8, MC_U16, MC_U32, MC_S32 };

// Binary operations, optionally combined with flag requests. Shift counts are
// taken modulo the operation's width in bits: 32 on x86-32 and for MC_OP32,
// 64 for word operations on x86-64. Subtracting from immediate 0 negates.
// Immediates are words; on x86-64 one that does not fit in a sign-extended
// 32-bit field is loaded with a 64-bit move first.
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
  // The 32-bit operation: on x86-64 it reads the low 32 bits of its
  // operands, sets the flags from a 32-bit result and zero-extends that
  // result into a register destination (a memory destination receives 32
  // bits). The same as the word operation on x86-32.
  MC_OP32 = 0x1000,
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

// Finished instruction bytes, copied as they are. Bytes are target-specific:
// the pattern stages use the target-neutral operations below instead.
void mc_raw(mc_context *ctx, const uint8_t *bytes, size_t length);
// Markers that emit nothing on this target.
void mc_return_marker(mc_context *ctx);
void mc_indirect_target_marker(mc_context *ctx);

// Vector operations on 16-byte registers, for scanning a subject 16 bytes at
// a time. They need mc_has_feature(MC_FEATURE_SSE2) (always true on x86-64);
// the caller asks before emitting any of them. Vector registers are scratch:
// native calls do not preserve them, and no other operation touches them.
//
// Loads read 16 bytes whatever the subject's length: the caller is
// responsible for never reading across into a page it may not own. An
// aligned load (address a multiple of 16) never crosses a page boundary, so
// scanning from the 16-byte block that holds the current position is always
// safe; an unaligned load is safe only when at least 16 bytes are known to be
// readable.
enum mc_vreg : uint8_t { MC_V0, MC_V1, MC_V2, MC_V3, MC_VREG_COUNT };

// dst = the 16 bytes at the memory operand `src` (mem, mem_index or
// absolute). With `aligned` the address must be a multiple of 16 (the
// processor faults otherwise).
void mc_vload(mc_context *ctx, mc_vreg dst, mc_operand src, bool aligned);
// dst = src.
void mc_vmove(mc_context *ctx, mc_vreg dst, mc_vreg src);
// Every byte lane of dst = the low byte of `src` (a register, memory word or
// immediate).
void mc_vsplat_u8(mc_context *ctx, mc_vreg dst, mc_operand src);

// Lane-wise operations, dst = src1 op src2 over 16 byte lanes (any of the
// three may be the same register).
enum mc_vop : uint8_t {
  MC_VCMPEQ_U8,   // 0xFF where the bytes are equal, 0 elsewhere
  MC_VOR,         // src1 | src2
  MC_VAND,        // src1 & src2
  MC_VANDNOT,     // ~src1 & src2
  MC_VXOR,        // src1 ^ src2 (x ^ x clears a register)
  MC_VMIN_U8,     // the smaller byte, unsigned
  MC_VMAX_U8,     // the larger byte, unsigned
  MC_VSUBSAT_U8,  // src1 - src2, unsigned, saturating at 0
  MC_VOP_COUNT,
};
// Range tests need no signed tricks: a byte x lies in lo..hi exactly when
// clamping it leaves it alone, CMPEQ(MIN_U8(MAX_U8(x, lo), hi), x); and
// SUBSAT(x, hi) is zero exactly when x <= hi.
void mc_vbinary(mc_context *ctx, mc_vop op, mc_vreg dst, mc_vreg src1, mc_vreg src2);

// dst = a 16-bit mask, bit i = the top bit of byte lane i of src (so after a
// compare, bit i says whether lane i matched); the rest of dst is zero.
void mc_vmove_mask(mc_context *ctx, mc_operand dst, mc_vreg src);

// dst = the index of the lowest set bit of the word `src` (register or
// memory). Sets the zero flag exactly when src is 0, so MC_ZERO /
// MC_NOT_ZERO may follow; dst is unspecified then. With MC_OP32 in `flags`
// (the only bit it accepts) the low 32 bits of src are scanned.
void mc_bit_scan_forward(mc_context *ctx, uint32_t flags, mc_operand dst, mc_operand src);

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

// The backend: exactly one per build, chosen by the host processor.
// x86-64 hosts get mc_x86_64.cpp; every other host gets mc_x86_32.cpp, which
// on a 32-bit x86 host produces code that runs and elsewhere still records
// and lays out x86-32 code (its bytes can be inspected) that nothing calls.
#if defined(__x86_64__) || defined(_M_X64)
#define TAVIX_MC_X86_64 1
#else
#define TAVIX_MC_X86_64 0
#endif

// The backend's machine word: the width of registers, of MC_WORD moves, of
// stack slots and of stored addresses and label-address fields. Generated
// code reads caller records through offsetof and this size, never a fixed 4,
// so the pattern stages stay the same for every backend.
#if TAVIX_MC_X86_64
inline constexpr int MC_WORD_SIZE = 8;
inline constexpr int MC_WORD_SHIFT = 3;
// The target's name for configuration queries.
inline constexpr const char MC_TARGET_NAME[] = "x86 64bit (little endian + unaligned)";
#else
inline constexpr int MC_WORD_SIZE = 4;
inline constexpr int MC_WORD_SHIFT = 2;
inline constexpr const char MC_TARGET_NAME[] = "x86 32bit (little endian + unaligned)";
#endif
static_assert((1 << MC_WORD_SHIFT) == MC_WORD_SIZE);

// Whether generated code can run in this build: on an x86-32 or x86-64 host,
// the one the backend targets.
#if TAVIX_MC_X86_64 || defined(__i386__) || defined(_M_IX86)
inline constexpr bool MC_CODE_RUNS_HERE = true;
#else
inline constexpr bool MC_CODE_RUNS_HERE = false;
#endif

}  // namespace tavix

#endif  // TAVIX_JIT_MC_H
