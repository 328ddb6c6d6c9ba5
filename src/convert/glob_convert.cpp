// SPDX-License-Identifier: BSD-3-Clause
// Glob conversion: a file-name glob into an equivalent pattern.
//
// The converted pattern is meant for an unanchored match against a whole
// path. It starts with (?s) so that wildcards match newlines like any other
// character, is anchored at the start with \A unless a leading star makes that
// pointless, and ends with \z. The pieces:
//
//   ?        one character other than the separator: [^S] (or . when
//            wildcards may match the separator)
//   *        [^S]*? after a (*COMMIT), or inside an atomic group (?>...)
//            once a ** has been seen, so that a failing match never retries
//            earlier stars; [^S]*+ when it ends the glob
//   **       .*? after a (*COMMIT); S**S becomes S(?:.*?S)?? so that it
//            also matches a single separator; a leading **S is (?:\A|S)
//   [...]    a class; a negated class never matches the separator, and a
//            class that may match it is followed by (?<!S)
//
// The commit and atomic forms keep the backtracking of long paths against
// many stars linear in practice: once a star's text has been chosen and the
// rest fails, no other choice for an earlier star can succeed.
#include <cctype>

#include "convert/convert.h"
#include "tavix.h"

namespace tavix {
namespace {

constexpr std::string_view COMMIT = "(*COMMIT)";

struct GlobConverter {
  const uint8_t *pattern;
  size_t length;
  const GlobSettings &settings;
  ConvertOutput &out;
  size_t pos = 0;  // next input unit

  bool at_end() const { return pos >= length; }
  bool next_is(uint8_t c) const { return pos < length && pattern[pos] == c; }

  // One character at pos, decoded in UTF mode. The input may be unchecked
  // (the caller vouched for it), so a truncated sequence stops at the end.
  uint32_t take_char() {
    uint32_t c = pattern[pos++];
    if (!settings.utf || c < 0xC0) return c;
    unsigned extra = c >= 0xFC ? 5 : c >= 0xF8 ? 4 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    c &= 0x3Fu >> extra;
    for (; extra > 0 && pos < length; extra--) c = (c << 6) | (pattern[pos++] & 0x3Fu);
    return c;
  }

  void put_separator() { out.put_literal(settings.separator); }

  void put_wildcard() {
    if (settings.wildcards_match_sep) {
      out.put('.');
    } else {
      out.put("[^");
      put_separator();
      out.put(']');
    }
  }

  // A class member written the way a class reads it back.
  void put_class_member(size_t start) {
    uint8_t c = pattern[start];
    if (c == '[' || c == ']' || c == '\\' || c == '-') out.put('\\');
    out.write(pattern + start, pos - start);
  }

  // Whether the separator belongs to the POSIX class `name`.
  bool separator_in_posix_class(std::string_view name) const {
    int s = settings.separator;
    if (name == "alnum") return std::isalnum(s) != 0;
    if (name == "alpha") return std::isalpha(s) != 0;
    if (name == "ascii") return true;
    if (name == "blank") return s == ' ' || s == '\t';
    if (name == "cntrl") return std::iscntrl(s) != 0;
    if (name == "digit") return std::isdigit(s) != 0;
    if (name == "graph") return std::isgraph(s) != 0;
    if (name == "lower") return std::islower(s) != 0;
    if (name == "print") return std::isprint(s) != 0;
    if (name == "punct") return std::ispunct(s) != 0;
    if (name == "space") return std::isspace(s) != 0;
    if (name == "upper") return std::isupper(s) != 0;
    if (name == "word") return std::isalnum(s) != 0 || s == '_';
    return std::isxdigit(s) != 0;  // xdigit
  }

  // The length of a POSIX class name item "[:name:]" starting at `at` (the
  // "["), or 0 when none starts there.
  size_t posix_class_at(size_t at, std::string_view *name) const {
    static constexpr std::string_view names[] = {"alnum", "alpha", "ascii", "blank", "cntrl",
                                                 "digit", "graph", "lower", "print", "punct",
                                                 "space", "upper", "word",  "xdigit"};
    if (at + 1 >= length || pattern[at] != '[' || pattern[at + 1] != ':') return 0;
    size_t end = at + 2;
    while (end < length && pattern[end] >= 'a' && pattern[end] <= 'z') end++;
    if (end + 1 >= length || pattern[end] != ':' || pattern[end + 1] != ']') return 0;
    std::string_view candidate(reinterpret_cast<const char *>(pattern + at + 2), end - at - 2);
    for (std::string_view n : names) {
      if (candidate == n) {
        *name = n;
        return end + 2 - at;
      }
    }
    return 0;
  }

