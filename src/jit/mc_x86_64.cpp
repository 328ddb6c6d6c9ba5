// SPDX-License-Identifier: BSD-3-Clause
// The x86-64 backend of the machine-code emitter: register homes, the frame,
// both calling conventions and the lowering of every mc_ operation into
// x86-64 instructions; the final layout with short or near jumps is
// mc_x86_layout.cpp. Built on x86-64 hosts only (mc.h, TAVIX_MC_X86_64).
//
// Register homes (all ten abstract registers live in machine registers):
//   T0 = RAX (results of native calls and of the function)   T1 = RDX
//   T2 = RCX (also the shift-count register)   T3 = R8   T4 = R9
//   P0 = RBX   P1 = R14   P2 = R15   P3 = R12   P4 = R13   FP = RSP
// The scratch homes are volatile and the preserved homes callee-saved in both
// conventions (System V and Windows x64). R11 and R10 are never handed out:
// they are the emitter's own temporaries (memory to memory, immediates that
// need 64 bits, far absolute addresses, the saved count of a shift, far
// native calls). RSI, RDI and RBP are not used, so the Windows convention's
// callee-saved RSI and RDI need no saving. Moves do not touch the flags, so
// flag requests survive the temporaries.
//
// Arguments of the generated function arrive in RDI, RSI, RDX (System V) or
// RCX, RDX, R8 (Windows) and are moved into P0, P1, P2. Native calls take
// their arguments from T0, T1, T2 into the same registers.
//
// Frame, from the stack pointer upwards after the prologue:
//   +0  .. +31   the 32-byte shadow space of Windows native calls (unused
//                under System V, kept so that both have one layout)
//   +32 ...      the local area (memory at FP + d is [RSP + 32 + d])
//   ...          fill up to the frame's 16-byte alignment
//   saved R15, R14, R13, R12, RBX (pushed in the order RBX, R12, R13, R14, R15)
//   return address
// The stack pointer is 16-byte aligned after the prologue, so native calls
// see the alignment both conventions require. Frames beyond one page are
// probed page by page before the stack pointer moves; on Windows the
// prologue is described by unwind records registered with the system, so a
// stack walk or an exception can cross generated frames.
#include <utility>

#include "jit/mc_x86.h"
#include "jit/platform.h"

#if TAVIX_MC_X86_64

