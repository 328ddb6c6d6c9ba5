// SPDX-License-Identifier: BSD-3-Clause
// UTF-8 validation, encoding and variable-newline recognition.
//
// Every match in UTF mode validates the whole subject first, so
// utf8_validate is a hot path: runs of ASCII are skipped eight bytes at a
// time (four words per step while the run lasts), and the common well-formed
// two-, three- and four-byte sequences are accepted with a few compares.
// Anything unusual goes to a slow path that works out the exact error code in
// the documented order: missing bytes first, then the continuation bytes in
// order, then overlong forms and out-of-range values.
#include "chars/utf8.h"

#include <bit>
#include <cstring>

namespace tavix {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Offset of the first byte with its high bit set in a word loaded from
// memory, given the word masked with kHighBits (not zero).
inline size_t first_high_byte(uint64_t high) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(high)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(high)) / 8;
  }
}

// Returns the first position at or after p (and before end) that holds a
// byte of 0x80 or more, or end. p must hold an ASCII byte. Short runs (the
// spaces and punctuation between words of other scripts) cost one word load;
// long runs go four words at a time.
inline const uint8_t *skip_ascii(const uint8_t *p, const uint8_t *end) {
  if (end - p >= 8) {
    uint64_t high = load64(p) & kHighBits;
    if (high != 0) return p + first_high_byte(high);
    p += 8;
    while (end - p >= 32) {
      uint64_t a = load64(p), b = load64(p + 8), c = load64(p + 16), d = load64(p + 24);
      if (((a | b | c | d) & kHighBits) != 0) break;
      p += 32;
    }
    while (end - p >= 8) {
      high = load64(p) & kHighBits;
      if (high != 0) return p + first_high_byte(high);
      p += 8;
    }
  }
  while (p < end && *p < 0x80) p++;
  return p;
}

// The exact error of the character whose lead byte (0x80 or more) is at p,
// or 0 if it is well formed; *size receives its length when it is.
int check_character(const uint8_t *p, const uint8_t *end, size_t *size) {
  const unsigned c = *p;
  if (c < 0xC0) return TAVIX_RC_UTF8_ISOLATED_CONT;
  if (c >= 0xFE) return TAVIX_RC_UTF8_BYTE_FE_FF;
  const unsigned n = utf8_extra_bytes[c & 0x3F];
  const size_t remaining = static_cast<size_t>(end - p) - 1;
  if (remaining < n) {
    // 1 missing byte is -3, 2 are -4, ...
    return TAVIX_RC_UTF8_MISSING_1 - static_cast<int>(n - remaining - 1);
  }
  for (unsigned i = 1; i <= n; i++) {
    // Byte 2 is -8, byte 3 is -9, ...
    if (!is_continuation(p[i])) return TAVIX_RC_UTF8_BYTE2_BITS - static_cast<int>(i - 1);
  }
  const unsigned second = p[1];
  switch (n) {
    case 1:
      if ((c & 0x3E) == 0) return TAVIX_RC_UTF8_OVERLONG_2;
      break;
    case 2:
      if (c == 0xE0 && (second & 0x20) == 0) return TAVIX_RC_UTF8_OVERLONG_3;
      if (c == 0xED && second >= 0xA0) return TAVIX_RC_UTF8_SURROGATE;
      break;
    case 3:
      if (c == 0xF0 && (second & 0x30) == 0) return TAVIX_RC_UTF8_OVERLONG_4;
      if (c > 0xF4 || (c == 0xF4 && second > 0x8F)) return TAVIX_RC_UTF8_ABOVE_MAX;
      break;
    case 4:
      if (c == 0xF8 && (second & 0x38) == 0) return TAVIX_RC_UTF8_OVERLONG_5;
      return TAVIX_RC_UTF8_5BYTE;
    default:
      if (c == 0xFC && (second & 0x3C) == 0) return TAVIX_RC_UTF8_OVERLONG_6;
      return TAVIX_RC_UTF8_6BYTE;
  }
  *size = n + 1;
  return 0;
}

}  // namespace

