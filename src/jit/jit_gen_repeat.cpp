// SPDX-License-Identifier: BSD-3-Clause
// Repeats of single items: literals, negated literals and character types
// (OPC_LIT_STAR to OPC_CTYPE_POSS_UPTO), and bitmap and extended classes
// with a class quantifier.
//
// Every repeat is a minimum (matched item by item, failing the attempt when
// it cannot be had) followed by one of three forms:
//  - greedy: match as many items as allowed, then push [handler, floor, end]
//    when anything was matched beyond the minimum; backtracking gives back
//    one item at a time from `end` down to `floor`;
//  - lazy: push [handler, position, count] and go on; backtracking matches
//    one more item;
//  - possessive: match as many items as allowed and push nothing.
// The end of the subject is reported for partial matching where the
// interpreter reports it: an item needed in the minimum, or room left for
// more items when the subject ends.
// A repeat that keeps an early-fail word (jit_gen_early.cpp) tests it at its
// entry and records the end it reached after its forward code: the end of
// the run for greedy and possessive forms, every new end for lazy ones.
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "jit/jit_gen_internal.h"

namespace tavix {

namespace {

// Matches items while the counter word (when `limited`) is above zero and
// the subject lasts; stops at the first mismatch with CUR after the last
// item matched. Reports the end when it stops there with room left.
void gen_scan(Gen &g, const CharItem &item, bool limited) {
  mc_context *mc = g.mc;
  if (!limited && !g.utf && item.kind == CharItem::TYPE && item.type == OPC_DOT_ALL) {
    // Every unit matches: straight to the end.
    mc_move(mc, MC_WORD, mc_r(CUR), mc_r(END));
    gen_end_check(g, CUR, false);
    return;
  }
  JumpList stop, no;
  if (unit_testable(g, item)) {
    // One unit per item, and a mismatch leaves CUR where it was. The loop
    // tests the end at its foot (the count, when limited, is above zero on
    // entry).
    mc_jump_rec *enter = mc_jump(mc, MC_JUMP);
    mc_label_rec *body = mc_label(mc);
    gen_unit_test(g, item, stop);
    mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
    if (limited) {
      mc_binary(mc, MC_SUB | MC_SET_Z, frame(g.off_poss0), frame(g.off_poss0), mc_imm(1));
      jl_add(g, stop, mc_jump(mc, MC_ZERO));
    }
    mc_bind(enter, mc_label(mc));
    mc_bind(mc_compare_jump(mc, MC_LESS, mc_r(CUR), mc_r(END)), body);
    gen_end_check(g, CUR, false);
    jl_bind_here(g, stop);
    jl_free(g, stop);
    return;
  }
  // Other items keep the position before each.
  mc_label_rec *loop = mc_label(mc);
  if (limited) jl_add(g, stop, mc_compare_jump(mc, MC_EQUAL, frame(g.off_poss0), mc_imm(0)));
  mc_jump_rec *more = mc_compare_jump(mc, MC_LESS, mc_r(CUR), mc_r(END));
  gen_end_check(g, CUR, false);
  jl_add(g, stop, mc_jump(mc, MC_JUMP));
  mc_bind(more, mc_label(mc));
  mc_move(mc, MC_WORD, frame(g.off_scratch0), mc_r(CUR));
  gen_char_test(g, item, no);
  if (limited) mc_binary(mc, MC_SUB, frame(g.off_poss0), frame(g.off_poss0), mc_imm(1));
  mc_bind(mc_jump(mc, MC_JUMP), loop);
  jl_bind_here(g, no);
  mc_move(mc, MC_WORD, mc_r(CUR), frame(g.off_scratch0));
  jl_bind_here(g, stop);
  jl_free(g, stop);
  jl_free(g, no);
}

// One item that must match: fails the attempt at the end (with the end
// check) or on a mismatch.
void gen_one_required(Gen &g, const CharItem &item) {
  mc_context *mc = g.mc;
  mc_jump_rec *more = mc_compare_jump(mc, MC_LESS, mc_r(CUR), mc_r(END));
  gen_end_check(g, CUR, false);
  gen_fail(g);
  mc_bind(more, mc_label(mc));
  JumpList no;
  gen_char_test(g, item, no);
  gen_fail_list(g, no);
  jl_free(g, no);
}

const uint8_t *build_char_repeat(Gen &g, const uint8_t *code, CharItem &item, RepShape &s) {
  const CharRepeat r = decode_char_repeat(code);
  const unsigned family = r.family;
  const uint8_t *operand = r.operand;
  s.min = r.min;
  s.max = r.max;
  s.kind = r.kind;
  item = CharItem{};

  if (family == CHAR_FAMILY_TYPE) {
    const uint8_t type = *operand;
    const bool has_prop = type == OPC_HAS_PROPERTY || type == OPC_NON_PROPERTY;
    item.kind = CharItem::TYPE;
    item.type = type;
    item.data = operand + 1;
    if (type == OPC_ONE_BYTE && g.utf) {
      gen_refuse(g);
      return nullptr;
    }
    return operand + 1 + (has_prop ? 2 : 0);
  }

  const size_t length = g.utf ? 1 + utf8_continuation_count(*operand) : 1;
  uint32_t c = *operand;
  if (g.utf) utf8_decode(operand, &c);
  const bool caseless = family == CHAR_FAMILY_LIT_NC || family == CHAR_FAMILY_NOT_LIT_NC;

  if (family == CHAR_FAMILY_LIT || family == CHAR_FAMILY_LIT_NC) {
    if (length == 1) {
      uint32_t oc = c;
      if (caseless) {
        oc = (c > 127 && g.ucp && !g.utf) ? other_case_of(c) : g.fcc[c];
        if (oc > 255) oc = c;
      }
      item.kind = CharItem::UNIT;
      item.c1 = c;
      item.c2 = oc;
    } else {
      item.kind = CharItem::BLOCK;
      item.data = operand;
      item.length = static_cast<uint8_t>(length);
      if (caseless) {
        uint32_t oc = other_case_of(c);
        if (oc != c) item.other_length = static_cast<uint8_t>(utf8_encode(oc, item.other));
      }
    }
    return operand + length;
  }

  uint32_t oc = caseless ? other_case_in_mode(c, g.utf || g.ucp, g.fcc) : c;
  if (!g.utf) {
    if (oc > 255) oc = c;
    item.kind = CharItem::NOT_UNIT;
  } else {
    item.kind = CharItem::NOT_CHAR;
  }
  item.c1 = c;
  item.c2 = oc;
  return operand + length;
}

}  // namespace

void gen_item_repeat(Gen &g, const CharItem &item, const RepShape &s) {
  mc_context *mc = g.mc;
  if (s.early != nullptr) gen_early_fail_entry(g, *s.early);
  if (s.min > 1 && g.mode == 0 && unit_testable(g, item)) {
    // Complete mode, one unit per item: the end is checked once for the
    // whole minimum.
    mc_binary(mc, MC_SUB, mc_r(X0), mc_r(END), mc_r(CUR));
    gen_fail_if(g, MC_LESS, mc_r(X0), mc_imm(s.min));
    JumpList no;
    mc_move(mc, MC_WORD, frame(g.off_poss0), mc_imm(s.min));
    mc_label_rec *loop = mc_label(mc);
    gen_unit_test(g, item, no);
    mc_binary(mc, MC_ADD, mc_r(CUR), mc_r(CUR), mc_imm(1));
    mc_binary(mc, MC_SUB | MC_SET_Z, frame(g.off_poss0), frame(g.off_poss0), mc_imm(1));
    mc_bind(mc_jump(mc, MC_NOT_ZERO), loop);
    gen_fail_list(g, no);
    jl_free(g, no);
  } else if (s.min == 1) {
    gen_one_required(g, item);
  } else if (s.min > 1) {
    mc_move(mc, MC_WORD, frame(g.off_poss0), mc_imm(s.min));
    mc_label_rec *loop = mc_label(mc);
    gen_one_required(g, item);
    mc_binary(mc, MC_SUB | MC_SET_Z, frame(g.off_poss0), frame(g.off_poss0), mc_imm(1));
    mc_bind(mc_jump(mc, MC_NOT_ZERO), loop);
  }
  if (s.min == s.max) return;
  const bool limited = s.max != REPEAT_UNLIMITED;
  const uint32_t room = limited ? s.max - s.min : 0;

  if (s.kind == RepeatKind::lazy) {
    AddrList handler;
    al_add(g, handler, gen_push_handler(g, 3));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
    mc_move(mc, MC_WORD, entry_word(2), mc_imm(s.min));
    mc_jump_rec *cont = mc_jump(mc, MC_JUMP);
    // Backtracking: one more item.
    al_bind_here(g, handler);
    JumpList exhausted;
    mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
    if (limited)
      jl_add(g, exhausted, mc_compare_jump(mc, MC_GREATER_EQUAL, entry_word(2), mc_imm(s.max)));
    mc_jump_rec *more = mc_compare_jump(mc, MC_LESS, mc_r(CUR), mc_r(END));
    gen_end_check(g, CUR, false);
    jl_add(g, exhausted, mc_jump(mc, MC_JUMP));
    mc_bind(more, mc_label(mc));
    gen_char_test(g, item, exhausted);
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
    if (limited) mc_binary(mc, MC_ADD, entry_word(2), entry_word(2), mc_imm(1));
    mc_jump_rec *resume = mc_jump(mc, MC_JUMP);
    jl_bind_here(g, exhausted);
    gen_pop(g, 3);
    gen_fail(g);
    mc_label_rec *after = mc_label(mc);
    mc_bind(cont, after);
    mc_bind(resume, after);
    // Every end a lazy repeat reaches has been explored below it.
    if (s.early != nullptr) gen_early_fail_record(g, *s.early);
    jl_free(g, exhausted);
    al_free(g, handler);
    gen_count_budget(g);
    return;
  }

  if (limited) mc_move(mc, MC_WORD, frame(g.off_poss0), mc_imm(room));
  if (s.kind == RepeatKind::possessive) {
    gen_scan(g, item, limited);
    if (s.early != nullptr) gen_early_fail_record(g, *s.early);
    gen_count_budget(g);
    return;
  }

  // Greedy.
  mc_move(mc, MC_WORD, frame(g.off_scratch1), mc_r(CUR));
  gen_scan(g, item, limited);
  // The end of the run, not the positions given back from it.
  if (s.early != nullptr) gen_early_fail_record(g, *s.early);
  mc_jump_rec *nothing = mc_compare_jump(mc, MC_EQUAL, mc_r(CUR), frame(g.off_scratch1));
  AddrList handler;
  al_add(g, handler, gen_push_handler(g, 3));
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_scratch1));
  mc_move(mc, MC_WORD, entry_word(1), mc_r(X0));
  mc_move(mc, MC_WORD, entry_word(2), mc_r(CUR));
  mc_jump_rec *cont = mc_jump(mc, MC_JUMP);
  // Backtracking: give back one item.
  al_bind_here(g, handler);
  mc_move(mc, MC_WORD, mc_r(CUR), entry_word(2));
  mc_label_rec *back = mc_label(mc);
  gen_item_back(g, item, entry_word(1));
  mc_jump_rec *last = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(CUR), entry_word(1));
  if (s.guide >= 0) {
    // Positions where the literal cannot start are passed over.
    mc_move(mc, MC_U8, mc_r(X0), mc_mem(CUR, 0));
    if (s.guide_bit != 0) mc_binary(mc, MC_OR, mc_r(X0), mc_r(X0), mc_imm(s.guide_bit));
    mc_bind(mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(s.guide)), back);
  }
  mc_move(mc, MC_WORD, entry_word(2), mc_r(CUR));
  mc_jump_rec *resume = mc_jump(mc, MC_JUMP);
  mc_bind(last, mc_label(mc));
  gen_pop(g, 3);
  mc_label_rec *after = mc_label(mc);
  mc_bind(cont, after);
  mc_bind(resume, after);
  mc_bind(nothing, after);
  al_free(g, handler);
  gen_count_budget(g);
}

