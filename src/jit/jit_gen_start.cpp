// SPDX-License-Identifier: BSD-3-Clause
// Start-of-match searches of generated code (see jit_gen_start.h).
#include "jit/jit_gen_start.h"

#include <atomic>
#include <cstring>
#include <new>

#include "chars/ucd.h"
#include "compile/format.h"
#include "jit/jit_gen_positions.h"
#include "jit/mc.h"
#include "runtime/newline.h"
#include "runtime/start_plan.h"
#include "runtime/start_search.h"

namespace tavix {

// What the runtime start search needs beyond a call's own state, kept in the
// code's read-only data: the pattern, its newline rule and its start plan.
struct JitStartInfo {
  const tavix_code *code;
  NewlineRule newline;
  bool runtime_search;  // the start loop calls the runtime search (else the inline one)
  bool run_skip;        // inline: a failed attempt skips the leading run
  bool required;        // inline: the plan's required string is checked
  StartPlan plan;
};

namespace {

std::atomic<bool> vector_search_on{true};

// The other case of the first or required code unit when the pattern's
// `nocase` flag says it has one, else the unit itself.
uint32_t unit_other_case(const Gen &g, uint32_t unit, uint32_t nocase) {
  if ((g.code->code_flags & nocase) == 0) return unit;
  if (g.ucp && !g.utf && unit > 127) {
    const uint32_t oc = other_case_of(unit);
    return oc > 255 ? unit : oc;
  }
  return g.fcc[unit];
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

// V3 = 0xFF lanes of the block in V0 whose unit lies in one of the ranges.
// One range keeps its bounds in V1 and V2 (splatted before the loop); more
// are splatted per block, as four registers do not hold them all (V1, V2
// scratch).
void compare_ranges(Gen &g, const Probe &p) {
  mc_context *mc = g.mc;
  if (p.ranges == 1) {
    if (p.lo[0] == p.hi[0]) {
      mc_vbinary(mc, MC_VCMPEQ_U8, MC_V3, MC_V0, MC_V1);
    } else {
      mc_vbinary(mc, MC_VMAX_U8, MC_V3, MC_V0, MC_V1);
      mc_vbinary(mc, MC_VMIN_U8, MC_V3, MC_V3, MC_V2);
      mc_vbinary(mc, MC_VCMPEQ_U8, MC_V3, MC_V3, MC_V0);
    }
    return;
  }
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
  gen_compare_units(g, u, X2);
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
  } else if (p.ranges == 1) {
    mc_vsplat_u8(mc, MC_V1, mc_imm(p.lo[0]));
    mc_vsplat_u8(mc, MC_V2, mc_imm(p.hi[0]));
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

// X0 = 1 when the unit at CUR (< END) may start a match by the first unit
// or the start bitmap, else 0 (flags set for a zero test).
void gen_first_unit_test(Gen &g, bool has_first) {
  mc_context *mc = g.mc;
  const tavix_code *code = g.code;
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
  if (has_first) {
    const uint32_t first = code->first_unit & 0xFF;
    const uint32_t other = first_unit_other_case(g);
    mc_binary_flags(mc, MC_SUB | MC_SET_Z, mc_r(X0), mc_imm(first));
    mc_set_from_flags(mc, MC_FLAG_MOV, mc_r(X1), MC_EQUAL);
    mc_binary_flags(mc, MC_SUB | MC_SET_Z, mc_r(X0), mc_imm(other));
    mc_set_from_flags(mc, MC_FLAG_MOV, mc_r(X0), MC_EQUAL);
    mc_binary(mc, MC_OR | MC_SET_Z, mc_r(X0), mc_r(X0), mc_r(X1));
    return;
  }
  mc_binary(mc, MC_AND, mc_r(X1), mc_r(X0), mc_imm(7));
  mc_binary(mc, MC_LSHR, mc_r(X0), mc_r(X0), mc_imm(3));
  mc_move(mc, MC_WORD, mc_r(X2), mc_imm(reinterpret_cast<intptr_t>(code->start_unit_map)));
  mc_move(mc, MC_U8, mc_r(X0), mc_mem_index(X2, X0, 0));
  mc_binary(mc, MC_LSHR, mc_r(X0), mc_r(X0), mc_r(X1));
  mc_binary(mc, MC_AND | MC_SET_Z, mc_r(X0), mc_r(X0), mc_imm(1));
}

// The unit-by-unit scan of gen_start_skip: to the next unit that may start
// a match (found), stopping at the first line's end, or to END (at_end).
void gen_start_scan(Gen &g, bool has_first, bool first_line, bool crlf_skip, JumpList &found,
                    JumpList &at_end) {
  mc_context *mc = g.mc;
  mc_label_rec *loop = mc_label(mc);
  jl_add(g, at_end, mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END)));
  if (first_line) {
    // The search stops at the end of the first line.
    gen_newline_length(g);
    jl_add(g, found, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0)));
  }
  gen_first_unit_test(g, has_first);
  mc_jump_rec *miss = mc_jump(mc, MC_ZERO);
  if (crlf_skip) {
    // Never between CR and LF, except at the search's start.
    mc_jump_rec *at_start =
        mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(CUR), TAVIX_FRAGMENT_FIELD(g, start));
    mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, -1));
    jl_add(g, found, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm('\r')));
    mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
    jl_add(g, found, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm('\n')));
    mc_jump_rec *inside = mc_jump(mc, MC_JUMP);
    mc_bind(at_start, mc_label(mc));
    jl_add(g, found, mc_jump(mc, MC_JUMP));
    mc_bind(inside, mc_label(mc));
  } else {
    jl_add(g, found, mc_jump(mc, MC_JUMP));
  }
  mc_bind(miss, mc_label(mc));
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
  mc_bind(mc_jump(mc, MC_JUMP), loop);
}

