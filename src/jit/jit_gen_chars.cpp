// SPDX-License-Identifier: BSD-3-Clause
// Items that test the subject one character at a time, without repeating:
// the anchors, word boundaries, the lookbehind step back, literals and runs
// of literals, negated literals, character types, dot, \R, \X, and bitmap
// and extended classes; also the character reader and the one-item test
// that repeats build on.
//
// The results follow the interpreter item by item, including where it
// reports the end of the subject for partial matching.
#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "jit/jit_gen_internal.h"
#include "jit/jit_gen_native.h"
#include "tavix.h"

namespace tavix {

namespace {

template <class F>
const void *fnp(F *f) {
  return reinterpret_cast<const void *>(f);
}

mc_operand subject_begin() {
  return arg_field(offsetof(jit_match_args, subject_begin));
}
// Jumps to `list` unless the match option bit is clear (the options of the
// current fragment, which add NOT_BEGIN_LINE and NOT_END_LINE at cuts).
void jump_if_option(Gen &g, uint32_t bit, JumpList &list) {
  mc_binary_flags(g.mc, MC_AND | MC_SET_Z, TAVIX_FRAGMENT_FIELD(g, options), mc_imm(bit));
  jl_add(g, list, mc_jump(g.mc, MC_NOT_ZERO));
}

// Whether a fixed two-unit newline's first unit is the last unit of the
// subject at CUR (the split-newline rule of partial matching); jumps to
// `no` otherwise.
bool split_newline_possible(const Gen &g) {
  return g.mode != 0 && g.nl_kind == 0 && g.nl_length == 2;
}
void gen_split_newline_test(Gen &g, JumpList &no) {
  mc_context *mc = g.mc;
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(CUR), mc_imm(1));
  jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_r(END)));
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
  jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(g.nl_units[0])));
}

// \Z and the plain $: at the end, or before a newline that ends the subject.
void gen_end_or_final_newline(Gen &g) {
  mc_context *mc = g.mc;
  mc_jump_rec *at_end = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END));
  gen_newline_length(g);
  JumpList bad;
  jl_add(g, bad, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0)));
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(X0), mc_r(CUR));
  mc_jump_rec *ok = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_r(END));
  jl_bind_here(g, bad);
  if (split_newline_possible(g)) {
    JumpList no;
    gen_split_newline_test(g, no);
    gen_end_check(g, CUR, true);
    jl_bind_here(g, no);
    jl_free(g, no);
  }
  gen_fail(g);
  mc_bind(at_end, mc_label(mc));
  mc_bind(ok, mc_label(mc));
  gen_end_check(g, CUR, true);
  jl_free(g, bad);
}

// Invalid-UTF mode: fails where the current fragment ends at an invalid
// unit rather than at the subject's end.
void gen_fail_cut(Gen &g) {
  gen_fail_if(g, MC_NOT_EQUAL, mc_r(END), arg_field(offsetof(jit_match_args, subject_end)));
}

// Fails the attempt at the end of the subject (with the end check), for an
// item that needs a character.
void gen_need_char(Gen &g) {
  mc_context *mc = g.mc;
  mc_jump_rec *have = mc_compare_jump(mc, MC_LESS, mc_r(CUR), mc_r(END));
  gen_end_check(g, CUR, false);
  gen_fail(g);
  mc_bind(have, mc_label(mc));
}

void gen_anchor(Gen &g, uint8_t op) {
  mc_context *mc = g.mc;
  const uint32_t popts = g.code->effective_options;
  JumpList fails;
  switch (op) {
    case OPC_AT_SUBJECT_START:
      gen_fail_if(g, MC_NOT_EQUAL, mc_r(CUR), subject_begin());
      break;
    case OPC_AT_SEARCH_START:
      gen_fail_if(g, MC_NOT_EQUAL, mc_r(CUR), arg_field(offsetof(jit_match_args, subject_ptr)));
      break;
    case OPC_CARET:
      gen_fail_if(g, MC_NOT_EQUAL, mc_r(CUR), subject_begin());
      jump_if_option(g, TAVIX_NOT_BEGIN_LINE, fails);
      break;
    case OPC_CARET_ML: {
      mc_jump_rec *not_start = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(CUR), subject_begin());
      jump_if_option(g, TAVIX_NOT_BEGIN_LINE, fails);
      mc_jump_rec *done = mc_jump(mc, MC_JUMP);
      mc_bind(not_start, mc_label(mc));
      if ((popts & TAVIX_ALT_CARET) == 0)
        jl_add(g, fails, mc_compare_jump(mc, MC_EQUAL, mc_r(CUR), mc_r(END)));
      gen_newline_ends(g);
      jl_add(g, fails, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0)));
      mc_bind(done, mc_label(mc));
      break;
    }
    case OPC_AT_SUBJECT_END:
      gen_fail_if(g, MC_NOT_EQUAL, mc_r(CUR), mc_r(END));
      if (g.invalid_utf) gen_fail_cut(g);
      gen_end_check(g, CUR, true);
      break;
    case OPC_AT_END_OR_NL:
      if (g.invalid_utf) gen_fail_cut(g);
      gen_end_or_final_newline(g);
      break;
    case OPC_DOLLAR:
      jump_if_option(g, TAVIX_NOT_END_LINE, fails);
      if ((popts & TAVIX_DOLLAR_AT_END) != 0) {
        gen_fail_if(g, MC_NOT_EQUAL, mc_r(CUR), mc_r(END));
        gen_end_check(g, CUR, true);
      } else {
        gen_end_or_final_newline(g);
      }
      break;
    case OPC_DOLLAR_ML: {
      mc_jump_rec *at_end = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), mc_r(END));
      gen_newline_length(g);
      mc_jump_rec *ok = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0));
      if (split_newline_possible(g)) {
        JumpList no;
        gen_split_newline_test(g, no);
        gen_end_check(g, CUR, true);
        jl_bind_here(g, no);
        jl_free(g, no);
      }
      gen_fail(g);
      mc_bind(at_end, mc_label(mc));
      jump_if_option(g, TAVIX_NOT_END_LINE, fails);
      gen_end_check(g, CUR, false);
      mc_bind(ok, mc_label(mc));
      break;
    }
    default:
      gen_refuse(g);
      break;
  }
  gen_fail_list(g, fails);
  jl_free(g, fails);
}

