// SPDX-License-Identifier: BSD-3-Clause
// The DFA engine's items that look at the subject: anchors and word
// boundaries (which consume nothing), single characters, types, classes,
// and every single-character repeat family with the class quantifiers.
//
// All repeats work alike: a repeat state either lets the path go on with the
// item after the repeat at this same character, or takes the character and
// stays (with its counter raised) or moves on to the next item for the next
// character. Lazy and greedy forms are the same here, since every path is
// followed; a possessive form withdraws the "go on" state when the
// character matches, so that the path cannot stop while the item still
// matches. \R over CR LF and \X over a multi-character cluster continue
// through delayed states that skip the remaining characters.
#include <cstdint>

#include "chars/char_tables.h"
#include "chars/grapheme.h"
#include "chars/space_lists.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "chars/xclass.h"
#include "compile/format.h"
#include "dfa/dfa_engine_state.h"
#include "tavix.h"

namespace tavix {

namespace {

constexpr int NO = 0;
constexpr int YES = 1;

inline bool partial_first(const dfa_run_context *ctx) {
  return (ctx->match_options & TAVIX_PARTIAL_FIRST) != 0;
}
inline bool partial_any(const dfa_run_context *ctx) {
  return (ctx->match_options & (TAVIX_PARTIAL_FIRST | TAVIX_PARTIAL_FALLBACK)) != 0;
}

// The subject ends with the first unit of a fixed two-unit newline at p.
inline bool split_newline(const dfa_run_context *ctx, const uint8_t *p) {
  return newline_split_at(ctx->newline, p, ctx->subject_end);
}

inline uint32_t other_case(const dfa_run_context *ctx, uint32_t c) {
  return other_case_in_mode(c, ctx->utf || ctx->ucp, ctx->fcc);
}

inline bool same_caseless(const dfa_run_context *ctx, uint32_t c, uint32_t d) {
  if (ctx->utf || ctx->ucp) return c == d || d == other_case(ctx, c);
  return c < 256 && d < 256 && ctx->lcc[c] == ctx->lcc[d];
}

inline bool word_char(const dfa_run_context *ctx, uint32_t c, bool ucp) {
  if (ucp) return is_unicode_word_char(c);
  return c < 256 && (ctx->ctypes[c] & CTYPE_WORD) != 0;
}

inline bool ctype_bit(const dfa_run_context *ctx, uint32_t c, uint8_t bit) {
  return c < 256 && (ctx->ctypes[c] & bit) != 0;
}

// Whether the current character matches the type `type` (a single-character
// opcode 6 to 22, with `prop` at the property bytes of \p and \P). Sets
// *extra to the characters after this one that the item also takes (\R over
// CR LF, \X over a cluster). Returns YES, NO or a negative code.
int type_matches(DfaPass &p, uint8_t type, const uint8_t *prop, size_t *extra) {
  dfa_run_context *ctx = p.ctx;
  const uint32_t c = p.c;
  *extra = 0;
  switch (type) {
    case OPC_NON_DIGIT:
    case OPC_ONE_DIGIT:
      return ctype_bit(ctx, c, CTYPE_DIGIT) == (type == OPC_ONE_DIGIT);
    case OPC_NON_SPACE:
    case OPC_ONE_SPACE:
      return ctype_bit(ctx, c, CTYPE_SPACE) == (type == OPC_ONE_SPACE);
    case OPC_NON_WORD:
    case OPC_ONE_WORD:
      return ctype_bit(ctx, c, CTYPE_WORD) == (type == OPC_ONE_WORD);
    case OPC_DOT: {
      size_t length;
      if (newline_starts_at(ctx->newline, p.ptr, ctx->subject_end, ctx->utf, &length)) return NO;
      if (partial_first(ctx) && split_newline(ctx, p.ptr)) {
        p.could_continue = true;
        p.partial_newline = true;
        return NO;
      }
      return YES;
    }
    case OPC_DOT_ALL:
      return YES;
    case OPC_NON_PROPERTY:
    case OPC_HAS_PROPERTY:
      return has_property(c, prop[0], prop[1]) == (type == OPC_HAS_PROPERTY);
    case OPC_NON_HSPACE:
    case OPC_ONE_HSPACE:
      return is_hspace(c) == (type == OPC_ONE_HSPACE);
    case OPC_NON_VSPACE:
    case OPC_ONE_VSPACE:
      return is_vspace(c) == (type == OPC_ONE_VSPACE);
    case OPC_LINE_BREAK:
      switch (c) {
        case 0x0A:
          return YES;
        case 0x0D:
          if (p.ptr + 1 < ctx->subject_end) {
            if (p.ptr[1] == 0x0A) *extra = 1;
          } else if (partial_first(ctx)) {
            p.carried_over = true;
          }
          return YES;
        case 0x0B:
        case 0x0C:
        case 0x85:
        case 0x2028:
        case 0x2029:
          return ctx->bsr == TAVIX_BSR_ANYCRLF ? NO : YES;
        default:
          return NO;
      }
    case OPC_GRAPHEME: {
      size_t more = 0;
      const uint8_t *after =
          grapheme_step(c, p.ptr + p.clen, ctx->subject, ctx->subject_end, ctx->utf, &more);
      if (after >= ctx->subject_end && partial_first(ctx)) p.carried_over = true;
      *extra = more;
      return YES;
    }
    default:  // \C, which cannot be followed one character at a time
      return TAVIX_RC_DFA_UNSUPPORTED_ITEM;
  }
}

// Literal-family tests: family 0 literal, 1 caseless literal, 2 not the
// literal, 3 not the literal in either case.
bool literal_matches(const DfaPass &p, unsigned family, uint32_t d) {
  const uint32_t c = p.c;
  switch (family) {
    case 0:
      return c == d;
    case 1:
      return same_caseless(p.ctx, c, d);
    case 2:
      return c != d;
    default:
      return c != d && c != other_case(p.ctx, d);
  }
}

bool class_matches(const DfaPass &p, const uint8_t *item) {
  const uint32_t c = p.c;
  switch (*item) {
    case OPC_BITSET:
      return c < 256 && ((item[1 + c / 8] >> (c % 8)) & 1u) != 0;
    case OPC_BITSET_NEG:
      return c >= 256 || ((item[1 + c / 8] >> (c % 8)) & 1u) != 0;
    default:
      return xclass_match(c, item + 3);
  }
}

enum class Form : uint8_t { star, plus, opt, upto, exact, range };

// The repeat rules. `matched` and `extra` describe the current character
// (never matched at the end of the subject).
[[gnu::always_inline]] inline int repeat(DfaPass &p, int32_t code, int32_t count, Form form,
                                         bool possessive, unsigned min, unsigned max, int32_t next,
                                         bool matched, size_t extra) {
  constexpr int FULL = TAVIX_RC_DFA_WORKSPACE_FULL;
  bool go_on_added = false;
  if (form == Form::star || form == Form::opt || form == Form::upto ||
      ((form == Form::plus || form == Form::range) && static_cast<unsigned>(count) >= min)) {
    if (!add_active(p, next, 0)) return FULL;
    go_on_added = true;
  }
  if (!matched) return 0;
  if (possessive && go_on_added) p.active_count--;
  const int32_t more = count < INT32_MAX ? count + 1 : count;
  switch (form) {
    case Form::star:
      return add_after(p, code, count, extra) ? 0 : FULL;
    case Form::opt:
      return add_after(p, next, 0, extra) ? 0 : FULL;
    case Form::plus:
      return add_after(p, code, more, extra) ? 0 : FULL;
    case Form::upto:
    case Form::exact:
    case Form::range:
      if ((form != Form::range || max != 0) && static_cast<unsigned>(more) >= max)
        return add_after(p, next, 0, extra) ? 0 : FULL;
      return add_after(p, code, more, extra) ? 0 : FULL;
  }
  return 0;
}

// Anchors and boundaries: they consume nothing.
int anchor_item(DfaPass &p, int32_t code, uint8_t op) {
  dfa_run_context *ctx = p.ctx;
  const uint8_t *ptr = p.ptr;
  const uint8_t *end = ctx->subject_end;
  const uint32_t mo = ctx->match_options;
  const int32_t next = code + 1;
  bool yes = false;
  switch (op) {
    case OPC_AT_SUBJECT_START:
      yes = ptr == ctx->subject;
      break;
    case OPC_AT_SEARCH_START:
      yes = ptr == ctx->subject + p.start_offset;
      break;
    case OPC_CARET:
      yes = ptr == ctx->subject && (mo & TAVIX_NOT_BEGIN_LINE) == 0;
      break;
    case OPC_CARET_ML:
      if (ptr == ctx->subject)
        yes = (mo & TAVIX_NOT_BEGIN_LINE) == 0;
      else
        yes = (ptr != end || (ctx->pattern_options & TAVIX_ALT_CARET) != 0) &&
              newline_ends_at(ctx->newline, ptr, ctx->subject, ctx->utf);
      break;
    case OPC_AT_SUBJECT_END:
      if (ptr != end) return 0;
      if (partial_first(ctx)) return TAVIX_RC_PARTIAL;
      yes = true;
      break;
    case OPC_AT_END_OR_NL: {
      size_t length;
      if (ptr != end &&
          !(newline_starts_at(ctx->newline, ptr, end, ctx->utf, &length) && ptr + length == end))
        return 0;
      if (partial_first(ctx)) return TAVIX_RC_PARTIAL;
      yes = true;
      break;
    }
    case OPC_DOLLAR:
    case OPC_DOLLAR_ML: {
      const bool ml = op == OPC_DOLLAR_ML;
      const bool not_eol = (mo & TAVIX_NOT_END_LINE) != 0;
      if (!ml && not_eol) return 0;
      if (ptr == end) {
        if (not_eol) return 0;
        if (partial_first(ctx)) {
          p.could_continue = true;
          return 0;
        }
        yes = true;
        break;
      }
      size_t length;
      if (newline_starts_at(ctx->newline, ptr, end, ctx->utf, &length) &&
          (ml || ptr + length == end)) {
        yes = ml || (ctx->pattern_options & TAVIX_DOLLAR_AT_END) == 0;
      } else if (partial_any(ctx) && split_newline(ctx, ptr)) {
        if (partial_first(ctx)) {
          p.carried_over = true;
          return add_delayed(p, next, 0, 1) ? 0 : TAVIX_RC_DFA_WORKSPACE_FULL;
        }
        p.could_continue = true;
        p.partial_newline = true;
      }
      break;
    }
    case OPC_AT_BOUNDARY:
    case OPC_NON_BOUNDARY:
    case OPC_AT_BOUNDARY_UCP:
    case OPC_NON_BOUNDARY_UCP: {
      const bool ucp = op == OPC_AT_BOUNDARY_UCP || op == OPC_NON_BOUNDARY_UCP;
      bool before = false;
      if (ptr > ctx->subject) {
        const uint8_t *q = ctx->utf ? utf8_back(ptr, ctx->subject) : ptr - 1;
        if (q < ctx->earliest_inspected) ctx->earliest_inspected = q;
        uint32_t prev;
        (void)dfa_read_char(ctx, q, end, &prev);
        before = word_char(ctx, prev, ucp);
      }
      bool after = false;
      if (ptr < end) {
        after = word_char(ctx, p.c, ucp);
        if (ptr + p.clen > ctx->latest_inspected) ctx->latest_inspected = ptr + p.clen;
      }
      yes = (before != after) == (op == OPC_AT_BOUNDARY || op == OPC_AT_BOUNDARY_UCP);
      break;
    }
    default:  // \K
      return TAVIX_RC_DFA_UNSUPPORTED_ITEM;
  }
  if (!yes) return 0;
  return add_active(p, next, 0) ? 0 : TAVIX_RC_DFA_WORKSPACE_FULL;
}

constexpr bool is_anchor(uint8_t op) {
  return op <= OPC_NON_BOUNDARY || op == OPC_AT_BOUNDARY ||
         (op >= OPC_AT_END_OR_NL && op <= OPC_CARET_ML) || op == OPC_NON_BOUNDARY_UCP ||
         op == OPC_AT_BOUNDARY_UCP;
}

// A class, alone or followed by a quantifier.
int class_item(DfaPass &p, int32_t code, int32_t count) {
  const uint8_t *item = p.program + code;
  const size_t length = *item == OPC_WIDE_SET ? get_u16(item + 1) : opcode_length[*item];
  const uint8_t *quant = item + length;
  const bool matched = p.clen != 0 && class_matches(p, item);
  const uint8_t q = *quant;
  if (q < OPC_QUANT_STAR || q > OPC_QUANT_POSS_RANGE) {
    if (!matched) return 0;
    return add_new(p, offset_of(p, quant), 0) ? 0 : TAVIX_RC_DFA_WORKSPACE_FULL;
  }
  static constexpr Form forms[12] = {Form::star, Form::star, Form::plus,  Form::plus,
                                     Form::opt,  Form::opt,  Form::range, Form::range,
                                     Form::star, Form::plus, Form::opt,   Form::range};
  const Form form = forms[q - OPC_QUANT_STAR];
  unsigned min = form == Form::plus ? 1 : 0, max = 0;
  if (form == Form::range) {
    min = get_u16(quant + 1);
    max = get_u16(quant + 3);
  }
  const int32_t next = offset_of(p, quant) + opcode_length[q];
  return repeat(p, code, count, form, q >= OPC_QUANT_POSS_STAR, min, max, next, matched, 0);
}

}  // namespace

int dfa_char_item(DfaPass &p, int32_t code, int32_t count, uint8_t op) {
  if (op >= OPC_BITSET && op <= OPC_WIDE_SET) return class_item(p, code, count);
  if (is_anchor(op)) return anchor_item(p, code, op);

  const uint8_t *item = p.program + code;
  const dfa_run_context *ctx = p.ctx;
  const int32_t next = code + static_cast<int32_t>(item_length(item, ctx->utf));

  // A type on its own.
  if (is_type_opcode(op)) {
    if (op == OPC_ONE_BYTE) return TAVIX_RC_DFA_UNSUPPORTED_ITEM;
    if (p.clen == 0) return 0;
    size_t extra;
    const int rc = type_matches(p, op, item + 1, &extra);
    if (rc <= 0) return rc;
    return add_after(p, next, 0, extra) ? 0 : TAVIX_RC_DFA_WORKSPACE_FULL;
  }

  // Literals: on their own (29 to 32) or repeated (33 to 84); type repeats
  // (85 to 97).
  unsigned family, form_index;
  if (op <= OPC_NOT_LIT_NC) {
    family = op - OPC_LIT;
    form_index = 13;  // no repeat
  } else if (op <= OPC_NOT_LIT_NC_POSS_UPTO) {
    family = (op - OPC_LIT_STAR) / 13;
    form_index = (op - OPC_LIT_STAR) % 13;
  } else {
    family = 4;
    form_index = op - OPC_CTYPE_STAR;
  }
  const bool counted = form_index == 6 || form_index == 7 || form_index == 8 || form_index == 12;
  const uint8_t *operand = item + (counted ? 3 : 1);

  bool matched = false;
  size_t extra = 0;
  if (family == 4) {
    if (*operand == OPC_ONE_BYTE) return TAVIX_RC_DFA_UNSUPPORTED_ITEM;
    if (p.clen != 0) {
      const int rc = type_matches(p, *operand, operand + 1, &extra);
      if (rc < 0) return rc;
      matched = rc == YES;
    }
  } else if (p.clen != 0) {
    uint32_t d;
    (void)dfa_read_char(ctx, operand, operand + 6, &d);
    matched = literal_matches(p, family, d);
  }

  if (form_index == 13) {
    if (!matched) return 0;
    return add_new(p, next, 0) ? 0 : TAVIX_RC_DFA_WORKSPACE_FULL;
  }
  static constexpr Form forms[13] = {Form::star, Form::star, Form::plus, Form::plus,  Form::opt,
                                     Form::opt,  Form::upto, Form::upto, Form::exact, Form::star,
                                     Form::plus, Form::opt,  Form::upto};
  const Form form = forms[form_index];
  const unsigned n = counted ? get_u16(item + 1) : 0;
  return repeat(p, code, count, form, form_index >= 9, form == Form::plus ? 1 : 0, n, next, matched,
                extra);
}

}  // namespace tavix
