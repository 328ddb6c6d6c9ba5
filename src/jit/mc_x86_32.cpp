// SPDX-License-Identifier: BSD-3-Clause
// The x86-32 backend of the machine-code emitter: register homes, the frame
// and the lowering of every mc_ operation into IA-32 instructions; the final
// layout with short or near jumps is mc_x86_layout.cpp. Built for every host
// but x86-64 (mc.h, TAVIX_MC_X86_64).
//
// Register homes:
//   T0 = EAX (results of native calls and of the function)   T1 = EDX
//   T2 = ECX (also the shift-count register)                  P0 = ESI
//   P1 = EDI   P2 = EBP   FP = ESP (frame base)
//   T3, T4, P3, P4 live in frame slots; the emitter substitutes the slot's
//   memory operand wherever they appear.
// EBX is never handed out: it is the emitter's own temporary. When one
// operation needs more temporaries than EBX (frame-resident registers as both
// base and index, memory to memory), a machine register that the operation
// does not mention is saved in a spare frame slot, used, and restored; moves
// do not touch the flags, so flag requests survive all of this.
//
// Frame, from the stack pointer upwards after the prologue:
//   +0  .. +11   outgoing arguments of native calls (three words)
//   +8           T3 (shares the third argument word: native calls may
//                overwrite scratch registers)
//   +12          T4
//   +16, +20     spare slots (emitter temporaries)
//   +24          P4
//   +28          P3
//   +32 ...      the local area (memory at FP + d is [ESP + 32 + d])
//   ...          fill up to the frame's 16-byte alignment
//   saved ESI, EDI, EBP, EBX (pushed in the order EBX, EBP, EDI, ESI)
//   return address, then the caller's arguments
// The frame size (local area + 32 + 20) is rounded up to 16, so native calls
// see the stack aligned to 16 bytes.
#include <cstring>

#include "jit/mc_x86.h"

#if !TAVIX_MC_X86_64