void gen_boundary(Gen &g, uint8_t op) {
  mc_context *mc = g.mc;
  const bool ucp = op == OPC_AT_BOUNDARY_UCP || op == OPC_NON_BOUNDARY_UCP;
  if (g.mode != 0) {
    // The character before counts as inspected.
    mc_jump_rec *at_start =
        mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(CUR), TAVIX_FRAGMENT_FIELD(g, valid_begin));
    mc_binary(mc, MC_SUB, mc_r(X0), mc_r(CUR), mc_imm(1));
    if (g.utf) {
      mc_label_rec *loop = mc_label(mc);
      mc_move(mc, MC_U8, mc_r(X1), mc_mem(X0, 0));
      mc_binary(mc, MC_AND, mc_r(X1), mc_r(X1), mc_imm(0xC0));
      mc_jump_rec *lead = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X1), mc_imm(0x80));
      mc_binary(mc, MC_SUB, mc_r(X0), mc_r(X0), mc_imm(1));
      mc_bind(mc_jump(mc, MC_JUMP), loop);
      mc_bind(lead, mc_label(mc));
    }
    mc_jump_rec *later = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), frame(g.off_first_used));
    mc_move(mc, MC_WORD, frame(g.off_first_used), mc_r(X0));
    mc_bind(later, mc_label(mc));
    mc_bind(at_start, mc_label(mc));
    mc_jump_rec *have = mc_compare_jump(mc, MC_LESS, mc_r(CUR), mc_r(END));
    gen_end_check(g, CUR, false);
    mc_bind(have, mc_label(mc));
  }
  const void *routine =
      g.utf ? (ucp ? fnp(&jit_native_boundary<true, true>) : fnp(&jit_native_boundary<true, false>))
            : (ucp ? fnp(&jit_native_boundary<false, true>)
                   : fnp(&jit_native_boundary<false, false>));
  gen_save_cur(g);
  mc_move(mc, MC_WORD, mc_r(X0), mc_r(CUR));
  mc_local_address(mc, mc_r(MC_T1), g.off_fragment);
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(reinterpret_cast<intptr_t>(g.ctypes)));
  gen_native(g, 3, routine);
  gen_restore_cur(g);
  const bool want = op == OPC_AT_BOUNDARY || op == OPC_AT_BOUNDARY_UCP;
  gen_fail_if(g, want ? MC_EQUAL : MC_NOT_EQUAL, mc_r(X0), mc_imm(0));
}

// The fixed step back at the start of a lookbehind branch: n characters,
// failing when the subject (in UTF mode the valid stretch before the
// fragment) does not have them. In partial modes the characters stepped
// over count as inspected.
void gen_step_back(Gen &g, uint32_t n) {
  mc_context *mc = g.mc;
  if (!g.utf) {
    mc_binary(mc, MC_SUB, mc_r(X0), mc_r(CUR), subject_begin());
    gen_fail_if(g, MC_LESS, mc_r(X0), mc_imm(static_cast<intptr_t>(n)));
    mc_binary(mc, MC_SUB, mc_r(CUR), mc_r(CUR), mc_imm(static_cast<intptr_t>(n)));
  } else {
    const mc_operand floor = TAVIX_FRAGMENT_FIELD(g, valid_begin);
    mc_move(mc, MC_WORD, mc_r(X2), mc_imm(static_cast<intptr_t>(n)));
    mc_label_rec *loop = mc_label(mc);
    gen_fail_if(g, MC_LESS_EQUAL, mc_r(CUR), floor);
    gen_back_char(g, floor);
    mc_binary(mc, MC_SUB | MC_SET_Z, mc_r(X2), mc_r(X2), mc_imm(1));
    mc_bind(mc_jump(mc, MC_NOT_ZERO), loop);
  }
  if (g.mode != 0) {
    mc_jump_rec *later = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(CUR), frame(g.off_first_used));
    mc_move(mc, MC_WORD, frame(g.off_first_used), mc_r(CUR));
    mc_bind(later, mc_label(mc));
  }
}