bool read_class_quantifier(const uint8_t *q, RepShape &s, const uint8_t **next) {
  const uint8_t op = *q;
  if (op < OPC_QUANT_STAR || op > OPC_QUANT_POSS_RANGE) {
    s.min = s.max = 1;
    s.kind = RepeatKind::greedy;
    *next = q;
    return false;
  }
  *next = q + opcode_length[op];
  switch (op) {
    case OPC_QUANT_STAR:
    case OPC_QUANT_LAZY_STAR:
    case OPC_QUANT_POSS_STAR:
      s.min = 0;
      s.max = REPEAT_UNLIMITED;
      break;
    case OPC_QUANT_PLUS:
    case OPC_QUANT_LAZY_PLUS:
    case OPC_QUANT_POSS_PLUS:
      s.min = 1;
      s.max = REPEAT_UNLIMITED;
      break;
    case OPC_QUANT_OPT:
    case OPC_QUANT_LAZY_OPT:
    case OPC_QUANT_POSS_OPT:
      s.min = 0;
      s.max = 1;
      break;
    default:
      s.min = get_u16(q + 1);
      s.max = get_u16(q + 3);
      if (s.max == 0) s.max = REPEAT_UNLIMITED;
      break;
  }
  switch (op) {
    case OPC_QUANT_LAZY_STAR:
    case OPC_QUANT_LAZY_PLUS:
    case OPC_QUANT_LAZY_OPT:
    case OPC_QUANT_LAZY_RANGE:
      s.kind = RepeatKind::lazy;
      break;
    case OPC_QUANT_POSS_STAR:
    case OPC_QUANT_POSS_PLUS:
    case OPC_QUANT_POSS_OPT:
    case OPC_QUANT_POSS_RANGE:
      s.kind = RepeatKind::possessive;
      break;
    default:
      s.kind = RepeatKind::greedy;
      break;
  }
  return true;
}

