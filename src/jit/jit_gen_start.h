// SPDX-License-Identifier: BSD-3-Clause
// The start loop of generated code: before each attempt, from CUR, the next
// position at which an attempt can start, and after a failed attempt, how
// far the next one may skip.
//
// Two ways are generated. The inline searches (first code unit in one or
// both cases, the start bitmap as ranges, line starts) run as a scalar loop
// or 16 bytes at a time, up to the first line's end or the offset limit, and
// then check that the required code unit and string still occur (searching
// again only past their last occurrence); a failed attempt skips a leading
// run it could not end in. Where the pattern's start plan (runtime/start_plan.h)
// knows more (literal prefixes, a required string, a leading run and the
// literal after it, a lead property), the loop instead calls the runtime
// start search, the one the interpreter uses, with the plan worked out once
// when the code is generated: the same positions are tried, so results are
// the interpreter's, and the plan costs a call nothing.
#ifndef TAVIX_JIT_JIT_GEN_START_H
#define TAVIX_JIT_JIT_GEN_START_H

#include <cstddef>
#include <cstdint>

#include "jit/jit_gen_internal.h"

namespace tavix {

// Whether code generated from now on may use the vector forms of the
// searches (on by default; they also need SSE2). Turning them off makes
// every search take its scalar form, so that both can be tested.
void jit_set_vector_search(bool on);
bool jit_vector_search();

// Whether the vector forms are on and the processor has them.
bool use_vector_search();

// One code unit, or either of two: when they differ in exactly one bit,
// OR-ing that bit in makes one comparison enough.
struct UnitPair {
  uint32_t c1;
  uint32_t c2;
  uint32_t bit;  // the one bit c1 and c2 differ in, else 0
  bool two() const { return c1 != c2 && bit == 0; }
};
UnitPair unit_pair(uint32_t c1, uint32_t c2);

// Vector form: dst = the byte mask of the lanes of V0 that hold one of u's
// units, where V1 holds c1 (its bit included) and V2 the bit or c2 (V0, V3
// scratch).
void gen_compare_units(Gen &g, const UnitPair &u, mc_reg dst);

// Searches forward from CUR (CUR <= END) for a unit of `u`: jumps to
// `found` with CUR at it, or to `at_end` with CUR = END. The vector form
// reads only 16-byte aligned blocks that hold a subject byte.
void gen_unit_search(Gen &g, const UnitPair &u, JumpList &found, JumpList &at_end);

// The other case of the pattern's first code unit (the unit itself when it
// has none or the first unit is caseful).
uint32_t first_unit_other_case(const Gen &g);

// Chooses the start loop's search before the frame is laid out, and keeps
// the runtime search's data (g.start_info) with the code's read-only data.
// Returns the bytes of frame the start loop needs (at g.off_search, which
// lay_out sets).
size_t gen_start_frame_bytes(Gen &g);

// At function entry, once CUR, END and the fragment record are set: the
// search's per-call state. Keeps CUR.
void gen_start_enter(Gen &g);

// At the head of the start loop: moves CUR to the next position where an
// attempt can start, or jumps to `no_more` when none can. An anchored
// search makes its one attempt only where one can start.
void gen_start_skip(Gen &g, JumpList &no_more);

// After a failed attempt, once CUR has stepped one character past the
// attempt's start (in the frame's ovector): CUR moves on to where the
// search lets the next attempt begin, when that lies further.
void gen_start_after_failure(Gen &g);

// Invalid-UTF mode: CUR is the first position of a new fragment.
void gen_start_new_fragment(Gen &g);

}  // namespace tavix

#endif  // TAVIX_JIT_JIT_GEN_START_H
