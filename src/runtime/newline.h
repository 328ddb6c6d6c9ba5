// SPDX-License-Identifier: BSD-3-Clause
// The newline convention of a compiled pattern, in the one form every
// matcher tests it: a fixed sequence of one or two code units, or one of the
// variable conventions that chars/utf8.h recognises (any Unicode line
// ending, or CR, LF or CR LF). The tests are inline because the matchers'
// inner loops call them for every dot and every line anchor.
#ifndef TAVIX_RUNTIME_NEWLINE_H
#define TAVIX_RUNTIME_NEWLINE_H

#include <cstddef>
#include <cstdint>

#include "chars/utf8.h"

namespace tavix {

// NewlineRule::kind: a fixed sequence, or the variable kinds of chars/utf8.h
// (NEWLINE_ANY, NEWLINE_ANYCRLF).
inline constexpr int NEWLINE_FIXED = 0;

struct NewlineRule {
  int kind;
  uint32_t length;  // of a fixed sequence: 1 or 2
  uint8_t units[2];
};

// The rule for a pattern's newline code (TAVIX_NL_*). Returns false for an
// unknown code (the caller reports -44).
[[nodiscard]] bool newline_rule_for(uint16_t newline_code, NewlineRule *rule);

// Whether a newline starts at p (p < end); if so, *length is its length.
[[nodiscard]] inline bool newline_starts_at(const NewlineRule &rule, const uint8_t *p,
                                            const uint8_t *end, bool utf, size_t *length) {
  if (rule.kind == NEWLINE_FIXED) {
    const size_t n = rule.length;
    if (static_cast<size_t>(end - p) < n || p[0] != rule.units[0] ||
        (n == 2 && p[1] != rule.units[1]))
      return false;
    *length = n;
    return true;
  }
  return newline_at(p, rule.kind, end, length, utf);
}

// Whether a newline ends exactly at p (p > begin).
[[nodiscard]] inline bool newline_ends_at(const NewlineRule &rule, const uint8_t *p,
                                          const uint8_t *begin, bool utf) {
  if (rule.kind == NEWLINE_FIXED) {
    const size_t n = rule.length;
    if (static_cast<size_t>(p - begin) < n) return false;
    const uint8_t *q = p - n;
    return q[0] == rule.units[0] && (n == 1 || q[1] == rule.units[1]);
  }
  size_t length;
  return newline_before(p, rule.kind, begin, &length, utf);
}

// Whether the subject, which ends at `end`, ends with the first unit of a
// fixed two-unit newline at p: the split-newline rule of partial matching.
[[nodiscard]] inline bool newline_split_at(const NewlineRule &rule, const uint8_t *p,
                                           const uint8_t *end) {
  return rule.kind == NEWLINE_FIXED && rule.length == 2 && p + 1 == end && p[0] == rule.units[0];
}

}  // namespace tavix

#endif  // TAVIX_RUNTIME_NEWLINE_H
