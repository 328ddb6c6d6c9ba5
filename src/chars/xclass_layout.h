// SPDX-License-Identifier: BSD-3-Clause
// Layout of an extended class, the operand of OPC_WIDE_SET: used for classes
// that need characters above 255, Unicode properties, or POSIX classes in UCP
// mode. The compiled format (compile/format.h) includes this header; the
// class compiler writes the layout and xclass_match reads it.
//
//   opcode OPC_WIDE_SET, 2-byte big-endian item length (opcode to final 0),
//   flags byte (XCLASS_*),
//   32-byte bitmap for characters 0-255 when XCLASS_HAS_MAP is set,
//   items, each an XITEM_* code and its operands:
//     XITEM_SINGLE   one character
//     XITEM_RANGE    first and last character of an inclusive range
//     XITEM_PROP     property type byte, value byte
//     XITEM_NOTPROP  property type byte, value byte (characters lacking it)
//   XITEM_END.
// Item characters are always UTF-8 encoded in this 8-bit library (they occur
// only for characters above 255; those below 256 are in the bitmap).
//
// The bitmap of a negated class without property items is stored already
// inverted, so for a character below 256 its bit is the final answer.
//
// PERSISTENT NUMBERS: these values are part of the compiled format.
#ifndef TAVIX_CHARS_XCLASS_LAYOUT_H
#define TAVIX_CHARS_XCLASS_LAYOUT_H

#include <cstdint>

namespace tavix {

// Flags byte.
inline constexpr uint8_t XCLASS_NEGATED = 0x01;    // the class is negated
inline constexpr uint8_t XCLASS_HAS_MAP = 0x02;    // a 32-byte bitmap follows the flags
inline constexpr uint8_t XCLASS_HAS_PROPS = 0x04;  // the item list holds property items

// Item codes.
inline constexpr uint8_t XITEM_END = 0;
inline constexpr uint8_t XITEM_SINGLE = 1;
inline constexpr uint8_t XITEM_RANGE = 2;
inline constexpr uint8_t XITEM_PROP = 3;
inline constexpr uint8_t XITEM_NOTPROP = 4;

inline constexpr unsigned XCLASS_MAP_SIZE = 32;
// Offset of the flags byte from the opcode (opcode, 2-byte item length).
inline constexpr unsigned XCLASS_FLAGS_OFFSET = 3;

}  // namespace tavix

#endif  // TAVIX_CHARS_XCLASS_LAYOUT_H
