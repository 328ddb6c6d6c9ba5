// SPDX-License-Identifier: BSD-3-Clause
// The start-of-match facts the driver derives from the finished program:
// anchoring, the start-of-line property, a first code unit promised by
// leading lookaheads, and the header fields for the first and required code
// units with their caseless flags.
//
// All three program tests look at the first significant item of every
// top-level alternative, recursing into groups. They are conservative: an
// item they do not recognise makes the answer "no", which only costs an
// optimisation.
#include "chars/char_tables.h"
#include "chars/ucd.h"
#include "compile/compile_driver.h"
#include "compile/walk.h"
#include "tavix.h"

namespace tavix {
namespace {

bool is_closing(unsigned op) {
  return op >= OPC_GROUP_END && op <= OPC_GROUP_END_REPEAT_POSS;
}
bool is_named_verb(unsigned op) {
  return op == OPC_VERB_MARK || op == OPC_VERB_PRUNE_NAMED || op == OPC_VERB_SKIP_NAMED ||
         op == OPC_VERB_THEN_NAMED || op == OPC_VERB_COMMIT_NAMED;
}
bool is_plain_group(unsigned op) {
  return op == OPC_GROUP || op == OPC_GROUP_POSS || op == OPC_GROUP_EMPTYOK ||
         op == OPC_GROUP_POSS_EMPTYOK;
}
bool is_capture(unsigned op) {
  return op == OPC_CAPTURE || op == OPC_CAPTURE_POSS || op == OPC_CAPTURE_EMPTYOK ||
         op == OPC_CAPTURE_POSS_EMPTYOK;
}
bool is_conditional(unsigned op) {
  return op == OPC_CONDITIONAL || op == OPC_CONDITIONAL_EMPTYOK;
}
bool is_dot_star(unsigned op) {
  return op == OPC_CTYPE_STAR || op == OPC_CTYPE_LAZY_STAR || op == OPC_CTYPE_POSS_STAR;
}

// The item after a whole group (its opening at g).
const uint8_t *skip_whole_group(const uint8_t *g) {
  do g += get_link(g);
  while (*g == OPC_OR);
  return g + opcode_length[*g];
}

// Skips the items that cannot decide where a match starts: callouts,
// condition tests, named verbs, groups repeated {0}, and always-false
// single-alternative conditionals; with `skip_assertions` also word
// boundaries and negative or backward assertions.
const uint8_t *first_significant(const uint8_t *p, bool utf, bool skip_assertions) {
  for (;;) {
    const unsigned op = *p;
    if (op == OPC_CALLOUT_NUM || op == OPC_CALLOUT_TEXT ||
        (op >= OPC_TEST_GROUP_SET && op <= OPC_TEST_TRUE) || is_named_verb(op)) {
      p = next_item(p, utf);
    } else if (op == OPC_SKIP_GROUP) {
      p = skip_whole_group(p + 1);
    } else if (is_conditional(op) && p[1 + LINK_SIZE] == OPC_TEST_FALSE &&
               is_closing(p[get_link(p)])) {
      p = skip_whole_group(p);
    } else if (skip_assertions && (op == OPC_AT_BOUNDARY || op == OPC_NON_BOUNDARY ||
                                   op == OPC_AT_BOUNDARY_UCP || op == OPC_NON_BOUNDARY_UCP)) {
      p += 1;
    } else if (skip_assertions && (op == OPC_AHEAD_NEG || op == OPC_BEHIND ||
                                   op == OPC_BEHIND_NEG || op == OPC_BEHIND_NA)) {
      p = skip_whole_group(p);
    } else {
      return p;
    }
  }
}

// Calls visit(first significant item) for each alternative of the group at
// g; stops at the first false.
template <typename Visit>
bool all_alternatives(const uint8_t *g, bool utf, bool skip_assertions, Visit visit) {
  const uint8_t *alt = g;
  const uint8_t *body = g + item_length(g, utf);
  for (;;) {
    if (!visit(first_significant(body, utf, skip_assertions))) return false;
    alt += get_link(alt);
    if (*alt != OPC_OR) return true;
    body = alt + opcode_length[OPC_OR];
  }
}

uint32_t capture_bit(const uint8_t *capture) {
  const unsigned n = get_u16(capture + 1 + LINK_SIZE);
  return n < 32 ? (1u << n) : 1u;
}

struct ProgramTests {
  bool utf;
  const StartFacts &facts;

  bool dot_star_ok(uint32_t map, unsigned atomic, bool in_assert) const {
    return (map & facts.backref_map) == 0 && atomic == 0 && !in_assert &&
           !facts.had_prune_or_skip && !facts.no_dotstar_anchor;
  }