// Whether the units x with lcc[x] == lcc[c] are exactly c and c ^ bit for
// one bit; *bit receives it.
bool one_bit_caseless(const Gen &g, uint8_t c, uint32_t *bit) {
  const uint8_t want = g.lcc[c];
  int count = 0;
  uint32_t others = 0;
  for (unsigned x = 0; x < 256; x++) {
    if (g.lcc[x] != want) continue;
    count++;
    if (x != c) others = x;
  }
  if (count != 2) return false;
  const uint32_t diff = others ^ c;
  if ((diff & (diff - 1)) != 0) return false;
  *bit = diff;
  return true;
}

// Compares the unit at CUR + disp with c (caseful, or caseless through the
// lower-case table) and jumps to `no` on a mismatch.
void gen_unit_compare(Gen &g, intptr_t disp, uint8_t c, bool caseless, JumpList &no) {
  mc_context *mc = g.mc;
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, disp));
  if (!caseless) {
    jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(c)));
    return;
  }
  uint32_t bit;
  if (one_bit_caseless(g, c, &bit)) {
    mc_binary(mc, MC_OR, mc_r(X0), mc_r(X0), mc_imm(bit));
    jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(c | bit)));
    return;
  }
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(reinterpret_cast<intptr_t>(g.lcc)));
  mc_move(mc, MC_U8, mc_r(X0), mc_mem_index(X1, X0, 0));
  jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(g.lcc[c])));
}

// Whether the item at p continues a run of one-unit literals of kind op.
inline bool run_unit(const Gen &g, const uint8_t *p, uint8_t op) {
  if (*p != op) return false;
  if (op == OPC_LIT) return !g.utf || p[1] < 0x80;
  return (!g.utf && !g.ucp) || p[1] < 0x80;
}

// A run of one-unit literals (caseful or caseless by table): checked
// against the end once in complete mode, unit by unit in partial modes.
const uint8_t *gen_literal_run(Gen &g, const uint8_t *p, uint8_t op) {
  mc_context *mc = g.mc;
  const bool caseless = op == OPC_LIT_NC;
  const uint8_t *q = p;
  size_t n = 0;
  while (n < 128 && run_unit(g, q, op)) {
    q += 2;
    n++;
  }
  JumpList no;
  if (g.mode == 0) {
    mc_binary(mc, MC_SUB, mc_r(X0), mc_r(END), mc_r(CUR));
    gen_fail_if(g, MC_LESS, mc_r(X0), mc_imm(static_cast<intptr_t>(n)));
    // Units whose cases (if any) differ in one bit are compared in groups
    // of four, two or one, the case bits OR-ed in; others one by one
    // through the lower-case table.
    uint8_t value[128], mask[128];
    bool grouped = true;
    for (size_t i = 0; i < n && grouped; i++) {
      uint32_t bit = 0;
      const uint8_t c = p[2 * i + 1];
      if (caseless && !one_bit_caseless(g, c, &bit)) {
        unsigned same = 0;  // units that the table folds onto c's lower case
        for (unsigned x = 0; x < 256; x++) same += g.lcc[x] == g.lcc[c];
        if (same != 1) grouped = false;
      }
      mask[i] = static_cast<uint8_t>(bit);
      value[i] = static_cast<uint8_t>(c | bit);
    }
    bool second = false;  // alternate two scratch registers
    for (size_t i = 0; i < n && grouped;) {
      const size_t width = n - i >= 4 ? 4 : n - i >= 2 ? 2 : 1;
      uint32_t v = 0, m = 0;
      for (size_t k = 0; k < width; k++) {
        v |= uint32_t{value[i + k]} << (8 * k);
        m |= uint32_t{mask[i + k]} << (8 * k);
      }
      const mc_reg r = second ? X1 : X0;
      second = !second;
      mc_move(mc,
              width == 4   ? MC_U32
              : width == 2 ? MC_U16
                           : MC_U8,
              mc_r(r), mc_mem(CUR, static_cast<intptr_t>(i)));
      if (m != 0) mc_binary(mc, MC_OR, mc_r(r), mc_r(r), mc_imm(static_cast<intptr_t>(m)));
      jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(r), mc_imm(static_cast<intptr_t>(v))));
      i += width;
    }
    if (!grouped)
      for (size_t i = 0; i < n; i++)
        gen_unit_compare(g, static_cast<intptr_t>(i), p[2 * i + 1], caseless, no);
    mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(static_cast<intptr_t>(n)));
  } else {
    for (size_t i = 0; i < n; i++) {
      gen_need_char(g);
      gen_unit_compare(g, 0, p[2 * i + 1], caseless, no);
      mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
    }
  }
  gen_fail_list(g, no);
  jl_free(g, no);
  return q;
}

uint32_t operand_char(const Gen &g, const uint8_t *operand) {
  if (!g.utf) return *operand;
  uint32_t c;
  utf8_decode(operand, &c);
  return c;
}

size_t operand_length(const Gen &g, const uint8_t *operand) {
  return g.utf ? 1 + utf8_continuation_count(*operand) : 1;
}

// Compares `n` units at CUR with `units`; CUR stays.
void gen_block_compare(Gen &g, const uint8_t *units, size_t n, JumpList &no) {
  for (size_t i = 0; i < n; i++) {
    mc_move(g.mc, MC_U8, mc_r(X0), mc_mem(CUR, static_cast<intptr_t>(i)));
    jl_add(g, no, mc_compare_jump(g.mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(units[i])));
  }
}

