// SPDX-License-Identifier: BSD-3-Clause
// What the two x86 backends of the emitter (mc_x86_32.cpp, mc_x86_64.cpp)
// share: condition codes, the byte buffer one operation is lowered into, and
// the final layout of the recorded function (mc_x86_layout.cpp), which is the
// same for both widths apart from how far a jump reaches.
#ifndef TAVIX_JIT_MC_X86_H
#define TAVIX_JIT_MC_X86_H

#include <cstring>
#include <initializer_list>

#include "jit/mc_context.h"

namespace tavix {

// x86 condition codes of MC_EQUAL .. MC_NOT_OVERFLOW.
inline constexpr uint8_t MC_X86_CC[MC_COND_COUNT] = {0x4, 0x5, 0x2, 0x3, 0x7, 0x6,
                                                     0xC, 0xD, 0xF, 0xE, 0x0, 0x1};

inline bool mc_fits8(int64_t v) {
  return v >= -128 && v <= 127;
}
inline bool mc_fits32(int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

// The arithmetic group of x86: the /digit of each operation (CMP = 7).
namespace mc_x86_group {
enum : uint8_t { G_ADD = 0, G_OR = 1, G_AND = 4, G_SUB = 5, G_XOR = 6, G_CMP = 7 };
}
// The group of MC_ADD, MC_SUB, MC_AND, MC_OR, MC_XOR.
inline uint8_t mc_x86_group_of(uint32_t op) {
  switch (op) {
    case MC_ADD:
      return mc_x86_group::G_ADD;
    case MC_SUB:
      return mc_x86_group::G_SUB;
    case MC_AND:
      return mc_x86_group::G_AND;
    case MC_OR:
      return mc_x86_group::G_OR;
    default:
      return mc_x86_group::G_XOR;
  }
}

// The condition that holds for (b, a) when `c` holds for (a, b).
mc_cond mc_mirrored(mc_cond c);

// Whether two operands name the same register or the same memory.
bool mc_same_operand(const mc_operand &a, const mc_operand &b);

// Sets the error state (and answers true) when a vector register is out of
// range.
bool mc_bad_vregs(mc_context *ctx, std::initializer_list<mc_vreg> regs);

// MC_VCMPEQ_U8 .. MC_VSUBSAT_U8: PCMPEQB, POR, PAND, PANDN, PXOR, PMINUB,
// PMAXUB, PSUBUSB (all 66 0F xx).
inline constexpr uint16_t MC_X86_VOP[MC_VOP_COUNT] = {0x0F74, 0x0FEB, 0x0FDB, 0x0FDF,
                                                      0x0FEF, 0x0FDA, 0x0FDE, 0x0FD8};

// One lowered operation's bytes.
struct mc_code {
  uint8_t b[192];
  size_t n = 0;
  void u8(uint32_t v) { b[n++] = static_cast<uint8_t>(v); }
  void u16(uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void append(const mc_code &o) {
    std::memcpy(b + n, o.b, o.n);
    n += o.n;
  }
};

// The backend's lowering of moves, binary operations and flags-only
// operations (mc_x86_32.cpp or mc_x86_64.cpp); the mc_ entry points that
// are the same for both x86 widths live in mc_x86_layout.cpp.
void mc_x86_move(mc_context *ctx, mc_width width, const mc_operand &dst, const mc_operand &src);
void mc_x86_binary(mc_context *ctx, uint32_t op, const mc_operand &dst, const mc_operand &src1,
                   const mc_operand &src2);
void mc_x86_flags(mc_context *ctx, uint32_t op, const mc_operand &src1, const mc_operand &src2);

// Bytes the size bound reserves for a native call: a direct CALL rel32, or on
// x86-64, when the function is beyond its reach, a 64-bit move of the address
// into the emitter's temporary and a call through it.
inline constexpr size_t MC_NATIVE_CALL_BOUND = MC_WORD_SIZE == 8 ? 13 : 5;

// Bytes in front of the code in its executable block: on 64-bit Windows the
// function's unwind records (see mc_x86_64.cpp), elsewhere nothing.
#if TAVIX_MC_X86_64 && defined(_WIN32)
inline constexpr size_t MC_CODE_HEADER = 64;
// Writes the unwind records into the header and registers them with the
// system; false when the system refuses.
bool mc_x86_register_unwind(const mc_context *ctx, uint8_t *block, size_t code_size);
void mc_x86_unregister_unwind(uint8_t *block);
#else
inline constexpr size_t MC_CODE_HEADER = 0;
#endif

}  // namespace tavix

#endif  // TAVIX_JIT_MC_X86_H
