// SPDX-License-Identifier: BSD-3-Clause
// Position sets and the start searches built on them (see
// jit_gen_positions.h).
//
// The analysis walks every path from the program's start, through the
// alternatives of the groups it meets, and adds the units each item can
// match to the position it stands at. A path ends at the program's end or at
// an item the walk cannot follow; what lies beyond is unknown, and a match
// may end there. So only the positions that every path reaches are kept:
// /(?:abcd|)efgh/ keeps e, f, g, h (the empty alternative reaches no more
// than four), never a, b, c, d, and every match is at least as long as the
// positions kept, which is what bounds the searches' end.
#include "jit/jit_gen_positions.h"

#include <cstring>

#include "compile/format.h"
#include "jit/jit_gen_start.h"
#include "jit/mc.h"

namespace tavix {
namespace {

constexpr int STEP_BUDGET = 10000;
// Nested walks (a group's alternatives, an optional item's two paths) go
// no deeper than this; a deeper path ends where it is, which keeps fewer
// positions but no wrong ones, and keeps the generator's stack small.
constexpr int MAX_WALK_DEPTH = 48;

struct Walk {
  const Gen &g;
  PositionSets *sets;
  int shortest = MAX_PREFIX_POSITIONS;  // positions the shortest path reached so far
  int steps = 0;
  int depth = 0;
  bool exhausted = false;

  void add_unit(PositionSet &p, uint32_t unit) {
    if (p.count == POSITION_ANY) return;
    for (int k = 0; k < p.count; k++)
      if (p.units[k] == unit) return;
    if (p.count == MAX_POSITION_UNITS || unit == 255) {
      p.count = POSITION_ANY;
      return;
    }
    p.units[p.count++] = static_cast<uint8_t>(unit);
  }

  // The units one occurrence of a single-unit item can match, at `at`.
  // False when the walk must stop before the item.
  bool add_item(const uint8_t *item, unsigned op, int at) {
    PositionSet &p = sets->positions[at];
    if (op == OPC_BITSET) {
      const uint8_t *map = item + 1;
      for (uint32_t c = 0; c < 256; c++)
        if (map[c >> 3] & (1u << (c & 7))) add_unit(p, c);
      return true;
    }
    if (op == OPC_BITSET_NEG || op == OPC_WIDE_SET) {
      p.count = POSITION_ANY;
      return true;
    }
    return false;
  }

  // A path that reached `at` positions ends.
  void path_ends(int at) {
    if (at < shortest) shortest = at;
  }

  bool step() {
    if (++steps > STEP_BUDGET) exhausted = true;
    return !exhausted;
  }

  // Adds the units of `unit_op` (a literal, caseless literal, negated
  // literal or type, with its character or type at `operand`) `times` times
  // from `at`; returns the position after them.
  int add_repeat(unsigned family, const uint8_t *operand, int times, int at) {
    for (int n = 0; n < times && at < shortest; n++, at++) {
      PositionSet &p = sets->positions[at];
      const uint32_t c = *operand;
      if (family == 0) {
        add_unit(p, c);
      } else if (family == 1) {
        // A caseless unit beyond ASCII may have other cases outside the
        // byte range under Unicode rules.
        if (c > 127 && g.ucp) {
          p.count = POSITION_ANY;
        } else {
          add_unit(p, c);
          add_unit(p, g.fcc[c]);
        }
      } else {
        p.count = POSITION_ANY;
      }
    }
    return at;
  }

