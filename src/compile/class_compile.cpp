// SPDX-License-Identifier: BSD-3-Clause
// The character class compiler: one class of the parsed pattern (the items
// between PP_BRACKET_OPEN or PP_BRACKET_OPEN_NEG and PP_BRACKET_CLOSE) into
// the shortest compiled form that matches the same characters:
//
//   [a]        the literal itself (compiled by the caller, as a literal)
//   [aA]       the caseless literal
//   [^a]       OPC_NOT_LIT / OPC_NOT_LIT_NC, or the negated caseless-set test
//   otherwise  OPC_BITSET / OPC_BITSET_NEG (32-byte map), or OPC_WIDE_SET
//              when characters above 255 or properties are involved.
//
// A class is collected as a 256-bit map for characters below 256 and a list
// of extended items (single characters and ranges above 255, property
// tests). In the real pass the list is written straight into the program,
// after the place the fixed part (opcode, length, flags, map) will take; in
// the sizing pass it is only counted.
//
// Classes that contain every character above 255 (\D, \S, \W, and negated
// POSIX classes in UTF mode) are marked: with no property items such a class
// is a bitmap class of the inverting kind (OPC_BITSET_NEG lets every
// character above 255 match), otherwise an extended class ending in the range
// U+0100..U+10FFFF.
#include <cstring>

#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "chars/utf8.h"
#include "chars/xclass_layout.h"
#include "compile/codegen_internal.h"

