// SPDX-License-Identifier: BSD-3-Clause
// Internal pieces of tavix_substitute_8: the output buffer with its overflow
// rule (substitute.cpp) and the interpreter of replacement strings
// (substitute_replacement.cpp).
#ifndef TAVIX_UTIL_SUBSTITUTE_H
#define TAVIX_UTIL_SUBSTITUTE_H

#include <cstddef>
#include <cstdint>

#include "compile/format.h"
#include "runtime/match_data.h"

namespace tavix {

// The caller's output buffer. Every piece goes through put(): while it fits
// it is copied; when it does not, the call fails at once unless the needed
// length is to be reported, in which case the buffer stops taking pieces and
// only their lengths are counted.
struct SubstituteOutput {
  uint8_t *buffer = nullptr;
  size_t size = 0;  // the buffer's size in code units
  size_t used = 0;  // code units written
  bool report_needed_length = false;
  bool overflowed = false;
  size_t extra = 0;  // code units needed beyond `size` once overflowed

  // Returns false when the piece does not fit and the call must fail (-48).
  [[nodiscard]] bool put(const uint8_t *piece, size_t length);
  [[nodiscard]] bool put_unit(uint8_t unit) { return put(&unit, 1); }
};

// What the replacement interpreter needs to know about one match.
struct ReplacementInput {
  const tavix_code *code;
  const tavix_match_data *md;  // the match: offsets, mark, result
  const uint8_t *subject;
  size_t subject_length;
  const uint8_t *replacement;
  size_t replacement_length;
  uint32_t options;  // the substitution call's options
};

// Interprets the replacement for the match in input.md and appends the
// result to `out`. Returns 0, TAVIX_RC_NO_MEMORY when the output is full, or
// a replacement-string error with *error_offset set to its offset in the
// replacement.
[[nodiscard]] int write_replacement(const ReplacementInput &input, SubstituteOutput *out,
                                    size_t *error_offset);

}  // namespace tavix

#endif  // TAVIX_UTIL_SUBSTITUTE_H