// Searches forward from CUR (CUR <= END) for the pattern's first code unit
// in either case. Found: jumps to `found` with CUR at the unit. Not found:
// jumps to `at_end` with CUR = END. Vector reads stay inside 16-byte aligned
// blocks that hold at least one subject byte, so they never reach a page the
// subject does not touch.
void gen_first_unit_search(Gen &g, JumpList &found, JumpList &at_end) {
  gen_unit_search(g, unit_pair(g.code->first_unit & 0xFF, first_unit_other_case(g)), found, at_end);
}

// The same for a unit whose bit is set in the start bitmap, when the set
// bits form at most three ranges and the vector forms are on; returns false,
// emitting nothing, otherwise.
bool gen_map_search(Gen &g, JumpList &found, JumpList &at_end) {
  if (!use_vector_search()) return false;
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

// For a pattern whose matches start only at line starts (a one-unit
// newline, no first-line restriction, no known first unit): moves CUR to the
// next line start at or after it, or to END, where the attempt still runs.
// Anchored searches and a CUR right after a newline or at the start offset
// (where a leading .* may begin) stay where they are. Returns false, emitting
// nothing, when it does not apply.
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
  gen_unit_search(g, unit_pair(nl, nl), found, at_end);
  jl_bind_here(g, found);
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
  jl_bind_here(g, at_end);
  jl_bind_here(g, attempt);
  jl_free(g, attempt);
  jl_free(g, found);
  jl_free(g, at_end);
  return true;
}

// The runtime start search, called from generated code. Its state lives in
// the frame; the plan, worked out when the code was generated, in the code's
// read-only data.
void native_start_init(StartSearch *s, const jit_fragment *f, const JitStartInfo *info) {
  const tavix_code *code = info->code;
  const bool anchored = ((f->options | code->effective_options) & TAVIX_ANCHOR_START) != 0;
  start_search_init(s, code, info->newline, f->true_begin, f->start, anchored, false, true);
  start_search_use_plan(s, &info->plan);
}

const uint8_t *native_start_find(StartSearch *s, const uint8_t *position, const uint8_t *end) {
  return start_search_find(s, position, end);
}

