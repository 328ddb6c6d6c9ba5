// SPDX-License-Identifier: BSD-3-Clause
// Fast searches over a subject for the start-of-match layer: a set of up to
// LITERAL_MAX_STRINGS literal strings (one string included), and byte
// classes given as a bitmap, searched as up to four ranges where they fit.
//
// On x86 the scans compare 16 code units at a time with SSE2 (chosen at run
// time in the 32-bit build, where the processor may lack it), and look up
// sets too large for direct compares by their units' two halves (nibbles)
// with SSSE3 byte shuffles where the processor has them; elsewhere, and for
// the last units of a subject, they test one unit at a time. No scan
// reads a unit at or beyond the `end` it is given: the vector loads stop 16
// units short of it and a unit-by-unit loop finishes the job.
//
// Nothing here allocates; the structures live on the caller's stack.
#ifndef TAVIX_RUNTIME_LITERAL_SEARCH_H
#define TAVIX_RUNTIME_LITERAL_SEARCH_H

#include <cstddef>
#include <cstdint>

namespace tavix {

inline constexpr size_t LITERAL_MAX_STRINGS = 32;
inline constexpr size_t LITERAL_MAX_LENGTH = 16;
inline constexpr size_t LITERAL_BUCKETS = 8;

// A set of literal strings and the two probe offsets it is searched by.
// Each string falls into one of eight buckets; probe_mask_a[u] has bit k set
// when some string of bucket k has unit u at offset probe_a (likewise for
// probe_b), so a position whose two probed units share no bucket cannot
// start any of the strings. When each probe offset sees at most four
// distinct units, the vector scan compares against them directly; otherwise
// it looks the probed units up in the nibble tables (bit k of
// nibble_low_a[u & 15] and of nibble_high_a[u >> 4] both set when some
// string of bucket k may have u at probe_a), a superset of probe_mask_a
// that probe_mask_a then narrows. A set of one string has neither masks
// nor tables: its probed units are compared directly.
struct LiteralSet {
  uint8_t count;       // strings, 1 to LITERAL_MAX_STRINGS
  uint8_t min_length;  // length of the shortest string, at least 2
  uint8_t probe_a;     // offsets probed, probe_a < probe_b < min_length
  uint8_t probe_b;
  uint8_t units_a;  // distinct units at probe_a (vector scan when both are <= 4)
  uint8_t units_b;
  uint8_t unit_a[4];
  uint8_t unit_b[4];
  uint8_t probe_mask_a[256];
  uint8_t probe_mask_b[256];
  uint8_t nibble_low_a[16];
  uint8_t nibble_high_a[16];
  uint8_t nibble_low_b[16];
  uint8_t nibble_high_b[16];
  uint32_t bucket_strings[LITERAL_BUCKETS];  // bit i: string i is in the bucket
  uint8_t length[LITERAL_MAX_STRINGS];
  uint8_t bytes[LITERAL_MAX_STRINGS][LITERAL_MAX_LENGTH];
};

// Builds `set` from `count` strings (1 to LITERAL_MAX_STRINGS) of 2 to
// LITERAL_MAX_LENGTH units each. Returns false, leaving `set` unusable, when
// the strings do not fit those bounds.
[[nodiscard]] bool literal_set_build(LiteralSet *set, const uint8_t *const *strings,
                                     const uint8_t *lengths, size_t count);

// The first position p in [from, start_limit) at which one of the strings
// starts and ends by `end` (start_limit <= end), or null.
[[nodiscard]] const uint8_t *literal_set_find(const LiteralSet &set, const uint8_t *from,
                                              const uint8_t *start_limit, const uint8_t *end);

// A set of code units: a bitmap, and the same set as up to four inclusive
// ranges when it has so few (ranges 0 means the bitmap is the only form).
// For any set, nibbles_low[u & 15] has bit (u >> 4) set when u (below 128)
// is in the set, and nibbles_high[u & 15] bit (u >> 4) - 8 for u from 128:
// the form the shuffle scan looks units up in.
struct UnitClass {
  uint8_t map[32];
  uint8_t ranges;
  uint8_t low[4];
  uint8_t high[4];
  uint8_t nibbles_low[16];
  uint8_t nibbles_high[16];
};

// Fills `cls` from a 256-bit map (bit u % 8 of byte u / 8).
void unit_class_build(UnitClass *cls, const uint8_t *map);

// The first position in [from, end) whose unit is in (inside = true),
// respectively not in, the class; `end` when there is none.
[[nodiscard]] const uint8_t *unit_class_find(const UnitClass &cls, const uint8_t *from,
                                             const uint8_t *end, bool inside);

// The first position in [from, end) holding a or b; `end` when there is none.
[[nodiscard]] const uint8_t *find_either_unit(const uint8_t *from, const uint8_t *end, uint8_t a,
                                              uint8_t b);

// How common a code unit is in ordinary text, on a rough scale of 0 (never
// seen) to 255 (the space character); the probes prefer rare units.
[[nodiscard]] uint8_t unit_frequency(uint8_t unit);

}  // namespace tavix

#endif  // TAVIX_RUNTIME_LITERAL_SEARCH_H