int utf8_validate(const uint8_t *text, size_t length, size_t *error_offset) {
  const uint8_t *p = text;
  const uint8_t *const end = text + length;
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      p = skip_ascii(p, end);
      continue;
    }
    // Fast acceptance of the well-formed sequences of RFC 3629.
    size_t left = static_cast<size_t>(end - p);
    if (c >= 0xC2 && c <= 0xDF) {
      if (left >= 2 && is_continuation(p[1])) {
        p += 2;
        // Words of Cyrillic or Greek are runs of two-byte characters.
        while (end - p >= 2 && p[0] >= 0xC2 && p[0] <= 0xDF && is_continuation(p[1])) p += 2;
        continue;
      }
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (left >= 3 && is_continuation(p[1]) && is_continuation(p[2]) &&
          (c != 0xE0 || p[1] >= 0xA0) && (c != 0xED || p[1] < 0xA0)) {
        p += 3;
        // CJK text is mostly three-byte characters in a row.
        while (end - p >= 3 && (p[0] & 0xF0) == 0xE0 && p[0] != 0xE0 && p[0] != 0xED &&
               is_continuation(p[1]) && is_continuation(p[2])) {
          p += 3;
        }
        continue;
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (left >= 4 && is_continuation(p[1]) && is_continuation(p[2]) && is_continuation(p[3]) &&
          (c != 0xF0 || p[1] >= 0x90) && (c != 0xF4 || p[1] < 0x90)) {
        p += 4;
        continue;
      }
    }
    size_t size = 0;
    int rc = check_character(p, end, &size);
    if (rc != 0) {
      *error_offset = static_cast<size_t>(p - text);
      return rc;
    }
    p += size;  // not reached for valid input: the fast path took it
  }
  return 0;
}

unsigned utf8_encode(uint32_t c, uint8_t *buffer) {
  static constexpr int32_t limits[6] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
  static constexpr uint8_t marks[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  const int32_t value = static_cast<int32_t>(c);
  unsigned i = 0;
  while (i < 5 && value > limits[i]) i++;
  for (unsigned j = i; j > 0; j--) {
    buffer[j] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  buffer[0] = static_cast<uint8_t>(marks[i] | c);
  return i + 1;
}

namespace {

// VT and FF, and NEL as a single byte outside UTF mode: the one-unit line
// endings of the ANY convention besides CR and LF.
inline bool is_single_unit_any_newline(unsigned c, bool utf) {
  return c == 0x0B || c == 0x0C || (!utf && c == 0x85);
}

}  // namespace

// In UTF mode the multi-unit line endings are matched by their encodings
// (C2 85, E2 80 A8, E2 80 A9) rather than by decoding, which gives the same
// answer on valid text and never reads past the bounds on invalid text.

bool newline_at(const uint8_t *position, int kind, const uint8_t *end, size_t *length, bool utf) {
  const unsigned c = *position;
  if (c == 0x0A) {
    *length = 1;
    return true;
  }
  if (c == 0x0D) {
    *length = (position + 1 < end && position[1] == 0x0A) ? 2 : 1;
    return true;
  }
  if (kind == NEWLINE_ANYCRLF) return false;
  if (is_single_unit_any_newline(c, utf)) {
    *length = 1;
    return true;
  }
  if (!utf) return false;
  const size_t left = static_cast<size_t>(end - position);
  if (c == 0xC2 && left >= 2 && position[1] == 0x85) {
    *length = 2;
    return true;
  }
  if (c == 0xE2 && left >= 3 && position[1] == 0x80 &&
      (position[2] == 0xA8 || position[2] == 0xA9)) {
    *length = 3;
    return true;
  }
  return false;
}

bool newline_before(const uint8_t *position, int kind, const uint8_t *start, size_t *length,
                    bool utf) {
  const unsigned c = position[-1];
  const size_t before = static_cast<size_t>(position - start);
  if (c == 0x0A) {
    *length = (before >= 2 && position[-2] == 0x0D) ? 2 : 1;
    return true;
  }
  if (c == 0x0D) {
    *length = 1;
    return true;
  }
  if (kind == NEWLINE_ANYCRLF) return false;
  if (is_single_unit_any_newline(c, utf)) {
    *length = 1;
    return true;
  }
  if (!utf) return false;
  if (c == 0x85 && before >= 2 && position[-2] == 0xC2) {
    *length = 2;
    return true;
  }
  if ((c == 0xA8 || c == 0xA9) && before >= 3 && position[-2] == 0x80 && position[-3] == 0xE2) {
    *length = 3;
    return true;
  }
  return false;
}

bool utf8_next_fragment(const uint8_t *true_end, Utf8Fragment *f) {
  const uint8_t *next_start = f->end + 1;
  for (;;) {
    while (next_start < true_end && is_continuation(*next_start)) next_start++;
    if (next_start >= true_end) return false;
    size_t error_offset = 0;
    const int rc =
        utf8_validate(next_start, static_cast<size_t>(true_end - next_start), &error_offset);
    f->start = next_start;
    if (rc == 0) {
      f->end = true_end;
      f->ends_at_invalid = false;
      return true;
    }
    f->end = next_start + error_offset;
    f->last_invalid = f->end;
    if (f->end > next_start) {
      f->ends_at_invalid = true;
      return true;
    }
    next_start = f->end + 1;
  }
}

}  // namespace tavix
