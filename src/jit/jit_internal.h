// SPDX-License-Identifier: BSD-3-Clause
// What the JIT's interface (jit_interface.cpp, jit_stack.cpp), its
// pattern-to-code generator (jit_generate.cpp, jit_gen*.cpp) and the code the
// generator emits share:
//
//  - the code set hung on a compiled pattern (one function per mode);
//  - the record the match call builds and hands to the generated function,
//    and the backtracking area the generated code pushes into;
//  - the native routines generated code calls back into (stack growth, the
//    callout bridge);
//  - the generator entry, jit_generate.
//
// Every record that generated code reads or writes is made of machine words
// (pointers, size_t, uintptr_t) so that the generator addresses its fields
// as offsetof(record, field) with MC_WORD moves, on every backend. The one
// exception is the public callout record (tavix_callout_info), whose 32-bit
// fields are written with MC_U32 moves.
#ifndef TAVIX_JIT_JIT_INTERNAL_H
#define TAVIX_JIT_JIT_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"
#include "tavix.h"

struct tavix_code;
struct tavix_match_data;

namespace tavix {

// ---------------------------------------------------------------------------
// Modes and options
// ---------------------------------------------------------------------------
// Mode indexes of the code set: one function per mode.
inline constexpr int JIT_MODE_COMPLETE = 0;      // TAVIX_JIT_FULL
inline constexpr int JIT_MODE_SOFT_PARTIAL = 1;  // TAVIX_JIT_PARTIAL_FALLBACK
inline constexpr int JIT_MODE_HARD_PARTIAL = 2;  // TAVIX_JIT_PARTIAL_FIRST
inline constexpr int JIT_MODE_COUNT = 3;

inline constexpr uint32_t JIT_MODE_BITS =
    TAVIX_JIT_FULL | TAVIX_JIT_PARTIAL_FALLBACK | TAVIX_JIT_PARTIAL_FIRST;
// Every option bit tavix_jit_compile_8 accepts.
inline constexpr uint32_t JIT_COMPILE_OPTIONS = JIT_MODE_BITS | TAVIX_JIT_BAD_UTF_OK;

// The mode bit of a mode index and back.
constexpr uint32_t jit_mode_bit(int index) {
  return uint32_t{1} << index;
}
// The index of the mode the match options select: hard partial wins over
// soft partial, which wins over complete.
constexpr int jit_mode_for_match_options(uint32_t match_options) {
  if ((match_options & TAVIX_PARTIAL_FIRST) != 0) return JIT_MODE_HARD_PARTIAL;
  if ((match_options & TAVIX_PARTIAL_FALLBACK) != 0) return JIT_MODE_SOFT_PARTIAL;
  return JIT_MODE_COMPLETE;
}

// Growth unit of a JIT stack: requested sizes are rounded up to it and the
// generated code lowers its limit by one step per growth request.
inline constexpr size_t JIT_STACK_STEP = 8192;
// Size of the area on the machine stack used when no JIT stack is assigned.
inline constexpr size_t JIT_DEFAULT_STACK_SIZE = 32768;
// The match limit used without a match context.
inline constexpr uint32_t JIT_DEFAULT_MATCH_LIMIT = 10000000;

// ---------------------------------------------------------------------------
// The code set
// ---------------------------------------------------------------------------
// Hung on the pattern's jit_code by the first successful JIT compile;
// allocated zero-filled with the pattern's memory functions. A mode's code
// is never replaced once present.
struct jit_code_set {
  void *entry[JIT_MODE_COUNT];        // the mode's function, or null when not compiled
  void *rodata_head[JIT_MODE_COUNT];  // chain of read-only blocks the mode's code uses;
                                      // each block starts with the pointer to the next
  size_t code_size[JIT_MODE_COUNT];   // bytes of executable memory of the mode's code
  uint32_t capture_pairs;             // highest_group + 1: the pairs the code can fill
};

// ---------------------------------------------------------------------------
// The backtracking area
// ---------------------------------------------------------------------------
// The data grows downwards from area_end. Generated code starts its stack
// pointer at area_end, uses committed_low as its limit and, when a push
// would go below the limit, asks jit_stack_area_resize for one more step.
struct jit_stack_area {
  uint8_t *area_top;       // = area_end; not read after set-up
  uint8_t *area_end;       // one past the highest usable byte
  uint8_t *committed_low;  // lowest address backed by committed memory
  uint8_t *reserved_low;   // lowest address of the reservation; never below
};

// The pattern's code set, or null.
const jit_code_set *jit_code_of(const tavix_code *code);

}  // namespace tavix

// The public JIT stack: the memory functions it was created with (which
// free it and its area record), then its area, whose pages come straight
// from the system's virtual memory.
struct tavix_jit_stack {
  tavix::MemoryFunctions memctl;
  tavix::jit_stack_area *area;
};