namespace tavix {

namespace {

// Machine registers by their encoding number.
enum : uint8_t { EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7 };
constexpr uint8_t NO_X86 = 0xFF;
constexpr uint8_t IN_SLOT = 0xFE;

// Home of T0, T1, T2, T3, T4, P0, P1, P2, P3, P4, FP, and the slot offsets.
constexpr uint8_t HOME[MC_NO_REG] = {EAX, EDX, ECX,     IN_SLOT, IN_SLOT, ESI,
                                     EDI, EBP, IN_SLOT, IN_SLOT, ESP};
constexpr int32_t SLOT[MC_NO_REG] = {0, 0, 0, 8, 12, 0, 0, 0, 28, 24, 0};
constexpr int32_t SPARE_SLOT[2] = {16, 20};
constexpr int32_t LOCALS = 32;           // offset of the local area from ESP
constexpr size_t SAVED_AND_RETURN = 20;  // four saved registers and the return address
constexpr size_t PROBE_STEP = 4096;

constexpr const uint8_t *CC = MC_X86_CC;

bool fits8(int64_t v) {
  return mc_fits8(v);
}
bool has_byte_form(uint8_t r) {
  return r <= EBX;
}

using Code = mc_code;

// A machine operand: a register or [base + (index << shift) + disp].
struct Loc {
  bool mem;
  uint8_t reg;  // register, or base (NO_X86: none)
  uint8_t index;
  uint8_t shift;
  int32_t disp;
};
Loc R(uint8_t r) {
  return Loc{false, r, NO_X86, 0, 0};
}
Loc M(uint8_t base, int32_t disp) {
  return Loc{true, base, NO_X86, 0, disp};
}

void modrm(Code &c, uint32_t field, const Loc &l) {
  field = (field & 7) << 3;
  if (!l.mem) {
    c.u8(0xC0 | field | l.reg);
    return;
  }
  if (l.reg == NO_X86) {
    if (l.index == NO_X86) {
      c.u8(0x05 | field);
    } else {
      c.u8(0x04 | field);
      c.u8((l.shift << 6) | (l.index << 3) | 5);
    }
    c.u32(static_cast<uint32_t>(l.disp));
    return;
  }
  uint32_t mod = (l.disp == 0 && l.reg != EBP) ? 0 : fits8(l.disp) ? 1 : 2;
  if (l.index == NO_X86 && l.reg != ESP) {
    c.u8((mod << 6) | field | l.reg);
  } else {
    c.u8((mod << 6) | field | 4);
    c.u8((l.shift << 6) | ((l.index == NO_X86 ? 4 : l.index) << 3) | l.reg);
  }
  if (mod == 1) c.u8(static_cast<uint32_t>(l.disp));
  if (mod == 2) c.u32(static_cast<uint32_t>(l.disp));
}

// opcode bytes (one or two, optional 0x66 prefix) + ModR/M.
void ins(Code &c, uint32_t opcode, uint32_t field, const Loc &l, bool op16 = false) {
  if (op16) c.u8(0x66);
  if (opcode > 0xFF) c.u8(opcode >> 8);
  c.u8(opcode);
  modrm(c, field, l);
}

void mov_rr(Code &c, uint8_t dst, uint8_t src) {
  if (dst != src) ins(c, 0x89, src, R(dst));
}
void mov_load(Code &c, uint8_t dst, const Loc &l) {
  if (!l.mem)
    mov_rr(c, dst, l.reg);
  else
    ins(c, 0x8B, dst, l);
}
void mov_store(Code &c, const Loc &l, uint8_t src) {
  if (!l.mem)
    mov_rr(c, l.reg, src);
  else
    ins(c, 0x89, src, l);
}
void mov_imm(Code &c, const Loc &l, uint32_t v) {
  if (!l.mem) {
    c.u8(0xB8 + l.reg);
  } else {
    ins(c, 0xC7, 0, l);
  }
  c.u32(v);
}

using mc_x86_group::G_ADD, mc_x86_group::G_OR, mc_x86_group::G_AND, mc_x86_group::G_SUB,
    mc_x86_group::G_XOR, mc_x86_group::G_CMP;

void arith_imm(Code &c, uint8_t group, const Loc &d, int32_t v) {
  if (fits8(v)) {
    ins(c, 0x83, group, d);
    c.u8(static_cast<uint32_t>(v));
  } else if (!d.mem && d.reg == EAX) {
    c.u8(0x05 + 8 * group);
    c.u32(static_cast<uint32_t>(v));
  } else {
    ins(c, 0x81, group, d);
    c.u32(static_cast<uint32_t>(v));
  }
}
// op r/m, reg
void arith_store(Code &c, uint8_t group, const Loc &d, uint8_t src) {
  ins(c, 0x01 + 8 * group, src, d);
}
// op reg, r/m
void arith_load(Code &c, uint8_t group, uint8_t dst, const Loc &s) {
  ins(c, 0x03 + 8 * group, dst, s);
}

int32_t imm32(intptr_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Temporaries for one operation: EBX first, then machine registers that the
// operation does not use, saved in the spare slots and restored at the end.
struct Temps {
  mc_context *ctx;
  Code &c;
  uint8_t busy = 0;      // registers that hold operands: never borrowed
  uint8_t held = 0;      // temporaries in use
  uint8_t borrowed = 0;  // registers saved in spare slots
  int8_t spare_of[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int spares = 0;

  Temps(mc_context *context, Code &code) : ctx(context), c(code) {}

  bool usable(uint8_t r) const { return ((busy | held) & (1u << r)) == 0 && r != ESP; }

  // A free temporary; byte_form asks for one of EAX, ECX, EDX, EBX.
  uint8_t take(bool byte_form = false) {
    if (usable(EBX)) return hold(EBX);
    static constexpr uint8_t order[] = {EDI, ESI, EBP, ECX, EDX, EAX};
    for (uint8_t r : order) {
      if (!usable(r) || (byte_form && !has_byte_form(r))) continue;
      if ((borrowed & (1u << r)) != 0) return hold(r);
    }
    for (uint8_t r : order) {
      if (!usable(r) || (byte_form && !has_byte_form(r))) continue;
      if (!borrow(r)) break;
      return hold(r);
    }
    ctx->error = MC_ERR_UNSUPPORTED;  // operand combination beyond the temporaries
    return EBX;
  }
  uint8_t hold(uint8_t r) {
    held |= static_cast<uint8_t>(1u << r);
    return r;
  }
  void give(uint8_t r) { held &= static_cast<uint8_t>(~(1u << r)); }
  // Saves r in a spare slot (once) so that the operation may clobber it.
  bool borrow(uint8_t r) {
    if ((borrowed & (1u << r)) != 0) return true;
    if (spares == 2) return false;
    spare_of[r] = static_cast<int8_t>(spares);
    mov_store(c, M(ESP, SPARE_SLOT[spares]), r);
    ++spares;
    borrowed |= static_cast<uint8_t>(1u << r);
    return true;
  }
  void restore() {
    for (uint8_t r = 0; r < 8; ++r)
      if ((borrowed & (1u << r)) != 0) mov_load(c, r, M(ESP, SPARE_SLOT[spare_of[r]]));
    borrowed = 0;
  }
};

uint8_t home_of(mc_reg r) {
  return r < MC_NO_REG ? HOME[r] : NO_X86;
}
bool real_reg(const mc_operand &o) {
  return o.is_reg() && home_of(o.base) < 8;
}

// Machine registers an operand reads (as a value or in its address).
uint8_t regs_used(const mc_operand &o) {
  uint8_t m = 0;
  if (o.kind == mc_kind::reg || o.kind == mc_kind::mem || o.kind == mc_kind::mem_index) {
    uint8_t h = home_of(o.base);
    if (h < 8) m |= static_cast<uint8_t>(1u << h);
  }
  if (o.kind == mc_kind::mem_index) {
    uint8_t h = home_of(o.index);
    if (h < 8) m |= static_cast<uint8_t>(1u << h);
  }
  return m;
}

// The machine operand of a register or memory operand. Frame-resident bases
// and indexes are loaded into temporaries.
Loc loc_of(Temps &t, const mc_operand &o) {
  auto part = [&](mc_reg r, int32_t &disp, bool as_index) -> uint8_t {
    uint8_t h = home_of(r);
    if (h == IN_SLOT) {
      uint8_t tmp = t.take();
      mov_load(t.c, tmp, M(ESP, SLOT[r]));
      return tmp;
    }
    if (h == ESP) {
      if (as_index) t.ctx->error = MC_ERR_UNSUPPORTED;
      disp += LOCALS;
    }
    return h;
  };
  switch (o.kind) {
    case mc_kind::reg: {
      uint8_t h = home_of(o.base);
      if (h == IN_SLOT) return M(ESP, SLOT[o.base]);
      return R(h);
    }
    case mc_kind::mem:
    case mc_kind::mem_index: {
      int32_t disp = imm32(o.value);
      uint8_t base = part(o.base, disp, false);
      uint8_t index = NO_X86;
      if (o.kind == mc_kind::mem_index) index = part(o.index, disp, true);
      return Loc{true, base, index, static_cast<uint8_t>(o.shift & 3), disp};
    }
    case mc_kind::absolute:
      return M(NO_X86, imm32(o.value));
    default:
      t.ctx->error = MC_ERR_UNSUPPORTED;
      return R(EBX);
  }
}

// A machine register holding the operand's word value. With `fresh`, always
// a temporary (never the operand's own register).
uint8_t load_value(Temps &t, const mc_operand &o, bool fresh = false) {
  if (real_reg(o) && !fresh) return home_of(o.base);
  if (o.is_imm()) {
    uint8_t r = t.take();
    mov_imm(t.c, R(r), static_cast<uint32_t>(o.value));
    return r;
  }
  uint8_t before = t.held;
  Loc l = loc_of(t, o);
  uint8_t address_temps = t.held & ~before;
  uint8_t r;
  if (address_temps != 0) {
    r = (address_temps & (1u << EBX)) != 0 ? static_cast<uint8_t>(EBX)
                                           : static_cast<uint8_t>(__builtin_ctz(address_temps));
    for (uint8_t k = 0; k < 8; ++k)
      if ((address_temps & (1u << k)) != 0 && k != r) t.give(k);
  } else {
    r = t.take();
  }
  mov_load(t.c, r, l);
  return r;
}

class Lowering {
 public:
  explicit Lowering(mc_context *ctx) : t(ctx, c) {}
  ~Lowering() = default;
  Lowering(const Lowering &) = delete;
  Lowering &operator=(const Lowering &) = delete;
  void uses(const mc_operand &o) { t.busy |= regs_used(o); }
  void finish() {
    t.restore();
    mc_put_bytes(t.ctx, c.b, c.n);
  }
  Code c;
  Temps t;
};

bool recording(const mc_context *ctx) {
  return ctx->error == MC_OK;
}

// dst op= src, two-operand form, with D already resolved.
void apply(Temps &t, uint8_t group, const Loc &d, const mc_operand &src) {
  if (src.is_imm()) {
    arith_imm(t.c, group, d, imm32(src.value));
  } else if (real_reg(src)) {
    arith_store(t.c, group, d, home_of(src.base));
  } else if (!d.mem) {
    arith_load(t.c, group, d.reg, loc_of(t, src));
  } else {
    arith_store(t.c, group, d, load_value(t, src));
  }
}

void shift_imm(Code &c, bool left, const Loc &d, uint32_t count) {
  uint32_t field = left ? 4 : 5;
  if (count == 1) {
    ins(c, 0xD1, field, d);
  } else {
    ins(c, 0xC1, field, d);
    c.u8(count);
  }
}

void store_value(Temps &t, const mc_operand &dst, uint8_t r) {
  mov_store(t.c, loc_of(t, dst), r);
}

void emit_move(mc_context *ctx, mc_width width, const mc_operand &dst, const mc_operand &src);

// dst = src1 << or >> src2, the count taken modulo 32.
void lower_shift(mc_context *ctx, bool left, const mc_operand &dst, const mc_operand &src1,
                 const mc_operand &src2) {
  if (src2.is_imm()) {
    uint32_t count = static_cast<uint32_t>(src2.value) & 31;
    if (!mc_same_operand(dst, src1)) emit_move(ctx, MC_WORD, dst, src1);
    if (count == 0) return;
    Lowering L(ctx);
    L.uses(dst);
    shift_imm(L.c, left, loc_of(L.t, dst), count);
    L.finish();
    return;
  }
  Lowering L(ctx);
  L.uses(dst);
  L.uses(src1);
  L.uses(src2);
  uint32_t field = left ? 4 : 5;
  bool count_in_ecx = real_reg(src2) && home_of(src2.base) == ECX;
  bool dst_is_ecx = real_reg(dst) && home_of(dst.base) == ECX;
  if (count_in_ecx && !dst_is_ecx) {
    // The count is already in CL; compute in place or through a temporary.
    if (real_reg(dst) && mc_same_operand(dst, src1)) {
      ins(L.c, 0xD3, field, R(home_of(dst.base)));
    } else {
      uint8_t r = load_value(L.t, src1, true);
      ins(L.c, 0xD3, field, R(r));
      store_value(L.t, dst, r);
    }
    L.finish();
    return;
  }
  // The value goes into a temporary other than ECX; ECX is saved in a spare
  // slot, receives the count and is restored (or receives the result).
  L.t.busy |= 1u << ECX;
  uint8_t r = load_value(L.t, src1, true);
  if (!count_in_ecx) {
    if (!L.t.borrow(ECX)) ctx->error = MC_ERR_UNSUPPORTED;
    if (src2.is_imm())
      mov_imm(L.c, R(ECX), static_cast<uint32_t>(src2.value));
    else
      mov_load(L.c, ECX, loc_of(L.t, src2));
  }
  ins(L.c, 0xD3, field, R(r));
  if (dst_is_ecx && count_in_ecx) {
    mov_rr(L.c, ECX, r);
  } else if (dst_is_ecx) {
    // ECX comes back from its spare slot: put the result there.
    mov_store(L.c, M(ESP, SPARE_SLOT[L.t.spare_of[ECX]]), r);
  } else {
    // ECX back first: the destination's address may use it.
    if (!count_in_ecx) {
      mov_load(L.c, ECX, M(ESP, SPARE_SLOT[L.t.spare_of[ECX]]));
      L.t.borrowed &= static_cast<uint8_t>(~(1u << ECX));
    }
    store_value(L.t, dst, r);
  }
  L.finish();
}

// Sets the error state for operands an operation cannot take.
bool refused(mc_context *ctx, bool bad) {
  if (bad) ctx->error = MC_ERR_UNSUPPORTED;
  return bad;
}

void emit_move(mc_context *ctx, mc_width width, const mc_operand &dst, const mc_operand &src) {
  if (!recording(ctx) || dst.kind == mc_kind::none) return;
  if (refused(ctx, dst.is_imm() || src.kind == mc_kind::none)) return;
  Lowering L(ctx);
  L.uses(dst);
  L.uses(src);
  Temps &t = L.t;
  Code &c = L.c;
  bool narrow = width == MC_U8 || width == MC_U16;
  if (!narrow) {
    if (mc_same_operand(dst, src) && dst.is_reg()) return;
    if (src.is_imm()) {
      mov_imm(c, loc_of(t, dst), static_cast<uint32_t>(src.value));
    } else if (real_reg(dst) && !src.is_imm()) {
      mov_load(c, home_of(dst.base), loc_of(t, src));
    } else if (real_reg(src)) {
      mov_store(c, loc_of(t, dst), home_of(src.base));
    } else {
      uint8_t r = load_value(t, src);
      mov_store(c, loc_of(t, dst), r);
    }
    L.finish();
    return;
  }
  bool byte = width == MC_U8;
  uint32_t mask = byte ? 0xFF : 0xFFFF;
  uint32_t movzx = byte ? 0x0FB6 : 0x0FB7;
  if (!dst.is_memory()) {
    // Into a register: zero-extend.
    uint8_t r = real_reg(dst) ? home_of(dst.base) : t.take();
    if (src.is_imm()) {
      mov_imm(c, R(r), static_cast<uint32_t>(src.value) & mask);
    } else if (real_reg(src) && byte && !has_byte_form(home_of(src.base))) {
      // ESI, EDI, EBP have no byte form: copy and mask.
      mov_rr(c, r, home_of(src.base));
      arith_imm(c, G_AND, R(r), 0xFF);
    } else {
      ins(c, movzx, r, loc_of(t, src));
    }
    if (!real_reg(dst)) mov_store(c, loc_of(t, dst), r);
    L.finish();
    return;
  }
  // Into memory: store the low part.
  if (src.is_imm()) {
    Loc d = loc_of(t, dst);
    if (byte) {
      ins(c, 0xC6, 0, d);
      c.u8(static_cast<uint32_t>(src.value));
    } else {
      ins(c, 0xC7, 0, d, true);
      c.u16(static_cast<uint32_t>(src.value));
    }
    L.finish();
    return;
  }
  uint8_t r;
  if (real_reg(src) && (!byte || has_byte_form(home_of(src.base)))) {
    r = home_of(src.base);
  } else if (src.is_memory()) {
    // A narrow load first, then the narrow store.
    uint8_t before = t.held;
    Loc s = loc_of(t, src);
    for (uint8_t k = 0; k < 8; ++k)
      if (((t.held & ~before) & (1u << k)) != 0) t.give(k);
    r = t.take(byte);
    ins(c, movzx, r, s);
  } else {
    r = t.take(byte);
    mov_load(c, r, loc_of(t, src));
  }
  ins(c, byte ? 0x88 : 0x89, r, loc_of(t, dst), !byte);
  L.finish();
}

// dst = the address `addr` (LEA); `busy` are registers the address reads.
void emit_lea(mc_context *ctx, const mc_operand &dst, const Loc &addr, uint8_t busy) {
  Lowering L(ctx);
  L.uses(dst);
  L.t.busy |= busy;
  if (real_reg(dst)) {
    ins(L.c, 0x8D, home_of(dst.base), addr);
  } else {
    uint8_t r = L.t.take();
    ins(L.c, 0x8D, r, addr);
    store_value(L.t, dst, r);
  }
  L.finish();
}

// LEA for an add (or subtract of an immediate) that needs no flags and whose
// destination differs from both sources. Returns false when it does not apply.
bool try_lea(mc_context *ctx, uint32_t op, const mc_operand &dst, const mc_operand &a,
             const mc_operand &b) {
  if (mc_same_operand(dst, a) || mc_same_operand(dst, b)) return false;
  Loc addr;
  if (op == MC_ADD && real_reg(a) && real_reg(b)) {
    addr = Loc{true, home_of(a.base), home_of(b.base), 0, 0};
    if (addr.index == ESP) std::swap(addr.reg, addr.index);
    if (addr.index == ESP) return false;
  } else if (real_reg(a) && b.is_imm()) {
    addr = M(home_of(a.base), op == MC_ADD ? imm32(b.value) : imm32(-b.value));
  } else if (op == MC_ADD && a.is_imm() && real_reg(b)) {
    addr = M(home_of(b.base), imm32(a.value));
  } else {
    return false;
  }
  emit_lea(ctx, dst, addr, regs_used(a) | regs_used(b));
  return true;
}

void lower_binary(mc_context *ctx, uint32_t op_flags, const mc_operand &dst, const mc_operand &a,
                  const mc_operand &b) {
  uint32_t op = op_flags & MC_OP_MASK;
  uint32_t flags = op_flags & MC_SET_FLAGS_MASK;
  if (op > MC_LSHR || dst.is_imm()) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  if (op == MC_SHL || op == MC_LSHR) {
    lower_shift(ctx, op == MC_SHL, dst, a, b);
    return;
  }
  if (op == MC_SUB && a.is_imm() && a.value == 0 && !b.is_imm()) {
    if (!mc_same_operand(dst, b)) emit_move(ctx, MC_WORD, dst, b);
    Lowering L(ctx);
    L.uses(dst);
    ins(L.c, 0xF7, 3, loc_of(L.t, dst));  // NEG
    L.finish();
    return;
  }
  if (op == MC_XOR && flags == 0 && (b.is_imm() || a.is_imm()) &&
      (b.is_imm() ? b : a).value == -1 && !(a.is_imm() && b.is_imm())) {
    const mc_operand &other = b.is_imm() ? a : b;
    if (!mc_same_operand(dst, other)) emit_move(ctx, MC_WORD, dst, other);
    Lowering L(ctx);
    L.uses(dst);
    ins(L.c, 0xF7, 2, loc_of(L.t, dst));  // NOT
    L.finish();
    return;
  }
  if (flags == 0 && (op == MC_ADD || (op == MC_SUB && b.is_imm())) && try_lea(ctx, op, dst, a, b))
    return;

  uint8_t group = mc_x86_group_of(op);
  bool commutative = op != MC_SUB;
  Lowering L(ctx);
  L.uses(dst);
  L.uses(a);
  L.uses(b);
  Temps &t = L.t;
  if (mc_same_operand(dst, a) && !a.is_imm()) {
    apply(t, group, loc_of(t, dst), b);
  } else if (mc_same_operand(dst, b) && commutative) {
    apply(t, group, loc_of(t, dst), a);
  } else if (mc_same_operand(dst, b) && (flags & ~MC_SET_Z) == 0) {
    // dst = a - dst: subtract, then negate (the zero flag stays right).
    Loc d = loc_of(t, dst);
    apply(t, group, d, a);
    ins(L.c, 0xF7, 3, d);
  } else if (real_reg(dst) && (regs_used(b) & (1u << home_of(dst.base))) == 0) {
    uint8_t r = home_of(dst.base);
    if (a.is_imm())
      mov_imm(L.c, R(r), static_cast<uint32_t>(a.value));
    else
      mov_load(L.c, r, loc_of(t, a));
    apply(t, group, R(r), b);
  } else {
    uint8_t r = load_value(t, a, true);
    apply(t, group, R(r), b);
    store_value(t, dst, r);
  }
  L.finish();
}

void lower_flags(mc_context *ctx, uint32_t op_flags, const mc_operand &a, const mc_operand &b) {
  uint32_t op = op_flags & MC_OP_MASK;
  Lowering L(ctx);
  L.uses(a);
  L.uses(b);
  Temps &t = L.t;
  Code &c = L.c;
  if (op == MC_AND) {
    // TEST is symmetric: put the immediate (if any) second.
    const mc_operand &x = a.is_imm() ? b : a;
    const mc_operand &y = a.is_imm() ? a : b;
    if (x.is_imm()) {
      uint8_t r = load_value(t, x);
      c.u8(0xF7);
      modrm(c, 0, R(r));
      c.u32(static_cast<uint32_t>(y.value));
    } else if (y.is_imm()) {
      Loc d = loc_of(t, x);
      if (!d.mem && d.reg == EAX) {
        c.u8(0xA9);
      } else {
        ins(c, 0xF7, 0, d);
      }
      c.u32(static_cast<uint32_t>(y.value));
    } else if (real_reg(y)) {
      ins(c, 0x85, home_of(y.base), loc_of(t, x));
    } else if (real_reg(x)) {
      ins(c, 0x85, home_of(x.base), loc_of(t, y));
    } else {
      uint8_t r = load_value(t, y);
      ins(c, 0x85, r, loc_of(t, x));
    }
    L.finish();
    return;
  }
  if (op == MC_SUB) {
    // CMP a, b
    if (a.is_imm()) {
      uint8_t r = load_value(t, a);
      apply(t, G_CMP, R(r), b);
    } else {
      apply(t, G_CMP, loc_of(t, a), b);
    }
    L.finish();
    return;
  }
  if (op == MC_SHL || op == MC_LSHR) {
    uint8_t r = load_value(t, a, true);
    if (b.is_imm()) {
      uint32_t count = static_cast<uint32_t>(b.value) & 31;
      if (count != 0) shift_imm(c, op == MC_SHL, R(r), count);
    } else {
      ctx->error = MC_ERR_UNSUPPORTED;  // a flags-only shift by a register
    }
    L.finish();
    return;
  }
  if (op > MC_LSHR) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  uint8_t r = load_value(t, a, true);
  apply(t, mc_x86_group_of(op), R(r), b);
  L.finish();
}

}  // namespace

void mc_enter(mc_context *ctx, int scratch, int preserved, int word_args, size_t local_size) {
  if (!recording(ctx)) return;
  size_t frame;
  if (word_args < 0 || word_args > 3 || local_size > 0x7FFF0000u ||
      !size_add(local_size, LOCALS + SAVED_AND_RETURN + 15, &frame)) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  frame &= ~static_cast<size_t>(15);
  ctx->scratch_count = scratch;
  ctx->preserved_count = preserved;
  ctx->word_args = word_args;
  ctx->local_size = local_size;
  ctx->frame_adjust = frame - SAVED_AND_RETURN;

  Code c;
  c.u8(0x53);  // push ebx
  c.u8(0x55);  // push ebp
  c.u8(0x57);  // push edi
  c.u8(0x56);  // push esi
  static constexpr uint8_t arg_regs[3] = {ESI, EDI, EBP};
  for (int i = 0; i < word_args; ++i)
    mov_load(c, arg_regs[i], M(ESP, static_cast<int32_t>(SAVED_AND_RETURN + 4 * i)));
  auto probe = [&c](int32_t below) {  // or dword [esp - below], 0
    ins(c, 0x83, G_OR, M(ESP, -below));
    c.u8(0);
  };
  size_t adjust = ctx->frame_adjust;
  if (adjust > PROBE_STEP) {
    if (adjust <= 4 * PROBE_STEP) {
      for (size_t k = PROBE_STEP; k < adjust && k < 4 * PROBE_STEP; k += PROBE_STEP)
        probe(static_cast<int32_t>(k));
    } else {
      mov_imm(c, R(ECX), static_cast<uint32_t>(adjust / PROBE_STEP));
      size_t loop = c.n;
      probe(static_cast<int32_t>(PROBE_STEP));
      arith_imm(c, G_SUB, R(ESP), static_cast<int32_t>(PROBE_STEP));
      c.u8(0x49);  // dec ecx
      c.u8(0x75);  // jnz loop
      c.u8(static_cast<uint32_t>(static_cast<int32_t>(loop) - static_cast<int32_t>(c.n + 1)));
      adjust %= PROBE_STEP;
    }
    if (adjust > 0) probe(static_cast<int32_t>(adjust));
  }
  if (adjust > 0) arith_imm(c, G_SUB, R(ESP), static_cast<int32_t>(adjust));
  mc_put_bytes(ctx, c.b, c.n);
}

void mc_return(mc_context *ctx, mc_operand src) {
  if (!recording(ctx)) return;
  if (src.kind != mc_kind::none && !(src.is_reg() && src.base == MC_T0))
    emit_move(ctx, MC_WORD, mc_r(MC_T0), src);
  Code c;
  if (ctx->frame_adjust > 0) arith_imm(c, G_ADD, R(ESP), static_cast<int32_t>(ctx->frame_adjust));
  c.u8(0x5E);  // pop esi
  c.u8(0x5F);  // pop edi
  c.u8(0x5D);  // pop ebp
  c.u8(0x5B);  // pop ebx
  c.u8(0xC3);  // ret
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
  L.uses(src);
  if (real_reg(src)) {
    ins(L.c, 0xFF, field, R(home_of(src.base)));
  } else if (src.is_reg() || src.kind == mc_kind::absolute ||
             (src.kind == mc_kind::mem && home_of(src.base) < 8)) {
    ins(L.c, 0xFF, field, loc_of(L.t, src));
  } else {
    // Through EBX, with every borrowed register back before control leaves.
    uint8_t r = load_value(L.t, src, true);
    if (r != EBX) mov_rr(L.c, EBX, r);
    L.t.restore();
    ins(L.c, 0xFF, field, R(EBX));
  }
  L.finish();
}

void mc_call_native(mc_context *ctx, int word_args, const void *function) {
  if (!recording(ctx)) return;
  if (word_args < 0 || word_args > 3) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  static constexpr uint8_t arg_regs[3] = {EAX, EDX, ECX};
  Code c;
  for (int i = 0; i < word_args; ++i) mov_store(c, M(ESP, 4 * i), arg_regs[i]);
  mc_put_bytes(ctx, c.b, c.n);
  mc_jump_rec *j = mc_new_jump(ctx, uint32_t{MC_CALL} | MC_JUMP_NATIVE, MC_NATIVE_CALL_BOUND);
  mc_bind_address(j, function);
}

void mc_local_enter(mc_context *ctx, mc_operand dst) {
  if (!recording(ctx)) return;
  Lowering L(ctx);
  L.uses(dst);
  if (real_reg(dst)) {
    L.c.u8(0x58 + home_of(dst.base));  // pop reg
  } else if (dst.is_reg() || dst.kind == mc_kind::absolute ||
             (dst.is_memory() && dst.kind == mc_kind::mem && home_of(dst.base) < 8 &&
              home_of(dst.base) != IN_SLOT)) {
    // pop r/m: the address is formed after the stack pointer moved back up.
    ins(L.c, 0x8F, 0, loc_of(L.t, dst));
  } else {
    L.c.u8(0x58 + EBX);  // pop ebx
    L.t.hold(EBX);
    store_value(L.t, dst, EBX);
  }
  L.finish();
}

void mc_local_return(mc_context *ctx, mc_operand src) {
  if (!recording(ctx)) return;
  Lowering L(ctx);
  L.uses(src);
  if (real_reg(src)) {
    L.c.u8(0x50 + home_of(src.base));
  } else if (src.is_imm()) {
    L.c.u8(0x68);
    L.c.u32(static_cast<uint32_t>(src.value));
  } else if (src.is_reg() || src.kind == mc_kind::absolute ||
             (src.kind == mc_kind::mem && home_of(src.base) < 8)) {
    ins(L.c, 0xFF, 6, loc_of(L.t, src));  // push r/m
  } else {
    uint8_t r = load_value(L.t, src, true);
    if (r != EBX) mov_rr(L.c, EBX, r);
    L.t.restore();
    L.c.u8(0x50 + EBX);
  }
  L.c.u8(0xC3);
  L.finish();
}

void mc_set_from_flags(mc_context *ctx, mc_flag_op op, mc_operand dst, mc_cond cond) {
  if (!recording(ctx)) return;
  if (cond >= MC_COND_COUNT || dst.is_imm() || dst.kind == mc_kind::none) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  Lowering L(ctx);
  L.uses(dst);
  Code &c = L.c;
  uint32_t setcc = 0x0F90 + CC[cond];
  if (op == MC_FLAG_MOV && real_reg(dst) && has_byte_form(home_of(dst.base))) {
    uint8_t r = home_of(dst.base);
    ins(c, setcc, 0, R(r));
    ins(c, 0x0FB6, r, R(r));
  } else {
    uint8_t r = L.t.take(true);
    ins(c, setcc, 0, R(r));
    ins(c, 0x0FB6, r, R(r));
    if (op == MC_FLAG_MOV)
      store_value(L.t, dst, r);
    else
      arith_store(c, op == MC_FLAG_OR ? G_OR : G_AND, loc_of(L.t, dst), r);
  }
  L.finish();
}

void mc_select(mc_context *ctx, mc_cond cond, mc_reg dst_reg, mc_operand src1, mc_operand src2) {
  if (!recording(ctx)) return;
  if (cond >= MC_COND_COUNT || dst_reg >= MC_FP) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  mc_operand dst = mc_r(dst_reg);
  Lowering L(ctx);
  L.uses(dst);
  L.uses(src1);
  L.uses(src2);
  Temps &t = L.t;
  Code &c = L.c;
  const bool cmov = ctx->use_cmov;
  const uint8_t cc = CC[cond];
  const bool in_reg = real_reg(dst);
  // w: the register the selection happens in, the destination or a temporary.
  const uint8_t w = in_reg ? home_of(dst_reg) : t.take();
  constexpr uint8_t IMM = 0xFD;  // Loc.reg marking an immediate (in disp)
  auto source = [&](const mc_operand &s) -> Loc {
    if (s.is_imm()) {
      if (!cmov) return Loc{false, IMM, NO_X86, 0, imm32(s.value)};
      return R(load_value(t, s));
    }
    if (in_reg && !mc_same_operand(s, dst) && (regs_used(s) & (1u << w)) != 0)
      return R(load_value(t, s, true));  // w is overwritten before s is read
    return loc_of(t, s);
  };
  auto move_to_w = [&](Code &out, const Loc &s) {
    if (!s.mem && s.reg == IMM)
      mov_imm(out, R(w), static_cast<uint32_t>(s.disp));
    else
      mov_load(out, w, s);
  };
  // w = s when the condition code x holds.
  auto assign_if = [&](uint8_t x, const Loc &s) {
    if (cmov) {
      ins(c, 0x0F40 + x, w, s);
      return;
    }
    Code skipped;
    move_to_w(skipped, s);
    c.u8(0x70 + (x ^ 1));  // short jump over the move when x fails
    c.u8(static_cast<uint32_t>(skipped.n));
    c.append(skipped);
  };
  bool first_is_dst = in_reg && mc_same_operand(src1, dst);
  bool second_is_dst = in_reg && mc_same_operand(src2, dst);
  if (first_is_dst && second_is_dst) {
    // nothing to choose
  } else if (first_is_dst) {
    assign_if(cc ^ 1, source(src2));
  } else {
    Loc s1 = source(src1);
    if (!second_is_dst) move_to_w(c, source(src2));
    assign_if(cc, s1);
  }
  if (!in_reg) store_value(t, dst, w);
  L.finish();
}

void mc_local_address(mc_context *ctx, mc_operand dst, intptr_t offset) {
  if (!recording(ctx)) return;
  emit_lea(ctx, dst, M(ESP, LOCALS + imm32(offset)), 0);
}

mc_addr_rec *mc_store_label_address(mc_context *ctx, mc_operand dst) {
  if (!recording(ctx)) return nullptr;
  if (dst.is_imm() || dst.kind == mc_kind::none) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return nullptr;
  }
  auto *rec = static_cast<mc_addr_rec *>(mc_aux_alloc(ctx, sizeof(mc_addr_rec)));
  if (rec == nullptr) return nullptr;
  Lowering L(ctx);
  L.uses(dst);
  mov_imm(L.c, loc_of(L.t, dst), 0);  // the 32-bit field ends the instruction
  size_t field_end = L.c.n;
  Code tail;
  L.t.c.n = field_end;
  // Restores of borrowed registers come after the marker.
  {
    Temps &t = L.t;
    for (uint8_t r = 0; r < 8; ++r)
      if ((t.borrowed & (1u << r)) != 0) mov_load(tail, r, M(ESP, SPARE_SLOT[t.spare_of[r]]));
    t.borrowed = 0;
  }
  mc_put_bytes(ctx, L.c.b, L.c.n);
  mc_put_marker(ctx, MC_MARK_ADDRESS);
  mc_put_bytes(ctx, tail.b, tail.n);
  if (!recording(ctx)) return nullptr;
  if (ctx->addrs_tail != nullptr)
    ctx->addrs_tail->next = rec;
  else
    ctx->addrs = rec;
  ctx->addrs_tail = rec;
  return rec;
}

// Vector operations: SSE2 on XMM0..XMM3, with XMM4 as the emitter's own
// vector temporary.
namespace {

constexpr uint8_t XMM_TEMP = 4;
// prefix + 0F opcode + ModR/M with an XMM (or general) register in `reg`.
void sse(Code &c, uint8_t prefix, uint32_t opcode, uint32_t reg, const Loc &l) {
  c.u8(prefix);
  ins(c, opcode, reg, l);
}

}  // namespace

void mc_vload(mc_context *ctx, mc_vreg dst, mc_operand src, bool aligned) {
  if (!recording(ctx) || mc_bad_vregs(ctx, {dst})) return;
  if (!src.is_memory()) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  Lowering L(ctx);
  L.uses(src);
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
  if (src.kind == mc_kind::none) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  Lowering L(ctx);
  L.uses(src);
  Code &c = L.c;
  uint8_t r = load_value(L.t, src);
  sse(c, 0x66, 0x0F6E, dst, R(r));    // MOVD xmm, r32
  sse(c, 0x66, 0x0F60, dst, R(dst));  // PUNPCKLBW: byte pairs
  sse(c, 0x66, 0x0F61, dst, R(dst));  // PUNPCKLWD: four copies
  sse(c, 0x66, 0x0F70, dst, R(dst));  // PSHUFD ..., 0: into every dword
  c.u8(0);
  L.finish();
}

void mc_vbinary(mc_context *ctx, mc_vop op, mc_vreg dst, mc_vreg src1, mc_vreg src2) {
  if (!recording(ctx) || mc_bad_vregs(ctx, {dst, src1, src2})) return;
  if (op >= MC_VOP_COUNT) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  Code c;
  const bool commutative = op != MC_VANDNOT && op != MC_VSUBSAT_U8;
  if (dst == src1) {
    sse(c, 0x66, MC_X86_VOP[op], dst, R(src2));
  } else if (dst == src2 && commutative) {
    sse(c, 0x66, MC_X86_VOP[op], dst, R(src1));
  } else if (dst != src2) {
    sse(c, 0x66, 0x0F6F, dst, R(src1));
    sse(c, 0x66, MC_X86_VOP[op], dst, R(src2));
  } else {
    sse(c, 0x66, 0x0F6F, XMM_TEMP, R(src1));
    sse(c, 0x66, MC_X86_VOP[op], XMM_TEMP, R(src2));
    sse(c, 0x66, 0x0F6F, dst, R(XMM_TEMP));
  }
  mc_put_bytes(ctx, c.b, c.n);
}

void mc_vmove_mask(mc_context *ctx, mc_operand dst, mc_vreg src) {
  if (!recording(ctx) || mc_bad_vregs(ctx, {src})) return;
  if (dst.is_imm() || dst.kind == mc_kind::none) {
    ctx->error = MC_ERR_UNSUPPORTED;
    return;
  }
  Lowering L(ctx);
  L.uses(dst);
  uint8_t r = real_reg(dst) ? home_of(dst.base) : L.t.take();
  sse(L.c, 0x66, 0x0FD7, r, R(src));  // PMOVMSKB r32, xmm
  if (!real_reg(dst)) store_value(L.t, dst, r);
  L.finish();
}

void mc_bit_scan_forward(mc_context *ctx, uint32_t flags, mc_operand dst, mc_operand src) {
  if (!recording(ctx)) return;
  if (refused(ctx, (flags & ~static_cast<uint32_t>(MC_OP32)) != 0 || dst.is_imm() ||
                       dst.kind == mc_kind::none || src.kind == mc_kind::none))
    return;
  Lowering L(ctx);
  L.uses(dst);
  L.uses(src);
  Temps &t = L.t;
  // The scan goes into a machine register; a later store moves no flags.
  uint8_t r = real_reg(dst) ? home_of(dst.base) : t.take();
  if (src.is_imm())
    ins(L.c, 0x0FBC, r, R(load_value(t, src)));
  else
    ins(L.c, 0x0FBC, r, loc_of(t, src));
  if (!real_reg(dst)) store_value(t, dst, r);
  L.finish();
}

}  // namespace tavix

#endif  // !TAVIX_MC_X86_64
