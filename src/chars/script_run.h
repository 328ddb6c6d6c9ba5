// SPDX-License-Identifier: BSD-3-Clause
// Script runs: whether a stretch of subject text is written in one script,
// allowing Common and Inherited characters, script extensions, Han mixed
// with kana, Hangul or Bopomofo (one of them), and a single set of decimal
// digits.
#ifndef TAVIX_CHARS_SCRIPT_RUN_H
#define TAVIX_CHARS_SCRIPT_RUN_H

#include <cstdint>

namespace tavix {

// Whether the text from start to end is a script run. In UTF mode the text
// must be valid UTF-8; otherwise each code unit is a character.
[[nodiscard]] bool script_run_check(const uint8_t *start, const uint8_t *end, bool utf);

}  // namespace tavix

#endif  // TAVIX_CHARS_SCRIPT_RUN_H
