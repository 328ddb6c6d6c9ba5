// SPDX-License-Identifier: BSD-3-Clause
// The parser's handling of character classes: "[" ... "]" with literals,
// ranges, escapes, POSIX classes and \Q...\E, plus the two word-boundary
// forms [[:<:]] and [[:>:]] and the POSIX-bracket errors outside a class.
// The class compiler (class_compile.cpp) turns the items into code later.
#include <cstring>

#include "chars/ucd.h"
#include "compile/parse_internal.h"

namespace tavix {

// A POSIX class item: in UCP mode most classes become property tests.
int Parser::posix_item(unsigned index, bool negated, const uint8_t *at) {
  // POSIX_ASCII keeps its name form in every mode. The digit option in the next test touches just
  // DIGIT and XDIGIT, so with it set [:alpha:] can still turn into a property.
  bool rewrite = ucp && !has_extra(TAVIX_EXTRA_ASCII_POSIX_CLASSES) && index != POSIX_ASCII;
  if ((index == POSIX_DIGIT || index == POSIX_XDIGIT) && has_extra(TAVIX_EXTRA_ASCII_POSIX_DIGIT))
    rewrite = false;
  if (!rewrite) {
    if (int e = need(2, at)) return e;
    put(negated ? PP_POSIX_NAME_NEG : PP_POSIX_NAME);
    put(index);
    return 0;
  }
  // Blank maps to the horizontal-space escape, which carries no property word, so one word is
  // enough here.
  if (index == POSIX_BLANK) {
    if (int e = need(1, at)) return e;
    put(PP_ESC | (negated ? ESC_H : ESC_h));
    return 0;
  }
  unsigned type = 0, value = 0;
  switch (index) {
    case POSIX_ALPHA:
      type = PROP_GROUP;
      value = CAT_GROUP_L;
      break;
    case POSIX_LOWER:
      type = PROP_CATEGORY;
      value = CAT_LL;
      break;
    case POSIX_UPPER:
      type = PROP_CATEGORY;
      value = CAT_LU;
      break;
    case POSIX_ALNUM:
      type = PROP_ALNUM;
      break;
    case POSIX_CNTRL:
      type = PROP_CATEGORY;
      value = CAT_CC;
      break;
    case POSIX_DIGIT:
      type = PROP_CATEGORY;
      value = CAT_ND;
      break;
    case POSIX_GRAPH:
      type = PROP_POSIX_GRAPH;
      break;
    case POSIX_PRINT:
      type = PROP_POSIX_PRINT;
      break;
    case POSIX_PUNCT:
      type = PROP_POSIX_PUNCT;
      break;
    case POSIX_XDIGIT:
      type = PROP_POSIX_XDIGIT;
      break;
    case POSIX_SPACE:
      type = PROP_POSIX_SPACE;
      break;
    // ASCII was ruled out by the rewrite test, which leaves the word class. An index added later
    // without a case of its own would also land here and be treated as word characters.
    default:
      type = PROP_WORD;
      break;  // POSIX_WORD
  }
  if (int e = need(2, at)) return e;
  put(PP_ESC | (negated ? ESC_P : ESC_p));
  put(pp_property(type, value));
  return 0;
}

// ptr is just after the "[".
int Parser::parse_class(const uint8_t *at) {
  // Set before the branches below, so the word-boundary forms and the empty classes leave the same
  // state as an ordinary class.
  quantifiable = true;

  // The length test comes first so that memcmp stays inside the pattern. The whole seven
  // characters must match, hence [[:<:]a] is not a boundary.
  if (end - at >= 7 && (std::memcmp(at, "[[:<:]]", 7) == 0 || std::memcmp(at, "[[:>:]]", 7) == 0)) {
    const bool behind = at[3] == '>';
    ptr = at + 7;
    // [[:<:]] is written as \b(?=\w) and [[:>:]] as \b(?<=\w). The lookbehind form needs a third
    // word because PP_BEHIND is followed by an offset, given here as 0.
    if (int e = need(behind ? 3 : 2, at)) return e;
    put(PP_ESC | ESC_b);
    if (behind) {
      put(PP_BEHIND);
      put(0);
      ps->has_lookbehind = true;
    } else {
      put(PP_AHEAD);
    }
    if (int e = write_type_escape(ESC_w, at)) return e;
    if (int e = need(1, at)) return e;
    put(PP_CLOSE);
    return 0;
  }

  const uint8_t *terminator;
  // The test starts at the opening bracket itself: [:alpha:] without an enclosing class is
  // reported instead of being read as a class of those letters.
  if (ptr < end && (*ptr == ':' || *ptr == '.' || *ptr == '=') &&
      is_posix_bracket(at, end, &terminator)) {
    return fail(*ptr == ':' ? TAVIX_CERR_POSIX_OUTSIDE_CLASS : TAVIX_CERR_POSIX_COLLATING, at);
  }

  const bool spaces_ignored = has(TAVIX_FREE_SPACING_MORE);
  bool negated = false;
  // These items add nothing to the class but may stand before or after the "^", so they are
  // skipped until something real is found. A second "^" ends the loop and becomes a literal:
  // [\E^^a] is a negated class of "^" and "a".
  for (;;) {
    if (end - ptr >= 2 && ptr[0] == '\\' && ptr[1] == 'E') {
      ptr += 2;
    } else if (end - ptr >= 4 && std::memcmp(ptr, "\\Q\\E", 4) == 0) {
      ptr += 4;
    } else if (spaces_ignored && ptr < end && (*ptr == ' ' || *ptr == '\t')) {
      ptr++;
    } else if (!negated && ptr < end && *ptr == '^') {
      negated = true;
      ptr++;
    } else {
      break;
    }
  }
  if (ptr >= end) return fail(TAVIX_CERR_CLASS_NOT_CLOSED, end);
  // Without the option, a "]" in this place is left for the main loop, where the first flag makes
  // it a literal.
  if (*ptr == ']' && has(TAVIX_EMPTY_CLASS_OK)) {
    ptr++;
    if (int e = need(1, at)) return e;
    put(negated ? PP_BRACKET_EMPTY_NEG : PP_BRACKET_EMPTY);
    return 0;
  }
  if (int e = need(1, at)) return e;
  put(negated ? PP_BRACKET_OPEN_NEG : PP_BRACKET_OPEN);

  // Range state: the last single character written (which may start a
  // range), whether a "-" after it is waiting for the range's end, and
  // whether the last item was a class of characters (POSIX, type, property).
  bool have_char = false, char_escaped = false;
  uint32_t last_char = 0;
  bool range_open = false;
  bool after_set = false;
  // Stays true across \Q, \E and ignored spaces, so a "]" after them still counts as the first
  // item.
  bool first = true;
  bool quoted = false;

  // Looks past ignored spaces without moving ptr, and gives -1 at the end of the pattern. It does
  // not look past \E.
  auto peek = [&](const uint8_t *p) {
    while (spaces_ignored && p < end && (*p == ' ' || *p == '\t')) p++;
    return p < end ? static_cast<int>(*p) : -1;
  };

  // A single character, possibly ending an open range.
  auto add_char = [&](uint32_t c, bool escaped, const uint8_t *item) -> int {
    after_set = false;
    // The start of the range is already written, so only the range code and the end follow: a-z
    // becomes 'a', RANGE_LIT, 'z'. For a-a nothing more is needed. Clearing have_char keeps the
    // end from starting another range, so in a-c-e the second "-" is a literal.
    if (range_open) {
      range_open = false;
      have_char = false;
      if (c < last_char) return fail(TAVIX_CERR_CLASS_RANGE_ORDER, item);
      if (c == last_char) return 0;
      if (int e = need(1, item)) return e;
      // One escaped end is enough to make the whole range PP_RANGE_ESC; char_escaped remembers how
      // its start was written.
      put(escaped || char_escaped ? PP_RANGE_ESC : PP_RANGE_LIT);
      return write_literal(c, item);
    }
    have_char = true;
    char_escaped = escaped;
    last_char = c;
    return write_literal(c, item);
  };
  // An item that stands for a set of characters.
  auto before_set = [&](const uint8_t *item) -> int {
    // A set has no single code point to end a range, so [a-\d] is an error. Clearing have_char
    // also stops a set from starting one.
    if (range_open) return fail(TAVIX_CERR_INVALID_CLASS_RANGE, item);
    have_char = false;
    after_set = true;
    return 0;
  };

  for (;;) {
    if (ptr >= end) return fail(TAVIX_CERR_CLASS_NOT_CLOSED, end);
    const uint8_t *item = ptr;
    uint32_t c;
    ptr += read_char(ptr, end, utf, &c);

    if (quoted) {
      // Inside quotes only \E is special. Every other character, "]" and "-" included, goes
      // through add_char and can thus end a range opened before the \Q.
      if (c == '\\' && ptr < end && *ptr == 'E') {
        quoted = false;
        ptr++;
        continue;
      }
      first = false;
      if (int e = add_char(c, false, item)) return e;
      continue;
    }
    if (c == '\\' && ptr < end && (*ptr == 'Q' || *ptr == 'E')) {
      quoted = *ptr == 'Q';
      ptr++;
      continue;
    }
    if (spaces_ignored && (c == ' ' || c == '\t')) continue;

    if (c == ']' && !first) {
      // A range can still be open here, as in [a-\E], where peek saw the backslash and not the
      // "]". The waiting "-" is then a literal.
      if (range_open) {
        if (int e = need(1, item)) return e;
        put('-');
      }
      if (int e = need(1, item)) return e;
      put(PP_BRACKET_CLOSE);
      return 0;
    }
    first = false;

    if (c == '[' && ptr < end && (*ptr == ':' || *ptr == '.' || *ptr == '=') &&
        is_posix_bracket(item, end, &terminator)) {
      if (*ptr != ':') return fail(TAVIX_CERR_POSIX_COLLATING, item);
      const uint8_t *name = ptr + 1;
      bool posix_negated = false;
      if (name < terminator && *name == '^') {
        posix_negated = true;
        name++;
      }
      int index = posix_class_index(name, static_cast<size_t>(terminator - name));
      if (index < 0) return fail(TAVIX_CERR_UNKNOWN_POSIX_CLASS, item);
      if (int e = before_set(item)) return e;
      // The terminator is at the closing ":", ".", or "=", so two more characters step over it and
      // the "]".
      ptr = terminator + 2;
      if (int e = posix_item(static_cast<unsigned>(index), posix_negated, item)) return e;
      continue;
    }

    // With a range already open, the "-" falls through and becomes its end: [+--] runs from "+" to
    // "-".
    if (c == '-' && !range_open) {
      if (have_char) {
        if (peek(ptr) == ']') {
          if (int e = add_char('-', false, item)) return e;
          have_char = false;
        } else {
          range_open = true;
        }
        continue;
      }
      // After a set, a "-" is accepted as a literal just before the closing bracket: [\d-] passes
      // and [\d-z] is an error.
      if (after_set && peek(ptr) != ']') return fail(TAVIX_CERR_INVALID_CLASS_RANGE, item);
      if (int e = add_char('-', false, item)) return e;
      continue;
    }

    if (c != '\\') {
      if (int e = add_char(c, false, item)) return e;
      continue;
    }

    // An escape in class mode.
    const uint8_t *p = ptr;
    uint32_t ch;
    int error;
    // The escape is read through p, so ptr still stands after the backslash if it fails. The
    // fallback below rereads that character as a literal and drops the backslash.
    int r = read_escape(&p, end, options, extra, true, ps, &ch, &error);
    if (error != 0) {
      if (!has_extra(TAVIX_EXTRA_UNKNOWN_ESCAPE_LITERAL)) return fail(error, p);
      if (ptr >= end) return fail(TAVIX_CERR_CLASS_NOT_CLOSED, end);
      ptr += read_char(ptr, end, utf, &ch);
      if (int e = add_char(ch, false, item)) return e;
      continue;
    }
    ptr = p;
    // Zero means a single character in ch, a negative result cannot be used in a class, and a
    // positive one is an escape code.
    if (r == 0) {
      if (int e = add_char(ch, true, item)) return e;
      continue;
    }
    if (r < 0) return fail(TAVIX_CERR_ESCAPE_INVALID_IN_CLASS, item);
    const unsigned code = static_cast<unsigned>(r);
    switch (code) {
      case ESC_N:
        return fail(TAVIX_CERR_BACKSLASH_N_IN_CLASS, item);
      case ESC_D:
      case ESC_d:
      case ESC_S:
      case ESC_s:
      case ESC_W:
      case ESC_w:
        if (int e = before_set(item)) return e;
        if (int e = write_type_escape(code, item)) return e;
        break;
      case ESC_H:
      case ESC_h:
      case ESC_V:
      case ESC_v:
        if (int e = before_set(item)) return e;
        if (int e = need(1, item)) return e;
        put(PP_ESC | code);
        break;
      case ESC_P:
      case ESC_p:
        if (int e = before_set(item)) return e;
        if (int e = write_property(code, item)) return e;
        break;
      case ESC_u_brace:
        // Both characters go in separately, so an open range ends at the "u" and the "{" follows
        // as a literal.
        if (int e = add_char('u', true, item)) return e;
        if (int e = add_char('{', false, item)) return e;
        break;
      default:
        return fail(TAVIX_CERR_ESCAPE_INVALID_IN_CLASS, item);
    }
  }
}

}  // namespace tavix