  bool anchored(const uint8_t *g, uint32_t map, unsigned atomic, bool in_assert) const {
    return all_alternatives(g, utf, false, [&](const uint8_t *s) {
      const unsigned op = *s;
      if (is_plain_group(op)) return anchored(s, map, atomic, in_assert);
      if (is_capture(op)) return anchored(s, map | capture_bit(s), atomic, in_assert);
      if (op == OPC_AHEAD || op == OPC_AHEAD_NA) return anchored(s, map, atomic, true);
      if (op == OPC_ATOMIC) return anchored(s, map, atomic + 1, in_assert);
      if (is_conditional(op)) {
        return s[get_link(s)] == OPC_OR && anchored(s, map, atomic, in_assert);
      }
      if (is_dot_star(op) && s[1] == OPC_DOT_ALL) return dot_star_ok(map, atomic, in_assert);
      return op == OPC_AT_SUBJECT_START || op == OPC_AT_SEARCH_START || op == OPC_CARET;
    });
  }

  // One significant item for the start-of-line test.
  bool startline_item(const uint8_t *s, uint32_t map, unsigned atomic, bool in_assert) const {
    const unsigned op = *s;
    if (is_plain_group(op)) return startline(s, map, atomic, in_assert);
    if (is_capture(op)) return startline(s, map | capture_bit(s), atomic, in_assert);
    if (op == OPC_AHEAD || op == OPC_AHEAD_NA) return startline(s, map, atomic, true);
    if (op == OPC_ATOMIC) return startline(s, map, atomic + 1, in_assert);
    if (is_conditional(op)) {
      // Two alternatives. The condition must be a positive lookahead that
      // satisfies the test, and so must the rest of the first alternative
      // and the second alternative.
      const uint8_t *second = s + get_link(s);
      if (*second != OPC_OR) return false;
      const uint8_t *c = s + 1 + LINK_SIZE;
      while (*c == OPC_CALLOUT_NUM || *c == OPC_CALLOUT_TEXT) c = next_item(c, utf);
      if (*c != OPC_AHEAD && *c != OPC_AHEAD_NA) return false;
      if (!startline(c, map, atomic, true)) return false;
      if (!startline_item(first_significant(skip_whole_group(c), utf, false), map, atomic,
                          in_assert)) {
        return false;
      }
      return startline_item(first_significant(second + opcode_length[OPC_OR], utf, false), map,
                            atomic, in_assert);
    }
    if (is_dot_star(op) && s[1] == OPC_DOT) return dot_star_ok(map, atomic, in_assert);
    return op == OPC_CARET || op == OPC_CARET_ML;
  }

  bool startline(const uint8_t *g, uint32_t map, unsigned atomic, bool in_assert) const {
    return all_alternatives(
        g, utf, false, [&](const uint8_t *s) { return startline_item(s, map, atomic, in_assert); });
  }