const uint8_t *native_start_failed(StartSearch *s, const uint8_t *position, const uint8_t *end) {
  return start_search_failed(s, position, end);
}

void native_start_restart(StartSearch *s, const uint8_t *position) {
  s->start = position;
  start_search_restart(s, position);
}

// The inline searches' helpers: the next occurrence of the required code
// unit (either case, `units` holding one in each of its two low bytes), of
// the plan's required string, and the end of the leading run, each from p;
// null when there is none.
const uint8_t *native_required_unit(const uint8_t *p, const uint8_t *end, uintptr_t units) {
  if (p >= end) return nullptr;
  const uint8_t *hit =
      find_either_unit(p, end, static_cast<uint8_t>(units), static_cast<uint8_t>(units >> 8));
  return hit < end ? hit : nullptr;
}

const uint8_t *native_required_string(const JitStartInfo *info, const uint8_t *p,
                                      const uint8_t *end) {
  return literal_set_find(info->plan.required, p, end, end);
}

const uint8_t *native_run_end(const JitStartInfo *info, const uint8_t *p, const uint8_t *end) {
  return unit_class_find(info->plan.run, p, end, false);
}

// Where the runtime search finds starts that the inline searches cannot:
// literal prefixes (where no line-start rule takes precedence), the literal
// after a leading run, a required string that starts every match, a lead
// property where no other search applies. The run skip and a required
// string elsewhere in the match are added to the inline searches instead,
// which costs a call only after a failed attempt or when the last
// occurrence is passed.
bool needs_runtime_search(const StartPlan &plan, uint32_t flags) {
  const bool line_start = (flags & CF_LINE_START) != 0;
  const bool inline_search = line_start || (flags & (CF_FIRST_KNOWN | CF_START_BITMAP)) != 0;
  return (plan.has_prefixes && !line_start) || plan.has_run_literal ||
         (plan.has_required && plan.required_starts) || (plan.has_lead_property && !inline_search);
}

// Whether the inline search checks the required code unit: complete
// matching, as in the interpreter, and not for an anchored pattern's one
// attempt. Not when the first-unit search looks for the same units: a
// subject that lacks them past the start lets one more attempt at most
// fail, where the check would search each stretch twice ("[^"]*").
bool checks_required_unit(const Gen &g) {
  const tavix_code *code = g.code;
  if (g.mode != 0 || (code->code_flags & CF_REQ_KNOWN) == 0 ||
      (code->effective_options &
       (TAVIX_NO_START_OPT | TAVIX_ANCHOR_START | TAVIX_START_IN_FIRST_LINE)) != 0 ||
      (g.start_info != nullptr && g.start_info->runtime_search))
    return false;
  // The attempt the check would have saved calls the callouts and sets the
  // marks that the interpreter's would not.
  if ((code->code_flags & CF_FIRST_KNOWN) == 0 || g.has_callouts || g.has_marks) return true;
  const uint32_t req = code->required_unit & 0xFF, first = code->first_unit & 0xFF;
  const uint32_t req_other = unit_other_case(g, req, CF_REQ_NOCASE);
  const uint32_t first_other = first_unit_other_case(g);
  auto searched = [&](uint32_t u) { return u == first || u == first_other; };
  return !(searched(req) && searched(req_other));
}

bool checks_required_string(const Gen &g) {
  return g.start_info != nullptr && g.start_info->required;
}

// The start loop's frame words from g.off_search: END while a search runs
// with a lower end, the end of the first line, then the runtime search's
// state or the two words below.
mc_operand saved_end(const Gen &g) {
  return frame(g.off_search);
}
mc_operand first_line_end(const Gen &g) {
  return frame(g.off_search + W);
}
intptr_t search_state(const Gen &g) {
  return g.off_search + 2 * W;
}

// The frame words of the inline search's checks: where the required unit
// and the required string were last found.
mc_operand required_unit_found(const Gen &g) {
  return frame(search_state(g));
}
mc_operand required_string_found(const Gen &g) {
  return frame(search_state(g) + W);
}

