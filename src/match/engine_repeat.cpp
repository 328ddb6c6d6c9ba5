// SPDX-License-Identifier: BSD-3-Clause
// Repeats of one literal, one not-literal or one character type (opcodes
// OPC_LIT_STAR to OPC_CTYPE_POSS_UPTO), on the shared repeat algorithm of
// engine_repeat.h.
//
// The item kinds are chosen so that the common cases never decode: a
// single-unit literal (either case) and a non-UTF not-literal compare code
// units; a UTF literal of several units compares its encoding as a block
// (and the other case's encoding as a second block); the plain types scan
// the character-type table directly outside UTF mode.
#include "match/engine_repeat.h"

#include <cstring>

#include "chars/grapheme.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "compile/format.h"
#include "match/engine_chars.h"
#include "match/engine_state.h"
#include "tavix.h"

namespace tavix {

namespace {

// One code unit, caseful.
struct UnitItem {
  uint8_t c;
  const uint8_t *one(Engine &, const uint8_t *p) const { return *p == c ? p + 1 : nullptr; }
  const uint8_t *scan(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done) const {
    const uint8_t unit = c;
    return scan_units(e, p, n, done, [unit](uint8_t u) { return u == unit; });
  }
  const uint8_t *back(const Engine &, const uint8_t *p, const uint8_t *) const { return p - 1; }
};

// One code unit in either of two cases.
struct UnitPairItem {
  uint8_t c1, c2;
  const uint8_t *one(Engine &, const uint8_t *p) const {
    return (*p == c1 || *p == c2) ? p + 1 : nullptr;
  }
  const uint8_t *scan(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done) const {
    const uint8_t a = c1, b = c2;
    return scan_units(e, p, n, done, [a, b](uint8_t u) { return u == a || u == b; });
  }
  const uint8_t *back(const Engine &, const uint8_t *p, const uint8_t *) const { return p - 1; }
};

// A UTF literal of several code units, and optionally its other case, which
// may have another length.
struct BlockItem {
  const uint8_t *units;
  size_t length;
  uint8_t other[6];
  size_t other_length;  // 0: no other case
  const uint8_t *one(Engine &e, const uint8_t *p) const {
    size_t room = static_cast<size_t>(e.subject_end - p);
    if (room >= length && std::memcmp(p, units, length) == 0) return p + length;
    if (other_length != 0 && room >= other_length && std::memcmp(p, other, other_length) == 0)
      return p + other_length;
    return nullptr;
  }
  const uint8_t *scan(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done) const {
    return scan_one_by_one(*this, e, p, n, done);
  }
  const uint8_t *back(const Engine &e, const uint8_t *p, const uint8_t *floor) const {
    return back_char(e, p, floor);
  }
};

// Any code unit but one or two (non-UTF not-literals).
struct NotUnitItem {
  uint8_t c1, c2;
  const uint8_t *one(Engine &, const uint8_t *p) const {
    return (*p != c1 && *p != c2) ? p + 1 : nullptr;
  }
  const uint8_t *scan(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done) const {
    const uint8_t *end = e.subject_end;
    size_t room = static_cast<size_t>(end - p);
    const uint8_t *stop = (n == REPEAT_UNLIMITED || n >= room) ? end : p + n;
    const uint8_t *q = p;
    if (c1 == c2) {
      const void *hit = std::memchr(q, c1, static_cast<size_t>(stop - q));
      q = hit == nullptr ? stop : static_cast<const uint8_t *>(hit);
    } else {
      while (q < stop && *q != c1 && *q != c2) q++;
    }
    done = static_cast<uint32_t>(q - p);
    if (q == end && done < n && end_check(e, q)) e.stop_partial = true;
    return q;
  }
  const uint8_t *back(const Engine &, const uint8_t *p, const uint8_t *) const { return p - 1; }
};

// Any character but one or two (UTF not-literals).
struct NotCharItem {
  uint32_t c1, c2;
  const uint8_t *one(Engine &, const uint8_t *p) const {
    uint32_t d = utf_decode(p);
    return (d != c1 && d != c2) ? p : nullptr;
  }
  const uint8_t *scan(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done) const {
    return scan_one_by_one(*this, e, p, n, done);
  }
  const uint8_t *back(const Engine &e, const uint8_t *p, const uint8_t *floor) const {
    return back_char(e, p, floor);
  }
};

// A character type (OPC_NON_DIGIT to OPC_GRAPHEME).
struct TypeItem {
  uint8_t type;
  const uint8_t *prop;