namespace tavix {

namespace {

// Machine registers by their encoding number.
enum : uint8_t {
  RAX,
  RCX,
  RDX,
  RBX,
  RSP,
  RBP,
  RSI,
  RDI,
  R8,
  R9,
  R10,
  R11,
  R12,
  R13,
  R14,
  R15,
};
constexpr uint8_t NO_REG = 0xFF;

// Home of T0, T1, T2, T3, T4, P0, P1, P2, P3, P4, FP.
constexpr uint8_t HOME[MC_NO_REG] = {RAX, RDX, RCX, R8, R9, RBX, R14, R15, R12, R13, RSP};
constexpr uint8_t TEMPS[2] = {R11, R10};
constexpr uint8_t SAVED[5] = {RBX, R12, R13, R14, R15};  // in push order
constexpr int32_t LOCALS = 32;                           // offset of the local area from RSP
constexpr size_t SAVED_AND_RETURN = 48;
constexpr size_t PROBE_STEP = 4096;
#if defined(_WIN32)
constexpr uint8_t ARG_REGS[3] = {RCX, RDX, R8};
#else
constexpr uint8_t ARG_REGS[3] = {RDI, RSI, RDX};
#endif

constexpr const uint8_t *CC = MC_X86_CC;
using Code = mc_code;

bool fits32(int64_t v) {
  return mc_fits32(v);
}

// A machine operand: a register or [base + (index << shift) + disp]; a
// memory operand without base is an absolute 32-bit address.
struct Loc {
  bool mem;
  uint8_t reg;  // register, or base (NO_REG: none)
  uint8_t index;
  uint8_t shift;
  int32_t disp;
};
Loc R(uint8_t r) {
  return Loc{false, r, NO_REG, 0, 0};
}
Loc M(uint8_t base, int32_t disp) {
  return Loc{true, base, NO_REG, 0, disp};
}

// Encoding modes of one instruction.
constexpr unsigned W = 1;         // 64-bit operand size (REX.W)
constexpr unsigned BYTE_RM = 2;   // the r/m register is a byte register (SPL..DIL need a REX)
constexpr unsigned BYTE_REG = 4;  // the reg-field register is a byte register

uint8_t rex_of(uint32_t reg, const Loc &l, unsigned mode) {
  uint8_t rex = 0;
  if ((mode & W) != 0) rex |= 8;
  if ((reg & 8) != 0) rex |= 4;
  if (l.mem) {
    if (l.index != NO_REG && (l.index & 8) != 0) rex |= 2;
    if (l.reg != NO_REG && (l.reg & 8) != 0) rex |= 1;
  } else if ((l.reg & 8) != 0) {
    rex |= 1;
  }
  bool byte_regs = ((mode & BYTE_REG) != 0 && reg >= 4 && reg <= 7) ||
                   ((mode & BYTE_RM) != 0 && !l.mem && l.reg >= 4 && l.reg <= 7);
  return rex != 0 || byte_regs ? static_cast<uint8_t>(0x40 | rex) : 0;
}

void modrm(Code &c, uint32_t field, const Loc &l) {
  field = (field & 7) << 3;
  if (!l.mem) {
    c.u8(0xC0 | field | (l.reg & 7));
    return;
  }
  if (l.reg == NO_REG) {
    // [disp32] or [index * s + disp32] through a SIB byte without base: in
    // 64-bit mode the plain ModR/M form would be RIP-relative.
    c.u8(0x04 | field);
    uint32_t index = l.index == NO_REG ? 4 : l.index & 7;
    c.u8((l.shift << 6) | (index << 3) | 5);
    c.u32(static_cast<uint32_t>(l.disp));
    return;
  }
  uint32_t base = l.reg & 7;
  uint32_t mod = (l.disp == 0 && base != 5) ? 0 : mc_fits8(l.disp) ? 1 : 2;
  if (l.index == NO_REG && base != 4) {
    c.u8((mod << 6) | field | base);
  } else {
    c.u8((mod << 6) | field | 4);
    c.u8((l.shift << 6) | ((l.index == NO_REG ? 4 : l.index & 7) << 3) | base);
  }
  if (mod == 1) c.u8(static_cast<uint32_t>(l.disp));
  if (mod == 2) c.u32(static_cast<uint32_t>(l.disp));
}

// [prefix] [REX] opcode (one or two bytes) ModR/M ...
void ins(Code &c, uint32_t opcode, uint32_t field, const Loc &l, unsigned mode = 0,
         uint8_t prefix = 0) {
  if (prefix != 0) c.u8(prefix);
  uint8_t rex = rex_of(field, l, mode);
  if (rex != 0) c.u8(rex);
  if (opcode > 0xFF) c.u8(opcode >> 8);
  c.u8(opcode);
  modrm(c, field, l);
}

// Opcodes that carry the register in their low three bits (B8+r, 50+r, 58+r).
void op_reg(Code &c, uint8_t opcode, uint8_t r, bool w) {
  uint8_t rex = static_cast<uint8_t>((w ? 8 : 0) | ((r & 8) != 0 ? 1 : 0));
  if (rex != 0) c.u8(0x40 | rex);
  c.u8(opcode + (r & 7));
}

unsigned wide(bool w) {
  return w ? W : 0;
}

// A 32-bit move of a register to itself is kept: it clears the top half.
void mov_rr(Code &c, uint8_t dst, uint8_t src, bool w = true) {
  if (dst != src || !w) ins(c, 0x89, src, R(dst), wide(w));
}
void mov_load(Code &c, uint8_t dst, const Loc &l, bool w = true) {
  if (!l.mem)
    mov_rr(c, dst, l.reg, w);
  else
    ins(c, 0x8B, dst, l, wide(w));
}
void mov_store(Code &c, const Loc &l, uint8_t src, bool w = true) {
  if (!l.mem)
    mov_rr(c, l.reg, src, w);
  else
    ins(c, 0x89, src, l, wide(w));
}
// A register = v: the shortest of MOV r32 (zero-extends), MOV r/m64 with a
// sign-extended imm32, MOV r64 with imm64. With !w, the low 32 bits.
void mov_imm_reg(Code &c, uint8_t r, int64_t v, bool w = true) {
  if (!w || (v >= 0 && v <= 0xFFFFFFFFLL)) {
    op_reg(c, 0xB8, r, false);
    c.u32(static_cast<uint32_t>(v));
  } else if (fits32(v)) {
    ins(c, 0xC7, 0, R(r), W);
    c.u32(static_cast<uint32_t>(v));
  } else {
    op_reg(c, 0xB8, r, true);
    c.u64(static_cast<uint64_t>(v));
  }
}

using mc_x86_group::G_ADD, mc_x86_group::G_OR, mc_x86_group::G_AND, mc_x86_group::G_SUB,
    mc_x86_group::G_XOR, mc_x86_group::G_CMP;

void arith_imm(Code &c, uint8_t group, const Loc &d, int32_t v, bool w) {
  if (mc_fits8(v)) {
    ins(c, 0x83, group, d, wide(w));
    c.u8(static_cast<uint32_t>(v));
  } else if (!d.mem && d.reg == RAX) {
    if (w) c.u8(0x48);
    c.u8(0x05 + 8 * group);
    c.u32(static_cast<uint32_t>(v));
  } else {
    ins(c, 0x81, group, d, wide(w));
    c.u32(static_cast<uint32_t>(v));
  }
}
// op r/m, reg
void arith_store(Code &c, uint8_t group, const Loc &d, uint8_t src, bool w) {
  ins(c, 0x01 + 8 * group, src, d, wide(w));
}
// op reg, r/m
void arith_load(Code &c, uint8_t group, uint8_t dst, const Loc &s, bool w) {
  ins(c, 0x03 + 8 * group, dst, s, wide(w));
}

// Whether an immediate goes into an instruction's 32-bit field: a word
// operation sign-extends it, so it must fit; a 32-bit operation takes the
// low 32 bits of any value.
bool imm_fits(int64_t v, bool w) {
  return !w || fits32(v);
}
int32_t imm32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// The emitter's temporaries for one operation.
struct Temps {
  mc_context *ctx;
  Code &c;
  uint8_t held = 0;  // bit i: TEMPS[i] in use

  Temps(mc_context *context, Code &code) : ctx(context), c(code) {}