  void walk(const uint8_t *p, int at);
  void walk_from(const uint8_t *p, int at);
  void walk_group(const uint8_t *group, int at);
};

bool is_group_opening(unsigned op) {
  return op == OPC_GROUP || op == OPC_GROUP_POSS || op == OPC_CAPTURE || op == OPC_CAPTURE_POSS ||
         op == OPC_ATOMIC || op == OPC_GROUP_EMPTYOK || op == OPC_GROUP_POSS_EMPTYOK ||
         op == OPC_CAPTURE_EMPTYOK || op == OPC_CAPTURE_POSS_EMPTYOK;
}
bool is_assertion(unsigned op) {
  return op >= OPC_AHEAD && op <= OPC_BEHIND_NA;
}
bool is_zero_width(unsigned op) {
  return (op >= OPC_AT_SUBJECT_START && op <= OPC_AT_BOUNDARY) ||
         (op >= OPC_AT_END_OR_NL && op <= OPC_CARET_ML) || op == OPC_NON_BOUNDARY_UCP ||
         op == OPC_AT_BOUNDARY_UCP;
}

// The closing item of the group that opens at `group` (or whose OPC_OR is
// there).
const uint8_t *group_closing(const uint8_t *group) {
  do group += get_link(group);
  while (*group == OPC_OR);
  return group;
}

void Walk::walk_group(const uint8_t *group, int at) {
  const bool utf = false;
  if (*group_closing(group) != OPC_GROUP_END) {
    path_ends(at);
    return;
  }
  const uint8_t *alt = group;
  const uint8_t *body = group + item_length(group, utf);
  for (;;) {
    walk(body, at);
    if (exhausted) return;
    alt += get_link(alt);
    if (*alt != OPC_OR) return;
    body = alt + opcode_length[OPC_OR];
  }
}

void Walk::walk(const uint8_t *p, int at) {
  if (depth == MAX_WALK_DEPTH) return path_ends(at);
  depth++;
  walk_from(p, at);
  depth--;
}

void Walk::walk_from(const uint8_t *p, int at) {
  const bool utf = false;
  for (;;) {
    if (!step()) return;
    if (at >= shortest) return;  // nothing beyond it is kept
    const unsigned op = *p;
    if (op == OPC_STOP) return path_ends(at);
    if (is_zero_width(op)) {
      p++;
      continue;
    }
    if (op == OPC_OR) {
      p = group_closing(p);
      continue;
    }
    if (op == OPC_GROUP_END) {
      p += opcode_length[op];
      continue;
    }
    if (is_assertion(op)) {
      const uint8_t *closing = group_closing(p);
      p = closing + opcode_length[*closing];
      continue;
    }
    if (is_group_opening(op)) return walk_group(p, at);
    if (op >= OPC_LIT && op <= OPC_NOT_LIT_NC) {
      at = add_repeat(op - OPC_LIT, p + 1, 1, at);
      p = next_item(p, utf);
      continue;
    }
    if (op >= OPC_LIT_STAR && op <= OPC_CTYPE_POSS_UPTO) {
      // Five families of thirteen repeat forms each: literal, caseless,
      // negated, negated caseless, type.
      const unsigned family = (op - OPC_LIT_STAR) / 13, form = (op - OPC_LIT_STAR) % 13;
      const bool counted = form == 6 || form == 7 || form == 8 || form == 12;
      const uint8_t *operand = p + (counted ? 3 : 1);
      const unsigned kind = family == 4 ? 2 : family > 1 ? 2 : family;
      if (family == 4 && (*operand == OPC_LINE_BREAK || *operand == OPC_GRAPHEME))
        return path_ends(at);
      if (form == 8) {  // exact count
        at = add_repeat(kind, operand, static_cast<int>(get_u16(p + 1)), at);
        p = next_item(p, utf);
        continue;
      }
      if (form == 2 || form == 3 || form == 10) {  // one or more: one, then stop
        at = add_repeat(kind, operand, 1, at);
        return path_ends(at);
      }
      if (form == 4 || form == 5 || form == 11) {  // optional: with and without
        walk(next_item(p, utf), at);
        if (exhausted) return;
        at = add_repeat(kind, operand, 1, at);
        p = next_item(p, utf);
        continue;
      }
      return path_ends(at);
    }
    if (op >= OPC_NON_DIGIT && op <= OPC_GRAPHEME) {
      if (op == OPC_LINE_BREAK || op == OPC_GRAPHEME) return path_ends(at);
      sets->positions[at].count = POSITION_ANY;
      at++;
      p = next_item(p, utf);
      continue;
    }
    if (op == OPC_BITSET || op == OPC_BITSET_NEG || op == OPC_WIDE_SET) {
      const uint8_t *after = next_item(p, utf);
      const unsigned q = *after;
      int times = 1;
      bool stop_after = false;
      if (q >= OPC_QUANT_STAR && q <= OPC_QUANT_POSS_RANGE) {
        const bool star =
            q == OPC_QUANT_STAR || q == OPC_QUANT_LAZY_STAR || q == OPC_QUANT_POSS_STAR;
        const bool plus =
            q == OPC_QUANT_PLUS || q == OPC_QUANT_LAZY_PLUS || q == OPC_QUANT_POSS_PLUS;
        const bool opt = q == OPC_QUANT_OPT || q == OPC_QUANT_LAZY_OPT || q == OPC_QUANT_POSS_OPT;
        if (star) return path_ends(at);
        if (opt) {
          walk(next_item(after, utf), at);
          if (exhausted) return;
        } else if (!plus) {  // a range: its minimum, then stop unless exact
          const unsigned min = get_u16(after + 1), max = get_u16(after + 3);
          if (min == 0) return path_ends(at);
          times = static_cast<int>(min);
          stop_after = max != min;
        } else {
          stop_after = true;
        }
        after = next_item(after, utf);
      }
      for (int n = 0; n < times && at < shortest; n++) add_item(p, op, at++);
      if (stop_after) return path_ends(at);
      p = after;
      continue;
    }
    // Back references, calls, conditionals, repeated groups, verbs,
    // callouts, script runs: the walk ends here.
    return path_ends(at);
  }
}

int priority_of(const PositionSet &p) {
  if (p.count == POSITION_ANY) return 0;
  if (p.count == 1) return 7;
  if (p.count == 2) {
    const uint32_t diff = p.units[0] ^ p.units[1];
    return (diff & (diff - 1)) == 0 ? 6 : 3;
  }
  return 1;
}

bool disjoint(const PositionSet &a, const PositionSet &b) {
  for (int x = 0; x < a.count; x++)
    for (int y = 0; y < b.count; y++)
      if (a.units[x] == b.units[y]) return false;
  return true;
}

UnitPair units_of(const PositionSet &p) {
  return unit_pair(p.units[0], p.units[p.count == 2 ? 1 : 0]);
}

// Whether the program holds an item that acts on the start loop or on later
// attempts (backtracking verbs, anywhere, as an assertion the walk passes
// over may hold one).
bool has_verbs(const uint8_t *program) {
  for (const uint8_t *p = program; *p != OPC_STOP; p = next_item(p, false))
    if (*p >= OPC_VERB_MARK && *p <= OPC_VERB_ACCEPT_ASSERT) return true;
  return false;
}

// X0 = the unit at CUR + offset; jumps to `miss` when it is none of u's.
void gen_unit_test(Gen &g, const UnitPair &u, intptr_t offset, JumpList &miss) {
  mc_context *mc = g.mc;
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, offset));
  if (u.bit != 0) mc_binary(mc, MC_OR, mc_r(X0), mc_r(X0), mc_imm(u.bit));
  if (!u.two()) {
    jl_add(g, miss, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(u.c1)));
    return;
  }
  mc_jump_rec *hit = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(u.c1));
  jl_add(g, miss, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(u.c2)));
  mc_bind(hit, mc_label(mc));
}

