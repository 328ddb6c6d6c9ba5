// SPDX-License-Identifier: BSD-3-Clause
// Start-of-match searches of generated code (see jit_gen_start.h).
#include "jit/jit_gen_start.h"

#include <atomic>

#include "chars/ucd.h"
#include "compile/format.h"
#include "jit/mc.h"

namespace tavix {

namespace {

std::atomic<bool> vector_search_on{true};

bool use_vectors() {
  return vector_search_on.load(std::memory_order_relaxed) && mc_has_feature(MC_FEATURE_SSE2);
}

// One code unit, or either of two: when they differ in exactly one bit,
// OR-ing that bit in makes one comparison enough.
struct UnitPair {
  uint32_t c1;
  uint32_t c2;
  uint32_t bit;  // the one bit c1 and c2 differ in, else 0
  bool two() const { return c1 != c2 && bit == 0; }
};

UnitPair unit_pair(uint32_t c1, uint32_t c2) {
  const uint32_t diff = c1 ^ c2;
  const uint32_t bit = (diff != 0 && (diff & (diff - 1)) == 0) ? diff : 0;
  return UnitPair{c1 | bit, c2 | bit, bit};
}

// Scalar form: one unit at a time; CUR = END when nothing is found.
void scalar_search(Gen &g, const UnitPair &u, JumpList &found, JumpList &at_end) {
  mc_context *mc = g.mc;
  mc_label_rec *loop = mc_label(mc);
  jl_add(g, at_end, mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END)));
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
  if (u.bit != 0) mc_binary(mc, MC_OR, mc_r(X0), mc_r(X0), mc_imm(u.bit));
  jl_add(g, found, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(u.c1)));
  if (u.two()) jl_add(g, found, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(u.c2)));
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
  mc_bind(mc_jump(mc, MC_JUMP), loop);
}

// What a vector search looks for: the units of `u`, or, with ranges > 0,
// a unit in one of up to MAX_RANGES ranges.
constexpr int MAX_RANGES = 3;
struct Probe {
  UnitPair u;
  int ranges = 0;
  uint8_t lo[MAX_RANGES];
  uint8_t hi[MAX_RANGES];
};

// V3 = 0xFF lanes of the block in V0 whose unit lies in one of the ranges
// (V1, V2 scratch; the bounds are splatted per block, as four registers do
// not hold them all).
void compare_ranges(Gen &g, const Probe &p) {
  mc_context *mc = g.mc;
  for (int r = 0; r < p.ranges; r++) {
    const mc_vreg hit = r == 0 ? MC_V3 : MC_V1;
    mc_vsplat_u8(mc, MC_V1, mc_imm(p.lo[r]));
    if (p.lo[r] == p.hi[r]) {
      mc_vbinary(mc, MC_VCMPEQ_U8, hit, MC_V0, MC_V1);
    } else {
      mc_vsplat_u8(mc, MC_V2, mc_imm(p.hi[r]));
      mc_vbinary(mc, MC_VMAX_U8, MC_V1, MC_V0, MC_V1);
      mc_vbinary(mc, MC_VMIN_U8, MC_V1, MC_V1, MC_V2);
      mc_vbinary(mc, MC_VCMPEQ_U8, hit, MC_V1, MC_V0);
    }
    if (r != 0) mc_vbinary(mc, MC_VOR, MC_V3, MC_V3, MC_V1);
  }
}

// V0 = the block at X0 compared with the units (0xFF lanes where one is),
// X2 = its byte mask. V1 holds c1 (with the bit), V2 the bit or c2.
void compare_block(Gen &g, const Probe &p) {
  mc_context *mc = g.mc;
  const UnitPair &u = p.u;
  mc_vload(mc, MC_V0, mc_mem(X0, 0), true);
  if (p.ranges > 0) {
    compare_ranges(g, p);
    mc_vmove_mask(mc, mc_r(X2), MC_V3);
    return;
  }
  if (u.bit != 0) {
    mc_vbinary(mc, MC_VOR, MC_V0, MC_V0, MC_V2);
    mc_vbinary(mc, MC_VCMPEQ_U8, MC_V0, MC_V0, MC_V1);
  } else if (u.two()) {
    mc_vbinary(mc, MC_VCMPEQ_U8, MC_V3, MC_V0, MC_V2);
    mc_vbinary(mc, MC_VCMPEQ_U8, MC_V0, MC_V0, MC_V1);
    mc_vbinary(mc, MC_VOR, MC_V0, MC_V0, MC_V3);
  } else {
    mc_vbinary(mc, MC_VCMPEQ_U8, MC_V0, MC_V0, MC_V1);
  }
  mc_vmove_mask(mc, mc_r(X2), MC_V0);
}

