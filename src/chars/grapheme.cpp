// SPDX-License-Identifier: BSD-3-Clause
// Extended grapheme clusters. The cluster grows one character at a time
// while the join table allows it; regional indicators pair up two by two,
// and an Extended_Pictographic left value is kept across Extend and ZWJ
// characters so that emoji ZWJ sequences stay one cluster.
#include "chars/grapheme.h"

#include "chars/utf8.h"

namespace tavix {

namespace {

// Number of Regional_Indicator characters immediately before `p`.
size_t regional_indicators_before(const uint8_t *p, const uint8_t *start, bool utf) {
  size_t n = 0;
  while (p > start) {
    const uint8_t *q = utf ? utf8_back(p, start) : p - 1;
    uint32_t c;
    read_char(q, utf, &c);
    if (unicode_grapheme_break(c) != GB_REGIONAL_INDICATOR) break;
    n++;
    p = q;
  }
  return n;
}

}  // namespace

const uint8_t *grapheme_step(uint32_t c, const uint8_t *position, const uint8_t *start,
                             const uint8_t *end, bool utf, size_t *count) {
  unsigned left = unicode_grapheme_break(c);
  while (position < end) {
    uint32_t next;
    const unsigned units = read_char(position, utf, &next);
    const unsigned right = unicode_grapheme_break(next);
    if (!grapheme_joins(left, right)) break;
    if (left == GB_REGIONAL_INDICATOR && right == GB_REGIONAL_INDICATOR) {
      // The left indicator ends at `position`; those before it pair up first.
      const uint8_t *left_start = utf ? utf8_back(position, start) : position - 1;
      if (regional_indicators_before(left_start, start, utf) % 2 != 0) break;
    }
    if (!(left == GB_EXTENDED_PICTOGRAPHIC && (right == GB_EXTEND || right == GB_ZWJ))) {
      left = right;
    }
    if (count != nullptr) ++*count;
    position += units;
  }
  return position;
}

const uint8_t *grapheme_back(const uint8_t *position, const uint8_t *limit, bool utf) {
  const uint8_t *p = utf ? utf8_back(position, limit) : position - 1;
  uint32_t c;
  read_char(p, utf, &c);
  unsigned right = unicode_grapheme_break(c);
  while (p > limit) {
    const uint8_t *q = utf ? utf8_back(p, limit) : p - 1;
    read_char(q, utf, &c);
    const unsigned left = unicode_grapheme_break(c);
    if (!grapheme_joins(left, right)) break;
    p = q;
    right = left;
  }
  return p;
}

}  // namespace tavix
