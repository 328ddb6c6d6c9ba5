// SPDX-License-Identifier: BSD-3-Clause
// Start-of-match searches of generated code: from CUR, the next position at
// which an attempt can start, by a scalar loop or 16 bytes at a time.
#ifndef TAVIX_JIT_JIT_GEN_START_H
#define TAVIX_JIT_JIT_GEN_START_H

#include <cstdint>

#include "jit/jit_gen_internal.h"

namespace tavix {

// Whether code generated from now on may use the vector forms of the
// searches (on by default; they also need SSE2). Turning them off makes
// every search take its scalar form, so that both can be tested.
void jit_set_vector_search(bool on);
bool jit_vector_search();

// The other case of the pattern's first code unit (the unit itself when it
// has none or the first unit is caseful).
uint32_t first_unit_other_case(const Gen &g);

// Searches forward from CUR (CUR <= END) for the pattern's first code unit
// in either case. Found: jumps to `found` with CUR at the unit. Not found:
// jumps to `at_end` with CUR = END. Vector reads stay inside 16-byte aligned
// blocks that hold at least one subject byte, so they never reach a page the
// subject does not touch.
void gen_first_unit_search(Gen &g, JumpList &found, JumpList &at_end);

// The same for a unit whose bit is set in the start bitmap, when the set
// bits form at most three ranges and the vector forms are on; returns false,
// emitting nothing, otherwise.
bool gen_map_search(Gen &g, JumpList &found, JumpList &at_end);

// For a pattern whose matches start only at line starts (a one-unit
// newline, no first-line restriction, no known first unit): moves CUR to the
// next line start at or after it, or to END, where the attempt still runs.
// Anchored searches and a CUR right after a newline or at the start offset
// (where a leading .* may begin) stay where they are. Returns false, emitting nothing, when it does
// not apply.
bool gen_line_start_search(Gen &g);

}  // namespace tavix

#endif  // TAVIX_JIT_JIT_GEN_START_H