const uint8_t *gen_literal(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const uint8_t op = *p;
  const uint8_t *operand = p + 1;
  const size_t length = operand_length(g, operand);
  const uint32_t c = operand_char(g, operand);
  const uint8_t *next = operand + length;

  if (op == OPC_LIT && length == 1) return gen_literal_run(g, p, op);
  if (op == OPC_LIT_NC && (c < 128 || (!g.utf && !g.ucp))) return gen_literal_run(g, p, op);

  gen_need_char(g);
  JumpList no;
  if (op == OPC_LIT) {
    // A UTF character of several units; cut short by the end, it fails.
    mc_binary(mc, MC_SUB, mc_r(X0), mc_r(END), mc_r(CUR));
    jl_add(g, no, mc_compare_jump(mc, MC_LESS, mc_r(X0), mc_imm(static_cast<intptr_t>(length))));
    gen_block_compare(g, operand, length, no);
    mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(static_cast<intptr_t>(length)));
  } else if (op == OPC_LIT_NC) {
    gen_read_char(g);
    mc_jump_rec *same = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(c));
    jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(other_case_of(c))));
    mc_bind(same, mc_label(mc));
  } else {
    gen_read_char(g);
    jl_add(g, no, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(c)));
    if (op == OPC_NOT_LIT_NC) {
      uint32_t oc = other_case_in_mode(c, g.utf || g.ucp, g.fcc);
      if (oc != c) jl_add(g, no, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(oc)));
    }
  }
  gen_fail_list(g, no);
  jl_free(g, no);
  return next;
}

// The bit of the 256-bit map at `map` for the value in X0 (< 256): jumps to
// `no` when it is clear. A map of at most two ranges is tested by range
// comparisons, one of at most three values (a pair that differs in bit 0x20
// counting as one) by equality comparisons, others through a table of one
// byte per value made from the map.
void gen_map_test(Gen &g, const uint8_t *map, JumpList &no) {
  mc_context *mc = g.mc;
  auto bit = [map](unsigned v) { return (map[v >> 3] >> (v & 7) & 1) != 0; };
  unsigned lo[3], hi[3], ranges = 0, values[4], count = 0;
  for (unsigned v = 0; v < 256; v++) {
    if (!bit(v)) continue;
    if (count < 4) values[count] = v;
    count++;
    if (v == 0 || !bit(v - 1)) {
      if (ranges < 3) lo[ranges] = v;
      ranges++;
    }
    if ((v == 255 || !bit(v + 1)) && ranges <= 3) hi[ranges - 1] = v;
  }
  if (count == 0) {
    jl_add(g, no, mc_jump(mc, MC_JUMP));
    return;
  }
  if (count == 256) return;
  JumpList yes;
  if (ranges <= 2) {
    for (unsigned r = 0; r < ranges; r++) {
      mc_binary(mc, MC_SUB, mc_r(X1), mc_r(X0), mc_imm(lo[r]));
      if (r + 1 < ranges)
        jl_add(g, yes, mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(X1), mc_imm(hi[r] - lo[r])));
      else
        jl_add(g, no, mc_compare_jump(mc, MC_GREATER, mc_r(X1), mc_imm(hi[r] - lo[r])));
    }
    jl_bind_here(g, yes);
    jl_free(g, yes);
    return;
  }
  if (count <= 4) {
    // Values, folding each pair that differs in bit 0x20 into one test.
    unsigned tests[4];
    bool folded[4];
    unsigned n = 0;
    for (unsigned i = 0; i < count; i++) {
      const unsigned v = values[i];
      if ((v & 0x20) != 0 && bit(v ^ 0x20)) continue;  // tested with its pair
      const bool pair = (v & 0x20) == 0 && bit(v | 0x20);
      folded[n] = pair;
      tests[n++] = pair ? v | 0x20 : v;
    }
    if (n <= 3) {
      bool any_folded = false;
      for (unsigned i = 0; i < n; i++) any_folded |= folded[i];
      if (any_folded) mc_binary(mc, MC_OR, mc_r(X1), mc_r(X0), mc_imm(0x20));
      for (unsigned i = 0; i < n; i++) {
        const mc_operand v = mc_r(folded[i] ? X1 : X0);
        if (i + 1 < n)
          jl_add(g, yes, mc_compare_jump(mc, MC_EQUAL, v, mc_imm(tests[i])));
        else
          jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, v, mc_imm(tests[i])));
      }
      jl_bind_here(g, yes);
      jl_free(g, yes);
      return;
    }
  }
  // One byte per value, so that the test is a single load.
  uint8_t *table = gen_rodata(g, 256);
  if (table == nullptr) return;
  for (unsigned v = 0; v < 256; v++) table[v] = bit(v) ? 1 : 0;
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(reinterpret_cast<intptr_t>(table)));
  mc_move(mc, MC_U8, mc_r(X0), mc_mem_index(X1, X0, 0));
  jl_add(g, no, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0)));
}

