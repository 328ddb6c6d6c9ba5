// SPDX-License-Identifier: BSD-3-Clause
// The compile-time test of whether a program suits the automaton fast path
// (fast_path_check.h). A walk over the items: every item must be one the
// automaton builds, and an estimate of the graph's size (counted repeats
// multiply their item) must stay within its bound. The automaton checks
// again, exactly, when it builds the graph; this walk only keeps patterns
// that cannot qualify from being tried.
#include "compile/fast_path_check.h"

#include "compile/format.h"
#include "tavix.h"

namespace tavix {

namespace {

// Estimated graph size bound (nodes of one direction).
constexpr unsigned long ESTIMATE_MAX = 6000;

bool is_possessive_char_repeat(unsigned op) {
  if (op >= OPC_LIT_STAR && op <= OPC_NOT_LIT_NC_POSS_UPTO) return (op - OPC_LIT_STAR) % 13 >= 9;
  if (op >= OPC_CTYPE_STAR && op <= OPC_CTYPE_POSS_UPTO) return op >= OPC_CTYPE_POSS_STAR;
  return op >= OPC_QUANT_POSS_STAR && op <= OPC_QUANT_POSS_RANGE;
}

// Nodes of one character of a type or class: one byte set, or in UTF mode
// the alternation of a handful of byte sequences.
unsigned long char_weight(bool utf, bool literal) {
  if (!utf) return 1;
  return literal ? 5 : 24;
}

}  // namespace

bool program_suits_automaton(const tavix_code *code) {
  const uint32_t options = code->effective_options;
  if ((options & (TAVIX_MATCH_INVALID_UTF | TAVIX_START_IN_FIRST_LINE | TAVIX_NO_START_OPT)) != 0)
    return false;
  if ((code->code_flags & (CF_NOTEMPTY_SET | CF_NOTEMPTY_ATSTART_SET)) != 0) return false;
  const bool utf = (options & TAVIX_UTF) != 0;
  const bool one_unit_newlines =
      code->newline != TAVIX_NL_CRLF && !(code->newline == TAVIX_NL_ANY && utf);
  unsigned long estimate = 0;
  for (const uint8_t *p = code->program(); *p != OPC_STOP; p = next_item(p, utf)) {
    const unsigned op = *p;
    if (is_possessive_char_repeat(op)) return false;
    unsigned long weight = 1;
    switch (op) {
      case OPC_AT_SUBJECT_START:
      case OPC_AT_SEARCH_START:
      case OPC_NON_BOUNDARY:
      case OPC_AT_BOUNDARY:
      case OPC_AT_END_OR_NL:
      case OPC_AT_SUBJECT_END:
      case OPC_DOLLAR:
      case OPC_CARET:
      case OPC_OR:
      case OPC_GROUP_END:
      case OPC_GROUP_END_REPEAT:
      case OPC_GROUP_END_REPEAT_LAZY:
      case OPC_GROUP:
      case OPC_CAPTURE:
      case OPC_GROUP_EMPTYOK:
      case OPC_CAPTURE_EMPTYOK:
      case OPC_ZERO_GREEDY:
      case OPC_ZERO_LAZY:
      case OPC_SKIP_GROUP:
        break;
      case OPC_DOLLAR_ML:
      case OPC_CARET_ML:
        if (!one_unit_newlines) return false;
        break;
      case OPC_ONE_BYTE:
        if (utf) return false;
        break;
      case OPC_NON_PROPERTY:
      case OPC_HAS_PROPERTY:
      case OPC_GRAPHEME:
        return false;
      case OPC_BITSET:
      case OPC_BITSET_NEG:
      case OPC_WIDE_SET: {
        if (op == OPC_WIDE_SET && (p[XCLASS_FLAGS_OFFSET] & XCLASS_HAS_PROPS) != 0) return false;
        weight = char_weight(utf, false);
        const uint8_t *q = next_item(p, utf);
        if (*q == OPC_QUANT_RANGE || *q == OPC_QUANT_LAZY_RANGE) {
          const unsigned min = get_u16(q + 1), max = get_u16(q + 3);
          weight *= (max > min ? max : min) + 1;
        }
        break;
      }
      default:
        if (op >= OPC_NON_DIGIT && op <= OPC_ONE_VSPACE) {
          weight = char_weight(utf, false);
        } else if (op >= OPC_LIT && op <= OPC_NOT_LIT_NC_POSS_UPTO) {
          const bool literal = op < OPC_NOT_LIT || (op >= OPC_LIT_STAR && op < OPC_NOT_LIT_STAR);
          weight = char_weight(utf, literal);
          if (opcode_layout[op] == OperandLayout::COUNT_CHAR) weight *= get_u16(p + 1) + 1;
        } else if (op >= OPC_CTYPE_STAR && op <= OPC_CTYPE_POSS_UPTO) {
          const unsigned type = p[opcode_length[op] - 1];
          if (type == OPC_NON_PROPERTY || type == OPC_HAS_PROPERTY || type == OPC_GRAPHEME ||
              (type == OPC_ONE_BYTE && utf))
            return false;
          weight = char_weight(utf, false);
          if (opcode_layout[op] == OperandLayout::COUNT_TYPE) weight *= get_u16(p + 1) + 1;
        } else if (op >= OPC_QUANT_STAR && op <= OPC_QUANT_LAZY_RANGE) {
          // Weighed with its class.
        } else {
          return false;  // back references, lookarounds, atomic and conditional groups,
                         // recursion, callouts, \K, verbs, possessive groups, \b with UCP
        }
        break;
    }
    estimate += weight;
    if (estimate > ESTIMATE_MAX) return false;
  }
  return true;
}

}  // namespace tavix
