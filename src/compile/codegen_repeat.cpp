// SPDX-License-Identifier: BSD-3-Clause
// Quantifiers: the code generator rewrites the latest item of the branch.
//
// - Single characters and character types get their own repeat opcodes,
//   the count before the operand (an exact part, then a star, plus, query or
//   upto part).
// - Classes and back references are followed by a class repeat item.
// - Groups are copied: a minimum of m gives m copies, a finite maximum adds
//   optional copies, each behind a zero prefix and nested so that a further
//   copy is tried only when the previous one matched; an unlimited maximum
//   makes the last copy loop through its closing item.
// - A subroutine call is wrapped in a non-capturing group when it has to be
//   optional, and that group is repeated.
// A possessive quantifier uses the possessive repeat opcodes where they
// exist; otherwise the repeated code is wrapped in an atomic group, which is
// what "possessive" means.
//
// In the sizing pass a group's bytes are not in scratch; every length is
// computed the same way as in the real pass and carried as the item's
// `extra`.
#include <cstring>

#include "compile/codegen_internal.h"

namespace tavix {

namespace {

constexpr uint32_t UNLIMITED = 65536;

enum class Greed : uint8_t { GREEDY, POSSESSIVE, LAZY };

// Offsets of the repeat forms within a single-item family.
constexpr unsigned REP_STAR = 0, REP_PLUS = 2, REP_OPT = 4, REP_UPTO = 6, REP_COUNT = 8;

unsigned single_repeat_op(unsigned base, unsigned form, Greed greed) {
  if (form == REP_COUNT) return base + REP_COUNT;
  if (greed == Greed::POSSESSIVE) return base + 9 + form / 2;  // POSS_STAR .. POSS_UPTO
  return base + form + (greed == Greed::LAZY ? 1 : 0);
}

void repeat_single(Branch *b, uint32_t min, uint32_t max, Greed greed, CodegenState *cs) {
  uint8_t *const item = b->item;
  const unsigned op = item[0];
  unsigned base;
  const uint8_t *operand;
  size_t operand_length;
  if (b->kind == ItemKind::CHAR) {
    base = op == OPC_LIT       ? OPC_LIT_STAR
           : op == OPC_LIT_NC  ? OPC_LIT_NC_STAR
           : op == OPC_NOT_LIT ? OPC_NOT_LIT_STAR
                               : OPC_NOT_LIT_NC_STAR;
    operand = item + 1;
    operand_length = static_cast<size_t>(b->code - item) - 1;
  } else {
    base = OPC_CTYPE_STAR;
    operand = item;
    operand_length = static_cast<size_t>(b->code - item);
  }
  if (min == 1 && max == 1) return;

  if ((op == OPC_LIT || op == OPC_LIT_NC) && b->kind == ItemKind::CHAR && operand_length == 1 &&
      min > 1) {
    b->required = CodeUnitFact{item[1], (op == OPC_LIT_NC ? UNIT_CASELESS : 0) | cs->req_vary};
  }

  uint8_t saved[8];
  std::memcpy(saved, operand, operand_length);
  const size_t single_length = static_cast<size_t>(b->code - item);

  uint8_t *code = item;
  auto put = [&](unsigned form, uint32_t count) {
    const bool counted = form == REP_UPTO || form == REP_COUNT;
    if (!codegen_room(cs, code, 1 + (counted ? 2 : 0) + operand_length)) return;
    *code++ = static_cast<uint8_t>(single_repeat_op(base, form, greed));
    if (form == REP_UPTO || form == REP_COUNT) {
      put_u16(code, count);
      code += 2;
    }
    std::memcpy(code, saved, operand_length);
    code += operand_length;
  };

  if (max == 0) {
    // {0}: the item disappears.
    if (cs->sizing && single_length > cs->write_margin) cs->write_margin = single_length;
  } else if (min == 0) {
    if (max == 1) {
      put(REP_OPT, 0);
    } else if (max == UNLIMITED) {
      put(REP_STAR, 0);
    } else {
      put(REP_UPTO, max);
    }
  } else if (min == 1) {
    if (max == UNLIMITED) {
      put(REP_PLUS, 0);
    } else {
      code = item + single_length;  // the item itself, then up to max - 1 more
      put(REP_UPTO, max - 1);
    }
  } else {
    put(REP_COUNT, min);
    if (max == UNLIMITED) {
      put(REP_STAR, 0);
    } else if (max > min) {
      if (max - min == 1) {
        put(REP_OPT, 0);
      } else {
        put(REP_UPTO, max - min);
      }
    }
  }
  b->code = code;
}

void repeat_class(Branch *b, uint32_t min, uint32_t max, Greed greed, CodegenState *cs) {
  if (min == 1 && max == 1) return;
  if (max == 0) {
    if (cs->sizing && b->item_length() > cs->write_margin) cs->write_margin = b->item_length();
    b->code = b->item;
    b->extra = 0;
    return;
  }
  uint8_t *code = b->code;
  unsigned op;
  bool range = false;
  if (min == 0 && max == UNLIMITED) {
    op = greed == Greed::POSSESSIVE ? OPC_QUANT_POSS_STAR : OPC_QUANT_STAR;
  } else if (min == 1 && max == UNLIMITED) {
    op = greed == Greed::POSSESSIVE ? OPC_QUANT_POSS_PLUS : OPC_QUANT_PLUS;
  } else if (min == 0 && max == 1) {
    op = greed == Greed::POSSESSIVE ? OPC_QUANT_POSS_OPT : OPC_QUANT_OPT;
  } else {
    op = greed == Greed::POSSESSIVE ? OPC_QUANT_POSS_RANGE : OPC_QUANT_RANGE;
    range = true;
  }
  if (greed == Greed::LAZY) ++op;
  if (!codegen_room(cs, code, range ? 5 : 1)) return;
  code[0] = static_cast<uint8_t>(op);
  if (range) {
    put_u16(code + 1, min);
    put_u16(code + 3, max == UNLIMITED ? 0 : max);
    code += 5;
  } else {
    code += 1;
  }
  b->code = code;
}

// Wraps the code from `start` to `end` (real pass) in OPC_ATOMIC ...
// OPC_GROUP_END; returns the new end.
uint8_t *wrap_atomic(uint8_t *start, uint8_t *end) {
  const size_t n = static_cast<size_t>(end - start);
  std::memmove(start + 3, start, n);
  start[0] = OPC_ATOMIC;
  put_link(start, static_cast<unsigned>(n + 3));
  uint8_t *close = start + 3 + n;
  close[0] = OPC_GROUP_END;
  put_link(close, static_cast<unsigned>(n + 3));
  return close + 3;
}

// Length of k optional copies of a group of length L: each behind a zero
// prefix, all but the last inside a nested OPC_GROUP.
bool optional_copies_length(CodegenState *cs, size_t L, uint32_t k, size_t *out) {
  size_t copies, wrappers;
  if (!codegen_mul_length(cs, L + 1, k, &copies) || !codegen_mul_length(cs, 6, k - 1, &wrappers)) {
    return false;
  }
  *out = copies;
  return codegen_add_length(cs, out, wrappers);
}

// Writes k optional copies of the group at `source` (length L) at `p`.
// With `in_place`, the first copy's body is already where it belongs.
uint8_t *write_optional_copies(uint8_t *p, const uint8_t *source, size_t L, uint32_t k,
                               uint8_t zero_op, bool in_place) {
  uint8_t *const base = p;
  for (uint32_t i = 1; i <= k; ++i) {
    p[0] = zero_op;
    if (i < k) {
      p[1] = OPC_GROUP;
      if (!(i == 1 && in_place)) std::memcpy(p + 4, source, L);
      p += 4 + L;
    } else {
      if (!(i == 1 && in_place)) std::memcpy(p + 1, source, L);
      p += 1 + L;
    }
  }
  // Close the nested groups, innermost first.
  for (uint32_t j = k - 1; j >= 1; --j) {
    uint8_t *wrapper = base + static_cast<size_t>(j - 1) * (L + 4) + 1;
    const unsigned distance = static_cast<unsigned>(p - wrapper);
    put_link(wrapper, distance);
    p[0] = OPC_GROUP_END;
    put_link(p, distance);
    p += 3;
  }
  return p;
}

// Repeats the group that is the branch's latest item.
void repeat_group(Branch *b, uint32_t min, uint32_t max, Greed greed, CodegenState *cs) {
  const unsigned op = b->group_op;
  if (op == OPC_CONDITIONAL && b->group_condition == OPC_TEST_FALSE && b->group_branches == 1) {
    return;
  }
  const bool possessive = greed == Greed::POSSESSIVE;
  if (min == 1 && max == 1 && !possessive) return;
  if (op < OPC_ATOMIC && max == UNLIMITED) max = min + 1;

  const size_t L = b->item_length();
  const uint8_t zero_op = greed == Greed::LAZY ? OPC_ZERO_LAZY : OPC_ZERO_GREEDY;

  // The shape, and its total length.
  size_t total = 0;
  bool settled = false;
  bool conditional_wrap = false;
  const bool unlimited = max == UNLIMITED;
  uint32_t optional = 0;  // optional copies after the fixed ones
  if (min == 0) {
    if (max <= 1 || unlimited) {
      total = L + 1;
    } else {
      optional = max;
      if (!optional_copies_length(cs, L, optional, &total)) return;
    }
  } else {
    if (!codegen_mul_length(cs, L, min, &total)) return;
    if (!unlimited && max > min) {
      optional = max - min;
      size_t more;
      if (!optional_copies_length(cs, L, optional, &more) ||
          !codegen_add_length(cs, &total, more)) {
        return;
      }
    }
    if (min >= 2 && b->group_set_first && !b->required.known() && b->first.known()) {
      b->required = b->first;
      b->required.flags |= cs->req_vary;
    }
  }
  unsigned looping_op = op;  // the last copy's opening when the maximum is unlimited
  if (unlimited) {
    if (op == OPC_ATOMIC && possessive) looping_op = OPC_GROUP;
    if (looping_op != OPC_ATOMIC && looping_op != OPC_SCRIPT_RUN_GROUP && possessive) {
      if (looping_op == OPC_CONDITIONAL) {
        conditional_wrap = true;
        if (!codegen_add_length(cs, &total, 6)) return;
      }
      settled = min <= 1;
    }
  }
  if (possessive && !settled && !codegen_add_length(cs, &total, 6)) return;

  if (cs->sizing) {
    b->code = b->item;
    b->extra = total;
    return;
  }
  if (!codegen_room(cs, b->item, total)) return;

  // The real pass: lay the copies out.
  uint8_t *const g = b->item;
  uint8_t *end;
  uint8_t *last = g;        // the copy that loops when the maximum is unlimited
  uint8_t *zero = nullptr;  // its zero prefix
  if (min == 0) {
    if (max == 0) {
      std::memmove(g + 1, g, L);
      g[0] = OPC_SKIP_GROUP;
      end = g + 1 + L;
    } else if (max == 1 || unlimited) {
      std::memmove(g + 1, g, L);
      g[0] = zero_op;
      zero = g;
      last = g + 1;
      end = g + 1 + L;
    } else {
      std::memmove(g + 4, g, L);
      end = write_optional_copies(g, g + 4, L, optional, zero_op, true);
    }
  } else {
    for (uint32_t i = 1; i < min; ++i) std::memcpy(g + static_cast<size_t>(i) * L, g, L);
    last = g + static_cast<size_t>(min - 1) * L;
    end = g + static_cast<size_t>(min) * L;
    if (optional != 0) end = write_optional_copies(end, g, L, optional, zero_op, false);
  }

  if (unlimited) {
    uint8_t *closing = last + L - 3;
    if (op == OPC_ATOMIC && possessive) last[0] = OPC_GROUP;
    if (looping_op == OPC_ATOMIC || looping_op == OPC_SCRIPT_RUN_GROUP) {
      closing[0] = greed == Greed::LAZY ? OPC_GROUP_END_REPEAT_LAZY : OPC_GROUP_END_REPEAT;
    } else {
      const bool empty_ok =
          b->group_result < 0 || (looping_op == OPC_CONDITIONAL && b->group_branches == 1);
      if (empty_ok) last[0] = static_cast<uint8_t>(last[0] + 5);
      if (!possessive) {
        closing[0] = greed == Greed::LAZY ? OPC_GROUP_END_REPEAT_LAZY : OPC_GROUP_END_REPEAT;
      } else {
        if (conditional_wrap) {
          std::memmove(last + 3, last, L);
          last[0] = empty_ok ? OPC_GROUP_POSS_EMPTYOK : OPC_GROUP_POSS;
          put_link(last, static_cast<unsigned>(L + 3));
          uint8_t *wrapper_end = last + 3 + L;
          wrapper_end[0] = OPC_GROUP_END_REPEAT_POSS;
          put_link(wrapper_end, static_cast<unsigned>(L + 3));
          end += 6;
        } else {
          last[0] = static_cast<uint8_t>(last[0] + 1);
          closing[0] = OPC_GROUP_END_REPEAT_POSS;
        }
        if (zero != nullptr) zero[0] = OPC_ZERO_POSS;
      }
    }
  }

  if (possessive && !settled) end = wrap_atomic(g, end);
  b->code = end;
}

// Wraps the call at `at` (3 bytes) in a non-capturing group of 9 bytes and
// makes it the branch's latest item.
void call_as_group(Branch *b, uint8_t *at, CodegenState *cs) {
  b->item = at;
  b->kind = ItemKind::GROUP;
  b->group_op = OPC_GROUP;
  b->group_condition = 0;
  b->group_result = -1;
  b->group_branches = 1;
  b->group_set_first = false;
  if (cs->sizing) {
    b->code = at;
    b->extra = 9;
    return;
  }
  std::memmove(at + 3, at, 3);
  at[0] = OPC_GROUP;
  put_link(at, 6);
  at[6] = OPC_GROUP_END;
  put_link(at + 6, 6);
  b->code = at + 9;
}

void repeat_call(Branch *b, uint32_t min, uint32_t max, Greed greed, CodegenState *cs) {
  const bool possessive = greed == Greed::POSSESSIVE;
  if (min == 1 && max == 1 && !possessive) return;
  uint8_t *const item = b->item;
  if (min == 0 || (min == 1 && max == UNLIMITED)) {
    if (!codegen_room(cs, item, 9)) return;
    call_as_group(b, item, cs);
    repeat_group(b, min, max, greed, cs);
    return;
  }
  // min copies of the call, then the rest as an optional group.
  size_t fixed;
  if (!codegen_mul_length(cs, 3, min, &fixed)) return;
  size_t total = fixed;
  if (!cs->sizing) {
    if (!codegen_room(cs, item, fixed + (max > min ? 9 : 0))) return;
    for (uint32_t i = 1; i < min; ++i) std::memcpy(item + 3 * static_cast<size_t>(i), item, 3);
  }
  uint8_t *tail = cs->sizing ? item : item + fixed;
  if (max > min) {
    if (!cs->sizing) std::memcpy(tail, item, 3);
    call_as_group(b, tail, cs);
    repeat_group(b, 0, max == UNLIMITED ? UNLIMITED : max - min, possessive ? Greed::GREEDY : greed,
                 cs);
    if (cs->error != 0) return;
    if (!codegen_add_length(cs, &total, b->item_length())) return;
  }
  b->item = item;
  b->kind = ItemKind::CALL;
  if (possessive && !codegen_add_length(cs, &total, 6)) return;
  if (cs->sizing) {
    b->code = item;
    b->extra = total;
    return;
  }
  uint8_t *end = item + total - (possessive ? 6 : 0);
  if (possessive) {
    if (!codegen_room(cs, item, total)) return;
    end = wrap_atomic(item, end);
  }
  b->code = end;
  b->extra = 0;
}

}  // namespace

void emit_repeat(Branch *b, const uint32_t **parsed, CodegenState *cs) {
  const uint32_t *p = *parsed;
  const uint32_t code = pp_code(p[0]);
  const unsigned index = (code - PP_Q_STAR) >> 16;  // 0 .. 11
  uint32_t min, max;
  switch (index / 3) {
    case 0:
      min = 0;
      max = UNLIMITED;
      break;
    case 1:
      min = 1;
      max = UNLIMITED;
      break;
    case 2:
      min = 0;
      max = 1;
      break;
    default:
      min = p[1];
      max = p[2];
      break;
  }
  *parsed = p + (index / 3 == 3 ? 3 : 1);
  Greed greed = index % 3 == 1 ? Greed::POSSESSIVE : index % 3 == 2 ? Greed::LAZY : Greed::GREEDY;
  if ((b->options & TAVIX_INVERT_GREED) != 0 && greed != Greed::POSSESSIVE) {
    greed = greed == Greed::LAZY ? Greed::GREEDY : Greed::LAZY;
  }

  if (b->kind == ItemKind::FAIL) return;
  if (b->kind == ItemKind::NONE) {
    codegen_fail(cs, TAVIX_CERR_UNEXPECTED_REPEAT);
    return;
  }

  if (min == 0) {
    b->first = b->zero_first;
    b->required = b->zero_required;
    b->item_needs_char = false;
  }
  if (min != max) cs->req_vary |= UNIT_VARIES;

  switch (b->kind) {
    case ItemKind::CHAR:
    case ItemKind::TYPE:
      repeat_single(b, min, max, greed, cs);
      break;
    case ItemKind::CLASS:
    case ItemKind::BACKREF:
      repeat_class(b, min, max, greed, cs);
      break;
    case ItemKind::CALL:
      repeat_call(b, min, max, greed, cs);
      break;
    default:
      repeat_group(b, min, max, greed, cs);
      break;
  }
  // Nothing may repeat a repeat.
  b->kind = ItemKind::NONE;
}

}  // namespace tavix