// Tests the type bit of the value in X0 (< 256).
void gen_ctype_test(Gen &g, uint8_t type, JumpList &no) {
  mc_context *mc = g.mc;
  const uint8_t bit = (type == OPC_NON_DIGIT || type == OPC_ONE_DIGIT)   ? CTYPE_DIGIT
                      : (type == OPC_NON_SPACE || type == OPC_ONE_SPACE) ? CTYPE_SPACE
                                                                         : CTYPE_WORD;
  const bool want = type == OPC_ONE_DIGIT || type == OPC_ONE_SPACE || type == OPC_ONE_WORD;
  mc_move(mc, MC_WORD, mc_r(X1), mc_imm(reinterpret_cast<intptr_t>(g.ctypes)));
  mc_move(mc, MC_U8, mc_r(X0), mc_mem_index(X1, X0, 0));
  mc_binary_flags(mc, MC_AND | MC_SET_Z, mc_r(X0), mc_imm(bit));
  jl_add(g, no, mc_jump(mc, want ? MC_ZERO : MC_NOT_ZERO));
}

bool is_ctype(uint8_t type) {
  return type >= OPC_NON_DIGIT && type <= OPC_ONE_WORD;
}

// Calls a native test of the character in X0 with a second argument;
// X0 = its answer, CUR kept.
void gen_native_char_test(Gen &g, const void *routine, intptr_t second) {
  gen_save_cur(g);
  mc_move(g.mc, MC_WORD, mc_r(MC_T1), mc_imm(second));
  gen_native(g, 2, routine);
  gen_restore_cur(g);
}

}  // namespace

void gen_newline_length(Gen &g) {
  mc_context *mc = g.mc;
  if (g.nl_kind != 0) {
    gen_save_cur(g);
    mc_move(mc, MC_WORD, mc_r(X0), mc_r(CUR));
    mc_move(mc, MC_WORD, mc_r(MC_T1), mc_r(END));
    const void *routine = g.nl_kind == 1
                              ? (g.utf ? fnp(&jit_native_newline_at<NEWLINE_ANY, true>)
                                       : fnp(&jit_native_newline_at<NEWLINE_ANY, false>))
                              : (g.utf ? fnp(&jit_native_newline_at<NEWLINE_ANYCRLF, true>)
                                       : fnp(&jit_native_newline_at<NEWLINE_ANYCRLF, false>));
    gen_native(g, 2, routine);
    gen_restore_cur(g);
    return;
  }
  JumpList none;
  mc_binary(mc, MC_SUB, mc_r(X1), mc_r(END), mc_r(CUR));
  mc_move(mc, MC_WORD, mc_r(X0), mc_imm(0));
  jl_add(g, none, mc_compare_jump(mc, MC_LESS, mc_r(X1), mc_imm(g.nl_length)));
  mc_move(mc, MC_U8, mc_r(X1), mc_mem(CUR, 0));
  jl_add(g, none, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X1), mc_imm(g.nl_units[0])));
  if (g.nl_length == 2) {
    mc_move(mc, MC_U8, mc_r(X1), mc_mem(CUR, 1));
    jl_add(g, none, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X1), mc_imm(g.nl_units[1])));
  }
  mc_move(mc, MC_WORD, mc_r(X0), mc_imm(g.nl_length));
  jl_bind_here(g, none);
  jl_free(g, none);
}

void gen_newline_ends(Gen &g) {
  mc_context *mc = g.mc;
  if (g.nl_kind != 0) {
    gen_save_cur(g);
    mc_move(mc, MC_WORD, mc_r(X0), mc_r(CUR));
    mc_move(mc, MC_WORD, mc_r(MC_T1), subject_begin());
    const void *routine = g.nl_kind == 1
                              ? (g.utf ? fnp(&jit_native_newline_before<NEWLINE_ANY, true>)
                                       : fnp(&jit_native_newline_before<NEWLINE_ANY, false>))
                              : (g.utf ? fnp(&jit_native_newline_before<NEWLINE_ANYCRLF, true>)
                                       : fnp(&jit_native_newline_before<NEWLINE_ANYCRLF, false>));
    gen_native(g, 2, routine);
    gen_restore_cur(g);
    return;
  }
  JumpList none;
  mc_binary(mc, MC_SUB, mc_r(X1), mc_r(CUR), subject_begin());
  mc_move(mc, MC_WORD, mc_r(X0), mc_imm(0));
  jl_add(g, none, mc_compare_jump(mc, MC_LESS, mc_r(X1), mc_imm(g.nl_length)));
  mc_move(mc, MC_U8, mc_r(X1), mc_mem(CUR, -g.nl_length));
  jl_add(g, none, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X1), mc_imm(g.nl_units[0])));
  if (g.nl_length == 2) {
    mc_move(mc, MC_U8, mc_r(X1), mc_mem(CUR, -1));
    jl_add(g, none, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X1), mc_imm(g.nl_units[1])));
  }
  mc_move(mc, MC_WORD, mc_r(X0), mc_imm(1));
  jl_bind_here(g, none);
  jl_free(g, none);
}

