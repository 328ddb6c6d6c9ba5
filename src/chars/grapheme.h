// SPDX-License-Identifier: BSD-3-Clause
// Extended grapheme clusters: the join table between grapheme break values
// and the step that finds where a cluster ends.
#ifndef TAVIX_CHARS_GRAPHEME_H
#define TAVIX_CHARS_GRAPHEME_H

#include <cstddef>
#include <cstdint>

#include "chars/ucd.h"

namespace tavix {

// Bit r of grapheme_join[l] is set when there is no cluster break between a
// left character of break value l and a right character of break value r.
inline constexpr uint32_t grapheme_join[GRAPHEME_BREAK_COUNT] = {
    0x00000002,  // CR: LF
    0x00000000,  // LF
    0x00000000,  // Control
    0x00002028,  // Extend: Extend, SpacingMark, ZWJ
    0x00003FF8,  // Prepend: everything but CR, LF, Control and Extended_Pictographic
    0x00002028,  // SpacingMark: Extend, SpacingMark, ZWJ
    0x000026E8,  // L: Extend, SpacingMark, L, V, LV, LVT, ZWJ
    0x000021A8,  // V: Extend, SpacingMark, V, T, ZWJ
    0x00002128,  // T: Extend, SpacingMark, T, ZWJ
    0x000021A8,  // LV: Extend, SpacingMark, V, T, ZWJ
    0x00002128,  // LVT: Extend, SpacingMark, T, ZWJ
    0x00000800,  // Regional_Indicator: Regional_Indicator
    0x00002028,  // Other: Extend, SpacingMark, ZWJ
    0x00002028,  // ZWJ: Extend, SpacingMark, ZWJ
    0x00006028,  // Extended_Pictographic: Extend, SpacingMark, ZWJ, Extended_Pictographic
};

// Whether there is no cluster break between break values left and right.
inline bool grapheme_joins(unsigned left, unsigned right) {
  return (grapheme_join[left] >> right) & 1u;
}

// Extends the cluster whose first character c ends at `position`: returns the
// position after the cluster, never beyond `end`. `start` is the subject
// start (regional indicators before the cluster are counted back to it).
// When `count` is not null it is incremented once per character added after
// the first. In UTF mode the text must be valid UTF-8.
const uint8_t *grapheme_step(uint32_t c, const uint8_t *position, const uint8_t *start,
                             const uint8_t *end, bool utf, size_t *count);

// Backing off one \X of a repeat: steps back one character from `position`
// (which must be after `limit`), then keeps stepping back while the join
// table shows no break between the character before and the character after,
// never before `limit` (the start of the repeat's optional part). Returns the
// new position. In UTF mode the text must be valid UTF-8.
const uint8_t *grapheme_back(const uint8_t *position, const uint8_t *limit, bool utf);

}  // namespace tavix

#endif  // TAVIX_CHARS_GRAPHEME_H
