// SPDX-License-Identifier: BSD-3-Clause
// Classes: OPC_BITSET and OPC_BITSET_NEG (a 256-bit map; characters above
// 255 never, respectively always, match) and OPC_WIDE_SET (the extended-class
// test), alone or followed by a quantifier (OPC_QUANT_STAR to
// OPC_QUANT_POSS_RANGE), which runs the shared repeat algorithm.
#include "chars/xclass.h"
#include "compile/format.h"
#include "match/engine_repeat.h"
#include "match/engine_state.h"
#include "tavix.h"

namespace tavix {

namespace {

// Bits run from the lowest up within each byte: c = 65 is bit 1 of byte 8. The map has 32 bytes,
// so c must be below 256.
inline bool map_bit(const uint8_t *map, uint32_t c) {
  return (map[c >> 3] >> (c & 7)) & 1u;
}

struct BitsetItem {
  const uint8_t *map;
  bool negated;
  const uint8_t *one(Engine &e, const uint8_t *p) const {
    if (!e.utf) return map_bit(map, *p) ? p + 1 : nullptr;
    uint32_t c = utf_decode(p);
    if (c > 255) return negated ? p : nullptr;
    return map_bit(map, c) ? p : nullptr;
  }
  const uint8_t *scan(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done) const {
    const uint8_t *m = map;
    if (e.utf) {
      const bool neg = negated;
      return scan_utf_chars(e, p, n, done,
                            [m, neg](uint32_t c) { return c > 255 ? neg : map_bit(m, c); });
    }
    return scan_units(e, p, n, done, [m](uint8_t u) { return map_bit(m, u); });
  }
  const uint8_t *back(const Engine &e, const uint8_t *p, const uint8_t *floor) const {
    return back_char(e, p, floor);
  }
};

struct WideItem {
  const uint8_t *data;  // the flags byte
  const uint8_t *one(Engine &e, const uint8_t *p) const {
    uint32_t c = read_char(e, p);
    return xclass_match(c, data) ? p : nullptr;
  }
  const uint8_t *scan(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done) const {
    return scan_one_by_one(*this, e, p, n, done);
  }
  const uint8_t *back(const Engine &e, const uint8_t *p, const uint8_t *floor) const {
    return back_char(e, p, floor);
  }
};

// Reads the quantifier after a class or back reference at `q`. Returns false
// when there is none (the item matches exactly once); s.next is set either way.
bool read_quantifier(const uint8_t *q, RepeatShape &s) {
  const uint8_t op = *q;
  if (op < OPC_QUANT_STAR || op > OPC_QUANT_POSS_RANGE) {
    s.min = s.max = 1;
    s.kind = RepeatKind::greedy;
    s.next = q;
    return false;
  }
  s.next = q + opcode_length[op];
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
    default:  // the three ranges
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

template <class Fn>
Step with_class(const uint8_t *code, Fn &&fn) {
  RepeatShape s;
  if (*code == OPC_WIDE_SET) {
    bool repeated = read_quantifier(code + get_u16(code + 1), s);
    return fn(WideItem{code + 3}, s, repeated);
  }
  bool repeated = read_quantifier(code + 33, s);
  return fn(BitsetItem{code + 1, *code == OPC_BITSET_NEG}, s, repeated);
}

}  // namespace

// Gives the back reference handlers access to the decoder, which is local to this file, so both
// kinds of item read quantifiers alike.
bool read_item_quantifier(const uint8_t *q, RepeatShape &s) {
  return read_quantifier(q, s);
}

// An unquantified class is matched here directly, and the frame's position changes only on
// success. A quantified one, even {1,1}, goes to repeat_start.
Step op_class(Engine &e, uint8_t) {
  return with_class(e.ecode, [&e](const auto &item, const RepeatShape &s, bool repeated) {
    if (repeated) return repeat_start(e, item, s);
    backtrack_frame *f = e.f;
    const uint8_t *p = f->subject_pos;
    if (p >= e.subject_end) return fail_at_end(e, p);
    p = item.one(e, p);
    if (p == nullptr) return fail(e);
    f->subject_pos = p;
    e.ecode = s.next;
    return Step::next;
  });
}

// Item and shape are not kept in the frame but decoded again, so code_pos must still point at the
// class opcode when a repeat resumes.
Step resume_class_repeat(Engine &e, uint8_t rp) {
  return with_class(e.f->code_pos, [&e, rp](const auto &item, const RepeatShape &s, bool) {
    return repeat_resume(e, item, s, rp);
  });
}

}  // namespace tavix