  const uint8_t *one(Engine &e, const uint8_t *p) const { return type_one(e, type, prop, p); }

  // Byte loops over the type table, outside UTF mode.
  template <bool Want>
  static const uint8_t *table_run(const uint8_t *q, const uint8_t *stop, const uint8_t *ctypes,
                                  uint8_t bit) {
    while (q < stop && ((ctypes[*q] & bit) != 0) == Want) q++;
    return q;
  }

  const uint8_t *scan(Engine &e, const uint8_t *p, uint32_t n, uint32_t &done) const {
    const uint8_t *end = e.subject_end;
    const size_t room = static_cast<size_t>(end - p);
    const bool unlimited = n == REPEAT_UNLIMITED;
    const uint8_t *stop = (unlimited || n >= room) ? end : p + n;
    const uint8_t *q = p;
    bool units = !e.utf;
    switch (type) {
      case OPC_ONE_BYTE:
        q = stop;
        break;
      case OPC_DOT_ALL:
        if (units || unlimited)
          q = stop;  // jumping to the end in UTF mode needs no counting
        else
          return scan_one_by_one(*this, e, p, n, done);
        break;
      case OPC_ONE_DIGIT:
      case OPC_NON_DIGIT:
      case OPC_ONE_SPACE:
      case OPC_NON_SPACE:
      case OPC_ONE_WORD:
      case OPC_NON_WORD: {
        uint8_t bit = (type == OPC_ONE_DIGIT || type == OPC_NON_DIGIT)   ? CTYPE_DIGIT
                      : (type == OPC_ONE_SPACE || type == OPC_NON_SPACE) ? CTYPE_SPACE
                                                                         : CTYPE_WORD;
        bool want = type == OPC_ONE_DIGIT || type == OPC_ONE_SPACE || type == OPC_ONE_WORD;
        if (!units) {
          // UTF: above 255 no character has type bits.
          const uint8_t *ctypes = e.ctypes;
          return scan_utf_chars(e, p, n, done, [ctypes, bit, want](uint32_t c) {
            return (c < 256 && (ctypes[c] & bit) != 0) == want;
          });
        }
        q = want ? table_run<true>(q, stop, e.ctypes, bit)
                 : table_run<false>(q, stop, e.ctypes, bit);
        break;
      }
      case OPC_DOT: {
        const match_run *run = e.run;
        // In UTF mode a one-unit newline (below 0x80) never occurs inside a
        // character, so an unlimited run can jump to it as well.
        if ((!units && !unlimited) || run->newline.kind != NEWLINE_FIXED)
          return scan_one_by_one(*this, e, p, n, done);
        if (run->newline.length == 1 && (units || run->newline.units[0] < 0x80)) {
          const void *hit = std::memchr(q, run->newline.units[0], static_cast<size_t>(stop - q));
          q = hit == nullptr ? stop : static_cast<const uint8_t *>(hit);
        } else {
          return scan_one_by_one(*this, e, p, n, done);
        }
        break;
      }
      default:
        return scan_one_by_one(*this, e, p, n, done);
    }
    // Unit-stepping cases only (UTF jumps of DOT_ALL and DOT are made
    // without a count, which the greedy part does not need).
    done = units || type == OPC_ONE_BYTE ? static_cast<uint32_t>(q - p) : n;
    if (q == end && (unlimited || static_cast<size_t>(q - p) < n) && end_check(e, q))
      e.stop_partial = true;
    return q;
  }