// Whether the inline search of an unanchored call runs up to a lower end:
// the end of the first line (in complete matching, where a partial match
// cannot start at the subject's end) or the offset limit.
bool folds_first_line(const Gen &g) {
  // The interpreter's search makes an attempt at the first line's end when
  // it finds no start before it; that attempt fails, but its callouts and
  // marks are seen.
  return g.mode == 0 && (g.code->effective_options & TAVIX_START_IN_FIRST_LINE) != 0 &&
         !g.has_callouts && !g.has_marks;
}
bool folds_offset_limit(const Gen &g) {
  return (g.code->effective_options & TAVIX_USE_OFFSET_LIMIT) != 0;
}

// The end of the first line from p: the first newline at or after it, or
// `end`.
const uint8_t *native_first_line_end(const uint8_t *p, const uint8_t *end, const tavix_code *code) {
  NewlineRule rule;
  if (!newline_rule_for(code->newline, &rule)) return end;
  const bool utf = (code->effective_options & TAVIX_UTF) != 0;
  size_t length;
  while (p < end && !newline_starts_at(rule, p, end, utf, &length)) {
    p++;
    if (utf)
      while (p < end && (*p & 0xC0) == 0x80) p++;
  }
  return p;
}

// The end of the first line from CUR, for a search that folds it in.
void gen_find_first_line_end(Gen &g) {
  if (!folds_first_line(g) || (g.code->effective_options & TAVIX_NO_START_OPT) != 0) return;
  mc_context *mc = g.mc;
  gen_save_cur(g);
  mc_move(mc, MC_WORD, mc_r(X0), mc_r(CUR));
  mc_move(mc, MC_WORD, mc_r(CUR), mc_r(END));
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(reinterpret_cast<intptr_t>(g.code)));
  gen_native(g, 3, reinterpret_cast<const void *>(&native_first_line_end));
  mc_move(mc, MC_WORD, first_line_end(g), mc_r(X0));
  gen_restore_cur(g);
}

// Keeps END and lowers it to one past the last position where an attempt
// may start: the first line's end, the offset limit.
void gen_lower_end(Gen &g) {
  mc_context *mc = g.mc;
  mc_move(mc, MC_WORD, saved_end(g), mc_r(END));
  if (folds_first_line(g)) {
    mc_move(mc, MC_WORD, mc_r(X0), first_line_end(g));
    mc_binary(mc, MC_ADD, mc_r(X0), mc_r(X0), mc_imm(1));
    mc_jump_rec *beyond = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), mc_r(END));
    mc_move(mc, MC_WORD, mc_r(END), mc_r(X0));
    mc_bind(beyond, mc_label(mc));
  }
  if (folds_offset_limit(g)) {
    // An unset limit is all ones, beyond any subject.
    mc_binary(mc, MC_SUB, mc_r(X0), mc_r(END), arg_field(offsetof(jit_match_args, subject_begin)));
    mc_move(mc, MC_WORD, mc_r(X1), arg_field(offsetof(jit_match_args, offset_limit)));
    mc_jump_rec *beyond = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X1), mc_r(X0));
    mc_binary(mc, MC_ADD, mc_r(X1), mc_r(X1), arg_field(offsetof(jit_match_args, subject_begin)));
    mc_binary(mc, MC_ADD, mc_r(END), mc_r(X1), mc_imm(1));
    mc_bind(beyond, mc_label(mc));
  }
}