// Scalar pair search: attempt starts s from CUR while s + second < END.
void gen_pair_scalar(Gen &g, const UnitPair &a, int first, const UnitPair &b, int second,
                     JumpList &found, JumpList &at_end) {
  mc_context *mc = g.mc;
  mc_label_rec *loop = mc_label(mc);
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(CUR), mc_imm(second));
  jl_add(g, at_end, mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), mc_r(END)));
  JumpList miss;
  gen_unit_test(g, b, second, miss);
  gen_unit_test(g, a, first, miss);
  jl_add(g, found, mc_jump(mc, MC_JUMP));
  jl_bind_here(g, miss);
  jl_free(g, miss);
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
  mc_bind(mc_jump(mc, MC_JUMP), loop);
}

// dst = the byte mask of the 16 units at X0 + offset that are one of u's
// (V0..V3 scratch).
void gen_block_mask(Gen &g, const UnitPair &u, intptr_t offset, bool aligned, mc_reg dst) {
  mc_context *mc = g.mc;
  mc_vload(mc, MC_V0, mc_mem(X0, offset), aligned);
  mc_vsplat_u8(mc, MC_V1, mc_imm(u.c1));
  if (u.bit != 0 || u.two()) mc_vsplat_u8(mc, MC_V2, mc_imm(u.bit != 0 ? u.bit : u.c2));
  gen_compare_units(g, u, dst);
}