void gen_read_char(Gen &g) {
  mc_context *mc = g.mc;
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
  if (!g.utf) return;
  mc_jump_rec *single = mc_compare_jump(mc, MC_LESS, mc_r(X0), mc_imm(0xC0));
  mc_jump_rec *longer = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), mc_imm(0xE0));
  // Two units, inline.
  mc_binary(mc, MC_AND, mc_r(X0), mc_r(X0), mc_imm(0x1F));
  mc_binary(mc, MC_SHL, mc_r(X0), mc_r(X0), mc_imm(6));
  mc_move(mc, MC_U8, mc_r(X1), mc_mem(CUR, 0));
  mc_binary(mc, MC_AND, mc_r(X1), mc_r(X1), mc_imm(0x3F));
  mc_binary(mc, MC_OR, mc_r(X0), mc_r(X0), mc_r(X1));
  mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
  mc_jump_rec *done = mc_jump(mc, MC_JUMP);
  mc_bind(longer, mc_label(mc));
  mc_binary(mc, MC_SUB, mc_r(X0), mc_r(CUR), mc_imm(1));
  mc_local_address(mc, mc_r(MC_T1), g.off_native);
  gen_native(g, 2, fnp(&jit_native_decode));
  mc_move(mc, MC_WORD, mc_r(CUR), mc_r(X0));
  mc_move(mc, MC_U32, mc_r(X0), frame(g.off_native));  // a uint32_t
  mc_bind(single, mc_label(mc));
  mc_bind(done, mc_label(mc));
}

void gen_back_char(Gen &g, mc_operand floor) {
  mc_context *mc = g.mc;
  mc_binary(mc, MC_SUB, mc_r(CUR), mc_r(CUR), mc_imm(1));
  if (!g.utf) return;
  mc_label_rec *loop = mc_label(mc);
  mc_jump_rec *at_floor = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(CUR), floor);
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
  mc_binary(mc, MC_AND, mc_r(X0), mc_r(X0), mc_imm(0xC0));
  mc_jump_rec *lead = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0x80));
  mc_binary(mc, MC_SUB, mc_r(CUR), mc_r(CUR), mc_imm(1));
  mc_bind(mc_jump(mc, MC_JUMP), loop);
  mc_bind(at_floor, mc_label(mc));
  mc_bind(lead, mc_label(mc));
}

bool unit_testable(const Gen &g, const CharItem &item) {
  switch (item.kind) {
    case CharItem::UNIT:
    case CharItem::LCC_UNIT:
      return true;
    case CharItem::NOT_UNIT:
      return !g.utf;
    case CharItem::BITSET:
      // In UTF mode, a class of ASCII characters only: every unit of 128 or
      // more fails the map test, as the character it starts fails the class.
      if (!g.utf) return true;
      if (item.type != OPC_BITSET) return false;
      for (unsigned i = 16; i < 32; i++)
        if (item.data[i] != 0) return false;
      return true;
    case CharItem::TYPE:
      if (item.type == OPC_ONE_BYTE) return true;
      if (g.utf) {
        // \d, \s, \w whose type bit no value from 128 to 255 has: the same
        // argument as for classes.
        if (item.type != OPC_ONE_DIGIT && item.type != OPC_ONE_SPACE && item.type != OPC_ONE_WORD)
          return false;
        const uint8_t bit = item.type == OPC_ONE_DIGIT   ? CTYPE_DIGIT
                            : item.type == OPC_ONE_SPACE ? CTYPE_SPACE
                                                         : CTYPE_WORD;
        for (unsigned v = 128; v < 256; v++)
          if ((g.ctypes[v] & bit) != 0) return false;
        return true;
      }
      return is_ctype(item.type) || item.type == OPC_DOT_ALL ||
             (item.type == OPC_DOT && g.nl_kind == 0 && g.nl_length == 1);
    default:
      return false;
  }
}

void gen_unit_test(Gen &g, const CharItem &item, JumpList &no) {
  mc_context *mc = g.mc;
  if (item.kind == CharItem::LCC_UNIT) {
    gen_unit_compare(g, 0, static_cast<uint8_t>(item.c1), true, no);
    return;
  }
  if (item.kind == CharItem::TYPE && (item.type == OPC_ONE_BYTE || item.type == OPC_DOT_ALL))
    return;
  mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
  switch (item.kind) {
    case CharItem::UNIT: {
      const uint32_t diff = item.c1 ^ item.c2;
      if (diff == 0) {
        jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(item.c1)));
      } else if ((diff & (diff - 1)) == 0) {
        mc_binary(mc, MC_OR, mc_r(X0), mc_r(X0), mc_imm(diff));
        jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(item.c1 | diff)));
      } else {
        mc_jump_rec *yes = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(item.c1));
        jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(item.c2)));
        mc_bind(yes, mc_label(mc));
      }
      return;
    }
    case CharItem::NOT_UNIT:
      jl_add(g, no, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(item.c1)));
      if (item.c2 != item.c1)
        jl_add(g, no, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(item.c2)));
      return;
    case CharItem::BITSET:
      gen_map_test(g, item.data, no);
      return;
    default:
      break;
  }
  if (item.type == OPC_DOT)
    jl_add(g, no, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(g.nl_units[0])));
  else
    gen_ctype_test(g, item.type, no);
}

