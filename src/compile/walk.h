// SPDX-License-Identifier: BSD-3-Clause
// Walks over an opcode program item by item: a bounds-checked step for
// programs that are not yet trusted (the verifier, deserialized blocks), and
// the searches that the compiler and study make over finished programs.
#ifndef TAVIX_COMPILE_WALK_H
#define TAVIX_COMPILE_WALK_H

#include <cstddef>
#include <cstdint>

#include "compile/format.h"

namespace tavix {

// Length of the item at `item`, of which `available` bytes (>= 1) may be
// read. Returns 0 when the opcode is out of range, a length field is below
// the item's smallest valid length, or the item runs past `available`.
[[nodiscard]] size_t item_length_checked(const uint8_t *item, size_t available, bool utf);

// Position of the opening item of capturing group `number` (OPC_CAPTURE,
// OPC_CAPTURE_POSS, OPC_CAPTURE_EMPTYOK or OPC_CAPTURE_POSS_EMPTYOK) in the
// program that starts at `code`, or null. With a negative `number`, the first
// OPC_STEP_BACK or OPC_STEP_BACK_VAR item instead. Stops at OPC_STOP.
const uint8_t *find_capture_group(const uint8_t *code, bool utf, int number);
inline uint8_t *find_capture_group(uint8_t *code, bool utf, int number) {
  return const_cast<uint8_t *>(find_capture_group(static_cast<const uint8_t *>(code), utf, number));
}

}  // namespace tavix

#endif  // TAVIX_COMPILE_WALK_H
