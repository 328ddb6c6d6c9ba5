// SPDX-License-Identifier: BSD-3-Clause
// Extended-class membership: the bitmap answers for characters below 256
// unless the class has property items; otherwise the item list is walked in
// order and the first item that matches decides. Negation applies to the
// item walk's answer, never to a bitmap bit (a negated class without
// property items stores its bitmap already inverted).
#include "chars/xclass.h"

#include "chars/ucd.h"
#include "chars/utf8.h"

namespace tavix {

namespace {

// Property types that may appear in a class item: PROP_ANY..PROP_WORD and
// PROP_UCN..PROP_POSIX_XDIGIT (PROP_CASELESS_SET is made only for literals).
inline bool is_class_property_type(unsigned type) {
  return type <= PROP_WORD || (type >= PROP_UCN && type <= PROP_POSIX_XDIGIT);
}

}  // namespace

bool xclass_match(uint32_t c, const uint8_t *data) {
  const unsigned flags = *data++;
  const bool negated = (flags & XCLASS_NEGATED) != 0;
  if (c < 256) {
    const bool in_map = (flags & XCLASS_HAS_MAP) != 0 && ((data[c / 8] >> (c % 8)) & 1u) != 0;
    if ((flags & XCLASS_HAS_PROPS) == 0) {
      return (flags & XCLASS_HAS_MAP) != 0 ? in_map : negated;
    }
    if (in_map) return !negated;
  }
  if ((flags & XCLASS_HAS_MAP) != 0) data += XCLASS_MAP_SIZE;
  for (;;) {
    uint32_t first, last;
    switch (*data++) {
      case XITEM_END:
        return negated;
      case XITEM_SINGLE:
        data += utf8_decode(data, &first);
        if (c == first) return !negated;
        break;
      case XITEM_RANGE:
        data += utf8_decode(data, &first);
        data += utf8_decode(data, &last);
        if (c >= first && c <= last) return !negated;
        break;
      case XITEM_PROP:
      case XITEM_NOTPROP: {
        const bool want = data[-1] == XITEM_PROP;
        const unsigned type = data[0];
        const unsigned value = data[1];
        data += 2;
        if (!is_class_property_type(type)) return false;
        if (has_property(c, type, value) == want) return !negated;
        break;
      }
      default:
        // Not a valid item code: the program verifier keeps these out.
        return false;
    }
  }
}

}  // namespace tavix
