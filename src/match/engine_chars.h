// SPDX-License-Identifier: BSD-3-Clause
// Character tests shared by the single-item handlers (engine_chars.cpp) and
// the repeat handlers (engine_repeat.cpp, engine_classes.cpp): character
// types, caseless partners, and matching one item of a character type.
#ifndef TAVIX_MATCH_ENGINE_CHARS_H
#define TAVIX_MATCH_ENGINE_CHARS_H

#include "chars/char_tables.h"
#include "chars/grapheme.h"
#include "chars/space_lists.h"
#include "chars/ucd.h"
#include "compile/format.h"
#include "match/engine_state.h"
#include "tavix.h"

namespace tavix {

// The other case of a literal character, for NOT_LIT_NC and caseless
// repeats: the Unicode partner above 127 in UTF or UCP mode, else the
// flip-case table.
inline uint32_t other_case(const Engine &e, uint32_t c) {
  return other_case_in_mode(c, e.utf || e.ucp, e.fcc);
}

inline bool valid_single_property(uint8_t type) {
  return type <= PROP_BOOLEAN;
}

// Matches one character of the type `type` (OPC_NON_DIGIT to OPC_GRAPHEME,
// `prop` pointing at the property bytes of \p and \P) at p, which is before
// subject_end. Returns the position after it, or null when it does not
// match. Sets e.stop_partial when a hard partial match must end the attempt.
inline const uint8_t *type_one(Engine &e, uint8_t type, const uint8_t *prop, const uint8_t *p) {
  switch (type) {
    case OPC_ONE_BYTE:
      return p + 1;
    case OPC_DOT_ALL:
      return e.utf ? p + 1 + utf8_continuation_count(*p) : p + 1;
    case OPC_DOT: {
      size_t length;
      if (newline_starts(e, p, &length)) return nullptr;
      if (split_newline_at(e, p)) {
        e.run->hit_end = true;
        if (e.run->partial_mode == 2) e.stop_partial = true;
      }
      return e.utf ? p + 1 + utf8_continuation_count(*p) : p + 1;
    }
    default:
      break;
  }
  uint32_t c = read_char(e, p);
  bool yes;
  switch (type) {
    case OPC_NON_DIGIT:
    case OPC_ONE_DIGIT:
      yes = c < 256 && (e.ctypes[c] & CTYPE_DIGIT) != 0;
      return yes == (type == OPC_ONE_DIGIT) ? p : nullptr;
    case OPC_NON_SPACE:
    case OPC_ONE_SPACE:
      yes = c < 256 && (e.ctypes[c] & CTYPE_SPACE) != 0;
      return yes == (type == OPC_ONE_SPACE) ? p : nullptr;
    case OPC_NON_WORD:
    case OPC_ONE_WORD:
      yes = c < 256 && (e.ctypes[c] & CTYPE_WORD) != 0;
      return yes == (type == OPC_ONE_WORD) ? p : nullptr;
    case OPC_NON_PROPERTY:
    case OPC_HAS_PROPERTY:
      yes = has_property(c, prop[0], prop[1]);
      return yes == (type == OPC_HAS_PROPERTY) ? p : nullptr;
    case OPC_NON_HSPACE:
    case OPC_ONE_HSPACE:
      return is_hspace(c) == (type == OPC_ONE_HSPACE) ? p : nullptr;
    case OPC_NON_VSPACE:
    case OPC_ONE_VSPACE:
      return is_vspace(c) == (type == OPC_ONE_VSPACE) ? p : nullptr;
    case OPC_LINE_BREAK:
      switch (c) {
        case 0x0A:
          return p;
        case 0x0D:
          if (p < e.subject_end) return *p == 0x0A ? p + 1 : p;
          if (end_check(e, p)) e.stop_partial = true;
          return p;
        case 0x0B:
        case 0x0C:
        case 0x85:
        case 0x2028:
        case 0x2029:
          return e.run->bsr_kind == TAVIX_BSR_ANYCRLF ? nullptr : p;
        default:
          return nullptr;
      }
    case OPC_GRAPHEME:
      p = grapheme_step(c, p, e.subject_begin, e.subject_end, e.utf, nullptr);
      if (p == e.subject_end && end_check(e, p)) e.stop_partial = true;
      return p;
    default:
      return nullptr;
  }
}

}  // namespace tavix

#endif  // TAVIX_MATCH_ENGINE_CHARS_H
