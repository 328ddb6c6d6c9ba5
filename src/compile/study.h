// SPDX-License-Identifier: BSD-3-Clause
// Study: the last step of compiling. It records the set of code units with
// which a match can begin (the start bitmap, or a first code unit when the
// set is one character in one or two cases) and the minimum number of
// characters a matching subject holds from the match start. Both facts are
// bounds: weaker than the truth at worst, never excluding a real match.
#ifndef TAVIX_COMPILE_STUDY_H
#define TAVIX_COMPILE_STUDY_H

#include "compile/format.h"

namespace tavix {

// Results of the start-bitmap builder for one group.
enum ScanResult : int {
  SCAN_FAIL = 0,      // no usable set of starting code units
  SCAN_DONE = 1,      // every branch ends in a mandatory item
  SCAN_CONTINUE = 2,  // some branch may match without consuming a character here
  SCAN_UNKNOWN = 3,   // an opcode that cannot occur here
  SCAN_TOO_DEEP = 4,  // the call budget is used up
};

// Calls allowed to each of the two scans.
inline constexpr int STUDY_CALL_BUDGET = 1000;
// Groups whose minimum length the back-reference cache holds.
inline constexpr unsigned STUDY_CACHED_GROUPS = 128;
inline constexpr unsigned STUDY_LENGTH_CAP = 65535;

// The quantifier that may follow a class or a back reference at `q`: its
// length in bytes (0 when `q` holds no quantifier, which means exactly once)
// and its minimum repeat count.
inline unsigned quantifier_span(const uint8_t *q, unsigned *minimum) {
  switch (*q) {
    case OPC_QUANT_STAR:
    case OPC_QUANT_LAZY_STAR:
    case OPC_QUANT_OPT:
    case OPC_QUANT_LAZY_OPT:
    case OPC_QUANT_POSS_STAR:
    case OPC_QUANT_POSS_OPT:
      *minimum = 0;
      return 1;
    case OPC_QUANT_PLUS:
    case OPC_QUANT_LAZY_PLUS:
    case OPC_QUANT_POSS_PLUS:
      *minimum = 1;
      return 1;
    case OPC_QUANT_RANGE:
    case OPC_QUANT_LAZY_RANGE:
    case OPC_QUANT_POSS_RANGE:
      *minimum = get_u16(q + 1);
      return opcode_length[OPC_QUANT_RANGE];
    default:
      *minimum = 1;
      return 0;
  }
}

// Fills start_unit_map with CF_START_BITMAP, or first_unit with
// CF_FIRST_KNOWN (and CF_FIRST_NOCASE), and length_min. Returns 0; 1 when the
// bitmap scan met an opcode that cannot occur, 2 when a back reference names
// a group that is not in the program, 3 when the length scan met an opcode
// that cannot occur.
[[nodiscard]] int tavix_study(tavix_code *code);

}  // namespace tavix

#endif  // TAVIX_COMPILE_STUDY_H
