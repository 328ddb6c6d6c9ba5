// SPDX-License-Identifier: BSD-3-Clause
// Single-item handlers that inspect the subject without repeating: the
// anchors, the word boundaries, one character of a type, and the literal
// and not-literal items. Each either advances the current frame's position
// and goes on with the next opcode, or fails (applying the end check of
// partial matching where an item needed a character and found none).
#include "match/engine_chars.h"

#include <cstring>

#include "chars/ucd.h"
#include "compile/format.h"
#include "match/engine_state.h"
#include "tavix.h"

namespace tavix {

namespace {

// Moves only the pattern pointer. A handler that consumed text must store the new subject_pos in
// the frame before calling this, while the zero-width tests leave subject_pos alone.
inline Step advance(Engine &e, size_t code_units) {
  e.ecode += code_units;
  return Step::next;
}

// \Z and the non-multiline $: the end, or a newline that ends the subject.
Step end_or_final_newline(Engine &e, const uint8_t *p) {
  if (p < e.subject_end) {
    size_t length;
    // The newline must reach exactly to the end. With \n as the newline, "ab\n" at offset 2 gives
    // 2 + 1 == 3 and passes, while "a\nb" at offset 1 gives 2 against 3 and fails. The order of
    // the two tests matters, since length is read only after newline_starts has returned true.
    if (!newline_starts(e, p, &length) || p + length != e.subject_end) {
      if (split_newline_at(e, p) && end_check_strong(e)) return leave(e, TAVIX_RC_PARTIAL);
      return fail(e);
    }
  }
  if (end_check_strong(e)) return leave(e, TAVIX_RC_PARTIAL);
  return advance(e, 1);
}

// Without UCP, characters above 255 are not word characters. The range test has to come first
// because c indexes the ctypes table.
inline bool word_char(const Engine &e, uint32_t c, bool ucp) {
  if (ucp) return is_unicode_word_char(c);
  return c < 256 && (e.ctypes[c] & CTYPE_WORD) != 0;
}

}  // namespace

Step op_anchor(Engine &e, uint8_t op) {
  const uint8_t *p = e.f->subject_pos;
  const match_run *run = e.run;
  switch (op) {
    case OPC_AT_SUBJECT_START:
      return p == e.subject_begin ? advance(e, 1) : fail(e);
    case OPC_AT_SEARCH_START:
      return p == e.subject_begin + run->search_start ? advance(e, 1) : fail(e);
    case OPC_CARET:
      if (p != e.subject_begin || (run->match_options & TAVIX_NOT_BEGIN_LINE) != 0) return fail(e);
      return advance(e, 1);
    case OPC_CARET_ML:
      if (p == e.subject_begin)
        return (run->match_options & TAVIX_NOT_BEGIN_LINE) != 0 ? fail(e) : advance(e, 1);
      if (p == e.subject_end && (run->pattern_options & TAVIX_ALT_CARET) == 0) return fail(e);
      return newline_ends(e, p) ? advance(e, 1) : fail(e);
    case OPC_AT_SUBJECT_END:
      // An invalid unit that ends a fragment is not the subject's end.
      if (p != e.subject_end || run->fragment_cut) return fail(e);
      if (end_check_strong(e)) return leave(e, TAVIX_RC_PARTIAL);
      return advance(e, 1);
    case OPC_AT_END_OR_NL:
      if (run->fragment_cut) return fail(e);
      return end_or_final_newline(e, p);
    case OPC_DOLLAR:
      if ((run->match_options & TAVIX_NOT_END_LINE) != 0) return fail(e);
      if ((run->pattern_options & TAVIX_DOLLAR_AT_END) != 0) {
        if (p != e.subject_end) return fail(e);
        if (end_check_strong(e)) return leave(e, TAVIX_RC_PARTIAL);
        return advance(e, 1);
      }
      return end_or_final_newline(e, p);
    case OPC_DOLLAR_ML: {
      if (p < e.subject_end) {
        size_t length;
        if (newline_starts(e, p, &length)) return advance(e, 1);
        if (split_newline_at(e, p) && end_check_strong(e)) return leave(e, TAVIX_RC_PARTIAL);
        return fail(e);
      }
      if ((run->match_options & TAVIX_NOT_END_LINE) != 0) return fail(e);
      if (end_check(e, p)) return leave(e, TAVIX_RC_PARTIAL);
      return advance(e, 1);
    }
    default:
      return leave(e, TAVIX_RC_INTERNAL);
  }
}

Step op_boundary(Engine &e, uint8_t op) {
  const uint8_t *p = e.f->subject_pos;
  match_run *run = e.run;
  const bool ucp = op == OPC_AT_BOUNDARY_UCP || op == OPC_NON_BOUNDARY_UCP;
  bool before = false;
  if (p > run->valid_begin) {
    const uint8_t *q = back_char(e, p, run->valid_begin);
    if (q < run->first_inspected) run->first_inspected = q;
    before = word_char(e, read_char(e, q), ucp);
  }
  bool after = false;
  if (p < e.subject_end) {
    const uint8_t *q = p;
    after = word_char(e, read_char(e, q), ucp);
    if (q > run->last_inspected) run->last_inspected = q;
  } else if (end_check(e, p)) {
    return leave(e, TAVIX_RC_PARTIAL);
  }
  const bool at_boundary = op == OPC_AT_BOUNDARY || op == OPC_AT_BOUNDARY_UCP;
  return (before != after) == at_boundary ? advance(e, 1) : fail(e);
}

Step op_single_type(Engine &e, uint8_t op) {
  backtrack_frame *f = e.f;
  const uint8_t *p = f->subject_pos;
  // Checked ahead of the end test, so an invalid property type gives an internal error even when
  // no character is left.
  if ((op == OPC_HAS_PROPERTY || op == OPC_NON_PROPERTY) && !valid_single_property(e.ecode[1]))
    return leave(e, TAVIX_RC_INTERNAL);
  if (p >= e.subject_end) return fail_at_end(e, p);
  const uint8_t *q = type_one(e, op, e.ecode + 1, p);
  // This must precede the null test and the advance: for a dot, type_one can set stop_partial and
  // still return a valid position.
  if (e.stop_partial) return leave(e, TAVIX_RC_PARTIAL);
  if (q == nullptr) return fail(e);
  f->subject_pos = q;
  return advance(e, opcode_length[op]);
}

Step op_literal(Engine &e, uint8_t op) {
  backtrack_frame *f = e.f;
  const uint8_t *p = f->subject_pos;
  const uint8_t *lit = e.ecode + 1;
  const size_t lit_length = e.utf ? 1 + utf8_continuation_count(*lit) : 1;
  if (p >= e.subject_end) return fail_at_end(e, p);

  switch (op) {
    case OPC_LIT:
      if (lit_length == 1) {
        // A run of one-unit literals is compared here without going back
        // to the dispatch for each.
        const uint8_t *code = e.ecode;
        do {
          if (p >= e.subject_end) {
            f->subject_pos = p;
            e.ecode = code;
            return fail_at_end(e, p);
          }
          if (*p != code[1]) return fail(e);
          p++;
          code += 2;
        } while (*code == OPC_LIT && (!e.utf || code[1] < 0x80));
        f->subject_pos = p;
        e.ecode = code;
        return Step::next;
      }
      // A truncated character at the very end simply fails.
      if (static_cast<size_t>(e.subject_end - p) < lit_length ||
          std::memcmp(p, lit, lit_length) != 0)
        return fail(e);
      f->subject_pos = p + lit_length;
      return advance(e, 1 + lit_length);
    case OPC_LIT_NC: {
      const uint8_t *after_lit = lit;
      uint32_t c = read_char(e, after_lit);
      if (c < 128 || (!e.utf && !e.ucp)) {
        // A run of caseless literals compared through the lower-case
        // table, as for OPC_LIT.
        const uint8_t *code = e.ecode;
        const bool table_only = !e.utf && !e.ucp;
        do {
          if (p >= e.subject_end) {
            f->subject_pos = p;
            e.ecode = code;
            return fail_at_end(e, p);
          }
          if (e.lcc[code[1]] != e.lcc[*p]) return fail(e);
          p++;
          code += 2;
        } while (*code == OPC_LIT_NC && (table_only || code[1] < 0x80));
        f->subject_pos = p;
        e.ecode = code;
        return Step::next;
      }
      uint32_t d = read_char(e, p);
      if (d != c && d != other_case_of(c)) return fail(e);
      f->subject_pos = p;
      return advance(e, 1 + lit_length);
    }
    default: {  // OPC_NOT_LIT, OPC_NOT_LIT_NC
      const uint8_t *after_lit = lit;
      uint32_t c = read_char(e, after_lit);
      uint32_t d = read_char(e, p);
      if (d == c || (op == OPC_NOT_LIT_NC && d == other_case(e, c))) return fail(e);
      f->subject_pos = p;
      return advance(e, 1 + lit_length);
    }
  }
}

}  // namespace tavix
