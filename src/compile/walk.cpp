// SPDX-License-Identifier: BSD-3-Clause
// The bounds-checked walker and the searches over finished programs.
#include "compile/walk.h"

namespace tavix {

size_t item_length_checked(const uint8_t *item, size_t available, bool utf) {
  const unsigned op = item[0];
  if (op >= OPCODE_COUNT) return 0;
  const size_t fixed = opcode_length[op];
  // Every byte the length computation reads lies inside the fixed part.
  if (fixed > available) return 0;
  const size_t length = item_length(item, utf);
  if (length < fixed || length > available) return 0;
  return length;
}

const uint8_t *find_capture_group(const uint8_t *code, bool utf, int number) {
  for (;;) {
    const unsigned op = *code;
    if (op == OPC_STOP) return nullptr;
    if (number < 0) {
      if (op == OPC_STEP_BACK || op == OPC_STEP_BACK_VAR) return code;
    } else if (op == OPC_CAPTURE || op == OPC_CAPTURE_POSS || op == OPC_CAPTURE_EMPTYOK ||
               op == OPC_CAPTURE_POSS_EMPTYOK) {
      if (get_u16(code + 1 + LINK_SIZE) == static_cast<unsigned>(number)) return code;
    }
    code = next_item(code, utf);
  }
}

}  // namespace tavix
