// SPDX-License-Identifier: BSD-3-Clause
// Readers of names in patterns: group names (also those of verbs and alpha
// assertions), Unicode property names after \p and \P, and POSIX bracket
// syntax with its class names.
#include <cctype>
#include <cstring>

#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "compile/format.h"
#include "compile/read_items.h"
#include "tavix.h"

namespace tavix {

namespace {

// In UTF mode the tables are bypassed: letters of any script, decimal digits and the underscore
// count. Outside UTF mode the tables decide, so bytes above 127 depend on the tables in use.
bool is_name_char(uint32_t c, bool utf, const uint8_t *tables) {
  if (utf) {
    if (c == '_') return true;
    if (c > MAX_CODE_POINT) return false;
    return unicode_group(c) == CAT_GROUP_L || unicode_category(c) == CAT_ND;
  }
  return c < 256 && (table_ctype(tables, c) & CTYPE_WORD) != 0;
}

bool is_name_digit(uint32_t c, bool utf) {
  if (utf) return c <= MAX_CODE_POINT && unicode_category(c) == CAT_ND;
  return c >= '0' && c <= '9';
}

}  // namespace

bool read_group_name(const uint8_t **position, const uint8_t *end, bool utf, uint32_t terminator,
                     size_t *offset, const uint8_t **name, uint32_t *length, int *error,
                     const ParseState *state) {
  const uint8_t *tables = state->tables != nullptr ? state->tables : builtin_tables;
  const uint8_t *p = *position;
  // This byte is read before any comparison with `end`, so *position must point at a readable
  // character.
  const bool verb = *p == '*';
  p++;
  *error = 0;
  // Blanks are dropped before `start` is taken, so for "{ ab }" both the offset and the name begin
  // at "a".
  if (terminator == '}') p = skip_blanks(p, end);
  if (p >= end) {
    *position = p;
    *error = verb ? TAVIX_CERR_BAD_VERB : TAVIX_CERR_GROUP_NAME_EXPECTED;
    return false;
  }
  const uint8_t *start = p;
  *offset = static_cast<size_t>(start - state->pattern);
  uint32_t c;
  unsigned n = read_char(p, end, utf, &c);
  // The digit test only peeks: p stays on the first character and the loop below decodes it again.
  if (!verb && is_name_digit(c, utf)) {
    *position = p;
    *error = TAVIX_CERR_NAME_STARTS_WITH_DIGIT;
    return false;
  }
  while (p < end) {
    n = read_char(p, end, utf, &c);
    if (!is_name_char(c, utf, tables)) break;
    p += n;
  }
  size_t len = static_cast<size_t>(p - start);
  // The length is counted in bytes, so in UTF mode 20 two-byte letters make 40 units and exceed
  // the limit of 32.
  if (len > MAX_NAME_LENGTH) {
    *position = p;
    *error = TAVIX_CERR_NAME_TOO_LONG;
    return false;
  }
  if (!verb && len == 0) {
    *position = p;
    *error = TAVIX_CERR_GROUP_NAME_EXPECTED;
    return false;
  }
  if (terminator != 0) {
    if (terminator == '}') p = skip_blanks(p, end);
    if (p >= end || *p != terminator) {
      *position = p;
      *error = TAVIX_CERR_GROUP_NAME_SYNTAX;
      return false;
    }
    p++;
  }
  *position = p;
  *name = start;
  *length = static_cast<uint32_t>(len);
  return true;
}

bool read_property_name(const uint8_t **position, const uint8_t *end, bool *negated, unsigned *type,
                        unsigned *value, int *error, const ParseState *state) {
  const uint8_t *tables = state->tables != nullptr ? state->tables : builtin_tables;
  constexpr size_t max_collected = 48;
  uint8_t buffer[max_collected + 8];
  size_t len = 0;
  const uint8_t *p = *position;
  *negated = false;
  *error = 0;
  // A script prefix narrows which lookup results are accepted and later overrides the type that
  // the lookup returned.
  enum { ANY, SCRIPT, SCRIPT_EXT } restrict_to = ANY;

  if (p >= end) {
    *error = TAVIX_CERR_MALFORMED_PROPERTY;
    return false;
  }
  if (*p != '{') {
    if ((table_ctype(tables, *p) & CTYPE_LETTER) == 0) {
      *position = p;
      *error = TAVIX_CERR_MALFORMED_PROPERTY;
      return false;
    }
    buffer[len++] = table_lower(tables, *p);
    p++;
  } else {
    p++;
    if (p < end && *p == '^') {
      *negated = true;
      p++;
    }
    // Names are folded while being collected: blanks, "_" and "-" are dropped and letters lowered,
    // so "{^Script = Greek}" sets *negated, consumes "script" as a prefix and leaves "greek" in
    // the buffer.
    bool prefix_seen = false;
    for (;;) {
      if (p >= end || *p == 0) {
        *position = p;
        *error = TAVIX_CERR_MALFORMED_PROPERTY;
        return false;
      }
      uint8_t c = *p;
      if (c == '}') break;
      p++;
      if (c == '_' || c == '-' || std::isspace(c) != 0) continue;
      // Just the first ":" or "=" ends a prefix; a later one is collected as part of the name.
      if (!prefix_seen && (c == ':' || c == '=')) {
        prefix_seen = true;
        auto is = [&](const char *s) {
          return len == std::strlen(s) && std::memcmp(buffer, s, len) == 0;
        };
        // The bidi prefix stays in the buffer in short form, so "bc=AL" is looked up as "bidial".
        // The script prefixes empty the buffer instead, leaving the value alone.
        if (is("bidiclass") || is("bc")) {
          std::memcpy(buffer, "bidi", 4);
          len = 4;
        } else if (is("script") || is("sc")) {
          restrict_to = SCRIPT;
          len = 0;
        } else if (is("scriptextensions") || is("scx")) {
          restrict_to = SCRIPT_EXT;
          len = 0;
        } else {
          *position = p - 1;
          *error = TAVIX_CERR_UNKNOWN_PROPERTY;
          return false;
        }
        continue;
      }
      // The bound applies to folded characters, so dropped blanks and underscores do not use it
      // up.
      if (len >= max_collected) {
        *position = p - 1;
        *error = TAVIX_CERR_MALFORMED_PROPERTY;
        return false;
      }
      buffer[len++] = static_cast<uint8_t>(std::tolower(c));
    }
    p++;  // the "}"
  }

  unsigned t, v;
  // With a script prefix, a name that resolves to something other than a script is refused, even
  // though it is a known property.
  if (!lookup_property_name(buffer, len, &t, &v) ||
      (restrict_to != ANY && t != PROP_SCRIPT && t != PROP_SCRIPT_EXT)) {
    *position = p;
    *error = TAVIX_CERR_UNKNOWN_PROPERTY;
    return false;
  }
  if (restrict_to == SCRIPT) t = PROP_SCRIPT;
  if (restrict_to == SCRIPT_EXT) t = PROP_SCRIPT_EXT;
  *position = p;
  *type = t;
  *value = v;
  return true;
}

// position[1] is read unchecked, so the caller must have seen the opening pair. The text between
// the delimiters is not compared with the class names here.
bool is_posix_bracket(const uint8_t *position, const uint8_t *end, const uint8_t **terminator) {
  const uint8_t t = position[1];
  for (const uint8_t *p = position + 2; p < end; p++) {
    // An escaped "]" or backslash is stepped over as a pair, so it cannot end the scan.
    if (*p == '\\' && p + 1 < end && (p[1] == ']' || p[1] == '\\')) {
      p++;
    } else if (*p == t && p + 1 < end && p[1] == ']') {
      *terminator = p;
      return true;
    } else if ((*p == '[' && p + 1 < end && p[1] == t) || *p == ']') {
      return false;
    }
  }
  return false;
}

int posix_class_index(const uint8_t *name, size_t length) {
  static constexpr const char *names[POSIX_CLASS_COUNT] = {
      "alpha", "lower", "upper", "alnum", "ascii", "blank", "cntrl",
      "digit", "graph", "print", "punct", "space", "word",  "xdigit"};
  for (unsigned i = 0; i < POSIX_CLASS_COUNT; i++) {
    if (std::strlen(names[i]) == length && std::memcmp(names[i], name, length) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tavix