// Sets the guide of a greedy repeat of a one-character item other than a
// literal when a literal follows: its first unit (ASCII in UTF mode), with
// the bit its two cases differ in when caseless. Caseless literals whose
// case set is not two units one bit apart get no guide.
void set_guide(const Gen &g, const CharItem &item, const uint8_t *next, RepShape &s) {
  if (s.kind != RepeatKind::greedy || !item.one_char() || item.kind == CharItem::UNIT ||
      item.kind == CharItem::BLOCK || item.kind == CharItem::CHAR_PAIR)
    return;
  if (*next != OPC_LIT && *next != OPC_LIT_NC) return;
  const uint8_t c = next[1];
  if (g.utf && c >= 0x80) return;
  if (*next == OPC_LIT) {
    s.guide = c;
    return;
  }
  if (g.ucp && c >= 0x80) return;
  unsigned count = 0, other = c;
  for (unsigned x = 0; x < 256; x++) {
    if (g.lcc[x] != g.lcc[c]) continue;
    count++;
    if (x != c) other = x;
  }
  const uint32_t diff = other ^ c;
  if (count > 2 || (diff & (diff - 1)) != 0) return;
  s.guide = c | diff;
  s.guide_bit = diff;
}

const uint8_t *gen_repeat(Gen &g, const uint8_t *p) {
  CharItem item;
  RepShape s;
  const uint8_t *next = build_char_repeat(g, p, item, s);
  if (next == nullptr) return nullptr;
  set_guide(g, item, next, s);
  s.early = early_fail_of(g, p);
  gen_item_repeat(g, item, s);
  return next;
}

const uint8_t *gen_class(Gen &g, const uint8_t *p) {
  CharItem item{};
  const uint8_t *after;
  if (*p == OPC_WIDE_SET) {
    item.kind = CharItem::WIDE;
    item.data = p + 3;
    after = p + get_u16(p + 1);
  } else {
    item.kind = CharItem::BITSET;
    item.type = *p;
    item.data = p + 1;
    after = p + 33;
  }
  RepShape s;
  const uint8_t *next;
  read_class_quantifier(after, s, &next);
  set_guide(g, item, next, s);
  s.early = early_fail_of(g, p);
  gen_item_repeat(g, item, s);
  return next;
}

}  // namespace tavix
