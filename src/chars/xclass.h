// SPDX-License-Identifier: BSD-3-Clause
// Membership test for extended classes (layout in xclass_layout.h). Shared by
// the interpreter, the DFA matcher and auto-possessification.
#ifndef TAVIX_CHARS_XCLASS_H
#define TAVIX_CHARS_XCLASS_H

#include <cstdint>

#include "chars/xclass_layout.h"

namespace tavix {

// Whether code point c belongs to the extended class whose data start at
// `data`, the flags byte (just after the item length). An item with a
// property type that may not appear in a class (PROP_CASELESS_SET, or
// anything above PROP_POSIX_XDIGIT) ends the test with false, negated or not.
[[nodiscard]] bool xclass_match(uint32_t c, const uint8_t *data);

}  // namespace tavix

#endif  // TAVIX_CHARS_XCLASS_H
