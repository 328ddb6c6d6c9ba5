// SPDX-License-Identifier: BSD-3-Clause
// The replacement-string interpreter of tavix_substitute_8.
//
// Plain syntax: "$$" is a dollar sign; "$n", "${n}", "$name", "${name}"
// insert a captured group; "$*MARK" and "${*MARK}" insert the mark name.
// The rich syntax adds backslash escapes (\L \U \l \u case forcing, \E, \Q,
// and the literal escapes of patterns) and the conditional insertions
// "${n:-default}" and "${n:+set:unset}", whose texts are interpreted as
// nested replacements.
//
// The interpreter works in place on the replacement with a fixed stack of
// text positions (no allocation). Characters are decoded from UTF-8 in UTF
// mode; a sequence that is cut short or malformed (possible only when the
// caller skipped the UTF check) is passed on unit by unit, unchanged.
#include <cstring>

#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "compile/read_items.h"
#include "tavix.h"
#include "util/substitute.h"
#include "util/substring.h"

namespace tavix {
namespace {

constexpr size_t MAX_NESTING = 10;

enum class Forcing : uint8_t { NONE, UPPER, LOWER };

// Reads one character of [p, end). In UTF mode a complete, well-formed
// sequence is decoded; anything else is one raw unit (*raw set).
unsigned read_text_char(const uint8_t *p, const uint8_t *end, bool utf, uint32_t *c, bool *raw) {
  *raw = false;
  *c = *p;
  if (!utf || *p < 0x80) return 1;
  const unsigned extra = utf8_continuation_count(*p);
  if (extra == 0 || extra > 3 || static_cast<size_t>(end - p) <= extra) {
    *raw = true;
    return 1;
  }
  for (unsigned i = 1; i <= extra; ++i) {
    if (!is_continuation(p[i])) {
      *raw = true;
      return 1;
    }
  }
  const unsigned n = utf8_decode(p, c);
  if (*c > 0x10FFFF) {
    *c = *p;
    *raw = true;
    return 1;
  }
  return n;
}

class Interpreter {
 public:
  Interpreter(const ReplacementInput &in, SubstituteOutput *out)
      : in_(in),
        out_(out),
        utf_((in.code->effective_options & TAVIX_UTF) != 0),
        ucp_((in.code->effective_options & TAVIX_UCP) != 0),
        rich_((in.options & TAVIX_SUBSTITUTE_RICH_SYNTAX) != 0),
        tables_(in.code->tables) {}

  int run(size_t *error_offset);

 private:
  int fail(int rc, const uint8_t *at, size_t *error_offset) const {
    if (rc != TAVIX_RC_NO_MEMORY) *error_offset = static_cast<size_t>(at - in_.replacement);
    return rc;
  }

  uint32_t force_case(uint32_t c, Forcing how) const {
    if (utf_ || ucp_) {
      if (c > 0x10FFFF || unicode_group(c) != CAT_GROUP_L) return c;
      if (unicode_category(c) == (how == Forcing::UPPER ? CAT_LU : CAT_LL)) return c;
      const uint32_t other = other_case_of(c);
      // Outside UTF mode a character must stay a single code unit.
      return !utf_ && other > 0xFF ? c : other;
    }
    if (!table_in_class(tables_, how == Forcing::UPPER ? CBIT_UPPER : CBIT_LOWER, c)) {
      return table_flip(tables_, c);
    }
    return c;
  }

  bool put_char(uint32_t c, bool raw) {
    if (forcing_ != Forcing::NONE) {
      if (!raw) c = force_case(c, forcing_);
      forcing_ = persistent_;
    }
    if (!utf_ || raw) return out_->put_unit(static_cast<uint8_t>(c));
    uint8_t buffer[6];
    return out_->put(buffer, utf8_encode(c, buffer));
  }

