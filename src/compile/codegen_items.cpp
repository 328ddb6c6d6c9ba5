// SPDX-License-Identifier: BSD-3-Clause
// Single items of the code generator: literals, escapes, back references,
// subroutine calls, callouts and backtracking verbs, with their effects on
// the branch's first and required code units.
#include <cstring>

#include "chars/ucd.h"
#include "chars/utf8.h"
#include "compile/codegen_internal.h"

namespace tavix {

// Outside UTF mode only the low eight bits of c are kept and the count is always 1, so c has to
// fit in a byte there. Callers size the item from the returned count, which must therefore be the
// same for the same c and mode.
unsigned codegen_put_char(uint32_t c, bool utf, uint8_t *out) {
  if (!utf) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  return utf8_encode(c, out);
}

unsigned caseless_set_for_literal(uint32_t c, uint32_t options, uint32_t extra_options) {
  // Values above MAX_CODE_POINT return before the property lookup, so they are compiled as
  // ordinary literals.
  if (!mode_unicode(options) || c > MAX_CODE_POINT) return 0;
  const unsigned set = unicode_caseless_set(c);
  if (set == 0) return 0;
  // Only the table entry at the set's own index is examined. If it is below 128 the set is
  // refused, and emit_literal falls back to a plain OPC_LIT_NC item. This relies on a set's lowest
  // member being stored first.
  if ((extra_options & TAVIX_EXTRA_CASELESS_NO_ASCII_MIX) != 0 && caseless_set_table[set] < 128) {
    return 0;
  }
  return set;
}

// Writes either a three-byte caseless-set property test or an opcode followed by the character's
// bytes. The kind recorded here picks the operand layout that repeat_single later assumes: CHAR
// strips the opcode from the operand, TYPE keeps the whole item as the operand.
void emit_literal(Branch *b, uint32_t c, bool caseless, CodegenState *cs) {
  b->item_needs_char = true;
  if (c == '\n' || c == '\r') cs->code_flags |= CF_HAS_CR_OR_LF;

  const unsigned set = caseless ? caseless_set_for_literal(c, b->options, b->extra_options) : 0;
  if (set != 0) {
    // The character matches every member of its caseless set, so no single
    // code unit of it may be promised as a first or required unit.
    if (!codegen_room(cs, b->code, 3)) return;
    b->code[0] = OPC_HAS_PROPERTY;
    b->code[1] = PROP_CASELESS_SET;
    b->code[2] = static_cast<uint8_t>(set);
    b->code += 3;
    b->kind = ItemKind::TYPE;
    first_becomes_none(b);
    return;
  }

  uint8_t encoded[8];
  const unsigned n = codegen_put_char(c, mode_utf(b->options), encoded);
  if (!codegen_room(cs, b->code, 1 + n)) return;
  uint8_t *const item = b->code;
  item[0] = caseless ? OPC_LIT_NC : OPC_LIT;
  std::memcpy(item + 1, encoded, n);
  b->code += 1 + n;
  b->kind = ItemKind::CHAR;

  const uint32_t flag = caseless ? UNIT_CASELESS : 0;
  // The two cases of a multi-byte character may differ in any of their bytes, so a caseless one
  // can promise none of them. In UTF mode U+00E9 is C3 A9 and U+00C9 is C3 89: the last bytes
  // differ.
  const bool usable = n == 1 || !caseless;
  // The first usable literal of a branch supplies the first unit, and later ones keep replacing
  // the required unit: caseful "abc" ends with first 'a' and required 'c'. A caseful multi-byte
  // character at the start supplies both, so C3 A9 gives first C3 and required A9.
  if (b->first.flags == UNIT_UNSET) {
    if (usable) {
      b->first = CodeUnitFact{item[1], flag};
      // emit_repeat adds UNIT_VARIES to req_vary once a quantifier's minimum and maximum differ,
      // so a required unit recorded after that carries the flag.
      if (n > 1) b->required = CodeUnitFact{item[n], cs->req_vary};
    } else {
      b->first.flags = UNIT_NONE;
      b->required.flags = UNIT_NONE;
    }
  } else if (usable) {
    b->required = CodeUnitFact{item[n], flag | cs->req_vary};
  }
}

// Zero-width escapes leave the kind, the first unit and item_needs_char alone, while those that
// match a character set all three. Cases that break out share the one-byte advance at the end; the
// property case moves the code pointer itself and returns.
void emit_escape(Branch *b, const uint32_t **parsed, CodegenState *cs) {
  const uint32_t *p = *parsed;
  const unsigned escape = pp_data(p[0]);
  *parsed = p + 1;
  const bool has_operand = escape == OPC_NON_PROPERTY || escape == OPC_HAS_PROPERTY;
  // Room is checked for the full property form before the type is known, although PROP_ANY may
  // then need just one byte.
  if (!codegen_room(cs, b->code, has_operand ? 3 : 1)) return;
  uint8_t *const code = b->code;
  // This choice affects the boundary escapes alone. OPC_ONE_WORD and OPC_NON_WORD are written
  // below exactly as they arrive.
  const bool ucp_words =
      (b->options & TAVIX_UCP) != 0 && (b->extra_options & TAVIX_EXTRA_ASCII_W) == 0;

  switch (escape) {
    case OPC_AT_SUBJECT_START:
      if (cs->lookbehind_max < 1) cs->lookbehind_max = 1;
      code[0] = OPC_AT_SUBJECT_START;
      break;
    case OPC_AT_SEARCH_START:
    case OPC_AT_END_OR_NL:
    case OPC_AT_SUBJECT_END:
      code[0] = static_cast<uint8_t>(escape);
      break;
    case OPC_RESET_START:
      // Inside an assertion the match start may be reset only if the extra option allows it;
      // otherwise compilation fails here, before anything is written.
      if (cs->assert_depth > 0 && (b->extra_options & TAVIX_EXTRA_ALLOW_LOOKAROUND_BSK) == 0) {
        codegen_fail(cs, TAVIX_CERR_BACKSLASH_K_IN_LOOKAROUND);
        return;
      }
      code[0] = OPC_RESET_START;
      break;
    case OPC_NON_BOUNDARY:
    case OPC_AT_BOUNDARY:
      // A word boundary test inspects the character before the current position, so the recorded
      // lookbehind must be at least one. A larger value already found is kept.
      if (cs->lookbehind_max < 1) cs->lookbehind_max = 1;
      if (ucp_words) {
        code[0] = escape == OPC_AT_BOUNDARY ? OPC_AT_BOUNDARY_UCP : OPC_NON_BOUNDARY_UCP;
      } else {
        code[0] = static_cast<uint8_t>(escape);
      }
      break;
    case OPC_NON_PROPERTY:
    case OPC_HAS_PROPERTY: {
      const uint32_t property = p[1];
      *parsed = p + 2;
      // The type is in the upper half of the operand word and the value in the lower: 0x00020005
      // gives type 2, value 5. Each is stored in a single byte, so both must stay below 256.
      const unsigned type = property >> 16, value = property & 0xFFFF;
      b->kind = ItemKind::TYPE;
      b->item_needs_char = true;
      first_becomes_none(b);
      // Every character has this property, so the shorter dot-all opcode does the same job. The
      // negated form is not folded and keeps its three bytes.
      if (escape == OPC_HAS_PROPERTY && type == PROP_ANY) {
        code[0] = OPC_DOT_ALL;
        b->code += 1;
        return;
      }
      code[0] = static_cast<uint8_t>(escape);
      code[1] = static_cast<uint8_t>(type);
      code[2] = static_cast<uint8_t>(value);
      b->code += 3;
      return;
    }
    case OPC_ONE_BYTE:
      cs->code_flags |= CF_HAS_BACKSLASH_C;
      // Outside UTF mode a byte is a whole character, so matching one byte is the same as dot-all.
      code[0] = mode_utf(b->options) ? OPC_ONE_BYTE : OPC_DOT_ALL;
      b->kind = ItemKind::TYPE;
      b->item_needs_char = true;
      first_becomes_none(b);
      break;
    case OPC_NON_DIGIT:
    case OPC_ONE_DIGIT:
    case OPC_NON_SPACE:
    case OPC_ONE_SPACE:
    case OPC_NON_WORD:
    case OPC_ONE_WORD:
    case OPC_DOT:
    case OPC_LINE_BREAK:
    case OPC_NON_HSPACE:
    case OPC_ONE_HSPACE:
    case OPC_NON_VSPACE:
    case OPC_ONE_VSPACE:
    case OPC_GRAPHEME:
      code[0] = static_cast<uint8_t>(escape);
      b->kind = ItemKind::TYPE;
      b->item_needs_char = true;
      first_becomes_none(b);
      break;
    default:
      codegen_fail(cs, TAVIX_CERR_BAD_PARSED_CODE);
      return;
  }
  b->code += 1;
}

void note_backref(CodegenState *cs, uint32_t n, bool in_map) {
  // Groups 1 to 31 have a bit each, and higher numbers share bit 0: group 5 sets 0x20, group 40
  // sets 1. A set bit 0 therefore does not tell which group was meant.
  if (in_map) cs->backref_map |= n < 32 ? (1u << n) : 1u;
  if (n > cs->highest_backref) cs->highest_backref = n;
}

bool lookup_name(CodegenState *cs, size_t offset, size_t length, NameLookup *out) {
  const ParseOutput &parse = *cs->parse;
  const int first = find_name_table_entry(cs, offset, length);
  if (first < 0) {
    // Absent from the table: a name the pattern never defined (115), or one
    // the driver left out of the table (153).
    bool defined = false;
    // This scan runs only after a failed search and serves to choose between the two errors.
    for (uint32_t i = 0; i < parse.name_count && !defined; ++i) {
      const NamedGroup &g = parse.named_groups[i];
      defined = g.length == length &&
                std::memcmp(cs->pattern + g.offset, cs->pattern + offset, length) == 0;
    }
    if (defined) {
      codegen_fail(cs, TAVIX_CERR_GROUP_NOT_FOUND);
    } else {
      codegen_fail_at(cs, TAVIX_CERR_NO_SUCH_GROUP, offset);
    }
    return false;
  }
  const size_t slot = parse.name_slot_size;
  const uint8_t *entry = cs->name_table + static_cast<size_t>(first) * slot;
  out->index = static_cast<unsigned>(first);
  out->first_number = get_u16(entry);
  out->count = 1;
  // Entries of a shared name are adjacent because the table is sorted, and the search returned the
  // first of them. The comparison covers the whole slot after the group number, so the bytes
  // behind the terminator must match too. The count test comes first to keep the read inside the
  // table.
  for (const uint8_t *next = entry + slot;
       first + out->count < parse.name_count && std::memcmp(next + 2, entry + 2, slot - 2) == 0;
       next += slot) {
    ++out->count;
  }
  return true;
}

bool size_name(const CodegenState *cs, size_t offset, size_t length, NameLookup *out) {
  const ParseOutput &parse = *cs->parse;
  const int i = find_named_group(&parse, cs->pattern + offset, static_cast<uint32_t>(length));
  if (i < 0) return false;
  const NamedGroup &g = parse.named_groups[i];
  out->index = 0;
  out->first_number = g.number;
  out->count = g.duplicate ? 2 : 1;
  return true;
}

// Which group of a shared name will be set is known only when matching, so each one has to be
// noted. Needs an index and count filled in by lookup_name, hence real pass only.
void note_name_groups(CodegenState *cs, const NameLookup &name) {
  const size_t slot = cs->parse->name_slot_size;
  for (unsigned i = 0; i < name.count; ++i) {
    note_backref(cs, get_u16(cs->name_table + (name.index + i) * slot), true);
  }
}

int find_name_table_entry(const CodegenState *cs, size_t offset, size_t length) {
  const ParseOutput &parse = *cs->parse;
  const uint8_t *const name = cs->pattern + offset;
  const size_t slot = parse.name_slot_size;
  // A name too long for a slot cannot be in the table. The reads of `length` + 1 name bytes below
  // also depend on this check to stay within the slot.
  if (cs->name_table == nullptr || length + NAME_ENTRY_OVERHEAD > slot) return -1;
  // Entries are sorted by name, a prefix first: find the first entry whose
  // name is not below this one.
  size_t low = 0, high = parse.name_count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const uint8_t *entry = cs->name_table + mid * slot + 2;
    int cmp = std::memcmp(entry, name, length);
    // Searching for "abc" at the entry "abcd", the three bytes compare equal but entry[3] is 'd',
    // so the entry counts as higher. On a true match `high` moves down as well, which makes the
    // search end at the first of several equal names.
    if (cmp == 0 && entry[length] != 0) cmp = 1;  // the entry's name is longer
    if (cmp < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low >= parse.name_count) return -1;
  const uint8_t *entry = cs->name_table + low * slot + 2;
  if (std::memcmp(entry, name, length) != 0 || entry[length] != 0) return -1;
  return static_cast<int>(low);
}

void emit_backref(Branch *b, const uint32_t **parsed, CodegenState *cs) {
  const uint32_t *p = *parsed;
  const ParseOutput &parse = *cs->parse;
  uint8_t *const code = b->code;
  const bool caseless = (b->options & TAVIX_IGNORE_CASE) != 0;
  b->kind = ItemKind::BACKREF;
  first_becomes_none(b);

  if (pp_code(p[0]) == PP_REF) {
    const uint32_t n = pp_data(p[0]);
    size_t offset;
    if (n < 10) {
      offset = parse.first_backref_offset[n];
      *parsed = p + 1;
    } else {
      offset = p[1];
      *parsed = p + 2;
    }
    if (n > parse.group_count) {
      if (offset == PARSE_NO_OFFSET) {
        codegen_fail(cs, TAVIX_CERR_NO_SUCH_GROUP);
      } else {
        codegen_fail_at(cs, TAVIX_CERR_NO_SUCH_GROUP, offset);
      }
      return;
    }
    if (!codegen_room(cs, code, 3)) return;
    code[0] = caseless ? OPC_BACKREF_NC : OPC_BACKREF;
    put_u16(code + 1, n);
    b->code += 3;
    note_backref(cs, n, true);
    return;
  }

  // By name: a name of one group is a plain reference to it. An unknown
  // name is counted in the longer form; the real pass reports it.
  *parsed = p + 3;
  NameLookup name;
  if (cs->sizing) {
    if (!size_name(cs, p[2], p[1], &name)) name.count = 2;
  } else if (!lookup_name(cs, p[2], p[1], &name)) {
    return;
  }
  if (name.count == 1) {
    if (!codegen_room(cs, code, 3)) return;
    code[0] = caseless ? OPC_BACKREF_NC : OPC_BACKREF;
    put_u16(code + 1, name.first_number);
    b->code += 3;
    note_backref(cs, name.first_number, true);
    return;
  }
  if (!codegen_room(cs, code, 5)) return;
  if (!cs->sizing) note_name_groups(cs, name);
  code[0] = caseless ? OPC_BACKREF_DUP_NC : OPC_BACKREF_DUP;
  put_u16(code + 1, name.index);
  put_u16(code + 3, cs->sizing ? 0 : name.count);
  b->code += 5;
}

void emit_call(Branch *b, const uint32_t **parsed, CodegenState *cs) {
  const uint32_t *p = *parsed;
  uint32_t n;
  if (pp_code(p[0]) == PP_CALL) {
    n = pp_data(p[0]);
    const size_t offset = p[1];
    *parsed = p + 2;
    if (n > cs->parse->group_count) {
      codegen_fail_at(cs, TAVIX_CERR_NO_SUCH_GROUP, offset);
      return;
    }
  } else {
    *parsed = p + 3;
    NameLookup name;
    // In the sizing pass the number stays 0 as a placeholder; the item takes three bytes either
    // way, so the length is right. repeat_call relies on that fixed size when it copies calls.
    if (!cs->sizing && !lookup_name(cs, p[2], p[1], &name)) return;
    n = name.first_number;  // a shared name calls its first group
  }
  if (!codegen_room(cs, b->code, 3)) return;
  b->code[0] = OPC_CALL_GROUP;
  put_u16(b->code + 1, n);
  b->code += 3;
  b->kind = ItemKind::CALL;
  cs->had_recursion = true;
  first_becomes_none(b);
}

void emit_callout(Branch *b, const uint32_t **parsed, CodegenState *cs) {
  const uint32_t *p = *parsed;
  if (pp_code(p[0]) == PP_CALLOUT_NUM) {
    *parsed = p + 4;
    if (!codegen_room(cs, b->code, 6)) return;
    b->code[0] = OPC_CALLOUT_NUM;
    put_u16(b->code + 1, p[1] & 0xFFFF);
    put_u16(b->code + 3, p[2] & 0xFFFF);
    b->code[5] = static_cast<uint8_t>(p[3]);
    b->code += 6;
    return;
  }

  // A string callout: the text between the delimiters, with each doubled
  // closing delimiter reduced to one.
  *parsed = p + 5;
  const size_t next_offset = p[1], next_length = p[2], string_length = p[3];
  const size_t delimiter_offset = p[4];
  const uint8_t delimiter = cs->pattern[delimiter_offset];
  const uint8_t closing = delimiter == '{' ? '}' : delimiter;
  const uint8_t *text = cs->pattern + delimiter_offset + 1;
  // The string length includes both delimiters, which are not stored.
  const size_t raw = string_length >= 2 ? string_length - 2 : 0;
  size_t stored = 0;
  for (size_t i = 0; i < raw; ++i, ++stored) {
    // For the text a''b delimited by single quotes, raw is 4 and the second quote is skipped, so
    // stored is 3 and the item takes 14 bytes: ten of header, three of text and a closing zero.
    if (text[i] == closing && i + 1 < raw && text[i + 1] == closing) ++i;
  }
  const size_t item_length = 11 + stored;
  // The item's length is itself stored in a two-byte field.
  if (item_length > 0xFFFF) {
    codegen_fail(cs, TAVIX_CERR_PATTERN_TOO_LARGE);
    return;
  }
  if (cs->sizing) {
    b->extra = item_length;
    return;
  }
  if (!codegen_room(cs, b->code, item_length)) return;
  uint8_t *code = b->code;
  code[0] = OPC_CALLOUT_TEXT;
  put_u16(code + 1, next_offset & 0xFFFF);
  put_u16(code + 3, next_length & 0xFFFF);
  put_u16(code + 5, static_cast<unsigned>(item_length));
  put_u16(code + 7, (delimiter_offset + 1) & 0xFFFF);
  code[9] = delimiter;
  uint8_t *out = code + 10;
  for (size_t i = 0; i < raw; ++i) {
    *out++ = text[i];
    // Must skip exactly the characters the counting loop skipped, or the code would end somewhere
    // other than the item length written in its header.
    if (text[i] == closing && i + 1 < raw && text[i + 1] == closing) ++i;
  }
  *out++ = 0;
  b->code = out;
}

// Only the failing verb records a kind, which lets emit_repeat drop a quantifier after it. Any
// word not listed is taken for the named THEN, so callers must pass verb words only.
void emit_verb(Branch *b, const uint32_t **parsed, CodegenState *cs) {
  const uint32_t *p = *parsed;
  const uint32_t word = pp_code(p[0]);
  unsigned op;
  switch (word) {
    case PP_VERB_FAIL:
      op = OPC_VERB_FAIL;
      b->kind = ItemKind::FAIL;
      break;
    case PP_VERB_COMMIT:
      op = OPC_VERB_COMMIT;
      break;
    case PP_VERB_PRUNE:
      op = OPC_VERB_PRUNE;
      cs->had_prune_or_skip = true;
      break;
    case PP_VERB_SKIP:
      op = OPC_VERB_SKIP;
      cs->had_prune_or_skip = true;
      break;
    case PP_VERB_THEN:
      op = OPC_VERB_THEN;
      cs->code_flags |= CF_HAS_THEN;
      break;
    case PP_VERB_MARK:
      op = OPC_VERB_MARK;
      break;
    case PP_VERB_COMMIT_NAMED:
      op = OPC_VERB_COMMIT_NAMED;
      break;
    case PP_VERB_PRUNE_NAMED:
      op = OPC_VERB_PRUNE_NAMED;
      cs->had_prune_or_skip = true;
      break;
    case PP_VERB_SKIP_NAMED:
      op = OPC_VERB_SKIP_NAMED;
      cs->had_prune_or_skip = true;
      break;
    default:  // PP_VERB_THEN_NAMED
      op = OPC_VERB_THEN_NAMED;
      cs->code_flags |= CF_HAS_THEN;
      break;
  }
  if (opcode_layout[op] != OperandLayout::VERB_NAME) {
    *parsed = p + 1;
    if (!codegen_room(cs, b->code, 1)) return;
    *b->code++ = static_cast<uint8_t>(op);
    return;
  }

  // A named verb: opcode, the name's length in bytes, the name, a zero.
  const uint32_t count = p[1];
  const uint32_t *name = p + 2;
  *parsed = name + count;
  const bool utf = mode_utf(b->options);
  size_t bytes = 0;
  uint8_t buffer[8];
  // The name is encoded once just to measure it, since characters may take several bytes: in UTF
  // mode U+00E9 followed by 'a' is 3 bytes, making a 6-byte item. The length must fit the single
  // byte that holds it.
  for (uint32_t i = 0; i < count; ++i) bytes += codegen_put_char(name[i], utf, buffer);
  if (bytes > 255) {
    codegen_fail(cs, TAVIX_CERR_VERB_NAME_TOO_LONG);
    return;
  }
  if (cs->sizing) {
    b->extra = bytes + 3;
    return;
  }
  if (!codegen_room(cs, b->code, bytes + 3)) return;
  uint8_t *code = b->code;
  code[0] = static_cast<uint8_t>(op);
  code[1] = static_cast<uint8_t>(bytes);
  uint8_t *out = code + 2;
  for (uint32_t i = 0; i < count; ++i) out += codegen_put_char(name[i], utf, out);
  *out++ = 0;
  b->code = out;
}

void emit_accept(Branch *b, CodegenState *cs) {
  // Close every capturing group opened inside the innermost assertion (or
  // anywhere, outside assertions), innermost first.
  size_t closes = 0;
  // The list runs from the innermost capture outwards, so the walk can stop at the first one
  // opened outside the current assertion. At depth 0 every open capture qualifies.
  for (const OpenCapture *c = cs->open_captures;
       c != nullptr && c->assert_depth >= cs->assert_depth; c = c->next) {
    if (cs->sizing) {
      closes += 3;
      continue;
    }
    if (!codegen_room(cs, b->code, 3)) return;
    b->code[0] = OPC_CLOSE_CAPTURE;
    put_u16(b->code + 1, c->number);
    b->code += 3;
  }
  // The closing items are only counted in the sizing pass, while the verb itself does go into
  // scratch. With two open captures, extra is 6 and the item measures 7 bytes.
  if (cs->sizing) b->extra = closes;
  if (!codegen_room(cs, b->code, 1)) return;
  *b->code++ = cs->assert_depth > 0 ? OPC_VERB_ACCEPT_ASSERT : OPC_VERB_ACCEPT;
  cs->had_accept = true;
  b->had_accept = true;
  // The match can end here without consuming anything more, so a later item must not supply the
  // first unit. One that is already set stays valid.
  first_becomes_none(b);
}

}  // namespace tavix