namespace tavix {

// ---------------------------------------------------------------------------
// The match record
// ---------------------------------------------------------------------------
// Built on the caller's stack by the match call and passed by pointer as the
// only argument of the generated function. Every field is one machine word.
struct jit_match_args {
  jit_stack_area *stack;           // the backtracking area
  const uint8_t *subject_ptr;      // subject + start offset: the first attempt's start
  const uint8_t *subject_begin;    // the subject
  const uint8_t *subject_end;      // subject + length
  tavix_match_data *match_data;    // the caller's block
  const uint8_t *start_char;       // in: the subject; out: start of the reported attempt
  const uint8_t *mark;             // in: null; out: the last mark name known to the code
  tavix_callout_function callout;  // the match context's callout, or null
  void *callout_data;              // and its data
  size_t offset_limit;             // the context's offset limit; all ones when unset
  uintptr_t match_limit;           // the effective match limit (see below)
  uintptr_t ovector_slots;         // 2 * min(capture_pairs, the block's pair count)
  uintptr_t options;               // the match options of the call
  size_t *ovector;                 // the block's ovector: where results are written
  uintptr_t call_limit;            // counting points the whole call may pass (see below)
};

// The generator addresses fields as offsetof(jit_match_args, f); every one
// is a word, in order.
static_assert(sizeof(jit_match_args) == 15 * sizeof(void *));
static_assert(offsetof(jit_match_args, ovector) == 13 * sizeof(void *));
static_assert(offsetof(jit_match_args, call_limit) == 14 * sizeof(void *));
static_assert(sizeof(jit_stack_area) == 4 * sizeof(void *));

// Match limit. The generated code loads its down-counter with `match_limit`
// at each start position and, at every counting point, subtracts one and
// ends the match with -47 when the subtraction borrows (the counter was
// already 0). So `match_limit` counting points are allowed per start
// position and the next one stops the match; the largest limit (all ones) is
// the most work, with no wrap to zero as "limit + 1" would have.
//
// Call limit. The counting points of the whole call are bounded by
// `call_limit` (the call match limit; all ones when none is set). The code
// keeps what is left of it in a frame word: each attempt takes the smaller
// of `match_limit` and what is left as its counter, and gives back what it
// did not use when the next attempt starts. Running out of either gives -47.

// The generated function: one argument, the record; the match result.
using jit_function = int (*)(jit_match_args *args);

// ---------------------------------------------------------------------------
// Native routines called from generated code
// ---------------------------------------------------------------------------
// Moves the committed limit of `area` to `new_low` (committing pages when it
// goes down, decommitting when it goes up). Returns new_low, or null when it
// lies outside [reserved_low, area_end) or the system refuses; the generated
// code then returns -46.
uint8_t *jit_stack_area_resize(jit_stack_area *area, uint8_t *new_low);

// Room for a callout, reserved by generated code on its backtracking stack:
// a tavix_callout_info at the lowest address, then capture_pairs pairs of
// size_t offsets starting JIT_CALLOUT_PAIRS_OFFSET bytes in.
inline constexpr size_t JIT_CALLOUT_PAIRS_OFFSET =
    (sizeof(tavix_callout_info) + sizeof(void *) - 1) / sizeof(void *) * sizeof(void *);
constexpr size_t jit_callout_reserve_size(uint32_t capture_pairs) {
  return JIT_CALLOUT_PAIRS_OFFSET + 2 * sizeof(size_t) * capture_pairs;
}

// Generated code fills callout_id, captures_used (the number of pairs of
// `jit_ovector` to convert: capture_pairs), latest_capture, current_mark,
// pattern_offset, next_item_len, text_offset, text_length, text, and the
// current subject pointer in `offsets`; `jit_ovector` is its internal
// ovector of subject pointers (unset entries hold subject_begin - 1). The
// bridge completes the record, converts the pairs and calls the callout.
// Returns 0 at once without a callout function; otherwise the callout's
// result, word-sized for generated code: 0 continue, > 0 backtrack, < 0 end
// the match with that result.
intptr_t jit_callout_bridge(jit_match_args *args, tavix_callout_info *record,
                            const uint8_t *const *jit_ovector);

// ---------------------------------------------------------------------------
// The generator
// ---------------------------------------------------------------------------
// What jit_generate hands back for one mode.
struct jit_generated {
  void *entry;        // the function (a jit_function), in executable memory
  size_t code_size;   // bytes of executable memory it occupies
  void *rodata_head;  // its read-only data chain (pattern memory functions), or null
};

// Generates the code of one mode. `mode` is exactly one of TAVIX_JIT_FULL,
// TAVIX_JIT_PARTIAL_FALLBACK, TAVIX_JIT_PARTIAL_FIRST, possibly with
// TAVIX_JIT_BAD_UTF_OK. All temporary memory and the read-only chain come
// from `mf` (the pattern's own functions). Returns 0 with *out filled, or:
// -48 for a construct the generator does not take, a frame that is too
// large, or any memory shortage; -44 for an unknown newline convention.
// Nothing is left allocated on failure, and the pattern is never modified.
[[nodiscard]] int jit_generate(const tavix_code *code, uint32_t mode, const MemoryFunctions &mf,
                               jit_generated *out);

// Whether the generator produces code at all (false while it refuses every
// pattern). TAVIX_CFG_JIT answers 1 only when this holds and the emitter's
// code runs on this processor.
bool jit_generator_ready();

// Frees one mode's generated code and its read-only chain.
void jit_free_generated(const jit_generated &generated, const MemoryFunctions &mf);

}  // namespace tavix

#endif  // TAVIX_JIT_JIT_INTERNAL_H
