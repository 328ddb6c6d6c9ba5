// SPDX-License-Identifier: BSD-3-Clause
// The pattern parser: one left-to-right pass over the pattern text that
// checks its syntax and writes the parsed pattern (compile/parsed.h).
//
// This unit holds the entry point, the set-up and end-of-pattern steps, the
// main loop with its quoting, free-spacing, comment and automatic-callout
// handling, and the simple items (literals, anchors, "|", quantifiers,
// escapes, ")"). Groups are in parse_group.cpp, classes in parse_class.cpp.
// Tests: tests/parse/.
#include <cstring>

#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "compile/format.h"
#include "compile/parse_internal.h"

namespace tavix {

namespace {

// Above 255 only the four listed code points count, and 0x85 counts whatever the locale table says
// about it. The c < 256 test must come first, because the table lookup is limited to byte values.
bool is_free_space(uint32_t c, const uint8_t *tables) {
  if (c < 256 && (table_ctype(tables, c) & CTYPE_SPACE) != 0) return true;
  return c == 0x85 || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029;
}

// Skips a #-comment (p just after "#") up to and including the next
// newline of the convention in force.
const uint8_t *skip_comment(const uint8_t *p, const uint8_t *end, uint32_t newline, bool utf) {
  while (p < end) {
    switch (newline) {
      case TAVIX_NL_CR:
        if (*p == '\r') return p + 1;
        break;
      // A lone CR does not end the comment under this convention. The p + 1 < end test keeps the
      // look at p[1] inside the pattern when CR is the last byte.
      case TAVIX_NL_CRLF:
        if (*p == '\r' && p + 1 < end && p[1] == '\n') return p + 2;
        break;
      case TAVIX_NL_NUL:
        if (*p == 0) return p + 1;
        break;
      case TAVIX_NL_ANY:
      case TAVIX_NL_ANYCRLF: {
        size_t len;
        // newline_at sets len to the size of the newline it found, so a CR LF pair is passed as a
        // whole and no stray LF is left behind.
        if (newline_at(p, static_cast<int>(newline), end, &len, utf)) return p + len;
        break;
      }
      default:
        if (*p == '\n') return p + 1;
        break;
    }
    p++;
  }
  // A comment with no newline after it runs to the end of the pattern, which is not an error.
  return p;
}

}  // namespace

// Works out how many words the parsed pattern may need, starting from one per code unit of text.
// Returns false, with *words untouched, if any sum or product overflows size_t.
bool parsed_buffer_words(size_t text_length, uint32_t options, uint32_t extra_options,
                         size_t *words) {
  size_t n = text_length;
  // Four words cover the wrapper: two written at the start of Parser::run and two in
  // end_of_pattern.
  if ((extra_options & (TAVIX_EXTRA_WHOLE_WORD | TAVIX_EXTRA_WHOLE_LINE)) != 0 &&
      !size_add(n, 4, &n))
    return false;
  // An automatic callout takes four words, so each item may need five; the extra unit pays for the
  // callout at the end of the pattern. This must follow the wrapper's addition: 10 units with
  // WHOLE_LINE give 14, then (14 + 1) * 5 = 75, and 76 with PP_END.
  if ((options & TAVIX_CALLOUT_EACH_ITEM) != 0 && (!size_add(n, 1, &n) || !size_mul(n, 5, &n)))
    return false;
  size_t bytes;
  // One word is for PP_END. The byte count is computed only to prove that the allocation size will
  // not overflow either.
  if (!size_add(n, 1, &n) || !size_mul(n, sizeof(uint32_t), &bytes)) return false;
  *words = n;
  return true;
}

// ---------------------------------------------------------------------------
// Callouts
// ---------------------------------------------------------------------------

void Parser::complete_callout(size_t at_offset) {
  // Fills in the length of the pending callout, which is unknown until the next item begins.
  // Quantifiers do not start a new callout, so in "a+b" the callout at offset 0 is completed at
  // offset 2 and its length 2 takes in the "+".
  if (previous_callout == nullptr) return;
  uint32_t from = previous_callout[1];
  previous_callout[2] = at_offset > from ? static_cast<uint32_t>(at_offset - from) : 0;
  previous_callout = nullptr;
}

// Writes a callout of four words: PP_CALLOUT_NUM, the item's offset, a length of 0 to be filled in
// later, and the number 255. previous_callout keeps pointing at it until complete_callout runs.
int Parser::auto_callout(const uint8_t *at) {
  const size_t off = offset(at);
  if (previous_callout != nullptr && previous_callout + 4 == out &&
      previous_callout[0] == PP_CALLOUT_NUM && previous_callout[3] == 255) {
    previous_callout[1] = static_cast<uint32_t>(off);  // nothing written since: reuse it
    previous_callout[2] = 0;
    return 0;
  }
  // The older callout has to be completed first, since previous_callout is about to be replaced
  // and its length would stay 0.
  complete_callout(off);
  if (int e = need(4, at)) return e;
  previous_callout = out;
  put(PP_CALLOUT_NUM);
  put(static_cast<uint32_t>(off));
  put(0);
  put(255);
  return 0;
}

// ---------------------------------------------------------------------------
// Items shared with classes
// ---------------------------------------------------------------------------

int Parser::write_literal(uint32_t c, const uint8_t *at) {
  // Words with PP_META_BIT set are read as meta words, so a literal that large goes into a word of
  // its own behind PP_BIG_LITERAL. Smaller values stand for themselves.
  if (c >= PP_META_BIT) {
    if (int e = need(2, at)) return e;
    put(PP_BIG_LITERAL);
    put(c);
    return 0;
  }
  if (int e = need(1, at)) return e;
  put(c);
  return 0;
}

// \d \D \s \S \w \W: property tests in UCP mode unless kept ASCII.
int Parser::write_type_escape(unsigned code, const uint8_t *at) {
  if (ucp) {
    unsigned type = 0, value = 0;
    bool keep_ascii = false;
    switch (code) {
      case ESC_d:
      case ESC_D:
        type = PROP_CATEGORY;
        value = CAT_ND;
        keep_ascii = has_extra(TAVIX_EXTRA_ASCII_D);
        break;
      case ESC_s:
      case ESC_S:
        type = PROP_SPACE;
        keep_ascii = has_extra(TAVIX_EXTRA_ASCII_S);
        break;
      default:
        type = PROP_WORD;
        keep_ascii = has_extra(TAVIX_EXTRA_ASCII_W);
        break;
    }
    if (!keep_ascii) {
      // The property word is the same for both cases of the letter; only the choice of ESC_P or
      // ESC_p carries the negation. \D therefore becomes ESC_P with CAT_ND.
      bool negated = code == ESC_D || code == ESC_S || code == ESC_W;
      if (int e = need(2, at)) return e;
      put(PP_ESC | (negated ? ESC_P : ESC_p));
      put(pp_property(type, value));
      return 0;
    }
  }
  if (int e = need(1, at)) return e;
  put(PP_ESC | code);
  return 0;
}

// \p or \P: ptr is just after the letter.
int Parser::write_property(unsigned code, const uint8_t *at) {
  bool negated;
  unsigned type, value;
  int error;
  const uint8_t *p = ptr;
  // A local copy of ptr is advanced, so on failure ptr stays put while the error is reported at
  // the place the reader reached.
  if (!read_property_name(&p, end, &negated, &type, &value, &error, ps)) return fail(error, p);
  ptr = p;
  // A negation inside the name cancels or adds to that of the letter, so a negated name after \P
  // comes out as ESC_p.
  if (negated) code = code == ESC_p ? ESC_P : ESC_p;
  if (int e = need(2, at)) return e;
  put(PP_ESC | code);
  put(pp_property(type, value));
  return 0;
}

// Saves what parse_close must put back when the group at the current depth ends. The record holds
// only the options that can be changed inline, and both group counters start at the present count,
// ready for a group that resets numbers at each "|".
int Parser::push_nest(uint16_t flags, const uint8_t *at) {
  if (nest_top >= nest_end) return fail(TAVIX_CERR_OPTION_NESTING_TOO_DEEP, at);
  NestRecord *r = nest_top++;
  r->depth = depth;
  r->reset_start = static_cast<uint16_t>(ps->group_count);
  r->reset_max = static_cast<uint16_t>(ps->group_count);
  r->options = options & INLINE_OPTIONS_MASK;
  r->extra = static_cast<uint16_t>(extra & INLINE_EXTRA_MASK);
  r->flags = flags;
  return 0;
}

// ---------------------------------------------------------------------------
// Escapes outside classes; ptr is just after the backslash
// ---------------------------------------------------------------------------

int Parser::parse_escape(const uint8_t *at) {
  const uint8_t *p = ptr;
  uint32_t c;
  int error;
  int r = read_escape(&p, end, options, extra, false, ps, &c, &error);
  if (error != 0) {
    // With UNKNOWN_ESCAPE_LITERAL the backslash is dropped and the character after it becomes the
    // literal. ptr has not moved yet, so it still points at that character; a backslash that ends
    // the pattern stands for itself.
    if (!has_extra(TAVIX_EXTRA_UNKNOWN_ESCAPE_LITERAL)) return fail(error, p);
    if (ptr >= end) {
      c = '\\';
    } else {
      ptr += read_char(ptr, end, utf, &c);
    }
    quantifiable = true;
    return write_literal(c, at);
  }
  ptr = p;

  if (r == 0) {
    quantifiable = true;
    return write_literal(c, at);
  }
  // read_escape returns 0 for a literal, a negated group number for a back reference and a
  // positive ESC_ code for the rest.
  if (r < 0) {
    uint32_t n = static_cast<uint32_t>(-r);
    quantifiable = true;
    // References below 10 take one word, and only the offset of the first use of each number is
    // kept, in first_backref_offset. Higher numbers carry their own offset in a second word. The
    // lookbehind check relies on the same limit when it looks for the offset, so the two must
    // change together.
    if (n < 10) {
      if (ps->first_backref_offset[n] == PARSE_NO_OFFSET) ps->first_backref_offset[n] = offset(at);
      if (int e = need(1, at)) return e;
      put(PP_REF | n);
      return 0;
    }
    if (int e = need(2, at)) return e;
    put(PP_REF | n);
    put(off32(at));
    return 0;
  }

  const unsigned code = static_cast<unsigned>(r);
  switch (code) {
    case ESC_D:
    case ESC_d:
    case ESC_S:
    case ESC_s:
    case ESC_W:
    case ESC_w:
      quantifiable = true;
      return write_type_escape(code, at);

    case ESC_C:
      if (has(TAVIX_FORBID_BACKSLASH_C)) return fail(TAVIX_CERR_BACKSLASH_C_FORBIDDEN, at);
      [[fallthrough]];
    case ESC_N:
    case ESC_R:
    case ESC_H:
    case ESC_h:
    case ESC_V:
    case ESC_v:
    case ESC_X:
      quantifiable = true;
      if (int e = need(1, at)) return e;
      put(PP_ESC | code);
      return 0;

    case ESC_P:
    case ESC_p:
      quantifiable = true;
      return write_property(code, at);

    case ESC_g: {  // \g< or \g': ptr at the delimiter
      const uint32_t terminator = *ptr == '<' ? '>' : '\'';
      const uint8_t *q = ptr + 1;
      int32_t n;
      // A number is tried first. If there is none and no error, or it is not followed by the
      // terminator, ptr is still at the delimiter and the text is read again as a name.
      if (read_group_number(&q, end, static_cast<int32_t>(ps->group_count), MAX_GROUP_NUMBER,
                            TAVIX_CERR_GROUP_NUMBER_TOO_BIG, &n, &error)) {
        if (q < end && *q == terminator) {
          ptr = q + 1;
          quantifiable = true;
          if (int e = need(2, at)) return e;
          put(PP_CALL | static_cast<uint32_t>(n));
          put(off32(at));
          return 0;
        }
      } else if (error != 0) {
        return fail(error, q);
      }
      return call_by_name(ptr, terminator, at);
    }

    case ESC_k: {  // \k or \g{name}: ptr at the delimiter
      if (ptr >= end || (*ptr != '<' && *ptr != '\'' && *ptr != '{'))
        return fail(TAVIX_CERR_BAD_BACKSLASH_K, ptr);
      const uint32_t terminator = *ptr == '<' ? '>' : *ptr == '{' ? '}' : '\'';
      size_t name_offset;
      const uint8_t *name;
      uint32_t length;
      const uint8_t *q = ptr;
      if (!read_group_name(&q, end, utf, terminator, &name_offset, &name, &length, &error, ps))
        return fail(error, q);
      ptr = q;
      quantifiable = true;
      if (int e = need(3, at)) return e;
      put(PP_REF_NAME);
      put(length);
      put(static_cast<uint32_t>(name_offset));
      return 0;
    }

    // The escape stands for the two literal characters "u{". A following quantifier applies to the
    // "{" alone, as that is the last word written.
    case ESC_u_brace:
      quantifiable = true;
      if (int e = need(2, at)) return e;
      put('u');
      put('{');
      return 0;

    case ESC_E:
    case ESC_Q:  // handled by the main loop; nothing to write
      return 0;

    default:  // \A \G \K \B \b \Z \z: assertions, not repeatable
      quantifiable = false;
      if (int e = need(1, at)) return e;
      put(PP_ESC | code);
      return 0;
  }
}

// ---------------------------------------------------------------------------
// Quantifiers
// ---------------------------------------------------------------------------

int Parser::parse_quantifier(uint32_t meta, uint32_t min, uint32_t max, const uint8_t *at) {
  // Writes the quantifier after the words of the item it repeats. The caller has already read any
  // counts; min and max are used only for PP_Q_COUNTED.
  if (!quantifiable) return fail(TAVIX_CERR_NOTHING_TO_REPEAT, at);
  const bool counted = meta == PP_Q_COUNTED;
  if (accept_start != nullptr) {
    // (*ACCEPT) is repeated as (?:(*ACCEPT)): open a group where its words
    // start and close it after them.
    if (int e = need(2 + (counted ? 3 : 1), at)) return e;
    // The words from accept_start on move up by one to make room for PP_GROUP_OPEN. They may
    // include a name written before the verb, which thus ends up inside the group as well.
    std::memmove(accept_start + 1, accept_start,
                 static_cast<size_t>(out - accept_start) * sizeof(uint32_t));
    *accept_start = PP_GROUP_OPEN;
    out++;
    put(PP_CLOSE);
    accept_start = nullptr;
  }
  if (int e = need(counted ? 3 : 1, at)) return e;
  // Remembered so that a "?" or "+" coming next can turn this word into its lazy or possessive
  // form.
  last_quantifier = out;
  put(meta);
  if (counted) {
    put(min);
    put(max);
  }
  // A second quantifier directly after this one fails, as in "a+*". The suffixes "?" and "+" are
  // taken by the main loop before this flag is looked at.
  quantifiable = false;
  return 0;
}

// ---------------------------------------------------------------------------
// ")"
// ---------------------------------------------------------------------------

int Parser::parse_close(const uint8_t *at) {
  // The WHOLE_LINE and WHOLE_WORD wrapper is not counted in depth, so a stray ")" in the pattern
  // cannot close it.
  if (depth == 0) return fail(TAVIX_CERR_UNMATCHED_CLOSE_PAREN, at);
  bool repeatable = true;
  bool extra_close = false;
  // A record belongs to this group only if its depth matches; groups that saved nothing have none.
  // The test must come before depth is decremented.
  if (nest_top > nest_base && nest_top[-1].depth == depth) {
    const NestRecord &r = nest_top[-1];
    options = (options & ~INLINE_OPTIONS_MASK) | r.options;
    extra = (extra & ~INLINE_EXTRA_MASK) | r.extra;
    // The last alternative never reached a "|", so its count is not in reset_max yet. Numbering
    // goes on from the larger of the two.
    if ((r.flags & NEST_RESET) != 0 && r.reset_max > ps->group_count) ps->group_count = r.reset_max;
    // Such a group was opened as two nested ones, so it needs two PP_CLOSE words for its single
    // ")".
    if ((r.flags & NEST_ATOMIC_SR) != 0) extra_close = true;
    if ((r.flags & NEST_COND_ASSERT) != 0) repeatable = false;
    nest_top--;
  }
  depth--;
  if (int e = need(extra_close ? 2 : 1, at)) return e;
  put(PP_CLOSE);
  if (extra_close) put(PP_CLOSE);
  quantifiable = repeatable;
  return 0;
}

// ---------------------------------------------------------------------------
// Verb names: every character up to ")" is one literal word
// ---------------------------------------------------------------------------

int Parser::parse_verb_name_char(uint32_t c, const uint8_t *at) {
  if (c == ')') {
    // The limit applies to the name as written in the pattern, in bytes, so escapes and skipped
    // white space count towards it.
    if (static_cast<size_t>(at - verb_name_start) > 255)
      return fail(TAVIX_CERR_VERB_NAME_TOO_LONG, at);
    // Counts the words after the length word, not the characters: a literal that needed
    // PP_BIG_LITERAL counts as two.
    const uint32_t count = static_cast<uint32_t>(out - verb_length_word - 1);
    if (count == 0 && verb_name_required) return fail(TAVIX_CERR_MARK_NEEDS_NAME, at);
    *verb_length_word = count;
    in_verb_name = false;
    // A verb that is written behind its name waits in verb_after_name until the name is complete.
    if (verb_after_name != 0) {
      if (int e = need(1, at)) return e;
      put(verb_after_name);
    }
    // Only (*ACCEPT) may be repeated; accept_start was set when the verb began.
    quantifiable = verb_after_name == PP_VERB_ACCEPT;
    if (!quantifiable) accept_start = nullptr;
    return 0;
  }
  // Without this option a backslash, white space and "#" are ordinary characters of the name.
  if (has(TAVIX_VERB_NAME_ESCAPES)) {
    if (c == '\\') {
      const uint8_t *p = ptr;
      uint32_t ch;
      int error;
      int r = read_escape(&p, end, options, extra, false, ps, &ch, &error);
      if (error != 0) return fail(error, p);
      ptr = p;
      if (r == 0) return write_literal(ch, at);
      // Inside the quotation the main loop writes each character straight away, so a ")" there
      // belongs to the name instead of ending it.
      if (r == static_cast<int>(ESC_Q)) {
        in_quote = true;
        return 0;
      }
      if (r == static_cast<int>(ESC_E)) return 0;
      if (r == static_cast<int>(ESC_u_brace)) {
        if (int e = need(2, at)) return e;
        put('u');
        put('{');
        return 0;
      }
      return fail(TAVIX_CERR_ESCAPE_IN_VERB_NAME, at);
    }
    if (has(TAVIX_FREE_SPACING)) {
      if (is_free_space(c, tables)) return 0;
      if (c == '#') {
        ptr = skip_comment(ptr, end, ps->newline, utf);
        return 0;
      }
    }
  }
  return write_literal(c, at);
}

// ---------------------------------------------------------------------------
// The main loop
// ---------------------------------------------------------------------------

int Parser::run(const uint8_t *text) {
  ptr = text;
  // The pattern is put in a group so that the assertions around it apply to all alternatives:
  // "a|b" is parsed like "^(?:a|b)$". WHOLE_LINE wins if both options are set, and end_of_pattern
  // tests them in the same order.
  if (has_extra(TAVIX_EXTRA_WHOLE_LINE)) {
    if (int e = need(2, ptr)) return e;
    put(PP_CARET);
    put(PP_GROUP_OPEN);
  } else if (has_extra(TAVIX_EXTRA_WHOLE_WORD)) {
    if (int e = need(2, ptr)) return e;
    put(PP_ESC | ESC_b);
    put(PP_GROUP_OPEN);
  }

  if (has(TAVIX_LITERAL)) {
    while (ptr < end) {
      const uint8_t *at = ptr;
      uint32_t c;
      ptr += read_char(ptr, end, utf, &c);
      if (has(TAVIX_CALLOUT_EACH_ITEM))
        if (int e = auto_callout(at)) return e;
      if (int e = write_literal(c, at)) return e;
    }
    return end_of_pattern();
  }

  if (has(TAVIX_FREE_SPACING_MORE)) options |= TAVIX_FREE_SPACING;

  while (ptr < end) {
    // Checked once per character, before anything is read, as are the nesting levels, so the error
    // is reported at the first character that no longer fits.
    if (out >= out_end) return fail(TAVIX_CERR_PARSED_OVERFLOW, ptr);
    if (depth > ps->parens_nest_limit) return fail(TAVIX_CERR_NESTING_TOO_DEEP, ptr);

    const uint8_t *at = ptr;
    uint32_t c;
    ptr += read_char(ptr, end, utf, &c);

    // This comes before all other handling, since quoted text has no comments, quantifiers or free
    // spacing. Only "\E" ends it; if there is none, the quotation runs to the end of the pattern.
    if (in_quote) {
      if (c == '\\' && ptr < end && *ptr == 'E') {
        in_quote = false;
        ptr++;
        continue;
      }
      if (in_verb_name) {
        if (int e = write_literal(c, at)) return e;
        continue;
      }
      if (expect_cond_assert != 0) return fail(TAVIX_CERR_ASSERTION_EXPECTED, at);
      // A quoted character is an item like any other, so the facts about the previous one are
      // dropped. Without this the "+" in "a+\Qb\E+" would change the first quantifier.
      last_quantifier = nullptr;
      accept_start = nullptr;
      if (has(TAVIX_CALLOUT_EACH_ITEM) && !after_explicit_callout)
        if (int e = auto_callout(at)) return e;
      after_explicit_callout = false;
      quantifiable = true;
      if (int e = write_literal(c, at)) return e;
      continue;
    }

    if (in_verb_name) {
      if (int e = parse_verb_name_char(c, at)) return e;
      continue;
    }

    // Neither mark touches the facts about the previous item, so in "a\E+" the "+" still repeats
    // the "a". A "\E" with no quotation open is ignored.
    if (c == '\\' && ptr < end && (*ptr == 'Q' || *ptr == 'E')) {
      in_quote = *ptr == 'Q';
      ptr++;
      continue;
    }

    if (has(TAVIX_FREE_SPACING)) {
      // Skipped characters also leave last_quantifier and quantifiable alone, so "a+ ?" under free
      // spacing is still a lazy "a+".
      if (is_free_space(c, tables)) continue;
      if (c == '#') {
        ptr = skip_comment(ptr, end, ps->newline, utf);
        continue;
      }
    }

    // Handled here and not with the other groups, because a comment is not an item: it gets no
    // callout and may stand between an item and its quantifier.
    if (c == '(' && end - ptr >= 2 && ptr[0] == '?' && ptr[1] == '#') {
      const uint8_t *p = ptr + 2;
      while (p < end && *p != ')') p++;
      if (p >= end) return fail(TAVIX_CERR_COMMENT_NOT_CLOSED, end);
      ptr = p + 1;
      continue;
    }

    // Is this a quantifier? A "{" is one only when a valid count follows.
    uint32_t qmin = 0, qmax = 0;
    bool braced = false;
    if (c == '{') {
      const uint8_t *p = ptr;
      int error;
      // Only a copy of ptr moves here. When no valid count follows and there is no error, "{" is
      // taken as a literal and the next character is read from where ptr still stands.
      if (read_braced_counts(&p, end, &qmin, &qmax, &error)) {
        braced = true;
      } else if (error != 0) {
        return fail(error, p);
      }
    }
    const bool is_quantifier = c == '*' || c == '+' || c == '?' || braced;

    // A callout in front of a quantifier would separate it from the item it repeats, so
    // quantifiers get none. An explicit callout suppresses the automatic one for the next item
    // only.
    if (!is_quantifier) {
      if (has(TAVIX_CALLOUT_EACH_ITEM) && !after_explicit_callout)
        if (int e = auto_callout(at)) return e;
      after_explicit_callout = false;
    }

    // A condition that must be an assertion accepts a lookahead, a lookbehind or a "(*" name
    // starting with a lower-case letter. "(?C" is accepted only while expect_cond_assert is 1.
    if (expect_cond_assert != 0) {
      bool ok = false;
      if (c == '(' && end - ptr >= 2) {
        if (ptr[0] == '?') {
          const uint8_t n = ptr[1];
          ok = n == '=' || n == '!' || (n == 'C' && expect_cond_assert == 1) ||
               (n == '<' && end - ptr >= 3 && (ptr[2] == '=' || ptr[2] == '!'));
        } else if (ptr[0] == '*') {
          ok = (table_ctype(tables, ptr[1]) & CTYPE_LOWER) != 0;
        }
      }
      if (!ok) return fail(TAVIX_CERR_ASSERTION_EXPECTED, at);
    }

    // The quantifier word is changed in place and nothing new is written. Clearing last_quantifier
    // allows one suffix at most, so the last "+" in "a+?+" is rejected as having nothing to
    // repeat.
    if (is_quantifier && last_quantifier != nullptr && (c == '?' || c == '+')) {
      *last_quantifier += c == '?' ? PP_Q_LAZY_STEP : PP_Q_POSS_STEP;
      last_quantifier = nullptr;
      continue;
    }

    if (is_quantifier) {
      uint32_t meta = c == '*'   ? PP_Q_STAR
                      : c == '+' ? PP_Q_PLUS
                      : c == '?' ? PP_Q_OPT
                                 : PP_Q_COUNTED;
      if (braced) {
        const uint8_t *p = ptr;
        int error;
        (void)read_braced_counts(&p, end, &qmin, &qmax, &error);
        ptr = p;
      }
      if (int e = parse_quantifier(meta, qmin, qmax, at)) return e;
      continue;
    }

    // Any other item: the facts about the previous one no longer apply.
    last_quantifier = nullptr;
    accept_start = nullptr;

    switch (c) {
      case '^':
        quantifiable = false;
        if (int e = need(1, at)) return e;
        put(PP_CARET);
        break;
      case '$':
        quantifiable = false;
        if (int e = need(1, at)) return e;
        put(PP_DOLLAR);
        break;
      case '.':
        quantifiable = true;
        if (int e = need(1, at)) return e;
        put(PP_DOT);
        break;
      case '|':
        // Each alternative of a number-resetting group starts from the same count, while reset_max
        // keeps the highest. In "(?|(a)(b)|(c))" the count goes from 2 back to 0 at the bar, ends
        // at 1, and parse_close raises it to 2.
        if (nest_top > nest_base && nest_top[-1].depth == depth &&
            (nest_top[-1].flags & NEST_RESET) != 0) {
          NestRecord &r = nest_top[-1];
          if (ps->group_count > r.reset_max) r.reset_max = static_cast<uint16_t>(ps->group_count);
          ps->group_count = r.reset_start;
        }
        quantifiable = false;
        if (int e = need(1, at)) return e;
        put(PP_BAR);
        break;
      case '[':
        if (int e = parse_class(at)) return e;
        break;
      case '(':
        if (int e = parse_open(at)) return e;
        break;
      case ')':
        if (int e = parse_close(at)) return e;
        break;
      case '\\':
        if (int e = parse_escape(at)) return e;
        break;
      default:
        quantifiable = true;
        if (int e = write_literal(c, at)) return e;
        break;
    }
  }
  return end_of_pattern();
}

int Parser::end_of_pattern() {
  // Reaching the end inside a name means that the ")" of the verb is absent, so its length word
  // was never filled in.
  if (in_verb_name) return fail(TAVIX_CERR_BAD_VERB, end);
  complete_callout(offset(end));
  if (has(TAVIX_CALLOUT_EACH_ITEM)) {
    // An automatic callout that is already the last thing written serves as the final one.
    // Otherwise one is added for the end position, so "ab" has callouts at offsets 0, 1 and 2, the
    // last with length 0.
    const bool last_is_auto =
        out - ps->parsed >= 4 && out[-4] == PP_CALLOUT_NUM && out[-1] == 255 && out[-2] == 0;
    if (!last_is_auto) {
      if (int e = need(4, end)) return e;
      put(PP_CALLOUT_NUM);
      put(off32(end));
      put(0);
      put(255);
    }
  }
  // Closes the group opened in run, after the final callout, which therefore lies inside it.
  if (has_extra(TAVIX_EXTRA_WHOLE_LINE)) {
    if (int e = need(2, end)) return e;
    put(PP_CLOSE);
    put(PP_DOLLAR);
  } else if (has_extra(TAVIX_EXTRA_WHOLE_WORD)) {
    if (int e = need(2, end)) return e;
    put(PP_CLOSE);
    put(PP_ESC | ESC_b);
  }
  if (int e = need(1, end)) return e;
  put(PP_END);
  // Tested after PP_END is written, so the words are terminated even when this error is returned.
  if (depth != 0) return fail(TAVIX_CERR_MISSING_CLOSE_PAREN, end);
  return 0;
}

// ---------------------------------------------------------------------------
// Entry point
// ---------------------------------------------------------------------------

int parse_pattern(const uint8_t *text, uint32_t options, bool *has_lookbehind, ParseState *state) {
  alignas(NestRecord) uint8_t local_workspace[COMPILE_WORKSPACE_SIZE];
  Parser p;
  p.ps = state;
  p.pattern = state->pattern;
  p.end = state->pattern_end;
  p.tables = state->tables != nullptr ? state->tables : builtin_tables;
  p.options = options;
  p.extra = state->extra_options;
  p.utf = (options & TAVIX_UTF) != 0;
  p.ucp = (options & TAVIX_UCP) != 0;
  p.out = state->parsed;
  p.out_end = state->parsed + state->parsed_size;
  void *ws = state->workspace;
  size_t ws_size = state->workspace_size;
  // The caller's workspace is used when there is one. It must be aligned for NestRecord, as the
  // local array is; a remainder too small for a whole record is left unused.
  if (ws == nullptr) {
    ws = local_workspace;
    ws_size = sizeof local_workspace;
  }
  p.nest_base = static_cast<NestRecord *>(ws);
  p.nest_top = p.nest_base;
  p.nest_end = p.nest_base + ws_size / sizeof(NestRecord);

  // The results of an earlier parse are cleared, so a state can be used again. parsed_length stays
  // 0 unless the parse succeeds, and then it includes PP_END.
  state->group_count = 0;
  state->name_count = 0;
  state->name_slot_size = 0;
  state->dupnames_seen = false;
  state->has_lookbehind = false;
  state->code_flags = 0;
  state->parsed_length = 0;
  for (size_t &o : state->first_backref_offset) o = PARSE_NO_OFFSET;

  // With no output buffer the parser does not run at all, and the error is reported at offset 0.
  int rc = state->parsed == nullptr ? TAVIX_CERR_PARSED_OVERFLOW : p.run(text);
  if (rc == TAVIX_CERR_PARSED_OVERFLOW && state->parsed == nullptr) state->error_offset = 0;
  if (rc == 0) state->parsed_length = static_cast<size_t>(p.out - state->parsed);
  // Set on failure too, where it only tells whether a lookbehind was met before the error.
  if (has_lookbehind != nullptr) *has_lookbehind = state->has_lookbehind;
  return rc;
}

}  // namespace tavix
