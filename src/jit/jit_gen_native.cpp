// SPDX-License-Identifier: BSD-3-Clause
// C routines that generated code calls for the items it does not test
// inline: UTF-8 decoding beyond two units, word characters on either side
// of a position, \h and \v, extended classes and properties, grapheme
// clusters, and back-reference comparison. Each takes and returns machine
// words only, so the generated code passes them in registers.
#include "jit/jit_gen_native.h"

#include "chars/char_tables.h"
#include "chars/grapheme.h"
#include "chars/space_lists.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "chars/xclass.h"
#include "tavix.h"

namespace tavix {

namespace {

inline const uint8_t *back_one(const uint8_t *p, bool utf) {
  p--;
  if (utf)
    while ((*p & 0xC0) == 0x80) p--;
  return p;
}

inline uint32_t read_at(const uint8_t *p, bool utf) {
  if (!utf) return *p;
  uint32_t c;
  utf8_decode(p, &c);
  return c;
}

template <bool Utf, bool Ucp>
uintptr_t word_at(const uint8_t *p, const uint8_t *ctypes) {
  uint32_t c = read_at(p, Utf);
  if (Ucp) return is_unicode_word_char(c) ? 1 : 0;
  return c < 256 && (ctypes[c] & CTYPE_WORD) != 0 ? 1 : 0;
}

}  // namespace

const uint8_t *jit_native_decode(const uint8_t *p, uint32_t *c) {
  return p + utf8_decode(p, c);
}

void jit_native_first_fragment(jit_fragment *f, const jit_match_args *args,
                               uintptr_t lookbehind_max) {
  const uint8_t *const subject = args->subject_begin;
  const uint8_t *const true_end = args->subject_end;
  const uint8_t *start = args->subject_ptr;
  f->true_begin = subject;
  f->current_end = true_end;
  f->options = args->options;
  f->last_invalid = nullptr;
  bool skipped = false;
  if (start < true_end && is_continuation(*start)) {
    while (start < true_end && is_continuation(*start)) start++;
    skipped = true;
  }
  f->start = start;
  const uint8_t *valid_begin = start;
  if (!skipped)
    for (uintptr_t i = 0; i < lookbehind_max && valid_begin > subject; i++)
      valid_begin = utf8_back(valid_begin, subject);
  for (;;) {
    size_t error_offset = 0;
    int rc = utf8_validate(valid_begin, static_cast<size_t>(true_end - valid_begin), &error_offset);
    if (rc == 0) break;
    const uint8_t *bad = valid_begin + error_offset;
    f->last_invalid = bad;
    if (bad >= start) {
      f->current_end = bad;
      f->options |= TAVIX_NOT_END_LINE;
      break;
    }
    // The error lies in the part looked back over: check again after it.
    valid_begin = bad + 1;
    while (valid_begin < start && is_continuation(*valid_begin)) valid_begin++;
    if (valid_begin > start) valid_begin = start;
  }
  f->valid_begin = valid_begin;
}

const uint8_t *jit_native_next_fragment(jit_fragment *f, const jit_match_args *args) {
  Utf8Fragment next{nullptr, f->current_end, f->last_invalid, false};
  const bool found = utf8_next_fragment(args->subject_end, &next);
  if (next.start != nullptr) f->valid_begin = next.start;
  f->current_end = next.end;
  f->last_invalid = next.last_invalid;
  if (!found) return nullptr;
  f->options = args->options | (next.ends_at_invalid ? TAVIX_NOT_BEGIN_LINE | TAVIX_NOT_END_LINE
                                                     : TAVIX_NOT_BEGIN_LINE);
  f->start = next.start;
  return next.start;
}

template <bool Utf, bool Ucp>
uintptr_t jit_native_boundary(const uint8_t *p, const jit_fragment *f, const uint8_t *ctypes) {
  uintptr_t before = 0, after = 0;
  if (p > f->valid_begin) before = word_at<Utf, Ucp>(back_one(p, Utf), ctypes);
  if (p < f->current_end) after = word_at<Utf, Ucp>(p, ctypes);
  return before ^ after;
}

template uintptr_t jit_native_boundary<false, false>(const uint8_t *, const jit_fragment *,
                                                     const uint8_t *);
template uintptr_t jit_native_boundary<false, true>(const uint8_t *, const jit_fragment *,
                                                    const uint8_t *);
template uintptr_t jit_native_boundary<true, false>(const uint8_t *, const jit_fragment *,
                                                    const uint8_t *);
template uintptr_t jit_native_boundary<true, true>(const uint8_t *, const jit_fragment *,
                                                   const uint8_t *);

uintptr_t jit_native_hspace(uint32_t c) {
  return is_hspace(c) ? 1 : 0;
}
uintptr_t jit_native_vspace(uint32_t c) {
  return is_vspace(c) ? 1 : 0;
}
uintptr_t jit_native_xclass(uint32_t c, const uint8_t *data) {
  return xclass_match(c, data) ? 1 : 0;
}
uintptr_t jit_native_property(uint32_t c, const uint8_t *prop) {
  return has_property(c, prop[0], prop[1]) ? 1 : 0;
}

template <bool Utf>
const uint8_t *jit_native_grapheme(const uint8_t *p, const jit_fragment *f) {
  uint32_t c;
  if (Utf) {
    p += utf8_decode(p, &c);
  } else {
    c = *p++;
  }
  return grapheme_step(c, p, f->true_begin, f->current_end, Utf, nullptr);
}
template const uint8_t *jit_native_grapheme<false>(const uint8_t *, const jit_fragment *);
template const uint8_t *jit_native_grapheme<true>(const uint8_t *, const jit_fragment *);

template <bool Utf>
const uint8_t *jit_native_grapheme_back(const uint8_t *p, const uint8_t *floor) {
  return grapheme_back(p, floor, Utf);
}
template const uint8_t *jit_native_grapheme_back<false>(const uint8_t *, const uint8_t *);
template const uint8_t *jit_native_grapheme_back<true>(const uint8_t *, const uint8_t *);

template <int Kind, bool Utf>
uintptr_t jit_native_newline_at(const uint8_t *p, const uint8_t *end) {
  size_t length = 0;
  if (p >= end || !newline_at(p, Kind, end, &length, Utf)) return 0;
  return length;
}
template <int Kind, bool Utf>
uintptr_t jit_native_newline_before(const uint8_t *p, const uint8_t *begin) {
  size_t length = 0;
  return p > begin && newline_before(p, Kind, begin, &length, Utf) ? 1 : 0;
}
#define TAVIX_NEWLINE_NATIVES(kind, utf)                                                 \
  template uintptr_t jit_native_newline_at<kind, utf>(const uint8_t *, const uint8_t *); \
  template uintptr_t jit_native_newline_before<kind, utf>(const uint8_t *, const uint8_t *);
TAVIX_NEWLINE_NATIVES(NEWLINE_ANY, false)
TAVIX_NEWLINE_NATIVES(NEWLINE_ANY, true)
TAVIX_NEWLINE_NATIVES(NEWLINE_ANYCRLF, false)
TAVIX_NEWLINE_NATIVES(NEWLINE_ANYCRLF, true)
#undef TAVIX_NEWLINE_NATIVES

namespace {

bool caseless_set_has(uint32_t d, uint32_t c) {
  unsigned set = unicode_caseless_set(d);
  if (set == 0) return false;
  for (const uint32_t *m = caseless_set_table + set;; m++) {
    if (*m == c) return true;
    if (*m > c) return false;
  }
}

}  // namespace

uintptr_t jit_native_backref(const jit_backref_block *b, const jit_fragment *f, uintptr_t flags) {
  const uint8_t *p = b->p;
  const uint8_t *end = f->current_end;
  if (reinterpret_cast<uintptr_t>(b->start) + 1 == reinterpret_cast<uintptr_t>(f->true_begin)) {
    if ((flags & JIT_REF_UNSET_EMPTY) == 0) return JIT_REF_FAILED;
    return reinterpret_cast<uintptr_t>(p);
  }
  const uint8_t *s = b->start;
  const size_t length = static_cast<size_t>(b->end - s);
  const bool utf = (flags & JIT_REF_UTF) != 0;
  if ((flags & JIT_REF_CASELESS) != 0 && (flags & JIT_REF_UNICODE) != 0) {
    // The captured text decides the length: a character and its other case
    // may have encodings of different lengths.
    const uint8_t *s_end = s + length;
    const uint8_t *q = p;
    while (s < s_end) {
      if (q >= end) return JIT_REF_RAN_OUT;
      uint32_t d, c;
      if (utf) {
        s += utf8_decode(s, &d);
        q += utf8_decode(q, &c);
      } else {
        d = *s++;
        c = *q++;
      }
      if (c != d && c != other_case_of(d) && !caseless_set_has(d, c)) return JIT_REF_FAILED;
    }
    return reinterpret_cast<uintptr_t>(q);
  }
  if ((flags & JIT_REF_CASELESS) != 0) {
    for (size_t i = 0; i < length; i++) {
      if (p + i >= end) return JIT_REF_RAN_OUT;
      if (b->lcc[s[i]] != b->lcc[p[i]]) return JIT_REF_FAILED;
    }
    return reinterpret_cast<uintptr_t>(p + length);
  }
  if ((flags & JIT_REF_PARTIAL) != 0) {
    for (size_t i = 0; i < length; i++) {
      if (p + i >= end) return JIT_REF_RAN_OUT;
      if (s[i] != p[i]) return JIT_REF_FAILED;
    }
    return reinterpret_cast<uintptr_t>(p + length);
  }
  if (static_cast<size_t>(end - p) < length) return JIT_REF_RAN_OUT;
  for (size_t i = 0; i < length; i++)
    if (s[i] != p[i]) return JIT_REF_FAILED;
  return reinterpret_cast<uintptr_t>(p + length);
}

}  // namespace tavix