  const uint8_t *back(const Engine &e, const uint8_t *p, const uint8_t *floor) const {
    switch (type) {
      case OPC_ONE_BYTE:
        return p - 1;
      case OPC_LINE_BREAK:
        if (p - 2 >= floor && p[-1] == 0x0A && p[-2] == 0x0D) return p - 2;
        return back_char(e, p, floor);
      case OPC_GRAPHEME:
        return grapheme_back(p, floor, e.utf);
      default:
        return back_char(e, p, floor);
    }
  }
};

// Decodes the repeat at `code` and calls fn(item, shape) with the item of
// the right kind.
template <class Fn>
Step with_char_repeat(Engine &e, const uint8_t *code, Fn &&fn) {
  const CharRepeat r = decode_char_repeat(code);
  const unsigned family = r.family;
  const uint8_t *operand = r.operand;
  RepeatShape s;
  s.min = r.min;
  s.max = r.max;
  s.kind = r.kind;

  if (family == CHAR_FAMILY_TYPE) {
    uint8_t type = *operand;
    bool has_prop = type == OPC_HAS_PROPERTY || type == OPC_NON_PROPERTY;
    s.next = operand + 1 + (has_prop ? 2 : 0);
    return fn(TypeItem{type, operand + 1}, s);
  }

  const size_t length = e.utf ? 1 + utf8_continuation_count(*operand) : 1;
  s.next = operand + length;
  const uint8_t *q = operand;
  const uint32_t c = read_char(e, q);
  const bool caseless = family == CHAR_FAMILY_LIT_NC || family == CHAR_FAMILY_NOT_LIT_NC;

  if (family == CHAR_FAMILY_LIT || family == CHAR_FAMILY_LIT_NC) {
    if (length == 1) {
      if (!caseless) return fn(UnitItem{static_cast<uint8_t>(c)}, s);
      uint32_t oc = (c > 127 && e.ucp && !e.utf) ? other_case_of(c) : e.fcc[c];
      if (oc > 255) oc = c;
      return fn(UnitPairItem{static_cast<uint8_t>(c), static_cast<uint8_t>(oc)}, s);
    }
    BlockItem block{operand, length, {}, 0};
    if (caseless) {
      uint32_t oc = other_case_of(c);
      if (oc != c) block.other_length = utf8_encode(oc, block.other);
    }
    return fn(block, s);
  }

  uint32_t oc = caseless ? other_case(e, c) : c;
  if (!e.utf) {
    if (oc > 255) oc = c;
    return fn(NotUnitItem{static_cast<uint8_t>(c), static_cast<uint8_t>(oc)}, s);
  }
  return fn(NotCharItem{c, oc}, s);
}

}  // namespace

Step op_char_repeat(Engine &e, uint8_t op) {
  if (op >= OPC_CTYPE_STAR) {
    const uint8_t *operand = e.ecode + (opcode_length[op] - 1);
    if ((*operand == OPC_HAS_PROPERTY || *operand == OPC_NON_PROPERTY) &&
        !valid_single_property(operand[1]))
      return leave(e, TAVIX_RC_INTERNAL);
  }
  return with_char_repeat(e, e.ecode, [&e](const auto &item, const RepeatShape &s) {
    return repeat_start(e, item, s);
  });
}

Step resume_repeat(Engine &e, uint8_t rp) {
  if (e.result != ENG_FAILED) return Step::back;
  const uint8_t *code = e.f->code_pos;
  if (*code >= OPC_BITSET) return resume_class_repeat(e, rp);
  return with_char_repeat(e, code, [&e, rp](const auto &item, const RepeatShape &s) {
    return repeat_resume(e, item, s, rp);
  });
}

}  // namespace tavix