// X2 = the lanes of the block at X0 where both positions match: the
// aligned block for the first position, the one `second - first` further
// (unaligned) for the second.
void gen_pair_block(Gen &g, const UnitPair &a, const UnitPair &b, intptr_t distance) {
  gen_block_mask(g, a, 0, true, X2);
  gen_block_mask(g, b, distance, false, X1);
  mc_binary(g.mc, MC_AND, mc_r(X2), mc_r(X2), mc_r(X1));
}

// Vector pair search. X0 walks aligned blocks of the first position's
// units (X0 + lane = s + first); the second position's block, at X0 +
// distance, lies within the aligned blocks X0 and X0 + 16. Both are read
// only while X0 + 16 < END, so each holds a subject byte and lies in a page
// the subject touches; nearer the end the scalar form finishes the search.
// A hit whose second position is at or beyond END is none (later lanes lie
// further still).
void gen_pair_vector(Gen &g, const UnitPair &a, int first, const UnitPair &b, int second,
                     JumpList &found, JumpList &at_end) {
  mc_context *mc = g.mc;
  const intptr_t distance = second - first;
  JumpList tail;
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(CUR), mc_imm(first));
  mc_binary(mc, MC_AND, mc_r(X0), mc_r(X0), mc_imm(-16));
  mc_binary(mc, MC_ADD, mc_r(X1), mc_r(X0), mc_imm(16));
  jl_add(g, tail, mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X1), mc_r(END)));
  gen_pair_block(g, a, b, distance);
  // Lanes before CUR + first are shifted out.
  mc_binary(mc, MC_SUB, mc_r(X1), mc_r(CUR), mc_r(X0));
  mc_binary(mc, MC_ADD, mc_r(X1), mc_r(X1), mc_imm(first));
  mc_binary(mc, MC_LSHR, mc_r(X2), mc_r(X2), mc_r(X1));
  mc_bit_scan_forward(mc, 0, mc_r(X2), mc_r(X2));
  mc_jump_rec *in_first = mc_jump(mc, MC_NOT_ZERO);

  mc_label_rec *loop = mc_label(mc);
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(X0), mc_imm(16));
  mc_binary(mc, MC_ADD, mc_r(X1), mc_r(X0), mc_imm(16));
  mc_jump_rec *near_end = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X1), mc_r(END));
  gen_pair_block(g, a, b, distance);
  mc_bit_scan_forward(mc, 0, mc_r(X2), mc_r(X2));
  mc_bind(mc_jump(mc, MC_ZERO), loop);
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(X0), mc_r(X2));
  mc_binary(mc, MC_SUB, mc_r(CUR), mc_r(CUR), mc_imm(first));
  mc_jump_rec *check = mc_jump(mc, MC_JUMP);

  mc_bind(in_first, mc_label(mc));
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_r(X2));
  mc_bind(check, mc_label(mc));
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(CUR), mc_imm(second));
  jl_add(g, found, mc_compare_jump(mc, MC_LESS, mc_r(X0), mc_r(END)));
  jl_add(g, at_end, mc_jump(mc, MC_JUMP));

  // Near the end: every start below X0 - first was looked at.
  mc_bind(near_end, mc_label(mc));
  mc_binary(mc, MC_SUB, mc_r(CUR), mc_r(X0), mc_imm(first));
  jl_bind_here(g, tail);
  jl_free(g, tail);
  gen_pair_scalar(g, a, first, b, second, found, at_end);
}

