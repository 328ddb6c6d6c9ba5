// SPDX-License-Identifier: BSD-3-Clause
// Readers of numbers in patterns: group and back-reference numbers (plain
// or relative) and the counts of braced repeat quantifiers.
#include "compile/read_items.h"
#include "tavix.h"

namespace tavix {

bool read_group_number(const uint8_t **position, const uint8_t *end, int32_t signed_base,
                       uint32_t max, int overflow_error, int32_t *value, int *error) {
  const uint8_t *p = *position;
  int sign = 0;
  // The limit is held in 64 bits, so n can pass it by one digit without wrapping before the test
  // below sees it.
  int64_t limit = max;
  *error = 0;
  if (signed_base >= 0 && p < end) {
    if (*p == '+') {
      sign = 1;
      // Lowering the limit bounds the final number: with 5 groups open and max 10, "+5" gives 10
      // and "+6" overflows.
      limit -= signed_base;
      p++;
    } else if (*p == '-') {
      sign = -1;
      p++;
    }
  }
  // A sign without a digit also ends here, with *position still before the sign.
  if (p >= end || *p < '0' || *p > '9') return false;
  int64_t n = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    // The remaining digits are consumed so that the error position lies after the whole number.
    if (n > limit) {
      while (p < end && *p >= '0' && *p <= '9') p++;
      *position = p;
      *error = overflow_error;
      return false;
    }
  }
  if (sign != 0) {
    if (n == 0) {
      *position = p;
      *error = TAVIX_CERR_RELATIVE_ZERO;
      return false;
    }
    if (sign > 0) {
      n += signed_base;
    } else {
      if (n > signed_base) {
        *position = p;
        *error = TAVIX_CERR_NO_SUCH_GROUP;
        return false;
      }
      // With 5 groups opened, "-1" gives 5 and "-5" gives 1; "-6" was refused above.
      n = signed_base - n + 1;
    }
  }
  *position = p;
  *value = static_cast<int32_t>(n);
  return true;
}

bool read_braced_counts(const uint8_t **position, const uint8_t *end, uint32_t *min, uint32_t *max,
                        int *error) {
  const uint8_t *p = skip_blanks(*position, end);
  int32_t lo = 0, hi = 0;
  bool unlimited = false;
  *error = 0;

  // Works on a copy of p, which moves only on success. The base of -1 rules out signs.
  auto number = [&](int32_t *out) -> int {  // 1 read, 0 absent, -1 error
    const uint8_t *q = p;
    if (read_group_number(&q, end, -1, 65535, TAVIX_CERR_QUANTIFIER_TOO_BIG, out, error)) {
      p = q;
      return 1;
    }
    if (*error != 0) {
      *position = q;
      return -1;
    }
    return 0;
  };

  // "{,m}" keeps lo at 0, and "{,}" fails because a number must follow the comma.
  if (p < end && *p == ',') {
    p = skip_blanks(p + 1, end);
    int r = number(&hi);
    if (r <= 0) return false;
  } else {
    int r = number(&lo);
    if (r <= 0) return false;
    p = skip_blanks(p, end);
    if (p < end && *p == '}') {
      // "{n}" is an exact count, so both bounds are equal.
      hi = lo;
    } else {
      if (p >= end || *p != ',') return false;
      p = skip_blanks(p + 1, end);
      if (p < end && *p == '}') {
        unlimited = true;
      } else {
        r = number(&hi);
        if (r <= 0) return false;
      }
    }
  }
  p = skip_blanks(p, end);
  if (p >= end || *p != '}') return false;
  // hi is still 0 for "{n,}", so the order test must leave that form out.
  if (!unlimited && hi < lo) {
    *position = p;
    *error = TAVIX_CERR_QUANTIFIER_OUT_OF_ORDER;
    return false;
  }
  *position = p + 1;
  *min = static_cast<uint32_t>(lo);
  *max = unlimited ? PP_UNLIMITED : static_cast<uint32_t>(hi);
  return true;
}

}  // namespace tavix