  // A class; pos is just after its "[". Returns 0 or an error code, with
  // *error_offset set where the error was found.
  [[nodiscard]] int convert_class(size_t *error_offset) {
    const uint8_t sep = settings.separator;
    const uint8_t esc = settings.escape;
    auto fail = [&](int code) {
      *error_offset = pos;
      return code;
    };

    if (at_end()) return fail(TAVIX_CERR_CLASS_NOT_CLOSED);
    bool negated = false;
    if (next_is('!') || next_is('^')) {
      negated = true;
      pos++;
      out.put("[^");
      if (!settings.wildcards_match_sep) put_separator();
      if (at_end()) return fail(TAVIX_CERR_CLASS_NOT_CLOSED);
    } else {
      out.put('[');
    }

    bool may_match_sep = false;
    bool have_previous = false;  // the previous item was an ordinary character
    uint32_t previous = 0;
    if (next_is(']')) {
      pos++;
      out.put("\\]");
      have_previous = true;
      previous = ']';
    }

    for (;;) {
      if (at_end()) return fail(TAVIX_CERR_CLASS_NOT_CLOSED);
      size_t start = pos;
      uint32_t c = take_char();
      if (c == ']') {
        out.put(']');
        if (!negated && !settings.wildcards_match_sep && may_match_sep) {
          out.put("(?<!");
          put_separator();
          out.put(')');
        }
        return 0;
      }
      if (at_end()) return fail(TAVIX_CERR_CLASS_NOT_CLOSED);

      std::string_view name;
      size_t name_length = c == '[' ? posix_class_at(start, &name) : 0;
      if (name_length != 0) {
        out.write(pattern + start, name_length);
        pos = start + name_length;
        if (!negated && separator_in_posix_class(name)) may_match_sep = true;
        have_previous = false;
        continue;
      }

      if (c == '-' && have_previous && !next_is(']')) {
        out.put('-');
        if (next_is('[') && pos + 1 < length && pattern[pos + 1] == ':')
          return fail(TAVIX_RC_SYNTAX);
        if (esc != 0 && next_is(esc)) {
          pos++;
          if (at_end()) return fail(TAVIX_CERR_CLASS_NOT_CLOSED);
        }
        size_t end_start = pos;
        uint32_t last = take_char();
        if (last < previous) return fail(TAVIX_RC_SYNTAX);
        if ((previous < sep && sep < last) || last == sep) may_match_sep = true;
        put_class_member(end_start);
        have_previous = false;
        continue;
      }

      if (esc != 0 && c == esc) {
        start = pos;
        c = take_char();
      }
      put_class_member(start);
      if (c == sep) may_match_sep = true;
      have_previous = true;
      previous = c;
    }
  }

  [[nodiscard]] int run(size_t *error_offset) {
    const uint8_t sep = settings.separator;
    const uint8_t esc = settings.escape;
    const bool wild_sep = settings.wildcards_match_sep;
    const bool double_star = settings.double_star;

    if (settings.utf && (sep > 127 || esc > 127)) {
      *error_offset = 0;
      return TAVIX_RC_SYNTAX;
    }

    out.put("(?s)");
    bool starts_with_star = length > 0 && pattern[0] == '*';
    bool starts_with_two = starts_with_star && length > 1 && pattern[1] == '*';
    if (!(starts_with_star && (wild_sep || (double_star && starts_with_two)))) out.put("\\A");

    bool atomic_open = false;
    bool double_star_seen = false;
    bool stopped = false;  // a trailing star ends the pattern without \z
    while (!at_end() && !stopped) {
      if (out.failed()) break;
      size_t start = pos;
      uint8_t c = pattern[pos++];

      if (c == '*') {
        bool at_start = start == 0;
        if (atomic_open) {
          out.put(')');
          atomic_open = false;
        }
        if (double_star && next_is('*')) {
          while (next_is('*')) pos++;
          if (at_end()) {
            stopped = true;
            break;
          }
          double_star_seen = true;
          bool after_sep = start > 0 && pattern[start - 1] == sep;
          if ((at_start || after_sep) && esc != 0 && next_is(esc) && pos + 1 < length &&
              pattern[pos + 1] == sep)
            pos++;
          if (at_start) {
            if (next_is(sep)) {
              out.put("(?:\\A|");
              put_separator();
              out.put(')');
              pos++;
            }
          } else {
            out.put(COMMIT);
            if (after_sep && next_is(sep)) {
              out.put("(?:.*?");
              put_separator();
              out.put(")??");
              pos++;
            } else {
              out.put(".*?");
            }
          }
          continue;
        }

        while (next_is('*')) pos++;
        bool ends_here = at_end();
        if (wild_sep) {
          if (ends_here) {
            stopped = true;
            break;
          }
          if (at_start) continue;
        }
        if (!at_start) {
          if (double_star_seen) {
            out.put("(?>");
            atomic_open = true;
          } else {
            out.put(COMMIT);
          }
        }
        put_wildcard();
        out.put(ends_here ? "*+" : "*?");
        continue;
      }

      if (c == '?') {
        put_wildcard();
        continue;
      }

      if (c == '[') {
        int rc = convert_class(error_offset);
        if (rc != 0) return rc;
        continue;
      }

      if (esc != 0 && c == esc) {
        if (at_end()) {
          *error_offset = pos;
          return TAVIX_RC_SYNTAX;
        }
        c = pattern[pos++];
      }
      // Bytes of a UTF-8 sequence are never escaped literals, so copying the
      // sequence unit by unit leaves it unchanged.
      out.put_literal(c);
    }

    if (!stopped) {
      out.put("\\z");
      if (atomic_open) out.put(')');
    }
    out.terminate();
    if (out.failed()) {
      *error_offset = pos;
      return TAVIX_RC_NO_MEMORY;
    }
    return 0;
  }
};

}  // namespace

int convert_glob(const uint8_t *pattern, size_t length, const GlobSettings &settings,
                 ConvertOutput &out, size_t *error_offset) {
  GlobConverter converter{pattern, length, settings, out};
  return converter.run(error_offset);
}

}  // namespace tavix
