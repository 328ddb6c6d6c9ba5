// SPDX-License-Identifier: BSD-3-Clause
// The single-character repeats of the compiled format, decoded once for
// every matcher. From OPC_LIT_STAR on, five families (literal, caseless
// literal, negated literal, negated caseless literal, character type) each
// have thirteen shapes in one fixed order; the counted shapes carry a 2-byte
// count before the operand.
#ifndef TAVIX_COMPILE_CHAR_REPEAT_H
#define TAVIX_COMPILE_CHAR_REPEAT_H

#include <cstdint>

#include "compile/format.h"

namespace tavix {

enum class RepeatKind : uint8_t { greedy, lazy, possessive };

inline constexpr uint32_t REPEAT_UNLIMITED = 0xFFFFFFFFu;

enum CharRepeatFamily : unsigned {
  CHAR_FAMILY_LIT,
  CHAR_FAMILY_LIT_NC,
  CHAR_FAMILY_NOT_LIT,
  CHAR_FAMILY_NOT_LIT_NC,
  CHAR_FAMILY_TYPE
};

struct CharRepeat {
  unsigned family;  // a CharRepeatFamily
  uint32_t min;
  uint32_t max;  // REPEAT_UNLIMITED for no limit
  RepeatKind kind;
  const uint8_t *operand;  // the character or the type opcode
};

static_assert(OPC_CTYPE_STAR == OPC_LIT_STAR + 4 * 13 &&
                  OPC_CTYPE_POSS_UPTO == OPC_LIT_STAR + 5 * 13 - 1,
              "five families of thirteen shapes, one after another");

namespace char_repeat_detail {

struct ShapeRow {
  uint8_t min;       // fixed minimum (when not counted)
  uint8_t max_kind;  // 0 unlimited, 1 one, 2 the count
  bool min_is_count;
  RepeatKind kind;
  bool counted;  // a 2-byte count precedes the operand
};

// The thirteen shapes of each family, in opcode order.
inline constexpr ShapeRow shape_rows[13] = {
    {0, 0, false, RepeatKind::greedy, false},      // STAR
    {0, 0, false, RepeatKind::lazy, false},        // LAZY_STAR
    {1, 0, false, RepeatKind::greedy, false},      // PLUS
    {1, 0, false, RepeatKind::lazy, false},        // LAZY_PLUS
    {0, 1, false, RepeatKind::greedy, false},      // OPT
    {0, 1, false, RepeatKind::lazy, false},        // LAZY_OPT
    {0, 2, false, RepeatKind::greedy, true},       // UPTO
    {0, 2, false, RepeatKind::lazy, true},         // LAZY_UPTO
    {0, 2, true, RepeatKind::greedy, true},        // COUNT
    {0, 0, false, RepeatKind::possessive, false},  // POSS_STAR
    {1, 0, false, RepeatKind::possessive, false},  // POSS_PLUS
    {0, 1, false, RepeatKind::possessive, false},  // POSS_OPT
    {0, 2, false, RepeatKind::possessive, true},   // POSS_UPTO
};

}  // namespace char_repeat_detail

// Decodes the repeat whose opcode is at `code` (OPC_LIT_STAR to
// OPC_CTYPE_POSS_UPTO).
inline CharRepeat decode_char_repeat(const uint8_t *code) {
  const unsigned index = code[0] - OPC_LIT_STAR;
  const char_repeat_detail::ShapeRow &row = char_repeat_detail::shape_rows[index % 13];
  CharRepeat r;
  r.family = index / 13;
  r.operand = code + 1;
  uint32_t count = 0;
  if (row.counted) {
    count = get_u16(code + 1);
    r.operand = code + 3;
  }
  r.min = row.min_is_count ? count : row.min;
  r.max = row.max_kind == 0 ? REPEAT_UNLIMITED : row.max_kind == 1 ? 1 : count;
  r.kind = row.kind;
  return r;
}

}  // namespace tavix

#endif  // TAVIX_COMPILE_CHAR_REPEAT_H