  CodeUnitFact lookahead_first(const uint8_t *g, bool in_assert) const {
    CodeUnitFact result;
    const CodeUnitFact none{0, UNIT_NONE};
    const bool agreed = all_alternatives(g, utf, true, [&](const uint8_t *s) {
      const unsigned op = *s;
      CodeUnitFact d = none;
      if (is_plain_group(op) || is_capture(op) || op == OPC_ATOMIC) {
        d = lookahead_first(s, in_assert);
      } else if (op == OPC_AHEAD || op == OPC_AHEAD_NA) {
        d = lookahead_first(s, true);
      } else if (in_assert) {
        switch (op) {
          case OPC_LIT:
          case OPC_LIT_PLUS:
          case OPC_LIT_LAZY_PLUS:
          case OPC_LIT_POSS_PLUS:
            d = CodeUnitFact{s[1], 0};
            break;
          case OPC_LIT_COUNT:
            d = CodeUnitFact{s[3], 0};
            break;
          case OPC_LIT_NC:
          case OPC_LIT_NC_PLUS:
          case OPC_LIT_NC_LAZY_PLUS:
          case OPC_LIT_NC_POSS_PLUS:
            if (s[1] < 128) d = CodeUnitFact{s[1], UNIT_CASELESS};
            break;
          case OPC_LIT_NC_COUNT:
            if (s[3] < 128) d = CodeUnitFact{s[3], UNIT_CASELESS};
            break;
          default:
            break;
        }
      }
      if (!d.known()) return false;
      if (result.flags == UNIT_UNSET) {
        result = d;
        return true;
      }
      return result == d;
    });
    return agreed ? result : none;
  }
};

// Whether a caseless unit really has another case that the matchers must try.
bool unit_has_other_case(uint32_t unit, uint32_t options, const uint8_t *tables) {
  const bool utf = (options & TAVIX_UTF) != 0, ucp = (options & TAVIX_UCP) != 0;
  if (unit < 128 || (unit < 256 && !utf && !ucp)) return table_flip(tables, unit) != unit;
  if (unit < 256 && ucp && !utf) return other_case_of(unit) != unit;
  return false;
}

// Whether two units may stand for the same character, either being caseless.
bool units_may_be_equal(const CodeUnitFact &a, const CodeUnitFact &b, const uint8_t *tables) {
  if (a.value == b.value) return true;
  if (((a.flags | b.flags) & UNIT_CASELESS) == 0 || a.value > 255 || b.value > 255) return false;
  return table_flip(tables, a.value) == b.value || other_case_of(a.value) == b.value;
}

}  // namespace

bool program_is_anchored(const uint8_t *program, bool utf, const StartFacts &facts) {
  return ProgramTests{utf, facts}.anchored(program, 0, 0, false);
}

bool program_is_startline(const uint8_t *program, bool utf, const StartFacts &facts) {
  return ProgramTests{utf, facts}.startline(program, 0, 0, false);
}

CodeUnitFact first_unit_from_lookaheads(const uint8_t *program, bool utf) {
  const StartFacts facts;
  return ProgramTests{utf, facts}.lookahead_first(program, false);
}

bool unit_has_caseless_set(const CodeUnitFact &unit, uint32_t options, uint32_t extra_options) {
  if (!unit.known() || (unit.flags & UNIT_CASELESS) == 0) return false;
  if ((options & (TAVIX_UTF | TAVIX_UCP)) == 0) return false;
  // In UTF mode a unit from 0x80 up is part of a longer character; such a
  // unit is never promised caselessly, so treat it as unsafe.
  if ((options & TAVIX_UTF) && unit.value >= 0x80) return true;
  if (unit.value > MAX_CODE_POINT) return true;
  const unsigned set = unicode_caseless_set(unit.value);
  if (set == 0) return false;
  // Without ASCII mixing, a set whose first member is ASCII compiles to a
  // plain caseless literal that matches only the two ASCII cases.
  if ((extra_options & TAVIX_EXTRA_CASELESS_NO_ASCII_MIX) && caseless_set_table[set] < 128) {
    return false;
  }
  return true;
}

int settle_start_of_match(tavix_code *code, const CodegenResult &result, const StartFacts &facts) {
  const uint8_t *program = code->program();
  const uint32_t options = code->effective_options;
  const bool utf = (options & TAVIX_UTF) != 0;
  if ((options & TAVIX_ANCHOR_START) == 0 && program_is_anchored(program, utf, facts)) {
    code->effective_options |= TAVIX_ANCHOR_START;
  }
  const bool anchored = (code->effective_options & TAVIX_ANCHOR_START) != 0;
  if (options & TAVIX_NO_START_OPT) return 0;

  uint32_t implied_min = 0;
  CodeUnitFact first = result.first;
  const bool first_from_lookahead = !first.known();
  if (!first.known()) first = first_unit_from_lookaheads(program, utf);
  if (unit_has_caseless_set(first, options, code->extra_options)) first.flags = UNIT_NONE;
  if (first.known()) {
    code->code_flags |= CF_FIRST_KNOWN;
    code->first_unit = first.value;
    if ((first.flags & UNIT_CASELESS) && unit_has_other_case(first.value, options, code->tables)) {
      code->code_flags |= CF_FIRST_NOCASE;
    }
    implied_min = 1;
  } else if (!anchored && program_is_startline(program, utf, facts)) {
    code->code_flags |= CF_LINE_START;
  }

  CodeUnitFact required = result.required;
  if (unit_has_caseless_set(required, options, code->extra_options)) required.flags = UNIT_NONE;
  // A first unit promised by a lookahead may be the very character the
  // required unit stands for, as in (?=b)a?b; the required unit is then
  // neither sought after the first nor counted as a second character.
  if (first_from_lookahead && first.known() && required.known() &&
      units_may_be_equal(first, required, code->tables)) {
    required.flags = UNIT_NONE;
  }
  if (required.known()) {
    if (!(utf && first.known() && first.value >= 0x80 && required.value >= 0x80)) ++implied_min;
    if (!anchored || (required.flags & UNIT_VARIES)) {
      code->code_flags |= CF_REQ_KNOWN;
      code->required_unit = required.value;
      if ((required.flags & UNIT_CASELESS) &&
          unit_has_other_case(required.value, options, code->tables)) {
        code->code_flags |= CF_REQ_NOCASE;
      }
    }
  }

  if (run_study(code) != 0) return TAVIX_CERR_STUDY_FAILED;
  if ((code->code_flags & CF_START_BITMAP) && implied_min == 0) implied_min = 1;
  if (code->length_min < implied_min) code->length_min = static_cast<uint16_t>(implied_min);
  return 0;
}

}  // namespace tavix
