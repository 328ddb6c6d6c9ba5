// SPDX-License-Identifier: BSD-3-Clause
// Substring extraction and name-table lookup: the internal pieces that
// substitution shares with the exported substring calls (substring.cpp).
#ifndef TAVIX_UTIL_SUBSTRING_H
#define TAVIX_UTIL_SUBSTRING_H

#include <cstddef>
#include <cstdint>

#include "compile/format.h"
#include "runtime/match_data.h"

namespace tavix {

// Length of captured substring `number` after the match recorded in `md`,
// with every rule of the by-number calls (partial match, DFA-filled block,
// unknown, unavailable and unset groups). Returns 0 and sets *length (when
// not null), or a negative code.
[[nodiscard]] int substring_length(const tavix_match_data *md, uint32_t number, size_t *length);

// Finds the name-table entries of the `length` code units at `name` by
// binary search. Returns TAVIX_RC_UNKNOWN_SUBSTRING when absent; otherwise
// 0 with *first and *last set to the first and last entries of the name.
[[nodiscard]] int nametable_find(const tavix_code *code, const uint8_t *name, size_t length,
                                 const uint8_t **first, const uint8_t **last);

}  // namespace tavix

#endif  // TAVIX_UTIL_SUBSTRING_H
