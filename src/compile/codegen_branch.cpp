// SPDX-License-Identifier: BSD-3-Clause
// One alternative of a group: the item loop of the code generator, and the
// items that open nested groups (plain, capturing, atomic, script-run,
// lookaround and conditional groups).
//
// The loop keeps, besides the code, the branch's first and required code
// units, their values before the latest item (restored when that item is
// repeated with a minimum of 0), and the latest item itself, which a
// following quantifier rewrites (codegen_repeat.cpp).
#include <cstring>

#include "compile/codegen_internal.h"
#include "frame/debug_assert.h"

namespace tavix {

namespace {

// Version conditions are settled against these two numbers while compiling; the program keeps only
// OPC_TEST_TRUE or OPC_TEST_FALSE.
constexpr unsigned VERSION_MAJOR = 10;
constexpr unsigned VERSION_MINOR = 43;

// Writes the condition of a conditional group after its link. Returns the
// number of operand bytes written (the group's skip units), and sets
// *define for (?(DEFINE).
unsigned emit_condition(Branch *b, uint32_t word, const uint32_t **parsed, CodegenState *cs,
                        bool *define, size_t *define_offset) {
  uint8_t *const cond = b->code + 3;
  const uint32_t *p = *parsed;
  if (!codegen_room(cs, cond, 5)) return 0;  // the largest condition
  const ParseOutput &parse = *cs->parse;
  switch (pp_code(word)) {
    case PP_COND_ASSERT:
      return 0;
    case PP_COND_DEFINE:
      *parsed = p + 1;
      *define = true;
      *define_offset = p[0];
      cond[0] = OPC_DEFINE_ONLY;
      return 1;
    case PP_COND_NUMBER: {
      const size_t offset = p[0];
      const uint32_t n = p[1];
      *parsed = p + 2;
      if (n > parse.group_count) {
        codegen_fail_at(cs, TAVIX_CERR_NO_SUCH_GROUP, offset);
        return 0;
      }
      if (n > cs->highest_backref) cs->highest_backref = n;
      cond[0] = OPC_TEST_GROUP_SET;
      put_u16(cond + 1, n);
      return 3;
    }
    case PP_COND_VERSION: {
      const uint32_t relation = p[0], major = p[1], minor = p[2];
      *parsed = p + 3;
      bool holds;
      if (relation == 1) {
        holds = major < VERSION_MAJOR || (major == VERSION_MAJOR && minor <= VERSION_MINOR);
      } else {
        holds = major == VERSION_MAJOR && minor == VERSION_MINOR;
      }
      cond[0] = holds ? OPC_TEST_TRUE : OPC_TEST_FALSE;
      return 1;
    }
    case PP_COND_NAME:
    case PP_COND_RNAME:
    case PP_COND_RNUMBER: {
      const size_t length = p[0], offset = p[1];
      *parsed = p + 2;
      const bool recursion = pp_code(word) == PP_COND_RNAME;
      // The sizing pass has no name table yet; it asks the parser's list.
      NameLookup name;
      const bool known = cs->sizing ? size_name(cs, offset, length, &name)
                                    : find_name_table_entry(cs, offset, length) >= 0;
      if (!known) {
        if (pp_code(word) != PP_COND_RNUMBER) {
          if (!cs->sizing) (void)lookup_name(cs, offset, length, &name);  // raises 115 or 153
          return 0;
        }
        // "R" alone: any recursion; "Rn": recursion into group n.
        uint32_t n = 0xFFFF;
        if (length > 1) {
          uint64_t value = 0;
          for (size_t i = 1; i < length; ++i) {
            value = value * 10 + (cs->pattern[offset + i] - '0');
            if (value > 65535) {
              codegen_fail_at(cs, TAVIX_CERR_GROUP_NUMBER_TOO_BIG, offset);
              return 0;
            }
          }
          n = static_cast<uint32_t>(value);
          if (n > parse.group_count) {
            codegen_fail_at(cs, TAVIX_CERR_NO_SUCH_GROUP, offset);
            return 0;
          }
        }
        cond[0] = OPC_TEST_RECURSION;
        put_u16(cond + 1, n);
        return 3;
      }
      if (!cs->sizing && !lookup_name(cs, offset, length, &name)) return 0;
      if (name.count == 1) {
        if (name.first_number > cs->highest_backref) cs->highest_backref = name.first_number;
        cond[0] = recursion ? OPC_TEST_RECURSION : OPC_TEST_GROUP_SET;
        put_u16(cond + 1, name.first_number);
        return 3;
      }
      // A name shared by several groups: every one of them is noted.
      if (!cs->sizing) note_name_groups(cs, name);
      cond[0] = recursion ? OPC_TEST_NAME_RECURSION : OPC_TEST_NAME_SET;
      put_u16(cond + 1, name.index);
      put_u16(cond + 3, name.count);
      return 5;
    }
    default:
      codegen_fail(cs, TAVIX_CERR_BAD_PARSED_CODE);
      return 0;
  }
}

// The item for a meta code that opens a group.
void emit_group_item(Branch *b, uint32_t word, const uint32_t **parsed, CodegenState *cs) {
  const uint32_t *p = *parsed + 1;
  unsigned op = 0;
  unsigned skip = 0;
  bool assertion = false;
  bool conditional = false;
  bool define = false;
  size_t define_offset = 0;
  LookbehindLengths lookbehind;
  if (!codegen_room(cs, b->code, 1)) return;

  switch (pp_code(word)) {
    case PP_CAPTURE_OPEN:
      op = OPC_CAPTURE;
      if (!codegen_room(cs, b->code, 5)) return;
      put_u16(b->code + 3, pp_data(word));
      skip = 2;
      break;
    case PP_GROUP_OPEN:
      op = OPC_GROUP;
      break;
    case PP_ATOMIC_OPEN:
      op = OPC_ATOMIC;
      break;
    case PP_SCRIPT_RUN_OPEN:
      op = OPC_SCRIPT_RUN_GROUP;
      break;
    case PP_AHEAD:
      op = OPC_AHEAD;
      assertion = true;
      break;
    case PP_AHEAD_NA:
      op = OPC_AHEAD_NA;
      assertion = true;
      break;
    case PP_AHEAD_NEG:
      // (?!) not repeated: a plain failure.
      if (pp_code(p[0]) == PP_CLOSE && !pp_is_quantifier(p[1])) {
        *parsed = p + 1;
        b->code[0] = OPC_VERB_FAIL;
        b->code += 1;
        b->kind = ItemKind::FAIL;
        first_becomes_none(b);
        return;
      }
      op = OPC_AHEAD_NEG;
      assertion = true;
      break;
    case PP_BEHIND:
    case PP_BEHIND_NEG:
    case PP_BEHIND_NA:
      op = pp_code(word) == PP_BEHIND       ? OPC_BEHIND
           : pp_code(word) == PP_BEHIND_NEG ? OPC_BEHIND_NEG
                                            : OPC_BEHIND_NA;
      assertion = true;
      lookbehind.active = true;
      lookbehind.first_branch = pp_data(word);
      lookbehind.minimum = p[0];
      ++p;
      break;
    default:
      TAVIX_DEBUG_ASSERT(pp_is_conditional(word));
      op = OPC_CONDITIONAL;
      conditional = true;
      break;
  }

  if (!codegen_room(cs, b->code, 3)) return;
  b->code[0] = static_cast<uint8_t>(op);
  put_link(b->code, 0);
  if (conditional) {
    skip = emit_condition(b, word, &p, cs, &define, &define_offset);
    if (cs->error != 0) return;
  }
  b->group_op = static_cast<uint8_t>(op);
  b->group_condition = conditional ? b->code[3] : 0;

  const uint32_t req_vary_before = cs->req_vary;
  ++cs->parens_depth;
  if (assertion) ++cs->assert_depth;
  uint8_t *code = b->code;
  CodeUnitFact group_first, group_required;
  size_t length = 0;
  unsigned branches = 0;
  const int r = emit_group(b->options, b->extra_options, &code, &p, skip, lookbehind, &group_first,
                           &group_required, cs, &length, &branches);
  --cs->parens_depth;
  if (assertion) --cs->assert_depth;
  if (r == 0 || cs->error != 0) return;
  if (pp_code(*p) != PP_CLOSE) {
    codegen_fail(cs, TAVIX_CERR_BAD_PARSED_CODE);
    return;
  }
  *parsed = p + 1;

  if (conditional) {
    if (branches > 2) {
      codegen_fail(cs, TAVIX_CERR_CONDITION_TOO_MANY_BRANCHES);
      return;
    }
    if (define) {
      if (branches > 1) {
        codegen_fail_at(cs, TAVIX_CERR_DEFINE_TOO_MANY_BRANCHES, define_offset);
        return;
      }
      if (!cs->sizing) b->code[3] = OPC_TEST_FALSE;
      b->group_condition = OPC_TEST_FALSE;
    }
    if (branches == 1) {
      group_first = CodeUnitFact{0, UNIT_NONE};
      group_required = CodeUnitFact{0, UNIT_NONE};
    }
  }

  b->kind = ItemKind::GROUP;
  b->group_result = r;
  b->group_branches = branches;
  if (cs->sizing) {
    // Nothing of the group stays in scratch; its length is carried.
    b->extra = length;
  } else {
    b->code = code;
  }

  if ((!assertion && !conditional && r > 0) || (conditional && branches == 2 && r > 0)) {
    b->item_needs_char = true;
  }

  if (cs->sizing) return;
  if (op >= OPC_ATOMIC) {
    if (b->first.flags == UNIT_UNSET) {
      if (group_first.known()) {
        b->first = group_first;
        b->group_set_first = true;
      } else if (group_first.flags == UNIT_NONE) {
        b->first.flags = UNIT_NONE;
      }
      b->zero_first.flags = UNIT_NONE;
    } else if (group_first.known() && !group_required.known()) {
      group_required = group_first;
      group_required.flags |= req_vary_before;
    }
    if (group_required.known()) b->required = group_required;
  } else if (op == OPC_AHEAD || op == OPC_AHEAD_NA) {
    if (group_first.known() && group_required.known()) b->required = group_required;
  }
}

// A one-byte item. `matches` items match one character and leave no first
// code unit.
bool emit_byte(Branch *b, unsigned op, ItemKind kind, bool matches, CodegenState *cs) {
  if (!codegen_room(cs, b->code, 1)) return false;
  *b->code++ = static_cast<uint8_t>(op);
  b->kind = kind;
  if (matches) {
    b->item_needs_char = true;
    first_becomes_none(b);
  }
  return true;
}

}  // namespace

int emit_branch(uint32_t *options, uint32_t *extra_options, uint8_t **code_position,
                const uint32_t **parsed, CodeUnitFact *first, CodeUnitFact *required,
                CodegenState *cs, size_t *branch_length) {
  Branch b;
  b.options = *options;
  b.extra_options = *extra_options;
  b.start = b.code = b.item = *code_position;
  const uint32_t *p = *parsed;
  uint8_t *const scratch_end = cs->workspace + CODEGEN_WORKSPACE_SIZE;

  for (;;) {
    if (cs->error != 0) return 0;
    const uint32_t word = *p;
    const bool quantifier = pp_is_quantifier(word);

    if (cs->sizing) {
      if (b.code > scratch_end - CODEGEN_WORKSPACE_MARGIN) {
        codegen_fail(
            cs, b.code > scratch_end ? TAVIX_CERR_WORKSPACE_OVERRUN : TAVIX_CERR_TOO_COMPLICATED);
        return 0;
      }
      if (!quantifier) {
        if (!codegen_add_length(cs, &b.done, b.item_length())) return 0;
        b.code = b.start;
        b.extra = 0;
      }
    }
    if (!quantifier) {
      if (b.item_needs_char && !b.had_accept) b.matches_char = true;
      b.item_needs_char = false;
      b.item = b.code;
      b.extra = 0;
      b.kind = ItemKind::NONE;
      b.group_set_first = false;
      b.zero_first = b.first;
      if (b.zero_first.flags == UNIT_UNSET) b.zero_first.flags = UNIT_NONE;
      b.zero_required = b.required;
    }

    if (pp_is_literal(word)) {
      emit_literal(&b, word, (b.options & TAVIX_IGNORE_CASE) != 0, cs);
      ++p;
      continue;
    }
    if (quantifier) {
      emit_repeat(&b, &p, cs);
      continue;
    }
    if (pp_opens_group(word)) {
      emit_group_item(&b, word, &p, cs);
      continue;
    }

    switch (pp_code(word)) {
      case PP_END:
      case PP_BAR:
      case PP_CLOSE:
        goto branch_end;

      case PP_BIG_LITERAL:
        emit_literal(&b, p[1], (b.options & TAVIX_IGNORE_CASE) != 0, cs);
        p += 2;
        break;

      case PP_OPTION_CHANGE:
        b.options = p[1];
        b.extra_options = p[2];
        p += 3;
        break;

      case PP_DOT:
        if (!emit_byte(&b, (b.options & TAVIX_DOT_NEWLINE) != 0 ? OPC_DOT_ALL : OPC_DOT,
                       ItemKind::TYPE, true, cs)) {
          return 0;
        }
        ++p;
        break;

      case PP_CARET: {
        const bool multiline = (b.options & TAVIX_LINE_ANCHORS) != 0;
        if (!emit_byte(&b, multiline ? OPC_CARET_ML : OPC_CARET, ItemKind::NONE, false, cs)) {
          return 0;
        }
        if (multiline) first_becomes_none(&b);
        ++p;
        break;
      }

      case PP_DOLLAR:
        if (!emit_byte(&b, (b.options & TAVIX_LINE_ANCHORS) != 0 ? OPC_DOLLAR_ML : OPC_DOLLAR,
                       ItemKind::NONE, false, cs)) {
          return 0;
        }
        ++p;
        break;

      case PP_ESC:
        emit_escape(&b, &p, cs);
        break;

      case PP_BRACKET_OPEN:
      case PP_BRACKET_OPEN_NEG: {
        const bool negated = pp_code(word) == PP_BRACKET_OPEN_NEG;
        ++p;
        ClassLiteral literal;
        compile_class(&b, negated, &p, cs, &literal);
        if (literal.is_literal) emit_literal(&b, literal.c, literal.caseless, cs);
        break;
      }

      case PP_BRACKET_EMPTY:
        if (!emit_byte(&b, OPC_VERB_FAIL, ItemKind::FAIL, true, cs)) return 0;
        ++p;
        break;

      case PP_BRACKET_EMPTY_NEG:
        if (!emit_byte(&b, OPC_DOT_ALL, ItemKind::TYPE, true, cs)) return 0;
        ++p;
        break;

      case PP_REF:
      case PP_REF_NAME:
        emit_backref(&b, &p, cs);
        break;

      case PP_CALL:
      case PP_CALL_NAME:
        emit_call(&b, &p, cs);
        break;

      case PP_CALLOUT_NUM:
      case PP_CALLOUT_TEXT:
        emit_callout(&b, &p, cs);
        break;

      case PP_VERB_ACCEPT:
        emit_accept(&b, cs);
        ++p;
        break;

      case PP_VERB_FAIL:
      case PP_VERB_COMMIT:
      case PP_VERB_PRUNE:
      case PP_VERB_SKIP:
      case PP_VERB_THEN:
      case PP_VERB_MARK:
      case PP_VERB_COMMIT_NAMED:
      case PP_VERB_PRUNE_NAMED:
      case PP_VERB_SKIP_NAMED:
      case PP_VERB_THEN_NAMED:
        emit_verb(&b, &p, cs);
        break;

      default:
        codegen_fail(cs, TAVIX_CERR_BAD_PARSED_CODE);
        return 0;
    }
  }

branch_end:
  if (cs->error != 0) return 0;
  if (b.item_needs_char && !b.had_accept) b.matches_char = true;
  size_t length = b.done;
  if (!codegen_add_length(cs, &length, static_cast<size_t>(b.code - b.start) + b.extra)) return 0;
  *branch_length = length;
  *code_position = cs->sizing ? b.start : b.code;
  *parsed = p;
  *options = b.options;
  *extra_options = b.extra_options;
  *first = b.first;
  *required = b.required;
  return b.matches_char ? 1 : -1;
}

}  // namespace tavix
