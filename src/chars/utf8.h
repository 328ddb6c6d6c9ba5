// SPDX-License-Identifier: BSD-3-Clause
// UTF-8 services: validation with an exact error code and offset, encoding of
// one code point, decoding helpers for already validated text, and
// recognition of the variable newline conventions (any Unicode line ending,
// or CR/LF/CRLF) forwards and backwards.
//
// Fixed one- or two-unit newline sequences are compared inline by callers;
// only TAVIX_NL_ANY and TAVIX_NL_ANYCRLF come here.
#ifndef TAVIX_CHARS_UTF8_H
#define TAVIX_CHARS_UTF8_H

#include <cstddef>
#include <cstdint>

#include "tavix.h"

namespace tavix {

// The variable newline kinds understood by newline_at / newline_before: the
// public newline codes for "any Unicode line ending" and "CR, LF or CR LF".
// runtime/newline.h adds the fixed sequences to them.
inline constexpr int NEWLINE_ANY = TAVIX_NL_ANY;
inline constexpr int NEWLINE_ANYCRLF = TAVIX_NL_ANYCRLF;

// Checks that the `length` code units at `text` are UTF-8 as RFC 3629
// defines it. Returns 0 when they are; otherwise the (negative) UTF-8 error
// code, -3 to -23, of the first faulty character, with *error_offset set to
// the offset from `text` of its lead byte (for -22 and -23, of the faulty
// byte itself). *error_offset is left alone on success.
[[nodiscard]] int utf8_validate(const uint8_t *text, size_t length, size_t *error_offset);

// Invalid-UTF subjects are searched in fragments: non-empty runs of valid
// UTF-8, each ended by an invalid unit or by the subject's end.
struct Utf8Fragment {
  const uint8_t *start;         // the fragment's first unit (null before any is found)
  const uint8_t *end;           // its end: the invalid unit after it, or the subject's end
  const uint8_t *last_invalid;  // the last invalid unit passed
  bool ends_at_invalid;         // whether `end` is an invalid unit
};

// Moves `f` from the fragment that ends at f->end to the next one before
// `true_end`, passing over continuation units and empty runs. Returns false
// when no valid unit follows; f->start, f->end and f->last_invalid then say
// how far the walk went.
bool utf8_next_fragment(const uint8_t *true_end, Utf8Fragment *f);

// Writes the UTF-8 form of c (at most 0x10FFFF from callers, though any value
// up to 0x7FFFFFFF encodes) into `buffer`, which holds at least 6 units.
// Returns the number of units written, 1 to 6.
unsigned utf8_encode(uint32_t c, uint8_t *buffer);

// Number of continuation bytes that follow a lead byte, indexed by the lead
// byte's low six bits (for lead bytes 0xC0..0xFF): the standard rule
// extended to 5- and 6-byte forms.
inline constexpr uint8_t utf8_extra_bytes[64] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xC0-0xCF
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xD0-0xDF
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xE0-0xEF
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5,  // 0xF0-0xFF
};

// Whether u is a UTF-8 continuation unit (10xxxxxx).
inline constexpr bool is_continuation(uint8_t u) {
  return (u & 0xC0) == 0x80;
}

// Number of continuation bytes that follow a UTF-8 lead byte (0xC0 to 0xFF);
// 0 for other bytes, so 1 + utf8_continuation_count(u) is the length of the
// character whose first unit is u.
inline constexpr unsigned utf8_continuation_count(uint8_t lead) {
  return lead < 0xC0 ? 0 : utf8_extra_bytes[lead & 0x3F];
}

// Decodes the character whose lead unit is at p in text that is known to be
// valid (or at least complete): below 0xC0 one unit, then by the lead byte.
// Sets *c and returns the number of units.
inline unsigned utf8_decode(const uint8_t *p, uint32_t *c) {
  uint32_t v = p[0];
  if (v < 0xC0) {
    *c = v;
    return 1;
  }
  unsigned extra = utf8_extra_bytes[v & 0x3F];
  v &= 0x3Fu >> extra;
  for (unsigned i = 1; i <= extra; i++) v = (v << 6) | (p[i] & 0x3Fu);
  *c = v;
  return extra + 1;
}

// Reads one character at p: decoded as above in UTF mode, otherwise one code
// unit. Sets *c and returns the number of units.
inline unsigned read_char(const uint8_t *p, bool utf, uint32_t *c) {
  if (utf) return utf8_decode(p, c);
  *c = *p;
  return 1;
}

// Reads one character at p (p < end) without reading at or past `end`: in
// UTF mode a sequence cut short by `end` reads as its lead unit alone.
// Sets *c and returns the number of units.
inline unsigned read_char(const uint8_t *p, const uint8_t *end, bool utf, uint32_t *c) {
  uint32_t v = *p;
  if (!utf || v < 0xC0) {
    *c = v;
    return 1;
  }
  const unsigned extra = utf8_extra_bytes[v & 0x3F];
  if (static_cast<size_t>(end - p) <= extra) {
    *c = v;
    return 1;
  }
  v &= 0x3Fu >> extra;
  for (unsigned i = 1; i <= extra; i++) v = (v << 6) | (p[i] & 0x3Fu);
  *c = v;
  return extra + 1;
}

// Steps back from p (which must be after `start`) to the lead unit of the
// character that ends just before p, never before `start`.
inline const uint8_t *utf8_back(const uint8_t *p, const uint8_t *start) {
  do {
    p--;
  } while (p > start && is_continuation(*p));
  return p;
}

// Whether a newline of kind NEWLINE_ANY or NEWLINE_ANYCRLF starts
// at `position` (which must be before `end`); if so, *length is set to its
// length in code units.
[[nodiscard]] bool newline_at(const uint8_t *position, int kind, const uint8_t *end, size_t *length,
                              bool utf);

// Whether a newline of kind NEWLINE_ANY or NEWLINE_ANYCRLF ends
// exactly at `position` (which must be after `start`); if so, *length is set
// to its length in code units.
[[nodiscard]] bool newline_before(const uint8_t *position, int kind, const uint8_t *start,
                                  size_t *length, bool utf);

}  // namespace tavix

#endif  // TAVIX_CHARS_UTF8_H