namespace tavix {

namespace {

constexpr int NO_MAP = -1;

// POSIX classes by index: first bitmap, second bitmap (-1: none), adjustment.
// A negative adjustment removes the second bitmap instead of adding it; a
// magnitude of 1 removes LF, VT, FF and CR, of 2 the underscore.
struct PosixMap {
  int first, second, adjust;
};
constexpr int map_of(size_t cbit) {
  return static_cast<int>(cbit);
}
constexpr PosixMap POSIX_MAPS[POSIX_CLASS_COUNT] = {
    {map_of(CBIT_WORD), map_of(CBIT_DIGIT), -2},  // alpha
    {map_of(CBIT_LOWER), NO_MAP, 0},              // lower
    {map_of(CBIT_UPPER), NO_MAP, 0},              // upper
    {map_of(CBIT_WORD), NO_MAP, 2},               // alnum
    {map_of(CBIT_PRINT), map_of(CBIT_CNTRL), 0},  // ascii
    {map_of(CBIT_SPACE), NO_MAP, 1},              // blank
    {map_of(CBIT_CNTRL), NO_MAP, 0},              // cntrl
    {map_of(CBIT_DIGIT), NO_MAP, 0},              // digit
    {map_of(CBIT_GRAPH), NO_MAP, 0},              // graph
    {map_of(CBIT_PRINT), NO_MAP, 0},              // print
    {map_of(CBIT_PUNCT), NO_MAP, 0},              // punct
    {map_of(CBIT_SPACE), NO_MAP, 0},              // space
    {map_of(CBIT_WORD), NO_MAP, 0},               // word
    {map_of(CBIT_XDIGIT), NO_MAP, 0},             // xdigit
};

struct Range {
  uint32_t first, last;
};
constexpr Range HSPACE[] = {{0x09, 0x09},     {0x20, 0x20},     {0xA0, 0xA0},
                            {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200A},
                            {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
constexpr Range VSPACE[] = {{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}};

struct ClassBuilder {
  CodegenState *cs;
  uint32_t options;
  uint32_t extra_options;
  bool utf;
  bool unicode;  // UTF or UCP: case folding by the Unicode tables
  bool caseless;
  uint8_t map[32] = {};
  bool map_used = false;
  bool flip_negation = false;   // \D, \S, \W: every character above 255 is in
  bool all_or_no_wide = false;  // a negated POSIX class in UTF mode: likewise
  bool has_properties = false;
  // The class is a bitmap class whatever it holds, so extended items are
  // neither counted nor written (see class_keeps_items).
  bool drop_items = false;
  uint8_t *items = nullptr;  // real pass: where the next extended item goes
  size_t items_length = 0;
  // The range being added with its case variants, so that folding does not
  // add characters of the range itself again.
  uint32_t range_first = 0, range_last = 0;

  void set_bit(uint32_t c) {
    map[c / 8] |= static_cast<uint8_t>(1u << (c % 8));
    map_used = true;
  }

  void add_item(const uint8_t *bytes, size_t n) {
    if (cs->error != 0 || drop_items) return;
    if (!size_add(items_length, n, &items_length) || items_length > 0xFFFF) {
      codegen_fail(cs, TAVIX_CERR_PATTERN_TOO_LARGE);
      return;
    }
    if (cs->sizing) return;
    if (!codegen_room(cs, items, n)) return;
    std::memcpy(items, bytes, n);
    items += n;
  }

  // Characters above 255 (UTF mode only) as an extended item.
  void add_wide(uint32_t first, uint32_t last) {
    uint8_t buffer[16];
    size_t n = 1;
    buffer[0] = first == last ? XITEM_SINGLE : XITEM_RANGE;
    n += utf8_encode(first, buffer + n);
    if (first != last) n += utf8_encode(last, buffer + n);
    add_item(buffer, n);
  }

  // Adds first..last without case variants.
  void add_plain(uint32_t first, uint32_t last) {
    const uint32_t top = utf ? MAX_CODE_POINT : 255;
    if (first > top) return;
    if (last > top) last = top;
    for (uint32_t c = first; c <= last && c < 256; ++c) set_bit(c);
    if (last >= 256) add_wide(first < 256 ? 256 : first, last);
  }

  void add_partner(uint32_t c, uint32_t partner) {
    if ((extra_options & TAVIX_EXTRA_CASELESS_NO_ASCII_MIX) != 0 && (c < 128) != (partner < 128)) {
      return;
    }
    if (partner >= range_first && partner <= range_last) return;
    add_plain(partner, partner);
  }

  // Adds first..last and, when caseless, their other cases.
  void add_range(uint32_t first, uint32_t last) {
    const uint32_t top = utf ? MAX_CODE_POINT : 255;
    if (first > top) return;
    if (last > top) last = top;
    add_plain(first, last);
    if (!caseless) return;
    const uint8_t *flip = cs->tables + FLIP_CASE_OFFSET;
    if (!unicode) {
      for (uint32_t c = first; c <= last; ++c) set_bit(flip[c]);
      return;
    }
    range_first = first;
    range_last = last;
    // Other cases that run in step with the range are added as ranges.
    uint32_t run_first = 0, run_last = 0;
    bool in_run = false;
    for (uint32_t c = first; c <= last; ++c) {
      const unsigned set = unicode_caseless_set(c);
      if (set != 0) {
        for (const uint32_t *m = caseless_set_table + set; *m != 0xFFFFFFFFu; ++m) {
          if (*m != c) add_partner(c, *m);
        }
        continue;
      }
      const uint32_t other = other_case_of(c);
      if (other == c || (other >= first && other <= last) ||
          ((extra_options & TAVIX_EXTRA_CASELESS_NO_ASCII_MIX) != 0 &&
           (c < 128) != (other < 128))) {
        continue;
      }
      if (in_run && other == run_last + 1) {
        run_last = other;
        continue;
      }
      if (in_run) add_plain(run_first, run_last);
      run_first = run_last = other;
      in_run = true;
    }
    if (in_run) add_plain(run_first, run_last);
    range_first = 1;
    range_last = 0;
  }

  void or_bitmap(size_t cbit, bool complement) {
    const uint8_t *bits = table_class_map(cs->tables, cbit);
    for (int i = 0; i < 32; ++i) map[i] |= complement ? static_cast<uint8_t>(~bits[i]) : bits[i];
    map_used = true;
  }

  // \h, \v (a list of ranges) or \H, \V (everything else).
  void add_list(const Range *list, size_t count, bool complement) {
    if (!complement) {
      for (size_t i = 0; i < count; ++i) add_plain(list[i].first, list[i].last);
      return;
    }
    uint32_t next = 0;
    for (size_t i = 0; i < count; ++i) {
      if (list[i].first > next) add_plain(next, list[i].first - 1);
      next = list[i].last + 1;
    }
    add_plain(next, MAX_CODE_POINT);
  }

  void add_property(bool negative, uint32_t property) {
    const uint8_t item[3] = {negative ? XITEM_NOTPROP : XITEM_PROP,
                             static_cast<uint8_t>(property >> 16),
                             static_cast<uint8_t>(property & 0xFF)};
    add_item(item, 3);
    has_properties = true;
  }

  void add_posix(unsigned index, bool negated) {
    if (index >= POSIX_CLASS_COUNT) {
      codegen_fail(cs, TAVIX_CERR_BAD_PARSED_CODE);
      return;
    }
    if (caseless && (index == POSIX_LOWER || index == POSIX_UPPER)) index = POSIX_ALPHA;
    const PosixMap &pm = POSIX_MAPS[index];
    const uint8_t *tables = cs->tables + CLASS_BITS_OFFSET;
    uint8_t bits[32];
    std::memcpy(bits, tables + pm.first, 32);
    if (pm.second >= 0) {
      for (int i = 0; i < 32; ++i) {
        if (pm.adjust < 0) {
          bits[i] &= static_cast<uint8_t>(~tables[pm.second + i]);
        } else {
          bits[i] |= tables[pm.second + i];
        }
      }
    }
    const int adjust = pm.adjust < 0 ? -pm.adjust : pm.adjust;
    if (adjust == 1) bits[1] &= static_cast<uint8_t>(~0x3C);  // LF, VT, FF, CR
    if (adjust == 2) bits['_' / 8] &= static_cast<uint8_t>(~(1u << ('_' % 8)));
    for (int i = 0; i < 32; ++i) map[i] |= negated ? static_cast<uint8_t>(~bits[i]) : bits[i];
    map_used = true;
    if (negated && utf) all_or_no_wide = true;
  }
};

// The negated class of one literal.
void compile_negated_literal(Branch *b, uint32_t c, CodegenState *cs) {
  const bool caseless = (b->options & TAVIX_IGNORE_CASE) != 0;
  const unsigned set = caseless ? caseless_set_for_literal(c, b->options, b->extra_options) : 0;
  if (c == '\n' || c == '\r') cs->code_flags |= CF_HAS_CR_OR_LF;
  if (set != 0) {
    if (!codegen_room(cs, b->code, 3)) return;
    b->code[0] = OPC_NON_PROPERTY;
    b->code[1] = PROP_CASELESS_SET;
    b->code[2] = static_cast<uint8_t>(set);
    b->code += 3;
    b->kind = ItemKind::TYPE;
  } else {
    uint8_t encoded[8];
    const unsigned n = codegen_put_char(c, mode_utf(b->options), encoded);
    if (!codegen_room(cs, b->code, 1 + n)) return;
    b->code[0] = caseless ? OPC_NOT_LIT_NC : OPC_NOT_LIT;
    std::memcpy(b->code + 1, encoded, n);
    b->code += 1 + n;
    b->kind = ItemKind::CHAR;
  }
}

// A literal class item (a character, or PP_BIG_LITERAL with its value).
bool class_literal(const uint32_t *p, uint32_t *c, size_t *words) {
  if (pp_is_literal(p[0])) {
    *c = p[0];
    *words = 1;
    return true;
  }
  if (pp_code(p[0]) == PP_BIG_LITERAL) {
    *c = p[1];
    *words = 2;
    return true;
  }
  return false;
}

// Whether the extended items of a class can end up in its compiled form. A
// class with \D, \S or \W and no property test, outside UCP mode, always
// compiles to a bitmap class of the inverting kind, whatever else it holds.
// Its items must not be written in the real pass either: they would need room
// the sizing pass never counted for a 33-byte item. `p` is the first item of
// the class; an unexpected code stops the scan (the collection reports it).
bool class_keeps_items(const uint32_t *p, bool ucp) {
  if (ucp) return true;
  bool flips = false;
  for (;;) {
    const uint32_t word = *p;
    if (pp_is_literal(word)) {
      ++p;
      continue;
    }
    switch (pp_code(word)) {
      case PP_BRACKET_CLOSE:
        return !flips;
      case PP_BIG_LITERAL:
      case PP_POSIX_NAME:
      case PP_POSIX_NAME_NEG:
        p += 2;
        break;
      case PP_RANGE_LIT:
      case PP_RANGE_ESC:
        ++p;
        break;
      case PP_ESC:
        switch (pp_data(word)) {
          case OPC_HAS_PROPERTY:
          case OPC_NON_PROPERTY:
            return true;
          case OPC_NON_DIGIT:
          case OPC_NON_SPACE:
          case OPC_NON_WORD:
            flips = true;
            break;
          default:
            break;
        }
        ++p;
        break;
      default:
        return true;
    }
  }
}

}  // namespace

void compile_class(Branch *b, bool negated, const uint32_t **parsed, CodegenState *cs,
                   ClassLiteral *literal) {
  const uint32_t *p = *parsed;
  b->item_needs_char = true;

  // The short forms.
  uint32_t c1 = 0, c2 = 0;
  size_t w1 = 0, w2 = 0;
  if (class_literal(p, &c1, &w1)) {
    if (pp_code(p[w1]) == PP_BRACKET_CLOSE) {
      *parsed = p + w1 + 1;
      if (!negated) {
        literal->is_literal = true;
        literal->c = c1;
        literal->caseless = (b->options & TAVIX_IGNORE_CASE) != 0;
        return;
      }
      compile_negated_literal(b, c1, cs);
      first_becomes_none(b);
      return;
    }
    if (!negated && class_literal(p + w1, &c2, &w2) && pp_code(p[w1 + w2]) == PP_BRACKET_CLOSE) {
      uint32_t other = c1;
      if (mode_unicode(b->options) && c1 > 127) {
        if (c1 <= MAX_CODE_POINT) other = other_case_of(c1);
      } else if (c1 < 256) {
        other = table_flip(cs->tables, c1);
      }
      const bool in_set = c1 <= MAX_CODE_POINT && unicode_caseless_set(c1) != 0;
      const bool no_mix_ascii =
          (b->extra_options & TAVIX_EXTRA_CASELESS_NO_ASCII_MIX) != 0 && c1 < 128 && c2 < 128;
      if (other == c2 && c1 != c2 && (!in_set || no_mix_ascii)) {
        *parsed = p + w1 + w2 + 1;
        literal->is_literal = true;
        literal->c = c1;
        literal->caseless = true;
        return;
      }
    }
  }

  ClassBuilder cb;
  cb.cs = cs;
  cb.options = b->options;
  cb.extra_options = b->extra_options;
  cb.utf = mode_utf(b->options);
  cb.unicode = mode_unicode(b->options);
  cb.caseless = (b->options & TAVIX_IGNORE_CASE) != 0;
  cb.range_first = 1;
  cb.range_last = 0;
  cb.drop_items = !class_keeps_items(p, (b->options & TAVIX_UCP) != 0);
  uint8_t *const start = b->code;
  if (!cs->sizing) {
    if (!codegen_room(cs, start, 4)) return;
    cb.items = start + 4;  // moved up when a map is needed
  }

  for (;;) {
    if (cs->error != 0) return;
    const uint32_t word = *p;
    uint32_t c = 0;
    size_t words = 0;
    if (class_literal(p, &c, &words)) {
      p += words;
      uint32_t last = c;
      if (pp_code(*p) == PP_RANGE_LIT || pp_code(*p) == PP_RANGE_ESC) {
        if (!class_literal(p + 1, &last, &words)) {
          codegen_fail(cs, TAVIX_CERR_BAD_PARSED_CODE);
          return;
        }
        p += 1 + words;
      }
      if (c == '\n' || c == '\r' || last == '\n' || last == '\r') {
        cs->code_flags |= CF_HAS_CR_OR_LF;
      }
      cb.add_range(c, last);
      continue;
    }
    switch (pp_code(word)) {
      case PP_BRACKET_CLOSE:
        ++p;
        goto collected;
      case PP_ESC: {
        const unsigned escape = pp_data(word);
        ++p;
        switch (escape) {
          case OPC_ONE_DIGIT:
          case OPC_NON_DIGIT:
            cb.or_bitmap(CBIT_DIGIT, escape == OPC_NON_DIGIT);
            break;
          case OPC_ONE_SPACE:
          case OPC_NON_SPACE:
            cb.or_bitmap(CBIT_SPACE, escape == OPC_NON_SPACE);
            break;
          case OPC_ONE_WORD:
          case OPC_NON_WORD:
            cb.or_bitmap(CBIT_WORD, escape == OPC_NON_WORD);
            break;
          case OPC_ONE_HSPACE:
          case OPC_NON_HSPACE:
            cb.add_list(HSPACE, sizeof HSPACE / sizeof HSPACE[0], escape == OPC_NON_HSPACE);
            break;
          case OPC_ONE_VSPACE:
          case OPC_NON_VSPACE:
            cb.add_list(VSPACE, sizeof VSPACE / sizeof VSPACE[0], escape == OPC_NON_VSPACE);
            break;
          case OPC_HAS_PROPERTY:
          case OPC_NON_PROPERTY:
            cb.add_property(escape == OPC_NON_PROPERTY, *p++);
            break;
          default:
            codegen_fail(cs, TAVIX_CERR_BAD_PARSED_CODE);
            return;
        }
        if (escape == OPC_NON_DIGIT || escape == OPC_NON_SPACE || escape == OPC_NON_WORD) {
          cb.flip_negation = true;
        }
        break;
      }
      case PP_POSIX_NAME:
      case PP_POSIX_NAME_NEG:
        cb.add_posix(p[1], pp_code(word) == PP_POSIX_NAME_NEG);
        p += 2;
        break;
      default:
        codegen_fail(cs, TAVIX_CERR_BAD_PARSED_CODE);
        return;
    }
  }

collected:
  *parsed = p;
  b->kind = ItemKind::CLASS;
  first_becomes_none(b);
  const bool ucp = (b->options & TAVIX_UCP) != 0;
  const bool wide_all = cb.flip_negation || cb.all_or_no_wide;
  const bool has_items = cb.items_length != 0;

  if (has_items && !(!cb.has_properties && cb.flip_negation && !ucp)) {
    if (cb.utf && wide_all) cb.add_wide(256, MAX_CODE_POINT);
    const uint8_t end = XITEM_END;
    cb.add_item(&end, 1);
    if (cs->error != 0) return;
    const size_t map_length = cb.map_used ? XCLASS_MAP_SIZE : 0;
    const size_t length = 4 + map_length + cb.items_length;
    if (length > 0xFFFF) {
      codegen_fail(cs, TAVIX_CERR_PATTERN_TOO_LARGE);
      return;
    }
    if (cs->sizing) {
      b->extra = length;
      return;
    }
    uint8_t flags = 0;
    if (negated) flags |= XCLASS_NEGATED;
    if (cb.has_properties) flags |= XCLASS_HAS_PROPS;
    if (cb.map_used) flags |= XCLASS_HAS_MAP;
    start[0] = OPC_WIDE_SET;
    put_u16(start + 1, static_cast<unsigned>(length));
    start[3] = flags;
    if (cb.map_used) {
      if (!codegen_room(cs, start, length)) return;
      std::memmove(start + 4 + XCLASS_MAP_SIZE, start + 4, cb.items_length);
      for (size_t i = 0; i < XCLASS_MAP_SIZE; ++i) {
        start[4 + i] = negated && !cb.has_properties ? static_cast<uint8_t>(~cb.map[i]) : cb.map[i];
      }
    }
    b->code = start + length;
    return;
  }

  // A bitmap class.
  if (cs->sizing) {
    b->extra = 33;
    return;
  }
  if (!codegen_room(cs, start, 33)) return;
  start[0] = negated != wide_all ? OPC_BITSET_NEG : OPC_BITSET;
  for (size_t i = 0; i < 32; ++i) {
    start[1 + i] = negated ? static_cast<uint8_t>(~cb.map[i]) : cb.map[i];
  }
  b->code = start + 33;
}

}  // namespace tavix
