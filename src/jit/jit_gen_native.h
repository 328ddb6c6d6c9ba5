// SPDX-License-Identifier: BSD-3-Clause
// Native routines called from generated code (jit_gen_native.cpp). All
// arguments and results are machine words.
#ifndef TAVIX_JIT_JIT_GEN_NATIVE_H
#define TAVIX_JIT_JIT_GEN_NATIVE_H

#include <cstddef>
#include <cstdint>

#include "jit/jit_internal.h"

namespace tavix {

// Decodes the UTF-8 character at p into *c; returns the position after it.
const uint8_t *jit_native_decode(const uint8_t *p, uint32_t *c);

// The stretch of the subject a search runs over, kept in the generated
// function's frame. Outside invalid-UTF mode it is the whole subject; in
// that mode, one valid fragment after another, as the interpreter's driver
// splits the subject.
struct jit_fragment {
  const uint8_t *valid_begin;   // \b looks no further back
  const uint8_t *current_end;   // end of the fragment being searched
  const uint8_t *true_begin;    // the subject
  uintptr_t options;            // match options, with NOT_BEGIN_LINE / NOT_END_LINE at cuts
  const uint8_t *last_invalid;  // the last invalid unit found, or null
  const uint8_t *start;         // the fragment's first start position
};
// Invalid-UTF mode: the first fragment of a search from args->subject_ptr
// (a start inside a character moves to the next one), and the fragment
// after the current one (its first start position, or null when none).
void jit_native_first_fragment(jit_fragment *f, const jit_match_args *args,
                               uintptr_t lookbehind_max);
const uint8_t *jit_native_next_fragment(jit_fragment *f, const jit_match_args *args);

// 1 when the word-character state differs on the two sides of p.
template <bool Utf, bool Ucp>
uintptr_t jit_native_boundary(const uint8_t *p, const jit_fragment *f, const uint8_t *ctypes);

uintptr_t jit_native_hspace(uint32_t c);
uintptr_t jit_native_vspace(uint32_t c);
// Extended class at `data` (its flags byte); property test of \p, \P.
uintptr_t jit_native_xclass(uint32_t c, const uint8_t *data);
uintptr_t jit_native_property(uint32_t c, const uint8_t *prop);

// The end of the grapheme cluster that starts at p (p < subject_end).
template <bool Utf>
const uint8_t *jit_native_grapheme(const uint8_t *p, const jit_fragment *f);
// Gives back one cluster of a \X repeat, never below floor.
template <bool Utf>
const uint8_t *jit_native_grapheme_back(const uint8_t *p, const uint8_t *floor);

// Any-newline conventions (Kind is NEWLINE_ANY or NEWLINE_ANYCRLF):
// the length of the newline that starts at p (0: none, also at the end), and
// whether one ends at p (0 at the subject start).
template <int Kind, bool Utf>
uintptr_t jit_native_newline_at(const uint8_t *p, const uint8_t *end);
template <int Kind, bool Utf>
uintptr_t jit_native_newline_before(const uint8_t *p, const uint8_t *begin);

// Back references. The generated code fills the block in its frame and
// passes its flags; the answer is the position after the copy, or one of the
// two codes below.
struct jit_backref_block {
  const uint8_t *p;      // where the copy must start
  const uint8_t *start;  // the group's text, start = subject_begin - 1 when unset
  const uint8_t *end;
  const uint8_t *lcc;  // lower-case table
};
inline constexpr uintptr_t JIT_REF_FAILED = 0;
inline constexpr uintptr_t JIT_REF_RAN_OUT = 1;
inline constexpr uintptr_t JIT_REF_CASELESS = 1;  // flags
inline constexpr uintptr_t JIT_REF_UNICODE = 2;   // caseless by Unicode rules (UTF or UCP)
inline constexpr uintptr_t JIT_REF_UTF = 4;
inline constexpr uintptr_t JIT_REF_PARTIAL = 8;
inline constexpr uintptr_t JIT_REF_UNSET_EMPTY = 16;
uintptr_t jit_native_backref(const jit_backref_block *b, const jit_fragment *f, uintptr_t flags);

}  // namespace tavix

#endif  // TAVIX_JIT_JIT_GEN_NATIVE_H
