// SPDX-License-Identifier: BSD-3-Clause
// POSIX conversion: a basic or extended POSIX regular expression into an
// equivalent pattern.
//
// The result starts with (*NUL) so that, as in the POSIX interface, only a
// NUL byte is a newline. Groups, intervals and alternation are spelled
// without backslashes here, so a basic expression's \( \) \{ \} lose theirs
// and its plain ( ) { } ? + | gain one. The rules that differ between the two
// flavours are those of POSIX: in a basic expression a star at the start (or
// after an anchoring ^ or an opening group) and a circumflex anywhere but at
// the start are literals. Repeated stars collapse into one. Bracket
// expressions have no escapes, so a backslash in one is doubled.
//
// Every error is reported at the input length.
#include "convert/convert.h"
#include "tavix.h"

namespace tavix {
namespace {

enum class Position {
  start,         // nothing written yet
  after_anchor,  // just after an anchoring ^
  elsewhere,
  in_class,
  class_bracket,  // in a class, just after "["
  class_name,     // in a class, inside "[:" and lower-case letters
  class_colon,    // in a class, at the ":" that may end a class name
};

bool in_class_state(Position p) {
  return p == Position::in_class || p == Position::class_bracket || p == Position::class_name ||
         p == Position::class_colon;
}

}  // namespace

int convert_posix(const uint8_t *pattern, size_t length, bool extended, ConvertOutput &out,
                  size_t *error_offset) {
  Position position = Position::start;
  uint8_t last_special = 0;  // last special character written, 0 for none
  bool next_is_literal = false;
  size_t open_groups = 0;  // extended only

  auto fail = [&](int code) {
    *error_offset = length;
    return code;
  };
  // An ordinary character, or a special one standing for itself.
  auto literal = [&](uint8_t c) {
    out.put_literal(c);
    last_special = 0;
    position = Position::elsewhere;
  };
  auto special = [&](uint8_t c) {
    out.put(c);
    last_special = c;
    position = Position::elsewhere;
  };

  out.put("(*NUL)");
  size_t pos = 0;
  while (pos < length) {
    uint8_t c = pattern[pos++];

    if (in_class_state(position)) {
      // The class-name states only track "[:name:]"; a character that does
      // not continue a name is then read as any other class member.
      if (position == Position::class_colon) {
        if (c == ']') {
          out.put(']');
          position = Position::in_class;
          continue;
        }
        position = Position::in_class;
      } else if (position == Position::class_name) {
        if (c == ':') {
          out.put(':');
          position = Position::class_colon;
          continue;
        }
        if (c >= 'a' && c <= 'z') {
          out.put(c);
          continue;
        }
        position = Position::in_class;
      } else if (position == Position::class_bracket) {
        if (c == ':') {
          out.put(':');
          position = Position::class_name;
          continue;
        }
        position = Position::in_class;
      }
      if (c == ']') {
        out.put(']');
        position = Position::elsewhere;
        continue;
      }
      if (c == '\\') out.put('\\');
      out.put(c);
      if (c == '[') position = Position::class_bracket;
      continue;
    }

    if (next_is_literal) {
      next_is_literal = false;
      literal(c);
      continue;
    }

    switch (c) {
      case '[':
        out.put('[');
        if (pos < length && pattern[pos] == '^') {
          out.put('^');
          pos++;
        }
        if (pos < length && pattern[pos] == ']') {
          out.put(']');
          pos++;
        }
        // A class that is still open at the end is reported below.
        position = Position::in_class;
        last_special = 0;
        break;

      case '\\':
        if (pos >= length) return fail(TAVIX_CERR_BACKSLASH_AT_END);
        if (!extended) {
          uint8_t d = pattern[pos];
          if (d == '(' || d == ')' || d == '{' || d == '}') {
            pos++;
            special(d);
            break;
          }
          if (d >= '1' && d <= '9') {
            pos++;
            out.put('\\');
            special(d);
            break;
          }
        }
        next_is_literal = true;
        break;

      case ')':
        if (extended && open_groups > 0) {
          open_groups--;
          special(c);
        } else {
          literal(c);
        }
        break;

      case '(':
        if (extended) {
          open_groups++;
          special(c);
        } else {
          literal(c);
        }
        break;

      case '?':
      case '+':
      case '{':
      case '}':
      case '|':
        if (extended)
          special(c);
        else
          literal(c);
        break;

      case '.':
      case '$':
        special(c);
        break;

      case '*':
        if (last_special == '*') break;
        if (!extended && (position == Position::start || position == Position::after_anchor ||
                          last_special == '('))
          literal(c);
        else
          special(c);
        break;

      case '^':
        if (extended) {
          special(c);
        } else if (position == Position::start || last_special == '(') {
          special(c);
          position = Position::after_anchor;
        } else {
          literal(c);
        }
        break;

      default:
        literal(c);
        break;
    }
  }

  if (in_class_state(position)) return fail(TAVIX_CERR_CLASS_NOT_CLOSED);
  out.terminate();
  if (out.failed()) return fail(TAVIX_RC_NO_MEMORY);
  return 0;
}

}  // namespace tavix
