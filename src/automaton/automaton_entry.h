// SPDX-License-Identifier: BSD-3-Clause
// The automaton as the match driver sees it: one call that finds where the
// leftmost-first match of a qualifying pattern lies, in time linear in the
// subject, or says that it cannot (the driver then matches as it would
// without it). Nothing else of automaton/ is included outside it.
#ifndef TAVIX_AUTOMATON_AUTOMATON_ENTRY_H
#define TAVIX_AUTOMATON_AUTOMATON_ENTRY_H

#include <cstddef>
#include <cstdint>

struct tavix_code;
struct tavix_match_data;

namespace tavix {

// Results of automaton_find besides errors (-48).
inline constexpr int AUTOMATON_NO_MATCH = 0;
inline constexpr int AUTOMATON_MATCH = 1;
inline constexpr int AUTOMATON_DECLINED = 2;

// Finds the match of `code` in the (checked) subject from `start_offset`
// with the match options `options` (anchoring, NOT_BEGIN_LINE,
// NOT_END_LINE, ANCHOR_END), using the cache in `md`, which may take up to
// half of `heap_limit_bytes`. On AUTOMATON_MATCH, *start and *end are the
// bounds of the match the interpreter would find. AUTOMATON_DECLINED: the
// pattern has no automaton, the cache does not fit, or it was cleared too
// often for the units scanned.
[[nodiscard]] int automaton_find(const tavix_code *code, const uint8_t *subject, size_t length,
                                 size_t start_offset, uint32_t options, tavix_match_data *md,
                                 size_t heap_limit_bytes, size_t *start, size_t *end);

// The peak size in bytes of the cache in `md` (0 without one), for
// measurements.
size_t automaton_cache_bytes(tavix_match_data *md);

}  // namespace tavix

#endif  // TAVIX_AUTOMATON_AUTOMATON_ENTRY_H