// The required unit and string checks after an inline search (X0..X2
// free): no attempt at or after CUR can match when the rest of the subject
// lacks them. Each search is made once per occurrence.
void gen_required_checks(Gen &g, JumpList &no_more) {
  const bool unit = checks_required_unit(g), string = checks_required_string(g);
  if (!unit && !string) return;
  mc_context *mc = g.mc;
  const tavix_code *code = g.code;
  mc_binary_flags(mc, MC_AND | MC_SET_Z, arg_field(offsetof(jit_match_args, options)),
                  mc_imm(TAVIX_ANCHOR_START));
  mc_jump_rec *anchored = mc_jump(mc, MC_NOT_ZERO);
  if (unit) {
    const bool has_first = (code->code_flags & CF_FIRST_KNOWN) != 0;
    const uint32_t req = code->required_unit & 0xFF;
    const uint32_t other = unit_other_case(g, req, CF_REQ_NOCASE);
    mc_binary(mc, MC_ADD, mc_r(X0), mc_r(CUR), mc_imm(has_first ? 1 : 0));
    mc_jump_rec *known = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(X0), required_unit_found(g));
    gen_save_cur(g);
    mc_move(mc, MC_WORD, mc_r(CUR), mc_r(END));
    mc_move(mc, MC_WORD, mc_r(X1), mc_imm(static_cast<intptr_t>(req | other << 8)));
    gen_native(g, 3, reinterpret_cast<const void *>(&native_required_unit));
    gen_restore_cur(g);
    jl_add(g, no_more, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0)));
    mc_move(mc, MC_WORD, required_unit_found(g), mc_r(X0));
    mc_bind(known, mc_label(mc));
  }
  if (string) {
    mc_jump_rec *known = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(CUR), required_string_found(g));
    gen_save_cur(g);
    mc_move(mc, MC_WORD, mc_r(X0), mc_imm(reinterpret_cast<intptr_t>(g.start_info)));
    mc_move(mc, MC_WORD, mc_r(X1), mc_r(END));
    gen_native(g, 3, reinterpret_cast<const void *>(&native_required_string));
    gen_restore_cur(g);
    jl_add(g, no_more, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0)));
    mc_move(mc, MC_WORD, required_string_found(g), mc_r(X0));
    mc_bind(known, mc_label(mc));
  }
  mc_bind(anchored, mc_label(mc));
}

// The search restarts at CUR: nothing is known beyond it.
void gen_forget_required(Gen &g) {
  if (!checks_required_unit(g) && !checks_required_string(g)) return;
  mc_context *mc = g.mc;
  mc_binary(mc, MC_SUB, mc_r(X0), mc_r(CUR), mc_imm(1));
  mc_move(mc, MC_WORD, required_unit_found(g), mc_r(X0));
  mc_move(mc, MC_WORD, required_string_found(g), mc_r(X0));
}

}  // namespace

void jit_set_vector_search(bool on) {
  vector_search_on.store(on, std::memory_order_relaxed);
}

bool jit_vector_search() {
  return vector_search_on.load(std::memory_order_relaxed);
}

bool use_vector_search() {
  return vector_search_on.load(std::memory_order_relaxed) && mc_has_feature(MC_FEATURE_SSE2);
}

UnitPair unit_pair(uint32_t c1, uint32_t c2) {
  const uint32_t diff = c1 ^ c2;
  const uint32_t bit = (diff != 0 && (diff & (diff - 1)) == 0) ? diff : 0;
  return UnitPair{c1 | bit, c2 | bit, bit};
}

void gen_compare_units(Gen &g, const UnitPair &u, mc_reg dst) {
  mc_context *mc = g.mc;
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
  mc_vmove_mask(mc, mc_r(dst), MC_V0);
}

void gen_unit_search(Gen &g, const UnitPair &u, JumpList &found, JumpList &at_end) {
  if (use_vector_search())
    vector_search(g, Probe{u}, found, at_end);
  else
    scalar_search(g, u, found, at_end);
}

uint32_t first_unit_other_case(const Gen &g) {
  return unit_other_case(g, g.code->first_unit & 0xFF, CF_FIRST_NOCASE);
}