// Vector form: aligned 16-byte blocks from the one that holds CUR. An
// aligned block never crosses a page boundary, and only blocks that start
// below END are read, so each holds a subject byte and lies in a page the
// subject touches. Lanes before CUR are shifted out of the first mask; a hit
// at or beyond END counts as none.
void vector_search(Gen &g, const Probe &p, JumpList &found, JumpList &at_end) {
  mc_context *mc = g.mc;
  const UnitPair &u = p.u;
  JumpList none;
  jl_add(g, none, mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END)));
  if (p.ranges == 0) {
    mc_vsplat_u8(mc, MC_V1, mc_imm(u.c1));
    if (u.bit != 0) mc_vsplat_u8(mc, MC_V2, mc_imm(u.bit));
    if (u.two()) mc_vsplat_u8(mc, MC_V2, mc_imm(u.c2));
  }
  mc_binary(mc, MC_AND, mc_r(X0), mc_r(CUR), mc_imm(-16));
  mc_binary(mc, MC_SUB, mc_r(X1), mc_r(CUR), mc_r(X0));
  compare_block(g, p);
  mc_binary(mc, MC_LSHR, mc_r(X2), mc_r(X2), mc_r(X1));
  mc_bit_scan_forward(mc, 0, mc_r(X2), mc_r(X2));
  mc_jump_rec *in_first = mc_jump(mc, MC_NOT_ZERO);

  mc_label_rec *loop = mc_label(mc);
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(X0), mc_imm(16));
  jl_add(g, none, mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), mc_r(END)));
  compare_block(g, p);
  mc_bit_scan_forward(mc, 0, mc_r(X2), mc_r(X2));
  mc_bind(mc_jump(mc, MC_ZERO), loop);
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(X0), mc_r(X2));
  mc_jump_rec *check = mc_jump(mc, MC_JUMP);

  mc_bind(in_first, mc_label(mc));
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_r(X2));
  mc_bind(check, mc_label(mc));
  jl_add(g, found, mc_compare_jump(mc, MC_LESS, mc_r(CUR), mc_r(END)));
  jl_bind_here(g, none);
  mc_move(mc, MC_WORD, mc_r(CUR), mc_r(END));
  jl_add(g, at_end, mc_jump(mc, MC_JUMP));
  jl_free(g, none);
}

void unit_search(Gen &g, const UnitPair &u, JumpList &found, JumpList &at_end) {
  if (use_vectors())
    vector_search(g, Probe{u}, found, at_end);
  else
    scalar_search(g, u, found, at_end);
}

}  // namespace

void jit_set_vector_search(bool on) {
  vector_search_on.store(on, std::memory_order_relaxed);
}

bool jit_vector_search() {
  return vector_search_on.load(std::memory_order_relaxed);
}

uint32_t first_unit_other_case(const Gen &g) {
  const uint32_t first = g.code->first_unit & 0xFF;
  if ((g.code->code_flags & CF_FIRST_NOCASE) == 0) return first;
  if (g.ucp && !g.utf && first > 127) {
    const uint32_t oc = other_case_of(first);
    return oc > 255 ? first : oc;
  }
  return g.fcc[first];
}

void gen_first_unit_search(Gen &g, JumpList &found, JumpList &at_end) {
  unit_search(g, unit_pair(g.code->first_unit & 0xFF, first_unit_other_case(g)), found, at_end);
}

bool gen_map_search(Gen &g, JumpList &found, JumpList &at_end) {
  if (!use_vectors()) return false;
  const uint8_t *map = g.code->start_unit_map;
  Probe p{UnitPair{0, 0, 0}};
  for (int c = 0; c < 256;) {
    if ((map[c >> 3] & (1u << (c & 7))) == 0) {
      c++;
      continue;
    }
    if (p.ranges == MAX_RANGES) return false;
    p.lo[p.ranges] = static_cast<uint8_t>(c);
    while (c < 256 && (map[c >> 3] & (1u << (c & 7))) != 0) c++;
    p.hi[p.ranges++] = static_cast<uint8_t>(c - 1);
  }
  if (p.ranges == 0) return false;
  vector_search(g, p, found, at_end);
  return true;
}

bool gen_line_start_search(Gen &g) {
  const tavix_code *code = g.code;
  const uint32_t popts = code->effective_options;
  if ((code->code_flags & CF_LINE_START) == 0 || (code->code_flags & CF_FIRST_KNOWN) != 0 ||
      (popts & (TAVIX_NO_START_OPT | TAVIX_ANCHOR_START | TAVIX_START_IN_FIRST_LINE)) != 0 ||
      g.invalid_utf || g.nl_kind != 0 || g.nl_length != 1)
    return false;
  mc_context *mc = g.mc;
  const uint8_t nl = g.nl_units[0];
  JumpList attempt, found, at_end;
  mc_binary_flags(mc, MC_AND | MC_SET_Z, arg_field(offsetof(jit_match_args, options)),
                  mc_imm(TAVIX_ANCHOR_START));
  jl_add(g, attempt, mc_jump(mc, MC_NOT_ZERO));
  jl_add(g, attempt, mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(CUR), TAVIX_FRAGMENT_FIELD(g, start)));
  // Right after a newline already.
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, -1));
  jl_add(g, attempt, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(nl)));
  unit_search(g, unit_pair(nl, nl), found, at_end);
  jl_bind_here(g, found);
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
  jl_bind_here(g, at_end);
  jl_bind_here(g, attempt);
  jl_free(g, attempt);
  jl_free(g, found);
  jl_free(g, at_end);
  return true;
}

}  // namespace tavix