void gen_item_back(Gen &g, const CharItem &item, mc_operand floor) {
  mc_context *mc = g.mc;
  if (item.kind == CharItem::TYPE && item.type == OPC_GRAPHEME) {
    mc_move(mc, MC_WORD, mc_r(X0), mc_r(CUR));
    mc_move(mc, MC_WORD, mc_r(MC_T1), floor);
    gen_native(
        g, 2, g.utf ? fnp(&jit_native_grapheme_back<true>) : fnp(&jit_native_grapheme_back<false>));
    mc_move(mc, MC_WORD, mc_r(CUR), mc_r(X0));
    return;
  }
  if (item.kind == CharItem::TYPE && item.type == OPC_LINE_BREAK) {
    JumpList single;
    mc_binary(mc, MC_SUB, mc_r(X0), mc_r(CUR), mc_imm(2));
    jl_add(g, single, mc_compare_jump(mc, MC_LESS, mc_r(X0), floor));
    mc_move(mc, MC_U8, mc_r(X1), mc_mem(CUR, -1));
    jl_add(g, single, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X1), mc_imm(0x0A)));
    mc_move(mc, MC_U8, mc_r(X1), mc_mem(CUR, -2));
    jl_add(g, single, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X1), mc_imm(0x0D)));
    mc_move(mc, MC_WORD, mc_r(CUR), mc_r(X0));
    mc_jump_rec *done = mc_jump(mc, MC_JUMP);
    jl_bind_here(g, single);
    gen_back_char(g, floor);
    mc_bind(done, mc_label(mc));
    jl_free(g, single);
    return;
  }
  const bool unit = !g.utf || item.kind == CharItem::UNIT || item.kind == CharItem::NOT_UNIT ||
                    item.kind == CharItem::LCC_UNIT ||
                    (item.kind == CharItem::TYPE && item.type == OPC_ONE_BYTE);
  if (unit) {
    mc_binary(mc, MC_SUB, mc_r(CUR), mc_r(CUR), mc_imm(1));
    return;
  }
  gen_back_char(g, floor);
}

void gen_char_test(Gen &g, const CharItem &item, JumpList &no) {
  mc_context *mc = g.mc;
  if (unit_testable(g, item)) {
    gen_unit_test(g, item, no);
    mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
    return;
  }
  switch (item.kind) {
    case CharItem::UNIT:
    case CharItem::NOT_UNIT:
    case CharItem::LCC_UNIT:
      break;  // one unit each: tested above
    case CharItem::BLOCK: {
      JumpList other;
      mc_binary(mc, MC_SUB, mc_r(X0), mc_r(END), mc_r(CUR));
      jl_add(g, other, mc_compare_jump(mc, MC_LESS, mc_r(X0), mc_imm(item.length)));
      gen_block_compare(g, item.data, item.length, other);
      mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(item.length));
      mc_jump_rec *done = mc_jump(mc, MC_JUMP);
      jl_bind_here(g, other);
      if (item.other_length == 0) {
        jl_add(g, no, mc_jump(mc, MC_JUMP));
      } else {
        mc_binary(mc, MC_SUB, mc_r(X0), mc_r(END), mc_r(CUR));
        jl_add(g, no, mc_compare_jump(mc, MC_LESS, mc_r(X0), mc_imm(item.other_length)));
        gen_block_compare(g, item.other, item.other_length, no);
        mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(item.other_length));
      }
      mc_bind(done, mc_label(mc));
      jl_free(g, other);
      return;
    }
    case CharItem::CHAR_PAIR: {
      gen_read_char(g);
      mc_jump_rec *yes = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(item.c1));
      jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(item.c2)));
      mc_bind(yes, mc_label(mc));
      return;
    }
    case CharItem::NOT_CHAR:
      gen_read_char(g);
      jl_add(g, no, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(item.c1)));
      if (item.c2 != item.c1)
        jl_add(g, no, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(item.c2)));
      return;
    case CharItem::BITSET: {
      gen_read_char(g);
      if (g.utf) {
        mc_jump_rec *small = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(X0), mc_imm(255));
        if (item.type == OPC_BITSET_NEG) {
          mc_jump_rec *done = mc_jump(mc, MC_JUMP);
          mc_bind(small, mc_label(mc));
          gen_map_test(g, item.data, no);
          mc_bind(done, mc_label(mc));
          return;
        }
        jl_add(g, no, mc_jump(mc, MC_JUMP));
        mc_bind(small, mc_label(mc));
      }
      gen_map_test(g, item.data, no);
      return;
    }
    case CharItem::WIDE:
      gen_read_char(g);
      gen_native_char_test(g, fnp(&jit_native_xclass), reinterpret_cast<intptr_t>(item.data));
      jl_add(g, no, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0)));
      return;
    case CharItem::TYPE:
      break;
  }

  const uint8_t type = item.type;
  switch (type) {
    case OPC_ONE_BYTE:
      mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
      return;
    case OPC_DOT_ALL:
      if (!g.utf) {
        mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
      } else {
        gen_read_char(g);
      }
      return;
    case OPC_DOT: {
      gen_newline_length(g);
      jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0)));
      if (split_newline_possible(g)) {
        JumpList plain;
        gen_split_newline_test(g, plain);
        gen_end_check(g, CUR, true);
        jl_bind_here(g, plain);
        jl_free(g, plain);
      }
      if (!g.utf) {
        mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
      } else {
        gen_read_char(g);
      }
      return;
    }
    case OPC_GRAPHEME:
      mc_move(mc, MC_WORD, mc_r(X0), mc_r(CUR));
      mc_local_address(mc, mc_r(MC_T1), g.off_fragment);
      gen_native(g, 2, g.utf ? fnp(&jit_native_grapheme<true>) : fnp(&jit_native_grapheme<false>));
      mc_move(mc, MC_WORD, mc_r(CUR), mc_r(X0));
      if (g.mode != 0) {
        mc_jump_rec *inside = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(CUR), mc_r(END));
        gen_end_check(g, CUR, false);
        mc_bind(inside, mc_label(mc));
      }
      return;
    default:
      break;
  }
  gen_read_char(g);
  switch (type) {
    case OPC_NON_DIGIT:
    case OPC_ONE_DIGIT:
    case OPC_NON_SPACE:
    case OPC_ONE_SPACE:
    case OPC_NON_WORD:
    case OPC_ONE_WORD: {
      const bool want = type == OPC_ONE_DIGIT || type == OPC_ONE_SPACE || type == OPC_ONE_WORD;
      mc_jump_rec *outside = nullptr;
      if (g.utf) outside = mc_compare_jump(mc, MC_GREATER, mc_r(X0), mc_imm(255));
      gen_ctype_test(g, type, no);
      if (outside != nullptr) {
        // Above 255 no character has a type bit.
        if (want)
          jl_add(g, no, outside);
        else
          mc_bind(outside, mc_label(mc));
      }
      return;
    }
    case OPC_NON_PROPERTY:
    case OPC_HAS_PROPERTY:
      gen_native_char_test(g, fnp(&jit_native_property), reinterpret_cast<intptr_t>(item.data));
      jl_add(g, no,
             mc_compare_jump(mc, type == OPC_HAS_PROPERTY ? MC_EQUAL : MC_NOT_EQUAL, mc_r(X0),
                             mc_imm(0)));
      return;
    case OPC_NON_HSPACE:
    case OPC_ONE_HSPACE:
    case OPC_NON_VSPACE:
    case OPC_ONE_VSPACE: {
      const bool h = type == OPC_NON_HSPACE || type == OPC_ONE_HSPACE;
      const bool want = type == OPC_ONE_HSPACE || type == OPC_ONE_VSPACE;
      gen_save_cur(g);
      gen_native(g, 1, h ? fnp(&jit_native_hspace) : fnp(&jit_native_vspace));
      gen_restore_cur(g);
      jl_add(g, no, mc_compare_jump(mc, want ? MC_EQUAL : MC_NOT_EQUAL, mc_r(X0), mc_imm(0)));
      return;
    }
    case OPC_LINE_BREAK: {
      JumpList yes;
      jl_add(g, yes, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0x0A)));
      mc_jump_rec *not_cr = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0x0D));
      mc_jump_rec *more = mc_compare_jump(mc, MC_LESS, mc_r(CUR), mc_r(END));
      gen_end_check(g, CUR, false);
      jl_add(g, yes, mc_jump(mc, MC_JUMP));
      mc_bind(more, mc_label(mc));
      mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
      jl_add(g, yes, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0x0A)));
      mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
      jl_add(g, yes, mc_jump(mc, MC_JUMP));
      mc_bind(not_cr, mc_label(mc));
      if (g.code->bsr == TAVIX_BSR_ANYCRLF) {
        jl_add(g, no, mc_jump(mc, MC_JUMP));
      } else {
        jl_add(g, yes, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0x0B)));
        jl_add(g, yes, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0x0C)));
        jl_add(g, yes, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0x85)));
        jl_add(g, yes, mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0x2028)));
        jl_add(g, no, mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0x2029)));
      }
      jl_bind_here(g, yes);
      jl_free(g, yes);
      return;
    }
    default:
      gen_refuse(g);
      return;
  }
}