  // Writes a piece of subject text character by character with case forcing
  // (or in one piece when no forcing is in effect).
  bool put_text(const uint8_t *p, size_t length) {
    if (forcing_ == Forcing::NONE) return out_->put(p, length);
    const uint8_t *end = p + length;
    while (p < end) {
      uint32_t c;
      bool raw;
      p += read_text_char(p, end, utf_, &c, &raw);
      if (!put_char(c, raw)) return false;
    }
    return true;
  }

  // Finds the end of a conditional text that starts at p: the "}" that
  // closes it, or (when `colon_ends`) a ":" at the outer level.
  int find_text_end(const uint8_t *p, const uint8_t *end, bool colon_ends, const uint8_t **stop,
                    size_t *error_offset) const;

  // Reads "$..." with p just after the "$". On success the insertion has
  // been written or a nested text selected (*nested).
  int insertion(const uint8_t **position, const uint8_t *end, const uint8_t **nested_start,
                const uint8_t **nested_end, size_t *error_offset);

  const ReplacementInput &in_;
  SubstituteOutput *out_;
  const bool utf_;
  const bool ucp_;
  const bool rich_;
  const uint8_t *tables_;
  Forcing forcing_ = Forcing::NONE;
  Forcing persistent_ = Forcing::NONE;
  bool literal_ = false;  // after \Q, until \E
};

int Interpreter::find_text_end(const uint8_t *p, const uint8_t *end, bool colon_ends,
                               const uint8_t **stop, size_t *error_offset) const {
  unsigned level = 0;
  bool literal = false;
  while (p < end) {
    if (literal) {
      if (p[0] == '\\' && end - p >= 2 && p[1] == 'E') {
        literal = false;
        p += 2;
      } else {
        ++p;
      }
      continue;
    }
    const uint8_t c = *p;
    if (c == '}') {
      if (level == 0) {
        *stop = p;
        return 0;
      }
      --level;
    } else if (c == ':' && level == 0 && colon_ends) {
      *stop = p;
      return 0;
    } else if (c == '$' && end - p >= 2 && p[1] == '{') {
      ++level;
      p += 2;
      continue;
    } else if (c == '\\') {
      if (end - p >= 2 && (p[1] == 'L' || p[1] == 'l' || p[1] == 'U' || p[1] == 'u')) {
        p += 2;
        continue;
      }
      const uint8_t *q = p + 1;
      uint32_t character = 0;
      int error = 0;
      const int code = read_escape(&q, end, in_.code->effective_options, in_.code->extra_options,
                                   false, nullptr, &character, &error);
      if (error != 0 ||
          (code != 0 && code != static_cast<int>(ESC_E) && code != static_cast<int>(ESC_Q))) {
        return fail(TAVIX_RC_REPLACEMENT_BAD_ESCAPE, q, error_offset);
      }
      if (code == static_cast<int>(ESC_Q)) literal = true;
      p = q;
      continue;
    }
    ++p;
  }
  return fail(TAVIX_RC_REPLACEMENT_MISSING_BRACE, end, error_offset);
}

int Interpreter::insertion(const uint8_t **position, const uint8_t *end,
                           const uint8_t **nested_start, const uint8_t **nested_end,
                           size_t *error_offset) {
  const uint8_t *p = *position;
  const tavix_code *code = in_.code;
  const uint32_t options = in_.options;
  *nested_start = *nested_end = nullptr;
  if (p >= end) return fail(TAVIX_RC_BAD_REPLACEMENT, p, error_offset);
  if (*p == '$') {
    *position = p + 1;
    return put_char('$', false) ? 0 : TAVIX_RC_NO_MEMORY;
  }
  const bool braced = *p == '{';
  if (braced) ++p;
  const bool special = p < end && *p == '*';
  if (special) ++p;

  uint32_t group = 0;
  bool unknown = false;
  const uint8_t *name = p;
  size_t name_length = 0;
  if (!special && p < end && *p >= '0' && *p <= '9') {
    while (p < end && *p >= '0' && *p <= '9') {
      group = group * 10 + (*p++ - '0');
      if (group > code->highest_group) {
        while (p < end && *p >= '0' && *p <= '9') ++p;
        if ((options & TAVIX_SUBSTITUTE_UNSET_FOR_UNKNOWN) == 0) {
          return fail(TAVIX_RC_UNKNOWN_SUBSTRING, p, error_offset);
        }
        unknown = true;
        break;
      }
    }
  } else {
    while (p < end && (table_ctype(tables_, *p) & CTYPE_WORD) != 0) ++p;
    name_length = static_cast<size_t>(p - name);
    if (name_length == 0 || name_length > MAX_NAME_LENGTH) {
      return fail(TAVIX_RC_BAD_REPLACEMENT, p, error_offset);
    }
  }

  // Conditional texts: '-' has a default text, '+' a set text and an
  // optional unset text.
  char conditional = 0;
  const uint8_t *text1 = nullptr, *text1_end = nullptr;
  const uint8_t *text2 = nullptr, *text2_end = nullptr;
  if (braced) {
    if (rich_ && !special && end - p >= 2 && *p == ':') {
      ++p;
      if (*p != '+' && *p != '-')
        return fail(TAVIX_RC_REPLACEMENT_BAD_SUBSTITUTION, p, error_offset);
      conditional = static_cast<char>(*p++);
      text1 = p;
      int rc = find_text_end(p, end, conditional == '+', &text1_end, error_offset);
      if (rc != 0) return rc;
      p = text1_end;
      if (*p == ':') {
        text2 = ++p;
        rc = find_text_end(p, end, false, &text2_end, error_offset);
        if (rc != 0) return rc;
        p = text2_end;
      }
      ++p;  // the closing "}"
    } else {
      if (p >= end || *p != '}') return fail(TAVIX_RC_REPLACEMENT_MISSING_BRACE, p, error_offset);
      ++p;
    }
  }

  if (special) {
    if (name_length != 4 || std::memcmp(name, "MARK", 4) != 0) {
      return fail(TAVIX_RC_BAD_REPLACEMENT, p, error_offset);
    }
    const uint8_t *mark = in_.md->mark;
    if (mark != nullptr && !out_->put(mark, mark[-1])) return TAVIX_RC_NO_MEMORY;
    *position = p;
    return 0;
  }

  if (name_length > 0) {
    const uint8_t *first = nullptr;
    const uint8_t *last = nullptr;
    if (nametable_find(code, name, name_length, &first, &last) != 0) {
      if ((options & TAVIX_SUBSTITUTE_UNSET_FOR_UNKNOWN) == 0) {
        return fail(TAVIX_RC_UNKNOWN_SUBSTRING, p, error_offset);
      }
      unknown = true;
    } else {
      // The first group of the name that is set, else the first one the
      // ovector holds, else the first entry's.
      const size_t *ovector = match_data_ovector(const_cast<tavix_match_data *>(in_.md));
      const unsigned pairs = in_.md->ovector_count;
      group = get_u16(first);
      bool chosen = false;
      for (const uint8_t *e = first; e <= last; e += code->name_slot_size) {
        const unsigned n = get_u16(e);
        if (n < pairs && ovector[2 * n] != TAVIX_UNSET) {
          group = n;
          chosen = true;
          break;
        }
      }
      for (const uint8_t *e = first; !chosen && e <= last; e += code->name_slot_size) {
        if (get_u16(e) < pairs) {
          group = get_u16(e);
          chosen = true;
        }
      }
    }
  }

  bool set = false;
  size_t length = 0;
  if (!unknown) {
    const int rc = substring_length(in_.md, group, &length);
    if (rc == 0) {
      set = true;
    } else if (rc != TAVIX_RC_UNSET) {
      return fail(rc, p, error_offset);
    }
  }
  *position = p;
  if (conditional == '+') {
    *nested_start = set ? text1 : text2;
    *nested_end = set ? text1_end : text2_end;
    return 0;
  }
  if (!set) {
    if (conditional == '-') {
      *nested_start = text1;
      *nested_end = text1_end;
      return 0;
    }
    if ((options & TAVIX_SUBSTITUTE_EMPTY_FOR_UNSET) != 0) return 0;
    return fail(TAVIX_RC_UNSET, p, error_offset);
  }
  const size_t start =
      match_data_ovector(const_cast<tavix_match_data *>(in_.md))[2 * size_t{group}];
  return put_text(in_.subject + start, length) ? 0 : TAVIX_RC_NO_MEMORY;
}

int Interpreter::run(size_t *error_offset) {
  struct Text {
    const uint8_t *position;
    const uint8_t *end;
  };
  Text stack[MAX_NESTING];
  size_t depth = 0;
  const uint8_t *p = in_.replacement;
  const uint8_t *end = p + in_.replacement_length;
  for (;;) {
    if (p >= end) {
      if (depth == 0) return 0;
      --depth;
      p = stack[depth].position;
      end = stack[depth].end;
      continue;
    }
    if (literal_) {
      if (p[0] == '\\' && end - p >= 2 && p[1] == 'E') {
        literal_ = false;
        p += 2;
        continue;
      }
    } else if (*p == '$') {
      ++p;
      const uint8_t *nested = nullptr;
      const uint8_t *nested_end = nullptr;
      const int rc = insertion(&p, end, &nested, &nested_end, error_offset);
      if (rc != 0) return rc;
      if (nested != nullptr && nested != nested_end) {
        if (depth == MAX_NESTING) return fail(TAVIX_RC_BAD_REPLACEMENT, p, error_offset);
        stack[depth++] = Text{p, end};
        p = nested;
        end = nested_end;
      }
      continue;
    } else if (rich_ && *p == '\\') {
      if (end - p >= 2) {
        switch (p[1]) {
          case 'L':
            forcing_ = persistent_ = Forcing::LOWER;
            p += 2;
            continue;
          case 'U':
            forcing_ = persistent_ = Forcing::UPPER;
            p += 2;
            continue;
          case 'l':
            forcing_ = Forcing::LOWER;
            p += 2;
            continue;
          case 'u':
            forcing_ = Forcing::UPPER;
            p += 2;
            continue;
          default:
            break;
        }
      }
      const uint8_t *q = p + 1;
      uint32_t character = 0;
      int error = 0;
      const int code = read_escape(&q, end, in_.code->effective_options, in_.code->extra_options,
                                   false, nullptr, &character, &error);
      if (error != 0) return fail(TAVIX_RC_REPLACEMENT_BAD_ESCAPE, q, error_offset);
      if (code == 0) {
        if (!put_char(character, false)) return TAVIX_RC_NO_MEMORY;
      } else if (code == static_cast<int>(ESC_E)) {
        forcing_ = persistent_ = Forcing::NONE;
      } else if (code == static_cast<int>(ESC_Q)) {
        literal_ = true;
      } else {
        return fail(TAVIX_RC_REPLACEMENT_BAD_ESCAPE, q, error_offset);
      }
      p = q;
      continue;
    }
    if (forcing_ == Forcing::NONE) {
      // A run of ordinary text goes out in one piece. It ends before the
      // next "$" or backslash, which are never part of a longer UTF-8
      // sequence.
      const uint8_t *q = p + 1;
      while (q < end && *q != '$' && *q != '\\') ++q;
      if (!out_->put(p, static_cast<size_t>(q - p))) return TAVIX_RC_NO_MEMORY;
      p = q;
      continue;
    }
    uint32_t c;
    bool raw;
    p += read_text_char(p, end, utf_, &c, &raw);
    if (!put_char(c, raw)) return TAVIX_RC_NO_MEMORY;
  }
}

}  // namespace

int write_replacement(const ReplacementInput &input, SubstituteOutput *out, size_t *error_offset) {
  Interpreter interpreter(input, out);
  return interpreter.run(error_offset);
}

}  // namespace tavix