// Skip-table search over the run [run_start, run_end]: the unit at CUR +
// run_end says how far the next start that can match lies at least (0: CUR
// may be one); then the check position, when there is one. Every match is
// at least `length` units long, so starts end at END - length.
void gen_skip_table_search(Gen &g, const PositionSearch &s, JumpList &found, JumpList &at_end) {
  mc_context *mc = g.mc;
  const PositionSets &sets = s.sets;
  uint8_t *table = gen_rodata(g, 256);
  if (table == nullptr) return;
  const int run = s.run_end - s.run_start + 1;
  std::memset(table, run, 256);
  for (int p = s.run_end; p >= s.run_start; p--) {
    const PositionSet &ps = sets.positions[p];
    const int d = s.run_end - p;
    for (int k = 0; k < ps.count; k++)
      if (table[ps.units[k]] > d) table[ps.units[k]] = static_cast<uint8_t>(d);
  }
  mc_label_rec *loop = mc_label(mc);
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(CUR), mc_imm(sets.count));
  jl_add(g, at_end, mc_compare_jump(mc, MC_GREATER, mc_r(X0), mc_r(END)));
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, s.run_end));
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(reinterpret_cast<intptr_t>(table)));
  mc_move(mc, MC_U8, mc_r(X0), mc_mem_index(X1, X0, 0));
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_r(X0));
  mc_bind(mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0)), loop);
  if (s.check < 0) {
    jl_add(g, found, mc_jump(mc, MC_JUMP));
    return;
  }
  JumpList miss;
  gen_unit_test(g, units_of(sets.positions[s.check]), s.check, miss);
  jl_add(g, found, mc_jump(mc, MC_JUMP));
  jl_bind_here(g, miss);
  jl_free(g, miss);
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
  mc_bind(mc_jump(mc, MC_JUMP), loop);
}

// The first position of highest priority (at least 2) outside [skip_from,
// skip_to], or -1.
int best_position(const PositionSets &sets, int skip_from, int skip_to) {
  int best = -1, best_priority = 1;
  for (int k = 0; k < sets.count; k++) {
    if (k >= skip_from && k <= skip_to) continue;
    if (sets.positions[k].priority > best_priority) {
      best = k;
      best_priority = sets.positions[k].priority;
    }
  }
  return best;
}

}  // namespace

bool analyse_positions(const uint8_t *program, const Gen &g, PositionSets *sets) {
  std::memset(sets, 0, sizeof *sets);
  Walk w{g, sets};
  w.walk(program, 0);
  if (w.exhausted) return false;
  sets->count = w.shortest;
  for (int k = 0; k < sets->count; k++) {
    PositionSet &p = sets->positions[k];
    if (p.count == 0) p.count = POSITION_ANY;  // reached by no unit-adding item: cannot happen
    p.priority = static_cast<uint8_t>(priority_of(p));
  }
  return true;
}