// Chooses between the inline and the runtime search; returns the frame
// bytes from search_state(g) on.
size_t choose_search(Gen &g) {
  const tavix_code *code = g.code;
  // As in the interpreter: complete matching without a first-line rule; an
  // anchored pattern makes one attempt.
  if (g.mode != 0 || (code->effective_options &
                      (TAVIX_NO_START_OPT | TAVIX_ANCHOR_START | TAVIX_START_IN_FIRST_LINE)) != 0)
    return 0;
  const size_t check_words = 2 * W;
  StartPlan plan;
  start_plan_build(&plan, code);
  if (!plan.usable) return check_words;
  if (!(plan.has_required && plan.required_starts)) start_plan_add_prefixes(&plan, code);
  const bool runtime = needs_runtime_search(plan, code->code_flags);
  if (!runtime && !plan.has_run && !plan.has_required) return check_words;
  uint8_t *block = gen_rodata(g, sizeof(JitStartInfo));
  if (block == nullptr) return 0;
  auto *info = new (block) JitStartInfo{};
  info->code = code;
  if (!newline_rule_for(code->newline, &info->newline)) {
    g.failed = true;
    return 0;
  }
  info->runtime_search = runtime;
  info->run_skip = !runtime && plan.has_run;
  info->required = !runtime && plan.has_required;
  std::memcpy(&info->plan, &plan, sizeof plan);
  g.start_info = info;
  return runtime ? (sizeof(StartSearch) + W - 1) / W * W : check_words;
}

size_t gen_start_frame_bytes(Gen &g) {
  g.start_info = nullptr;
  return 2 * W + choose_search(g);
}

void gen_start_enter(Gen &g) {
  gen_find_first_line_end(g);
  if (g.start_info == nullptr || !g.start_info->runtime_search) {
    gen_forget_required(g);
    return;
  }
  mc_context *mc = g.mc;
  mc_local_address(mc, mc_r(X0), search_state(g));
  mc_local_address(mc, mc_r(CUR), g.off_fragment);
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(reinterpret_cast<intptr_t>(g.start_info)));
  gen_native(g, 3, reinterpret_cast<const void *>(&native_start_init));
  mc_move(mc, MC_WORD, mc_r(CUR), TAVIX_FRAGMENT_FIELD(g, start));
}

void gen_start_after_failure(Gen &g) {
  if (g.start_info == nullptr || !(g.start_info->runtime_search || g.start_info->run_skip)) return;
  mc_context *mc = g.mc;
  gen_save_cur(g);
  if (g.start_info->runtime_search) {
    mc_local_address(mc, mc_r(X0), search_state(g));
    mc_move(mc, MC_WORD, mc_r(CUR), frame(g.off_ovector));
    mc_move(mc, MC_WORD, mc_r(X1), mc_r(END));
    gen_native(g, 3, reinterpret_cast<const void *>(&native_start_failed));
  } else {
    mc_move(mc, MC_WORD, mc_r(X0), mc_imm(reinterpret_cast<intptr_t>(g.start_info)));
    mc_move(mc, MC_WORD, mc_r(CUR), frame(g.off_ovector));
    mc_move(mc, MC_WORD, mc_r(X1), mc_r(END));
    gen_native(g, 3, reinterpret_cast<const void *>(&native_run_end));
  }
  gen_restore_cur(g);
  mc_jump_rec *nearer = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(X0), mc_r(CUR));
  mc_move(mc, MC_WORD, mc_r(CUR), mc_r(X0));
  mc_bind(nearer, mc_label(mc));
}

void gen_start_new_fragment(Gen &g) {
  gen_find_first_line_end(g);
  if (g.start_info == nullptr || !g.start_info->runtime_search) {
    gen_forget_required(g);
    return;
  }
  mc_context *mc = g.mc;
  gen_save_cur(g);
  mc_local_address(mc, mc_r(X0), search_state(g));
  gen_native(g, 2, reinterpret_cast<const void *>(&native_start_restart));
  gen_restore_cur(g);
}

