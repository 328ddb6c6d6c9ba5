// SPDX-License-Identifier: BSD-3-Clause
// Whether a compiled program can be matched by the automaton fast path
// (src/automaton/): decided once, by the compile driver, before
// auto-possessification, so that every possessive item seen here was
// written as such.
#ifndef TAVIX_COMPILE_FAST_PATH_CHECK_H
#define TAVIX_COMPILE_FAST_PATH_CHECK_H

struct tavix_code;

namespace tavix {

// True when the program holds nothing but what the automaton builds
// (characters, classes without properties, groups and their repeats, the
// simple assertions) and its graph stays within the automaton's size
// bound; and the pattern's options leave the automaton the whole match.
[[nodiscard]] bool program_suits_automaton(const tavix_code *code);

}  // namespace tavix

#endif  // TAVIX_COMPILE_FAST_PATH_CHECK_H
