// SPDX-License-Identifier: BSD-3-Clause
// The code generator's entry points and group compilation.
//
// A group is compiled by emit_group, which calls emit_branch for each of its
// alternatives and links them: the opening item links forward to the first
// OPC_OR (or to the closing item), each OPC_OR to the next, and the closing
// OPC_GROUP_END back to the opening. While the alternatives are written the
// OPC_OR links hold the distance back to the previous OPC_OR or the opening,
// a chain that is turned around once the closing item's position is known.
//
// The first and required code units of the group are merged over its
// alternatives (real pass only; the sizing pass never looks at them).
#include <cstring>

#include "chars/char_tables.h"
#include "compile/codegen_internal.h"

namespace tavix {

namespace {

// Merges one more alternative's code-unit facts into the group's.
void merge_alternative(CodeUnitFact *group_first, CodeUnitFact *group_required,
                       CodeUnitFact branch_first, CodeUnitFact branch_required) {
  if (!(*group_first == branch_first)) {
    if (group_first->known() && !group_required->known()) *group_required = *group_first;
    group_first->flags = UNIT_NONE;
  }
  if (!group_first->known() && branch_first.known() && !branch_required.known()) {
    branch_required = branch_first;
  }
  if (group_required->known() && branch_required.known()) {
    if (group_required->value == branch_required.value &&
        (group_required->flags & ~UNIT_VARIES) == (branch_required.flags & ~UNIT_VARIES)) {
      group_required->flags |= branch_required.flags;
    } else {
      group_required->flags = UNIT_NONE;
    }
  } else if (group_required->flags != branch_required.flags) {
    group_required->flags = UNIT_NONE;
  }
}

bool is_lookbehind_opening(unsigned op) {
  return op == OPC_BEHIND || op == OPC_BEHIND_NEG || op == OPC_BEHIND_NA;
}

}  // namespace

int emit_group(uint32_t options, uint32_t extra_options, uint8_t **code_position,
               const uint32_t **parsed, unsigned skip_units, const LookbehindLengths &lookbehind,
               CodeUnitFact *first, CodeUnitFact *required, CodegenState *cs, size_t *group_length,
               unsigned *branches) {
  if (cs->error != 0) return 0;
  if (cs->recursion_guard != nullptr &&
      cs->recursion_guard(cs->parens_depth, cs->recursion_guard_data) != 0) {
    codegen_fail(cs, TAVIX_CERR_GUARD_STOPPED);
    return 0;
  }

  uint8_t *const start = *code_position;
  const unsigned opening = start[0];
  const bool behind = lookbehind.active && is_lookbehind_opening(opening);

  OpenCapture capture{};
  const bool capturing = opening == OPC_CAPTURE;
  if (capturing) {
    capture.next = cs->open_captures;
    capture.number = get_u16(start + 1 + LINK_SIZE);
    capture.assert_depth = cs->assert_depth;
    cs->open_captures = &capture;
  }

  uint8_t *code = start + 1 + LINK_SIZE + skip_units;
  size_t length = 1 + LINK_SIZE + skip_units;
  uint8_t *last_link = start;  // the opening or the latest OPC_OR
  uint32_t branch_max = lookbehind.first_branch;
  bool any_empty = false;
  unsigned count = 0;
  CodeUnitFact group_first, group_required;
  int result = 1;

  for (;;) {
    uint8_t *const branch_start = code;
    if (behind && branch_max != 0) {
      const bool fixed = lookbehind.minimum == 0xFFFF || lookbehind.minimum == branch_max;
      if (!codegen_room(cs, code, fixed ? 3 : 5)) break;
      if (fixed) {
        code[0] = OPC_STEP_BACK;
        put_u16(code + 1, branch_max);
        code += 3;
      } else {
        code[0] = OPC_STEP_BACK_VAR;
        put_u16(code + 1, lookbehind.minimum);
        put_u16(code + 3, branch_max);
        code += 5;
      }
    }
    size_t prefix = static_cast<size_t>(code - branch_start);
    if (cs->sizing) code = branch_start;  // the step-back item is only counted

    CodeUnitFact branch_first, branch_required;
    size_t branch_length = 0;
    const int r = emit_branch(&options, &extra_options, &code, parsed, &branch_first,
                              &branch_required, cs, &branch_length);
    if (r == 0) {
      result = 0;
      break;
    }
    if (r < 0) any_empty = true;
    if (!codegen_add_length(cs, &length, prefix) ||
        !codegen_add_length(cs, &length, branch_length)) {
      result = 0;
      break;
    }
    if (!cs->sizing) {
      if (count == 0) {
        group_first = branch_first;
        group_required = branch_required;
      } else {
        merge_alternative(&group_first, &group_required, branch_first, branch_required);
      }
    }
    ++count;

    const uint32_t word = **parsed;
    if (pp_code(word) != PP_BAR) break;
    // Another alternative: an OPC_OR chained back to the previous link.
    if (cs->sizing) code = branch_start;
    if (!codegen_room(cs, code, 3) || !codegen_add_length(cs, &length, 3)) {
      result = 0;
      break;
    }
    code[0] = OPC_OR;
    put_link(code, static_cast<unsigned>(code - last_link));
    last_link = code;
    code += 3;
    // In the sizing pass the OPC_OR is only counted: the next alternative
    // reuses the scratch, so the workspace does not fill with alternatives.
    if (cs->sizing) code = branch_start;
    branch_max = pp_data(word);
    ++*parsed;
  }

  if (capturing) cs->open_captures = capture.next;
  if (result == 0 || cs->error != 0) return 0;

  // The closing item; then the chain of links is turned forward.
  if (!codegen_room(cs, code, 3) || !codegen_add_length(cs, &length, 3)) return 0;
  if (!cs->sizing) {
    uint8_t *next = code;
    uint8_t *link = last_link;
    for (;;) {
      const unsigned back = get_link(link);
      put_link(link, static_cast<unsigned>(next - link));
      if (link == start) break;
      next = link;
      link -= back;
    }
    code[0] = OPC_GROUP_END;
    put_link(code, static_cast<unsigned>(code - start));
  } else {
    code[0] = OPC_GROUP_END;
    put_link(code, 3);
  }
  code += 3;

  if (cs->sizing) {
    group_first = CodeUnitFact{0, UNIT_NONE};
    group_required = CodeUnitFact{0, UNIT_NONE};
  }
  *code_position = code;
  *first = group_first;
  *required = group_required;
  *group_length = length;
  *branches = count;
  return any_empty ? -1 : 1;
}

namespace {

void reset_pass(CodegenState *cs) {
  if (cs->tables == nullptr) cs->tables = builtin_char_tables.bytes;
  cs->parens_depth = 0;
  cs->assert_depth = 0;
  cs->open_captures = nullptr;
  cs->req_vary = 0;
  cs->had_accept = false;
  cs->had_prune_or_skip = false;
  cs->error = 0;
  cs->error_offset_set = false;
}

// Runs the whole pattern as one group at `code`; returns the length written
// (OPC_STOP included) or 0 on error.
size_t run_pass(CodegenState *cs, uint8_t *code, CodegenResult *result) {
  if (!codegen_room(cs, code, 3)) return 0;
  code[0] = OPC_GROUP;
  put_link(code, 0);
  const uint32_t *parsed = cs->parsed;
  CodeUnitFact first, required;
  size_t length = 0;
  unsigned branches = 0;
  const int r = emit_group(cs->options, cs->extra_options, &code, &parsed, 0, LookbehindLengths{},
                           &first, &required, cs, &length, &branches);
  if (r == 0 || cs->error != 0) return 0;
  if (*parsed != PP_END) {
    codegen_fail(cs, TAVIX_CERR_BAD_PARSED_CODE);
    return 0;
  }
  if (!codegen_room(cs, code, 1)) return 0;
  code[0] = OPC_STOP;
  if (result != nullptr) {
    result->matches_empty = r < 0;
    result->first = first;
    result->required = required;
  }
  return length + 1;
}

}  // namespace

int codegen_measure(CodegenState *cs, size_t *program_length) {
  reset_pass(cs);
  cs->sizing = true;
  cs->write_margin = 0;
  cs->code_limit = cs->workspace + CODEGEN_WORKSPACE_SIZE;
  const size_t length = run_pass(cs, cs->workspace, nullptr);
  cs->sizing = false;
  if (cs->error != 0) return cs->error;
  *program_length = length;
  return 0;
}

int codegen_write(CodegenState *cs, uint8_t *program, size_t capacity, CodegenResult *result) {
  reset_pass(cs);
  cs->sizing = false;
  cs->code_limit = program + capacity;
  *result = CodegenResult{};
  const size_t length = run_pass(cs, program, result);
  if (cs->error != 0) return cs->error;
  result->length = length;
  return 0;
}

}  // namespace tavix