namespace {

// The start positions the interpreter's start search passes over, which
// partial matching can see (an attempt that would only meet the end through
// \Z or $ before the first unit): with a known first unit or a start bitmap
// the search moves to the next unit that can start a match, or to the end
// (where only partial matching makes an attempt). An anchored search makes
// its one attempt only at such a unit.
void gen_inline_search(Gen &g, JumpList &no_more) {
  mc_context *mc = g.mc;
  const tavix_code *code = g.code;
  const uint32_t flags = code->code_flags;
  if (gen_line_start_search(g)) return;
  const bool has_first = (flags & CF_FIRST_KNOWN) != 0;
  const bool map = !has_first && (flags & CF_LINE_START) == 0 && (flags & CF_START_BITMAP) != 0;
  const PositionSearch positions = choose_position_search(g);
  const bool by_positions = positions.kind != PositionSearchKind::NONE;
  if (!has_first && !map && !by_positions) return;
  const bool crlf_skip =
      map && (g.nl_kind != 0 || g.nl_length == 2) && (flags & CF_HAS_CR_OR_LF) == 0;
  const bool first_line = (code->effective_options & TAVIX_START_IN_FIRST_LINE) != 0;

  // Anchored: one test.
  mc_jump_rec *unanchored = nullptr;
  if ((code->effective_options & TAVIX_ANCHOR_START) == 0) {
    mc_binary_flags(mc, MC_AND | MC_SET_Z, arg_field(offsetof(jit_match_args, options)),
                    mc_imm(TAVIX_ANCHOR_START));
    unanchored = mc_jump(mc, MC_ZERO);
  }
  if (has_first || map) {
    jl_add(g, no_more, mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END)));
    gen_first_unit_test(g, has_first);
    jl_add(g, no_more, mc_jump(mc, MC_ZERO));
  }
  if (unanchored == nullptr) return;
  mc_jump_rec *done = mc_jump(mc, MC_JUMP);
  mc_bind(unanchored, mc_label(mc));

  // Unanchored: scan, up to the first line's end or the offset limit when
  // they are folded into the search's end.
  JumpList found, at_end;
  const bool lowered = folds_first_line(g) || folds_offset_limit(g);
  const bool line_stop = first_line && !folds_first_line(g);
  if (lowered) gen_lower_end(g);
  if (by_positions) {
    gen_position_search(g, positions, found, at_end);
  } else if (has_first && !line_stop) {
    gen_first_unit_search(g, found, at_end);
  } else if (!(map && !line_stop && !crlf_skip && gen_map_search(g, found, at_end))) {
    gen_start_scan(g, has_first, line_stop, crlf_skip, found, at_end);
  }
  jl_bind_here(g, at_end);
  if (lowered) mc_move(mc, MC_WORD, mc_r(END), saved_end(g));
  // At the end only partial matching makes an attempt (beyond the offset
  // limit, none).
  mc_jump_rec *to_attempt = nullptr;
  if (g.mode == 0)
    jl_add(g, no_more, mc_jump(mc, MC_JUMP));
  else if (lowered)
    to_attempt = mc_jump(mc, MC_JUMP);
  jl_bind_here(g, found);
  if (lowered) mc_move(mc, MC_WORD, mc_r(END), saved_end(g));
  if (to_attempt != nullptr) mc_bind(to_attempt, mc_label(mc));
  mc_bind(done, mc_label(mc));
  jl_free(g, found);
  jl_free(g, at_end);
}

}  // namespace

void gen_start_skip(Gen &g, JumpList &no_more) {
  if ((g.code->effective_options & TAVIX_NO_START_OPT) != 0) return;
  if (g.start_info != nullptr && g.start_info->runtime_search) {
    // The runtime search: the next start, or null.
    mc_context *mc = g.mc;
    mc_local_address(mc, mc_r(X0), search_state(g));
    mc_move(mc, MC_WORD, mc_r(X1), mc_r(END));
    gen_native(g, 3, reinterpret_cast<const void *>(&native_start_find));
    jl_add(g, no_more, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0)));
    mc_move(mc, MC_WORD, mc_r(CUR), mc_r(X0));
    return;
  }
  gen_inline_search(g, no_more);
  gen_required_checks(g, no_more);
}

}  // namespace tavix
