// SPDX-License-Identifier: BSD-3-Clause
// Readers of the small lexical items of a pattern: the escape decoder,
// group and back-reference numbers, braced repeat counts, group / verb /
// alpha-assertion names, Unicode property names after \p and \P, and POSIX
// bracket syntax.
//
// Every reader works on the text between *position and `end`, advances
// *position past what it consumed and reports failures through an error
// output (compile error numbers); on failure *position is left where the
// fault was found and the caller reports that as the error offset. In UTF
// mode characters are decoded from UTF-8 (the pattern has been validated; a
// sequence cut short by `end` is read as single bytes, never past `end`).
// No reader allocates memory.
#ifndef TAVIX_COMPILE_READ_ITEMS_H
#define TAVIX_COMPILE_READ_ITEMS_H

#include <cstddef>
#include <cstdint>

#include "chars/utf8.h"
#include "compile/parsed.h"

namespace tavix {

// Decodes the escape whose backslash is just before *position.
//   0        a literal character, in *character
//   > 0      an escape code (ESC_*); for ESC_p / ESC_P the property name
//            follows and is read with read_property_name
//   -n       a back reference to group n
// On error *error is set (otherwise it is set to 0) and the result is 0.
// `state` is null when decoding a replacement string (substitution mode):
// then only literal table entries, escape codes and \c, \o, \x are
// recognised, and any other letter gives 103. With a state, \P, \p and \X
// set CF_HAS_BKP_OR_X in state->code_flags and back references depend on
// state->group_count. In a class (`in_class`) \b is the backspace
// character, \g is a literal "g", and \8 \9 are literal digits.
[[nodiscard]] int read_escape(const uint8_t **position, const uint8_t *end, uint32_t options,
                              uint32_t extra_options, bool in_class, ParseState *state,
                              uint32_t *character, int *error);

// Reads a decimal group number. With signed_base < 0 no sign is accepted;
// otherwise (signed_base = groups opened so far) "+n" gives signed_base + n
// (with `max` lowered by signed_base) and "-n" gives signed_base - n + 1.
// Returns false with no error when no digit is there; false with
// *error = overflow_error when the value exceeds `max`, 126 for a signed
// zero, 115 for a backward number above signed_base.
[[nodiscard]] bool read_group_number(const uint8_t **position, const uint8_t *end,
                                     int32_t signed_base, uint32_t max, int overflow_error,
                                     int32_t *value, int *error);

// Reads a braced repeat count with *position just after "{": {n}, {n,},
// {n,m}, {,m}, with spaces and tabs after "{", around the comma and before
// "}". Returns true with *min and *max (PP_UNLIMITED for {n,}) and *position
// after "}". false with no error when the text is not a quantifier (the "{"
// is a literal; *position unchanged); false with 105 (number above 65535) or
// 104 (max below min).
[[nodiscard]] bool read_braced_counts(const uint8_t **position, const uint8_t *end, uint32_t *min,
                                      uint32_t *max, int *error);

// Reads a name with *position at the character before it ("<", a quote,
// "{", "&", "P", ...; "*" for a verb or alpha-assertion name, which may be
// empty and may start with a digit). With a non-zero `terminator` the
// character after the name (after spaces and tabs when it is "}") must be
// the terminator (142) and *position is left after it; with terminator 0
// *position is left just after the name. Errors: 160 (verb) / 162 at the end
// of the pattern; 162 for an empty group name; 144 a group name starting
// with a digit; 148 longer than 32 code units. `state` supplies the pattern
// start (for *offset) and the character tables.
[[nodiscard]] bool read_group_name(const uint8_t **position, const uint8_t *end, bool utf,
                                   uint32_t terminator, size_t *offset, const uint8_t **name,
                                   uint32_t *length, int *error, const ParseState *state);

// Reads the property name after \p or \P (*position just after the letter).
// Returns true with *negated (for "{^"), *type (PROP_*) and *value. Errors:
// 146 malformed, 147 unknown property.
[[nodiscard]] bool read_property_name(const uint8_t **position, const uint8_t *end, bool *negated,
                                      unsigned *type, unsigned *value, int *error,
                                      const ParseState *state);

// At "[" followed by ":", "." or "=" (position points at the "["): whether
// a complete POSIX bracket follows; if so *terminator is set to the position
// of the closing ":", "." or "=" (which is followed by "]").
[[nodiscard]] bool is_posix_bracket(const uint8_t *position, const uint8_t *end,
                                    const uint8_t **terminator);

// Index (POSIX_*) of a POSIX class name, or -1.
[[nodiscard]] int posix_class_index(const uint8_t *name, size_t length);

// Steps over spaces and tabs (the blanks allowed inside braces).
inline const uint8_t *skip_blanks(const uint8_t *p, const uint8_t *end) {
  while (p < end && (*p == ' ' || *p == '\t')) p++;
  return p;
}

}  // namespace tavix

#endif  // TAVIX_COMPILE_READ_ITEMS_H
