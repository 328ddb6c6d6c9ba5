// SPDX-License-Identifier: BSD-3-Clause
// The escape decoder: everything that follows a backslash in a pattern, or
// in a replacement string (substitution mode, no parse state).
//
// Characters "0" to "z" go through one table: a positive entry is the
// literal the escape stands for, a negative entry minus the escape code, and
// 0 a character that needs its own handling (digits, \c, \g, \o, \x, \u and
// the unsupported or unknown letters).
#include <array>

#include "chars/ucd.h"
#include "compile/format.h"
#include "compile/read_items.h"
#include "tavix.h"

namespace tavix {
namespace {

constexpr std::array<int8_t, 75> make_escape_table() {
  std::array<int8_t, 75> t{};
  auto lit = [&t](char c, int v) { t[static_cast<size_t>(c - '0')] = static_cast<int8_t>(v); };
  auto esc = [&t](char c, unsigned code) {
    t[static_cast<size_t>(c - '0')] = static_cast<int8_t>(-static_cast<int>(code));
  };
  lit('a', 7);
  lit('e', 27);
  lit('f', 12);
  lit('n', 10);
  lit('r', 13);
  lit('t', 9);
  for (char c : {':', ';', '<', '=', '>', '?', '@', '[', '\\', ']', '^', '_', '`'}) lit(c, c);
  esc('A', ESC_A);
  esc('G', ESC_G);
  esc('K', ESC_K);
  esc('B', ESC_B);
  esc('b', ESC_b);
  esc('D', ESC_D);
  esc('d', ESC_d);
  esc('S', ESC_S);
  esc('s', ESC_s);
  esc('W', ESC_W);
  esc('w', ESC_w);
  esc('N', ESC_N);
  esc('C', ESC_C);
  esc('P', ESC_P);
  esc('p', ESC_p);
  esc('R', ESC_R);
  esc('H', ESC_H);
  esc('h', ESC_h);
  esc('V', ESC_V);
  esc('v', ESC_v);
  esc('X', ESC_X);
  esc('Z', ESC_Z);
  esc('z', ESC_z);
  esc('E', ESC_E);
  esc('Q', ESC_Q);
  esc('k', ESC_k);
  return t;
}

constexpr std::array<int8_t, 75> escape_table = make_escape_table();

constexpr int hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

inline bool is_digit(uint32_t c) {
  return c >= '0' && c <= '9';
}

// A code point from \x{}, \o{} or \N{U+} must fit the mode and, in UTF mode,
// must not be a surrogate unless the application allows that.
struct BracedLimits {
  unsigned base;       // 16 or 8
  int nondigit_error;  // 167 or 164
};

// Reads "{ digits }" with p at the "{"; spaces and tabs after "{" and before
// "}". On success *p is after the "}".
bool read_braced_value(const uint8_t **position, const uint8_t *end, bool utf,
                       uint32_t extra_options, BracedLimits lim, uint32_t *value, int *error) {
  const uint8_t *p = skip_blanks(*position + 1, end);
  const uint32_t limit = utf ? 0x10FFFF : 0xFF;
  uint32_t v = 0;
  bool digits = false, too_big = false;
  while (p < end) {
    int d = lim.base == 16 ? hex_value(*p) : (*p >= '0' && *p <= '7' ? *p - '0' : -1);
    if (d < 0) break;
    digits = true;
    if (!too_big) {
      v = v * lim.base + static_cast<uint32_t>(d);
      if (v > limit) too_big = true;
    }
    p++;
  }
  if (too_big) {
    *position = p;
    *error = TAVIX_CERR_CODE_POINT_TOO_BIG;
    return false;
  }
  const uint8_t *after = skip_blanks(p, end);
  if (after >= end || *after != '}') {
    *position = after;
    *error = lim.nondigit_error;
    return false;
  }
  if (!digits) {
    *position = after;
    *error = TAVIX_CERR_DIGITS_MISSING;
    return false;
  }
  if (utf && v >= 0xD800 && v <= 0xDFFF &&
      (extra_options & TAVIX_EXTRA_ALLOW_SURROGATE_ESCAPES) == 0) {
    *position = after;
    *error = TAVIX_CERR_SURROGATE_CODE_POINT;
    return false;
  }
  *position = after + 1;
  *value = v;
  return true;
}

// \u in the alternative-escape modes; p is just after the "u". Returns the
// escape result (0 literal, or ESC_u_brace).
int read_alt_u(const uint8_t **position, const uint8_t *end, bool utf, uint32_t extra_options,
               uint32_t *character, int *error) {
  const uint8_t *p = *position;
  uint32_t v = 0;
  if ((extra_options & TAVIX_EXTRA_ALT_ESCAPES) != 0 && p < end && *p == '{') {
    const uint8_t *q = p + 1;
    bool digits = false;
    while (q < end && hex_value(*q) >= 0) {
      if (v > 0xFFFFFFF) {
        *position = q;
        *error = TAVIX_CERR_BACKSLASH_U_TOO_BIG;
        return 0;
      }
      v = (v << 4) | static_cast<uint32_t>(hex_value(*q));
      digits = true;
      q++;
    }
    if (!digits || q >= end || *q != '}') {
      *position = p + 1;  // the caller takes "u{" literally and goes on after it
      return static_cast<int>(ESC_u_brace);
    }
    p = q + 1;
  } else {
    if (end - p < 4) {
      *character = 'u';
      return 0;
    }
    for (int i = 0; i < 4; i++) {
      int d = hex_value(p[i]);
      if (d < 0) {
        *character = 'u';
        return 0;
      }
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    p += 4;
  }
  if (utf) {
    if (v >= 0xD800 && v <= 0xDFFF && (extra_options & TAVIX_EXTRA_ALLOW_SURROGATE_ESCAPES) == 0) {
      *position = p;
      *error = TAVIX_CERR_SURROGATE_CODE_POINT;
      return 0;
    }
    if (v >= 0x110000) {
      *position = p;
      *error = TAVIX_CERR_BACKSLASH_U_TOO_BIG;
      return 0;
    }
  } else if (v >= 0x100) {
    *position = p;
    *error = TAVIX_CERR_BACKSLASH_U_TOO_BIG;
    return 0;
  }
  *position = p;
  *character = v;
  return 0;
}

// A back reference number after \g (braced or plain): p at the number.
// Returns -n, or 0 with an error.
int read_g_reference(const uint8_t **position, const uint8_t *end, const ParseState *state,
                     bool braced, int *error) {
  const uint8_t *p = *position;
  int32_t n = 0;
  if (!read_group_number(&p, end, static_cast<int32_t>(state->group_count), MAX_GROUP_NUMBER,
                         TAVIX_CERR_GROUP_NUMBER_TOO_BIG, &n, error)) {
    *position = p;
    if (*error == 0) *error = braced ? -1 : TAVIX_CERR_BAD_BACKSLASH_G;
    return 0;
  }
  if (braced) {
    p = skip_blanks(p, end);
    if (p >= end || *p != '}') {
      *error = -1;  // not a number after all: a name follows
      return 0;
    }
    p++;
  }
  *position = p;
  if (n <= 0) {
    *error = TAVIX_CERR_NO_SUCH_GROUP;
    return 0;
  }
  return -n;
}

// The decimal number after \1..\9 outside a class: no sign, no overflow
// error; values beyond the limit saturate just above it.
uint32_t read_decimal_saturating(const uint8_t **position, const uint8_t *end) {
  constexpr uint32_t limit = 214748363;
  const uint8_t *p = *position;
  uint32_t v = 0;
  while (p < end && is_digit(*p)) {
    if (v <= limit) v = v * 10 + (*p - '0');
    if (v > limit) v = limit + 1;
    p++;
  }
  *position = p;
  return v;
}

}  // namespace

int read_escape(const uint8_t **position, const uint8_t *end, uint32_t options,
                uint32_t extra_options, bool in_class, ParseState *state, uint32_t *character,
                int *error) {
  const bool utf = (options & TAVIX_UTF) != 0;
  const bool alt_bsux = (options & TAVIX_ALT_ESCAPES) != 0;
  const bool extra_alt = (extra_options & TAVIX_EXTRA_ALT_ESCAPES) != 0;
  const uint8_t *p = *position;
  *error = 0;
  *character = 0;

  if (p >= end) {
    *error = TAVIX_CERR_BACKSLASH_AT_END;
    return 0;
  }
  const uint8_t *escape_start = p;
  uint32_t c;
  p += read_char(p, end, utf, &c);
  *position = p;

  if (c < '0' || c > 'z') {
    *character = c;
    return 0;
  }
  int entry = escape_table[c - '0'];
  if (entry != 0) {
    if (entry > 0) {
      if (c == 'r' && state != nullptr && (extra_options & TAVIX_EXTRA_BACKSLASH_R_IS_LF) != 0)
        entry = '\n';
      *character = static_cast<uint32_t>(entry);
      return 0;
    }
    unsigned code = static_cast<unsigned>(-entry);
    if (state == nullptr) return static_cast<int>(code);
    if (code == ESC_P || code == ESC_p || code == ESC_X) state->code_flags |= CF_HAS_BKP_OR_X;
    if (code == ESC_b && in_class) {
      *character = 8;
      return 0;
    }
    if (code == ESC_N && p < end && *p == '{') {
      if (end - p >= 3 && p[1] == 'U' && p[2] == '+') {
        if (!utf) {
          *error = TAVIX_CERR_BACKSLASH_N_U_NEEDS_UTF;
          return 0;
        }
        // "\N{U+" then hex digits read as for \x{: the "{" stands two
        // places later, so read from there as if it were the brace.
        const uint8_t *q = p + 2;
        uint32_t v;
        if (!read_braced_value(&q, end, utf, extra_options, {16, TAVIX_CERR_BAD_HEX_DIGIT}, &v,
                               error)) {
          *position = q;
          return 0;
        }
        *position = q;
        *character = v;
        return 0;
      }
      const uint8_t *q = p + 1;
      uint32_t min, max;
      if (read_braced_counts(&q, end, &min, &max, error)) return static_cast<int>(ESC_N);
      if (*error != 0) {
        *position = q;
        return 0;
      }
      *error = TAVIX_CERR_UNSUPPORTED_ESCAPE;
      return 0;
    }
    return static_cast<int>(code);
  }

  // Characters with their own handling.
  if (state == nullptr && c != 'c' && c != 'o' && c != 'x') {
    *error = TAVIX_CERR_UNKNOWN_ESCAPE;
    return 0;
  }

  if (is_digit(c)) {
    if (!in_class && c != '0') {
      const uint8_t *q = escape_start;
      uint32_t n = read_decimal_saturating(&q, end);
      if (n < 10 || c == '8' || c == '9' || n <= state->group_count) {
        *position = q;
        if (n > MAX_GROUP_NUMBER) {
          *error = TAVIX_CERR_GROUP_NUMBER_TOO_BIG;
          return 0;
        }
        return -static_cast<int>(n);
      }
    }
    if (c == '8' || c == '9') {  // only in a class
      *character = c;
      return 0;
    }
    // Octal: up to three digits including the first.
    uint32_t v = c - '0';
    for (int i = 0; i < 2 && p < end && *p >= '0' && *p <= '7'; i++) v = v * 8 + (*p++ - '0');
    *position = p;
    if (!utf && v > 0xFF) {
      *error = TAVIX_CERR_OCTAL_TOO_BIG;
      return 0;
    }
    *character = v;
    return 0;
  }

  switch (c) {
    case 'F':
    case 'L':
    case 'l':
      *error = TAVIX_CERR_UNSUPPORTED_ESCAPE;
      return 0;

    case 'U':
      if (alt_bsux || extra_alt) {
        *character = 'U';
        return 0;
      }
      *error = TAVIX_CERR_UNSUPPORTED_ESCAPE;
      return 0;

    case 'u':
      if (!alt_bsux && !extra_alt) {
        *error = TAVIX_CERR_UNSUPPORTED_ESCAPE;
        return 0;
      }
      return read_alt_u(position, end, utf, extra_options, character, error);

    case 'x': {
      if (alt_bsux && !extra_alt) {
        int d1 = p < end ? hex_value(*p) : -1;
        int d2 = p + 1 < end ? hex_value(p[1]) : -1;
        if (d1 < 0 || d2 < 0) {
          *character = 'x';
          return 0;
        }
        *position = p + 2;
        *character = static_cast<uint32_t>(d1 * 16 + d2);
        return 0;
      }
      if (p < end && *p == '{') {
        uint32_t v;
        const uint8_t *q = p;
        bool ok = read_braced_value(&q, end, utf, extra_options, {16, TAVIX_CERR_BAD_HEX_DIGIT}, &v,
                                    error);
        *position = q;
        if (ok) *character = v;
        return 0;
      }
      uint32_t v = 0;
      for (int i = 0; i < 2 && p < end && hex_value(*p) >= 0; i++)
        v = v * 16 + static_cast<uint32_t>(hex_value(*p++));
      *position = p;
      *character = v;
      return 0;
    }

    case 'o': {
      if (p >= end || *p != '{') {
        *error = TAVIX_CERR_MISSING_BRACE_AFTER_O;
        return 0;
      }
      uint32_t v;
      const uint8_t *q = p;
      bool ok = read_braced_value(&q, end, utf, extra_options, {8, TAVIX_CERR_BAD_OCTAL_DIGIT}, &v,
                                  error);
      *position = q;
      if (ok) *character = v;
      return 0;
    }

    case 'c': {
      if (p >= end) {
        *error = TAVIX_CERR_BACKSLASH_C_AT_END;
        return 0;
      }
      uint32_t d;
      unsigned n = read_char(p, end, utf, &d);
      if (d >= 'a' && d <= 'z') d -= 0x20;
      if (d < 0x20 || d > 0x7E) {
        *error = TAVIX_CERR_BAD_BACKSLASH_C;
        return 0;
      }
      *position = p + n;
      *character = d ^ 0x40;
      return 0;
    }

    case 'g': {
      if (in_class) {
        *character = 'g';
        return 0;
      }
      if (p >= end) {
        *error = TAVIX_CERR_BAD_BACKSLASH_G;
        return 0;
      }
      if (*p == '<' || *p == '\'') return static_cast<int>(ESC_g);
      if (*p == '{') {
        const uint8_t *q = p + 1;
        int r = read_g_reference(&q, end, state, true, error);
        if (*error == -1) {  // a name follows: the caller reads it from the "{"
          *error = 0;
          return static_cast<int>(ESC_k);
        }
        *position = q;
        return r;
      }
      const uint8_t *q = p;
      int r = read_g_reference(&q, end, state, false, error);
      *position = q;
      return r;
    }

    default:
      *error = TAVIX_CERR_UNKNOWN_ESCAPE;
      return 0;
  }
}

}  // namespace tavix