  uint8_t take() {
    for (int i = 0; i < 2; ++i)
      if ((held & (1u << i)) == 0) {
        held |= static_cast<uint8_t>(1u << i);
        return TEMPS[i];
      }
    ctx->error = MC_ERR_UNSUPPORTED;  // cannot happen with the operand forms mc.h has
    return R11;
  }
  void give(uint8_t r) {
    for (int i = 0; i < 2; ++i)
      if (TEMPS[i] == r) held &= static_cast<uint8_t>(~(1u << i));
  }
  bool is_temp(uint8_t r) const { return r == R11 || r == R10; }
};

uint8_t home_of(mc_reg r) {
  return r < MC_NO_REG ? HOME[r] : NO_REG;
}
bool real_reg(const mc_operand &o) {
  return o.is_reg() && o.base < MC_NO_REG;
}

// Machine registers an operand reads (as a value or in its address).
uint16_t regs_used(const mc_operand &o) {
  uint16_t m = 0;
  if (o.kind == mc_kind::reg || o.kind == mc_kind::mem || o.kind == mc_kind::mem_index) {
    uint8_t h = home_of(o.base);
    if (h != NO_REG) m |= static_cast<uint16_t>(1u << h);
  }
  if (o.kind == mc_kind::mem_index) {
    uint8_t h = home_of(o.index);
    if (h != NO_REG) m |= static_cast<uint16_t>(1u << h);
  }
  return m;
}

// The machine operand of a register or memory operand. An absolute address
// beyond the sign-extended 32-bit range is loaded into a temporary.
Loc loc_of(Temps &t, const mc_operand &o) {
  switch (o.kind) {
    case mc_kind::reg:
      if (o.base >= MC_NO_REG) break;
      return R(home_of(o.base));
    case mc_kind::mem:
    case mc_kind::mem_index: {
      if (o.base >= MC_NO_REG) break;
      uint8_t base = home_of(o.base);
      auto d = static_cast<int64_t>(static_cast<uint64_t>(o.value) + (base == RSP ? LOCALS : 0));
      uint8_t index = NO_REG;
      auto shift = static_cast<uint8_t>(o.shift & 3);
      if (o.kind == mc_kind::mem_index) {
        if (o.index >= MC_FP) break;  // FP cannot be an index
        index = home_of(o.index);
      }
      if (fits32(d)) return Loc{true, base, index, shift, static_cast<int32_t>(d)};
      // A displacement beyond 32 bits goes into a temporary, added to the
      // base with LEA (which leaves the flags alone) when there is an index.
      uint8_t r = t.take();
      mov_imm_reg(t.c, r, d);
      if (index == NO_REG) return base == RSP ? Loc{true, RSP, r, 0, 0} : Loc{true, r, base, 0, 0};
      ins(t.c, 0x8D, r, base == RSP ? Loc{true, RSP, r, 0, 0} : Loc{true, r, base, 0, 0}, W);
      return Loc{true, r, index, shift, 0};
    }
    case mc_kind::absolute: {
      auto address = static_cast<int64_t>(o.value);
      if (fits32(address)) return Loc{true, NO_REG, NO_REG, 0, static_cast<int32_t>(address)};
      uint8_t r = t.take();
      mov_imm_reg(t.c, r, address);
      return M(r, 0);
    }
    default:
      break;
  }
  t.ctx->error = MC_ERR_UNSUPPORTED;
  return R(R11);
}

// Temporaries an address used, handed back (or kept for the value).
void give_address_temps(Temps &t, const Loc &l) {
  if (!l.mem) return;
  if (l.reg != NO_REG && t.is_temp(l.reg)) t.give(l.reg);
  if (l.index != NO_REG && t.is_temp(l.index)) t.give(l.index);
}

// A machine register holding the operand's value (w: the word, else the low
// 32 bits zero-extended). With `fresh`, always a temporary.
uint8_t load_value(Temps &t, const mc_operand &o, bool w = true, bool fresh = false) {
  if (real_reg(o) && !fresh) return home_of(o.base);
  if (o.is_imm()) {
    uint8_t r = t.take();
    mov_imm_reg(t.c, r, o.value, w);
    return r;
  }
  Loc l = loc_of(t, o);
  give_address_temps(t, l);
  uint8_t r = t.take();  // the address temporary, if there was one
  mov_load(t.c, r, l, w);
  return r;
}

class Lowering {
 public:
  explicit Lowering(mc_context *ctx) : t(ctx, c) {}
  Lowering(const Lowering &) = delete;
  Lowering &operator=(const Lowering &) = delete;
  void finish() { mc_put_bytes(t.ctx, c.b, c.n); }
  Code c;
  Temps t;
};

bool recording(const mc_context *ctx) {
  return ctx->error == MC_OK;
}

// Sets the error state for operands an operation cannot take.
bool refused(mc_context *ctx, bool bad) {
  if (bad) ctx->error = MC_ERR_UNSUPPORTED;
  return bad;
}

// dst op= src, two-operand form, with D already resolved.
void apply(Temps &t, uint8_t group, const Loc &d, const mc_operand &src, bool w) {
  if (src.is_imm() && imm_fits(src.value, w)) {
    arith_imm(t.c, group, d, imm32(src.value), w);
  } else if (real_reg(src)) {
    arith_store(t.c, group, d, home_of(src.base), w);
  } else if (!d.mem && !src.is_imm()) {
    Loc s = loc_of(t, src);
    arith_load(t.c, group, d.reg, s, w);
    give_address_temps(t, s);
  } else {
    uint8_t r = load_value(t, src, w);
    arith_store(t.c, group, d, r, w);
    t.give(r);
  }
}

void store_value(Temps &t, const mc_operand &dst, uint8_t r, bool w = true) {
  Loc d = loc_of(t, dst);
  mov_store(t.c, d, r, w);
  give_address_temps(t, d);
}

void shift_imm(Code &c, bool left, const Loc &d, uint32_t count, bool w) {
  uint32_t field = left ? 4 : 5;
  if (count == 1) {
    ins(c, 0xD1, field, d, wide(w));
  } else {
    ins(c, 0xC1, field, d, wide(w));
    c.u8(count);
  }
}

void emit_move(mc_context *ctx, mc_width width, const mc_operand &dst, const mc_operand &src);

// The move of a word operation's (w) or a 32-bit operation's result.
mc_width result_width(bool w) {
  return w ? MC_WORD : MC_U32;
}

// dst = src1 << or >> src2, the count taken modulo 64 (w) or 32.
void lower_shift(mc_context *ctx, bool left, bool w, const mc_operand &dst, const mc_operand &src1,
                 const mc_operand &src2) {
  uint32_t field = left ? 4 : 5;
  if (src2.is_imm()) {
    uint32_t count = static_cast<uint32_t>(src2.value) & (w ? 63 : 31);
    // A 32-bit shift by 0 still clears the top half of a register.
    if (!mc_same_operand(dst, src1) || (!w && count == 0))
      emit_move(ctx, result_width(w), dst, src1);
    if (count == 0) return;
    Lowering L(ctx);
    shift_imm(L.c, left, loc_of(L.t, dst), count, w);
    L.finish();
    return;
  }
  Lowering L(ctx);
  Temps &t = L.t;
  bool count_in_rcx = real_reg(src2) && home_of(src2.base) == RCX;
  bool dst_is_rcx = real_reg(dst) && home_of(dst.base) == RCX;
  if (count_in_rcx && !dst_is_rcx && real_reg(dst) && mc_same_operand(dst, src1)) {
    ins(L.c, 0xD3, field, R(home_of(dst.base)), wide(w));
    L.finish();
    return;
  }
  // The value in R11; RCX saved in R10 unless it already holds the count,
  // then the count loaded into it (RCX may form the count's own address).
  uint8_t r = load_value(t, src1, w, true);
  if (!count_in_rcx) {
    uint8_t saved = t.take();
    mov_rr(L.c, saved, RCX);
    if (src2.kind == mc_kind::absolute && !fits32(src2.value)) {
      mov_imm_reg(L.c, RCX, src2.value);
      mov_load(L.c, RCX, M(RCX, 0), false);
    } else if (src2.is_memory() && (regs_used(src2) & (1u << RCX)) != 0) {
      // The count's address reads RCX, which still holds its value.
      mov_load(L.c, RCX, loc_of(t, src2), false);
    } else {
      Loc s = loc_of(t, src2);
      mov_load(L.c, RCX, s, false);
      give_address_temps(t, s);
    }
    ins(L.c, 0xD3, field, R(r), wide(w));
    if (dst_is_rcx) {
      mov_rr(L.c, RCX, r, w);
      t.give(saved);
    } else {
      mov_rr(L.c, RCX, saved);
      t.give(saved);
      store_value(t, dst, r, w);
    }
  } else {
    ins(L.c, 0xD3, field, R(r), wide(w));
    store_value(t, dst, r, w);
  }
  L.finish();
}

void emit_move(mc_context *ctx, mc_width width, const mc_operand &dst, const mc_operand &src) {
  if (!recording(ctx) || dst.kind == mc_kind::none) return;
  if (refused(ctx, dst.is_imm() || src.kind == mc_kind::none)) return;
  Lowering L(ctx);
  Temps &t = L.t;
  Code &c = L.c;
  if (width == MC_WORD || (width == MC_U32 && dst.is_memory()) ||
      (width == MC_S32 && dst.is_memory())) {
    bool w = width == MC_WORD;
    if (mc_same_operand(dst, src) && dst.is_reg() && w) return;
    if (src.is_imm() && dst.is_memory() && imm_fits(src.value, w)) {
      Loc d = loc_of(t, dst);
      ins(c, 0xC7, 0, d, wide(w));
      c.u32(static_cast<uint32_t>(imm32(src.value)));
    } else if (src.is_imm()) {
      if (real_reg(dst)) {
        mov_imm_reg(c, home_of(dst.base), src.value, w);
      } else {
        uint8_t r = load_value(t, src, w);
        store_value(t, dst, r, w);
      }
    } else if (real_reg(dst)) {
      mov_load(c, home_of(dst.base), loc_of(t, src), w);
    } else if (real_reg(src)) {
      store_value(t, dst, home_of(src.base), w);
    } else {
      uint8_t r = load_value(t, src, w);
      store_value(t, dst, r, w);
    }
    L.finish();
    return;
  }
  if (dst.is_memory()) {
    // Into memory: store the low byte or 16 bits.
    bool byte = width == MC_U8;
    if (src.is_imm()) {
      Loc d = loc_of(t, dst);
      if (byte) {
        ins(c, 0xC6, 0, d);
        c.u8(static_cast<uint32_t>(src.value));
      } else {
        ins(c, 0xC7, 0, d, 0, 0x66);
        c.u16(static_cast<uint32_t>(src.value));
      }
      L.finish();
      return;
    }
    uint8_t r;
    if (real_reg(src)) {
      r = home_of(src.base);
    } else {
      // A narrow load first, then the narrow store.
      Loc s = loc_of(t, src);
      give_address_temps(t, s);
      r = t.take();
      ins(c, byte ? 0x0FB6 : 0x0FB7, r, s);
    }
    Loc d = loc_of(t, dst);
    if (byte)
      ins(c, 0x88, r, d, BYTE_REG);
    else
      ins(c, 0x89, r, d, 0, 0x66);
    L.finish();
    return;
  }
  // Into a register: zero-extend (S32: sign-extend).
  uint8_t r = home_of(dst.base);
  if (!real_reg(dst)) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  if (src.is_imm()) {
    int64_t v = src.value;
    if (width == MC_U8) v &= 0xFF;
    if (width == MC_U16) v &= 0xFFFF;
    if (width == MC_U32) v &= 0xFFFFFFFFLL;
    if (width == MC_S32) v = static_cast<int32_t>(static_cast<uint32_t>(v));
    mov_imm_reg(c, r, v);
  } else {
    Loc s = loc_of(t, src);
    switch (width) {
      case MC_U8:
        ins(c, 0x0FB6, r, s, BYTE_RM);
        break;
      case MC_U16:
        ins(c, 0x0FB7, r, s);
        break;
      case MC_U32:
        mov_load(c, r, s, false);
        break;
      default:
        ins(c, 0x63, r, s, W);  // MOVSXD
        break;
    }
  }
  L.finish();
}

// dst = the address `addr` (LEA).
void emit_lea(mc_context *ctx, const mc_operand &dst, const Loc &addr, bool w) {
  Lowering L(ctx);
  if (real_reg(dst)) {
    ins(L.c, 0x8D, home_of(dst.base), addr, wide(w));
  } else {
    uint8_t r = L.t.take();
    ins(L.c, 0x8D, r, addr, wide(w));
    store_value(L.t, dst, r, w);
  }
  L.finish();
}

// LEA for an add (or subtract of an immediate) that needs no flags and whose
// destination differs from both sources. Returns false when it does not apply.
bool try_lea(mc_context *ctx, uint32_t op, bool w, const mc_operand &dst, const mc_operand &a,
             const mc_operand &b) {
  if (mc_same_operand(dst, a) || mc_same_operand(dst, b)) return false;
  Loc addr;
  if (op == MC_ADD && real_reg(a) && real_reg(b)) {
    addr = Loc{true, home_of(a.base), home_of(b.base), 0, 0};
    if (addr.index == RSP) std::swap(addr.reg, addr.index);
    if (addr.index == RSP) return false;
  } else if (real_reg(a) && b.is_imm() && fits32(b.value) && b.value != INT32_MIN) {
    addr = M(home_of(a.base), op == MC_ADD ? imm32(b.value) : imm32(-b.value));
  } else if (op == MC_ADD && a.is_imm() && fits32(a.value) && real_reg(b)) {
    addr = M(home_of(b.base), imm32(a.value));
  } else {
    return false;
  }
  emit_lea(ctx, dst, addr, w);
  return true;
}

void lower_binary(mc_context *ctx, uint32_t op_flags, const mc_operand &dst, const mc_operand &a,
                  const mc_operand &b) {
  uint32_t op = op_flags & MC_OP_MASK;
  uint32_t flags = op_flags & MC_SET_FLAGS_MASK;
  bool w = (op_flags & MC_OP32) == 0;
  if (refused(ctx, op > MC_LSHR || dst.is_imm())) return;
  if (op == MC_SHL || op == MC_LSHR) {
    lower_shift(ctx, op == MC_SHL, w, dst, a, b);
    return;
  }
  if (op == MC_SUB && a.is_imm() && a.value == 0 && !b.is_imm()) {
    if (!mc_same_operand(dst, b)) emit_move(ctx, result_width(w), dst, b);
    Lowering L(ctx);
    ins(L.c, 0xF7, 3, loc_of(L.t, dst), wide(w));  // NEG
    L.finish();
    return;
  }
  if (op == MC_XOR && flags == 0 && (b.is_imm() || a.is_imm()) &&
      (b.is_imm() ? b : a).value == -1 && !(a.is_imm() && b.is_imm())) {
    const mc_operand &other = b.is_imm() ? a : b;
    if (!mc_same_operand(dst, other)) emit_move(ctx, result_width(w), dst, other);
    Lowering L(ctx);
    ins(L.c, 0xF7, 2, loc_of(L.t, dst), wide(w));  // NOT
    L.finish();
    return;
  }
  if (flags == 0 && (op == MC_ADD || (op == MC_SUB && b.is_imm())) &&
      try_lea(ctx, op, w, dst, a, b))
    return;

  uint8_t group = mc_x86_group_of(op);
  bool commutative = op != MC_SUB;
  Lowering L(ctx);
  Temps &t = L.t;
  if (mc_same_operand(dst, a) && !a.is_imm()) {
    Loc d = loc_of(t, dst);
    apply(t, group, d, b, w);
  } else if (mc_same_operand(dst, b) && commutative) {
    Loc d = loc_of(t, dst);
    apply(t, group, d, a, w);
  } else if (mc_same_operand(dst, b) && (flags & ~MC_SET_Z) == 0) {
    // dst = a - dst: subtract, then negate (the zero flag stays right).
    Loc d = loc_of(t, dst);
    apply(t, group, d, a, w);
    ins(L.c, 0xF7, 3, d, wide(w));
  } else if (real_reg(dst) && (regs_used(b) & (1u << home_of(dst.base))) == 0) {
    uint8_t r = home_of(dst.base);
    if (a.is_imm()) {
      mov_imm_reg(L.c, r, a.value, w);
    } else {
      Loc la = loc_of(t, a);
      mov_load(L.c, r, la, w);
      give_address_temps(t, la);
    }
    apply(t, group, R(r), b, w);
  } else {
    uint8_t r = load_value(t, a, w, true);
    apply(t, group, R(r), b, w);
    store_value(t, dst, r, w);
  }
  L.finish();
}

void lower_flags(mc_context *ctx, uint32_t op_flags, const mc_operand &a, const mc_operand &b) {
  uint32_t op = op_flags & MC_OP_MASK;
  bool w = (op_flags & MC_OP32) == 0;
  Lowering L(ctx);
  Temps &t = L.t;
  Code &c = L.c;
  if (op == MC_AND) {
    // TEST is symmetric: put the immediate (if any) second.
    const mc_operand &x = a.is_imm() ? b : a;
    const mc_operand &y = a.is_imm() ? a : b;
    if (y.is_imm() && imm_fits(y.value, w)) {
      Loc d = x.is_imm() ? R(load_value(t, x, w)) : loc_of(t, x);
      if (!d.mem && d.reg == RAX) {
        if (w) c.u8(0x48);
        c.u8(0xA9);
      } else {
        ins(c, 0xF7, 0, d, wide(w));
      }
      c.u32(static_cast<uint32_t>(imm32(y.value)));
    } else if (y.is_imm()) {
      uint8_t r = load_value(t, y, w);
      Loc d = x.is_imm() ? R(load_value(t, x, w)) : loc_of(t, x);
      ins(c, 0x85, r, d, wide(w));
    } else if (real_reg(y)) {
      ins(c, 0x85, home_of(y.base), loc_of(t, x), wide(w));
    } else if (real_reg(x)) {
      ins(c, 0x85, home_of(x.base), loc_of(t, y), wide(w));
    } else {
      uint8_t r = load_value(t, y, w);
      ins(c, 0x85, r, loc_of(t, x), wide(w));
    }
    L.finish();
    return;
  }
  if (op == MC_SUB) {
    // CMP a, b
    if (a.is_imm()) {
      uint8_t r = load_value(t, a, w);
      apply(t, G_CMP, R(r), b, w);
    } else {
      Loc d = loc_of(t, a);
      apply(t, G_CMP, d, b, w);
    }
    L.finish();
    return;
  }
  if (op == MC_SHL || op == MC_LSHR) {
    uint8_t r = load_value(t, a, w, true);
    if (b.is_imm()) {
      uint32_t count = static_cast<uint32_t>(b.value) & (w ? 63 : 31);
      if (count != 0) shift_imm(c, op == MC_SHL, R(r), count, w);
    } else {
      ctx->error = MC_ERR_UNSUPPORTED;  // a flags-only shift by a register
    }
    L.finish();
    return;
  }
  if (refused(ctx, op > MC_LSHR)) return;
  uint8_t r = load_value(t, a, w, true);
  apply(t, mc_x86_group_of(op), R(r), b, w);
  L.finish();
}

}  // namespace

void mc_enter(mc_context *ctx, int scratch, int preserved, int word_args, size_t local_size) {
  if (!recording(ctx)) return;
  size_t frame;
  if (refused(ctx, word_args < 0 || word_args > 3 || local_size > 0x7FFF0000u ||
                       !size_add(local_size, LOCALS + 15, &frame)))
    return;
  frame &= ~static_cast<size_t>(15);
  ctx->scratch_count = scratch;
  ctx->preserved_count = preserved;
  ctx->word_args = word_args;
  ctx->local_size = local_size;
  ctx->frame_adjust = frame;
  auto &pro = ctx->prologue;
  pro.at_start = ctx->size_bound == 0;

  Code c;
  pro.pushes = 0;
  for (uint8_t r : SAVED) {
    op_reg(c, 0x50, r, false);  // push
    pro.push_reg[pro.pushes] = r;
    pro.push_end[pro.pushes++] = static_cast<uint8_t>(c.n);
  }
  auto probe = [&c](const Loc &at) {  // or dword [at], 0
    ins(c, 0x83, G_OR, at);
    c.u8(0);
  };
  size_t adjust = frame;
  if (adjust > PROBE_STEP) {
    if (adjust <= 4 * PROBE_STEP) {
      for (size_t k = PROBE_STEP; k < adjust; k += PROBE_STEP)
        probe(M(RSP, -static_cast<int32_t>(k)));
    } else {
      // Walk R11 down a page at a time; the stack pointer moves once, below.
      mov_rr(c, R11, RSP);
      mov_imm_reg(c, R10, static_cast<int64_t>(adjust / PROBE_STEP), false);
      size_t loop = c.n;
      arith_imm(c, G_SUB, R(R11), static_cast<int32_t>(PROBE_STEP), true);
      probe(M(R11, 0));
      ins(c, 0xFF, 1, R(R10));  // dec r10d
      c.u8(0x75);               // jnz loop
      c.u8(static_cast<uint32_t>(static_cast<int32_t>(loop) - static_cast<int32_t>(c.n + 1)));
    }
    probe(M(RSP, -static_cast<int32_t>(adjust)));
  }
  arith_imm(c, G_SUB, R(RSP), static_cast<int32_t>(adjust), true);
  pro.alloc_end = static_cast<uint8_t>(c.n);
  static constexpr uint8_t P_HOMES[3] = {RBX, R14, R15};  // P0, P1, P2
  for (int i = 0; i < word_args; ++i) mov_rr(c, P_HOMES[i], ARG_REGS[i]);
  mc_put_bytes(ctx, c.b, c.n);
}

void mc_return(mc_context *ctx, mc_operand src) {
  if (!recording(ctx)) return;
  if (src.kind != mc_kind::none && !(src.is_reg() && src.base == MC_T0))
    emit_move(ctx, MC_WORD, mc_r(MC_T0), src);
  Code c;
  arith_imm(c, G_ADD, R(RSP), static_cast<int32_t>(ctx->frame_adjust), true);
  for (int i = 4; i >= 0; --i) op_reg(c, 0x58, SAVED[i], false);  // pop
  c.u8(0xC3);                                                     // ret
  mc_put_bytes(ctx, c.b, c.n);
}

void mc_x86_move(mc_context *ctx, mc_width width, const mc_operand &dst, const mc_operand &src) {
  emit_move(ctx, width, dst, src);
}

void mc_x86_binary(mc_context *ctx, uint32_t op, const mc_operand &dst, const mc_operand &src1,
                   const mc_operand &src2) {
  lower_binary(ctx, op, dst, src1, src2);
}

void mc_x86_flags(mc_context *ctx, uint32_t op, const mc_operand &src1, const mc_operand &src2) {
  lower_flags(ctx, op, src1, src2);
}

void mc_indirect(mc_context *ctx, mc_cond kind, mc_operand src) {
  if (!recording(ctx)) return;
  uint32_t field = kind == MC_CALL ? 2 : 4;
  Lowering L(ctx);
  // The target operand is 64 bits wide by default: no REX.W.
  if (src.is_imm())
    ins(L.c, 0xFF, field, R(load_value(L.t, src)));
  else
    ins(L.c, 0xFF, field, loc_of(L.t, src));
  L.finish();
}

void mc_call_native(mc_context *ctx, int word_args, const void *function) {
  if (!recording(ctx)) return;
  if (refused(ctx, word_args < 0 || word_args > 3)) return;
  Code c;
  // T0, T1, T2 = RAX, RDX, RCX into the argument registers, in an order
  // that reads every source before it is overwritten.
#if defined(_WIN32)
  if (word_args > 2) mov_rr(c, R8, RCX);
  if (word_args > 0) mov_rr(c, RCX, RAX);
#else
  if (word_args > 0) mov_rr(c, RDI, RAX);
  if (word_args > 1) mov_rr(c, RSI, RDX);
  if (word_args > 2) mov_rr(c, RDX, RCX);
#endif
  mc_put_bytes(ctx, c.b, c.n);
  mc_jump_rec *j = mc_new_jump(ctx, uint32_t{MC_CALL} | MC_JUMP_NATIVE, MC_NATIVE_CALL_BOUND);
  mc_bind_address(j, function);
}

void mc_local_enter(mc_context *ctx, mc_operand dst) {
  if (!recording(ctx)) return;
  Lowering L(ctx);
  if (real_reg(dst)) {
    op_reg(L.c, 0x58, home_of(dst.base), false);  // pop reg
  } else if (dst.is_memory() && !(dst.kind == mc_kind::absolute && !fits32(dst.value))) {
    // pop r/m: an RSP-based address is formed after the stack pointer moved
    // back up, which is where the frame is.
    ins(L.c, 0x8F, 0, loc_of(L.t, dst));
  } else {
    uint8_t r = L.t.take();
    op_reg(L.c, 0x58, r, false);
    store_value(L.t, dst, r);
  }
  L.finish();
}

void mc_local_return(mc_context *ctx, mc_operand src) {
  if (!recording(ctx)) return;
  Lowering L(ctx);
  if (real_reg(src)) {
    op_reg(L.c, 0x50, home_of(src.base), false);
  } else if (src.is_imm() && fits32(src.value)) {
    L.c.u8(0x68);  // push imm32, sign-extended
    L.c.u32(static_cast<uint32_t>(imm32(src.value)));
  } else if (src.is_imm()) {
    op_reg(L.c, 0x50, load_value(L.t, src), false);
  } else {
    ins(L.c, 0xFF, 6, loc_of(L.t, src));  // push r/m64
  }
  L.c.u8(0xC3);
  L.finish();
}

void mc_set_from_flags(mc_context *ctx, mc_flag_op op, mc_operand dst, mc_cond cond) {
  if (!recording(ctx)) return;
  if (refused(ctx, cond >= MC_COND_COUNT || dst.is_imm() || dst.kind == mc_kind::none)) return;
  Lowering L(ctx);
  Code &c = L.c;
  uint32_t setcc = 0x0F90 + CC[cond];
  if (op == MC_FLAG_MOV && real_reg(dst)) {
    uint8_t r = home_of(dst.base);
    ins(c, setcc, 0, R(r), BYTE_RM);
    ins(c, 0x0FB6, r, R(r), BYTE_RM);
  } else {
    uint8_t r = L.t.take();
    ins(c, setcc, 0, R(r), BYTE_RM);
    ins(c, 0x0FB6, r, R(r), BYTE_RM);
    if (op == MC_FLAG_MOV) {
      store_value(L.t, dst, r);
    } else {
      Loc d = loc_of(L.t, dst);
      arith_store(c, op == MC_FLAG_OR ? G_OR : G_AND, d, r, true);
    }
  }
  L.finish();
}

void mc_select(mc_context *ctx, mc_cond cond, mc_reg dst_reg, mc_operand src1, mc_operand src2) {
  if (!recording(ctx)) return;
  if (refused(ctx, cond >= MC_COND_COUNT || dst_reg >= MC_FP)) return;
  mc_operand dst = mc_r(dst_reg);
  Lowering L(ctx);
  Temps &t = L.t;
  Code &c = L.c;
  const bool cmov = ctx->use_cmov;
  const uint8_t cc = CC[cond];
  const uint8_t w = home_of(dst_reg);
  // The machine operand of each source. With CMOV an immediate goes into a
  // temporary; without it, it stays an immediate for a MOV (imm[i]). A
  // memory source whose address reads w is loaded first: w is written
  // before the second source is read.
  const mc_operand *srcs[2] = {&src1, &src2};
  Loc locs[2];
  bool imm[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    const mc_operand &s = *srcs[i];
    if (s.is_imm() && !cmov)
      imm[i] = true;
    else if (s.is_imm() || (s.is_memory() && (regs_used(s) & (1u << w)) != 0))
      locs[i] = R(load_value(t, s, true, true));
    else if (!mc_same_operand(s, dst))
      locs[i] = loc_of(t, s);
  }
  auto move_to_w = [&](Code &out, int i) {
    if (imm[i])
      mov_imm_reg(out, w, srcs[i]->value);
    else
      mov_load(out, w, locs[i]);
  };
  // w = source i when the condition code x holds.
  auto assign_if = [&](uint8_t x, int i) {
    if (cmov) {
      ins(c, 0x0F40 + x, w, locs[i], W);
      return;
    }
    Code skipped;
    move_to_w(skipped, i);
    c.u8(0x70 + (x ^ 1));  // short jump over the move when x fails
    c.u8(static_cast<uint32_t>(skipped.n));
    c.append(skipped);
  };
  bool first_is_dst = mc_same_operand(src1, dst);
  bool second_is_dst = mc_same_operand(src2, dst);
  if (first_is_dst && second_is_dst) {
    // nothing to choose
  } else if (first_is_dst) {
    assign_if(cc ^ 1, 1);
  } else {
    if (!second_is_dst) move_to_w(c, 1);
    assign_if(cc, 0);
  }
  L.finish();
}

void mc_local_address(mc_context *ctx, mc_operand dst, intptr_t offset) {
  if (!recording(ctx)) return;
  if (refused(ctx, !fits32(static_cast<int64_t>(offset) + LOCALS))) return;
  emit_lea(ctx, dst, M(RSP, static_cast<int32_t>(offset + LOCALS)), true);
}

mc_addr_rec *mc_store_label_address(mc_context *ctx, mc_operand dst) {
  if (!recording(ctx)) return nullptr;
  if (refused(ctx, dst.is_imm() || dst.kind == mc_kind::none)) return nullptr;
  auto *rec = static_cast<mc_addr_rec *>(mc_aux_alloc(ctx, sizeof(mc_addr_rec)));
  if (rec == nullptr) return nullptr;
  // MOV r64, imm64 with the 8-byte field last, then the store if needed.
  Lowering L(ctx);
  uint8_t r = real_reg(dst) ? home_of(dst.base) : L.t.take();
  op_reg(L.c, 0xB8, r, true);
  L.c.u64(0);
  mc_put_bytes(ctx, L.c.b, L.c.n);
  mc_put_marker(ctx, MC_MARK_ADDRESS);
  if (!real_reg(dst)) {
    L.c.n = 0;
    store_value(L.t, dst, r);
    L.finish();
  }
  if (!recording(ctx)) return nullptr;
  if (ctx->addrs_tail != nullptr)
    ctx->addrs_tail->next = rec;
  else
    ctx->addrs = rec;
  ctx->addrs_tail = rec;
  return rec;
}

// Vector operations: SSE2 on XMM0..XMM3, with XMM4 as the emitter's own
// vector temporary (XMM0..XMM5 are volatile in both conventions).
namespace {

constexpr uint8_t XMM_TEMP = 4;

// 66/F3 + [REX] + 0F opcode + ModR/M with an XMM (or general) register in
// `reg`.
void sse(Code &c, uint8_t prefix, uint32_t opcode, uint32_t reg, const Loc &l) {
  ins(c, opcode, reg, l, 0, prefix);
}

}  // namespace

void mc_vload(mc_context *ctx, mc_vreg dst, mc_operand src, bool aligned) {
  if (!recording(ctx) || mc_bad_vregs(ctx, {dst})) return;
  if (refused(ctx, !src.is_memory())) return;
  Lowering L(ctx);
  sse(L.c, aligned ? 0x66 : 0xF3, 0x0F6F, dst, loc_of(L.t, src));  // MOVDQA / MOVDQU
  L.finish();
}

void mc_vmove(mc_context *ctx, mc_vreg dst, mc_vreg src) {
  if (!recording(ctx) || mc_bad_vregs(ctx, {dst, src}) || dst == src) return;
  Code c;
  sse(c, 0x66, 0x0F6F, dst, R(src));
  mc_put_bytes(ctx, c.b, c.n);
}

void mc_vsplat_u8(mc_context *ctx, mc_vreg dst, mc_operand src) {
  if (!recording(ctx) || mc_bad_vregs(ctx, {dst})) return;
  if (refused(ctx, src.kind == mc_kind::none)) return;
  Lowering L(ctx);
  Code &c = L.c;
  uint8_t r = load_value(L.t, src, false);
  sse(c, 0x66, 0x0F6E, dst, R(r));    // MOVD xmm, r32
  sse(c, 0x66, 0x0F60, dst, R(dst));  // PUNPCKLBW: byte pairs
  sse(c, 0x66, 0x0F61, dst, R(dst));  // PUNPCKLWD: four copies
  sse(c, 0x66, 0x0F70, dst, R(dst));  // PSHUFD ..., 0: into every dword
  c.u8(0);
  L.finish();
}

void mc_vbinary(mc_context *ctx, mc_vop op, mc_vreg dst, mc_vreg src1, mc_vreg src2) {
  if (!recording(ctx) || mc_bad_vregs(ctx, {dst, src1, src2})) return;
  if (refused(ctx, op >= MC_VOP_COUNT)) return;
  Code c;
  const uint16_t opcode = MC_X86_VOP[op];
  const bool commutative = op != MC_VANDNOT && op != MC_VSUBSAT_U8;
  if (dst == src1) {
    sse(c, 0x66, opcode, dst, R(src2));
  } else if (dst == src2 && commutative) {
    sse(c, 0x66, opcode, dst, R(src1));
  } else if (dst != src2) {
    sse(c, 0x66, 0x0F6F, dst, R(src1));
    sse(c, 0x66, opcode, dst, R(src2));
  } else {
    sse(c, 0x66, 0x0F6F, XMM_TEMP, R(src1));
    sse(c, 0x66, opcode, XMM_TEMP, R(src2));
    sse(c, 0x66, 0x0F6F, dst, R(XMM_TEMP));
  }
  mc_put_bytes(ctx, c.b, c.n);
}

void mc_vmove_mask(mc_context *ctx, mc_operand dst, mc_vreg src) {
  if (!recording(ctx) || mc_bad_vregs(ctx, {src})) return;
  if (refused(ctx, dst.is_imm() || dst.kind == mc_kind::none)) return;
  Lowering L(ctx);
  uint8_t r = real_reg(dst) ? home_of(dst.base) : L.t.take();
  sse(L.c, 0x66, 0x0FD7, r, R(src));  // PMOVMSKB r32, xmm (zero-extends)
  if (!real_reg(dst)) store_value(L.t, dst, r);
  L.finish();
}

void mc_bit_scan_forward(mc_context *ctx, uint32_t flags, mc_operand dst, mc_operand src) {
  if (!recording(ctx)) return;
  if (refused(ctx, (flags & ~static_cast<uint32_t>(MC_OP32)) != 0 || dst.is_imm() ||
                       dst.kind == mc_kind::none || src.kind == mc_kind::none))
    return;
  bool w = (flags & MC_OP32) == 0;
  Lowering L(ctx);
  Temps &t = L.t;
  // The scan goes into a machine register; a later store moves no flags.
  uint8_t r = real_reg(dst) ? home_of(dst.base) : t.take();
  if (src.is_imm()) {
    ins(L.c, 0x0FBC, r, R(load_value(t, src, w)), wide(w));
  } else {
    Loc s = loc_of(t, src);
    ins(L.c, 0x0FBC, r, s, wide(w));
    give_address_temps(t, s);
  }
  if (!real_reg(dst)) store_value(t, dst, r);
  L.finish();
}

#if defined(_WIN32)
// Unwind records of a generated function, in the header in front of its
// code (MC_CODE_HEADER bytes): one function-table entry (begin, end and
// unwind-record offsets relative to the block) and the unwind record of the
// prologue: version 1, no flags, the prologue's size, the count of unwind
// codes, no frame register; then the codes, last step first — the stack
// allocation (small: 8..128 bytes; large: up to 512 KB - 8 in one slot,
// beyond that in two) and each push of a callee-saved register.
namespace {

constexpr uint8_t UWOP_PUSH_NONVOL = 0, UWOP_ALLOC_LARGE = 1, UWOP_ALLOC_SMALL = 2;

void put32(uint8_t *at, uint32_t v) {
  std::memcpy(at, &v, 4);
}

}  // namespace

bool mc_x86_register_unwind(const mc_context *ctx, uint8_t *block, size_t code_size) {
  std::memset(block, 0, MC_CODE_HEADER);
  const auto &pro = ctx->prologue;
  if (!pro.at_start || pro.pushes == 0) return true;  // no frame to describe
  uint8_t *info = block + 12;
  uint8_t *codes = info + 4;
  int n = 0;
  auto code = [&](uint8_t offset, uint8_t op, uint8_t op_info) {
    codes[2 * n] = offset;
    codes[2 * n + 1] = static_cast<uint8_t>(op | (op_info << 4));
    ++n;
  };
  auto slot16 = [&](uint16_t v) {
    std::memcpy(codes + 2 * n, &v, 2);
    ++n;
  };
  size_t adjust = ctx->frame_adjust;
  if (adjust <= 128) {
    code(pro.alloc_end, UWOP_ALLOC_SMALL, static_cast<uint8_t>(adjust / 8 - 1));
  } else if (adjust <= 512 * 1024 - 8) {
    code(pro.alloc_end, UWOP_ALLOC_LARGE, 0);
    slot16(static_cast<uint16_t>(adjust / 8));
  } else {
    code(pro.alloc_end, UWOP_ALLOC_LARGE, 1);
    slot16(static_cast<uint16_t>(adjust));
    slot16(static_cast<uint16_t>(adjust >> 16));
  }
  for (int i = pro.pushes - 1; i >= 0; --i)
    code(pro.push_end[i], UWOP_PUSH_NONVOL, pro.push_reg[i]);
  info[0] = 1;  // version 1, no flags
  info[1] = pro.alloc_end;
  info[2] = static_cast<uint8_t>(n);
  info[3] = 0;
  put32(block, static_cast<uint32_t>(MC_CODE_HEADER));
  put32(block + 4, static_cast<uint32_t>(MC_CODE_HEADER + code_size));
  put32(block + 8, 12);
  if (platform_unwind_register(block, 1, block)) return true;
  std::memset(block, 0, 12);
  return false;
}

void mc_x86_unregister_unwind(uint8_t *block) {
  uint32_t end;
  std::memcpy(&end, block + 4, 4);
  if (end != 0) platform_unwind_unregister(block);
}
#endif

}  // namespace tavix

#endif  // TAVIX_MC_X86_64
