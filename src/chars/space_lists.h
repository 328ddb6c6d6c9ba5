// SPDX-License-Identifier: BSD-3-Clause
// The fixed character lists of \h (horizontal white space) and \v (vertical
// white space), the same in every mode. The compiler (auto-possessification),
// the interpreter, the DFA matcher and the Unicode space properties test
// against these.
#ifndef TAVIX_CHARS_SPACE_LISTS_H
#define TAVIX_CHARS_SPACE_LISTS_H

#include <cstdint>

namespace tavix {

inline bool is_hspace(uint32_t c) {
  switch (c) {
    case 0x09:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

inline bool is_vspace(uint32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace tavix

#endif  // TAVIX_CHARS_SPACE_LISTS_H