// Builds the item of a single-character opcode at p (types, classes); the
// literal kinds are built by the repeat generator. Returns the position
// after the item.
const uint8_t *gen_chars(Gen &g, const uint8_t *p) {
  const uint8_t op = *p;
  switch (op) {
    case OPC_AT_SUBJECT_START:
    case OPC_AT_SEARCH_START:
    case OPC_AT_END_OR_NL:
    case OPC_AT_SUBJECT_END:
    case OPC_DOLLAR:
    case OPC_DOLLAR_ML:
    case OPC_CARET:
    case OPC_CARET_ML:
      gen_anchor(g, op);
      return p + 1;
    case OPC_NON_BOUNDARY:
    case OPC_AT_BOUNDARY:
    case OPC_NON_BOUNDARY_UCP:
    case OPC_AT_BOUNDARY_UCP:
      gen_boundary(g, op);
      return p + 1;
    case OPC_STEP_BACK:
      if (get_u16(p + 1) != 0) gen_step_back(g, get_u16(p + 1));
      return p + 3;
    case OPC_LIT:
    case OPC_LIT_NC:
    case OPC_NOT_LIT:
    case OPC_NOT_LIT_NC:
      return gen_literal(g, p);
    default:
      break;
  }
  if (!is_type_opcode(op)) {
    gen_refuse(g);
    return nullptr;
  }
  if (op == OPC_ONE_BYTE && g.utf) {
    gen_refuse(g);
    return nullptr;
  }
  CharItem item{};
  item.kind = CharItem::TYPE;
  item.type = op;
  item.data = p + 1;
  gen_need_char(g);
  JumpList no;
  gen_char_test(g, item, no);
  gen_fail_list(g, no);
  jl_free(g, no);
  return p + opcode_length[op];
}

}  // namespace tavix
