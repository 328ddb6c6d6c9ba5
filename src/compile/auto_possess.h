// SPDX-License-Identifier: BSD-3-Clause
// Auto-possessification: rewrites a greedy or lazy repeat of a single item
// into its possessive form when nothing that can follow the repeat could
// match a character the repeated item matches, so that backtracking into the
// repeat could never lead to a match. Only opcode bytes change; every item
// keeps its length.
#ifndef TAVIX_COMPILE_AUTO_POSSESS_H
#define TAVIX_COMPILE_AUTO_POSSESS_H

#include <cstdint>

#include "compile/format.h"

namespace tavix {

// What the pass needs to know about the pattern besides its program.
struct AutoPossessInput {
  bool utf = false;                 // TAVIX_UTF in the effective options
  bool ucp = false;                 // TAVIX_UCP in the effective options
  bool has_recursion = false;       // the program holds an OPC_CALL_GROUP
  unsigned newline = TAVIX_NL_LF;   // newline convention (what dot excludes)
  const uint8_t *tables = nullptr;  // character tables in use
};

// Comparisons allowed for one run of the pass.
inline constexpr int AUTO_POSSESS_BUDGET = 1000;

// Runs over the program that starts at `program`. Returns 0, or -1 when an
// opcode number outside the opcode set is met.
[[nodiscard]] int auto_possessify(uint8_t *program, const AutoPossessInput &input);

}  // namespace tavix

#endif  // TAVIX_COMPILE_AUTO_POSSESS_H