PositionSearch choose_position_search(const Gen &g) {
  PositionSearch s;
  const tavix_code *code = g.code;
  const uint32_t flags = code->code_flags;
  if (g.mode != 0 || g.utf || g.invalid_utf || g.has_callouts || g.has_marks ||
      (code->effective_options & (TAVIX_NO_START_OPT | TAVIX_ANCHOR_START |
                                  TAVIX_START_IN_FIRST_LINE | TAVIX_USE_OFFSET_LIMIT)) != 0 ||
      (flags & CF_LINE_START) != 0)
    return s;
  // Where no attempt may start between CR and LF, the searches would have
  // to step over such places too.
  if ((g.nl_kind != 0 || g.nl_length == 2) && (flags & CF_HAS_CR_OR_LF) == 0) return s;
  if (has_verbs(g.program) || !analyse_positions(g.program, g, &s.sets) || s.sets.count == 0)
    return s;
  const PositionSets &sets = s.sets;
  const bool has_first = (flags & CF_FIRST_KNOWN) != 0;

  // The pair of highest priorities (both above 2, with no unit in common);
  // a later pair of this scan replaces an earlier one of the same sum.
  int best_sum = 0;
  for (int i = sets.count - 1; i >= 1; i--) {
    const PositionSet &pi = sets.positions[i];
    if (pi.priority <= 2) continue;
    for (int j = i > 15 ? i - 15 : 0; j < i; j++) {
      const PositionSet &pj = sets.positions[j];
      if (pj.priority <= 2 || !disjoint(pi, pj)) continue;
      if (pi.priority + pj.priority >= best_sum) {
        best_sum = pi.priority + pj.priority;
        s.first = j;
        s.second = i;
      }
    }
  }
  if (best_sum > 0) {
    s.kind = PositionSearchKind::PAIR;
    return s;
  }
  // A known first unit is searched for as fast as one position here.
  if (has_first) return s;
  // The longest run of positions that are not any (the first of equally
  // long ones), of four at least.
  int run_start = 0, run_length = 0;
  for (int k = 0; k < sets.count;) {
    if (sets.positions[k].count == POSITION_ANY) {
      k++;
      continue;
    }
    int end = k;
    while (end < sets.count && sets.positions[end].count != POSITION_ANY) end++;
    if (end - k > run_length) {
      run_start = k;
      run_length = end - k;
    }
    k = end;
  }
  if (run_length >= 4) {
    s.kind = PositionSearchKind::SKIP_TABLE;
    s.run_start = run_start;
    s.run_end = run_start + run_length - 1;
    s.check = best_position(sets, s.run_start, s.run_end);
    return s;
  }
  s.check = best_position(sets, -1, -1);
  if (s.check >= 0) s.kind = PositionSearchKind::SINGLE;
  return s;
}

void gen_position_search(Gen &g, const PositionSearch &s, JumpList &found, JumpList &at_end) {
  mc_context *mc = g.mc;
  const PositionSets &sets = s.sets;
  switch (s.kind) {
    case PositionSearchKind::PAIR: {
      const UnitPair a = units_of(sets.positions[s.first]), b = units_of(sets.positions[s.second]);
      if (use_vector_search())
        gen_pair_vector(g, a, s.first, b, s.second, found, at_end);
      else
        gen_pair_scalar(g, a, s.first, b, s.second, found, at_end);
      return;
    }
    case PositionSearchKind::SKIP_TABLE:
      gen_skip_table_search(g, s, found, at_end);
      return;
    case PositionSearchKind::SINGLE: {
      // The unit at CUR + offset; the attempt starts offset units before.
      JumpList hit;
      mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(s.check));
      mc_jump_rec *beyond = mc_compare_jump(mc, MC_GREATER, mc_r(CUR), mc_r(END));
      gen_unit_search(g, units_of(sets.positions[s.check]), hit, at_end);
      jl_bind_here(g, hit);
      jl_free(g, hit);
      mc_binary(mc, MC_SUB, mc_r(CUR), mc_r(CUR), mc_imm(s.check));
      jl_add(g, found, mc_jump(mc, MC_JUMP));
      mc_bind(beyond, mc_label(mc));
      mc_move(mc, MC_WORD, mc_r(CUR), mc_r(END));
      jl_add(g, at_end, mc_jump(mc, MC_JUMP));
      return;
    }
    case PositionSearchKind::NONE:
      return;
  }
}

}  // namespace tavix
