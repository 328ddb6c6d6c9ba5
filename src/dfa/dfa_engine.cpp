// SPDX-License-Identifier: BSD-3-Clause
// The DFA engine's entry and scan loop (see dfa_engine.h): setting up the
// state lists (fresh, for a lookbehind, or from a saved workspace), the
// character-by-character pass over the active states with duplicate
// suppression, the items that only steer the program (groups, alternatives,
// group ends), recording matches, and the end-of-scan decision between a
// partial match, no match and the match count.
#include "dfa/dfa_engine.h"

#include <cstring>

#include "chars/utf8.h"
#include "compile/format.h"
#include "dfa/dfa_engine_state.h"
#include "frame/debug_assert.h"
#include "tavix.h"

namespace tavix {

namespace {

// Opcodes that inspect a subject character: 4 to 22, 29 to 112, 169, 170.
constexpr bool needs_character(unsigned op) {
  return (op >= OPC_NON_BOUNDARY && op <= OPC_GRAPHEME) || (op >= OPC_LIT && op <= OPC_WIDE_SET) ||
         op == OPC_NON_BOUNDARY_UCP || op == OPC_AT_BOUNDARY_UCP;
}

inline bool top_level(const DfaPass &p) {
  return p.level == 1;
}

// A path reached the end of the group being run at the current position.
int record_match(DfaPass &p) {
  dfa_run_context *ctx = p.ctx;
  const uint8_t *end = p.ptr;
  // The empty-match and end-anchor options concern the whole match only,
  // not the groups run on the way.
  if (top_level(p)) {
    const uint32_t mo = ctx->match_options;
    if (end == p.call_start &&
        ((mo & TAVIX_NOTEMPTY) != 0 ||
         ((mo & TAVIX_NOTEMPTY_ATSTART) != 0 && p.call_start <= ctx->subject + ctx->start_offset)))
      return 0;
    if (((mo | ctx->pattern_options) & TAVIX_ANCHOR_END) != 0 && end != ctx->subject_end) return 0;
  }
  if (p.last_match_end == end) return 0;
  p.last_match_end = end;

  size_t *ov = p.ovector;
  const size_t slots = p.ovector_slots;
  if (p.match_count < 0) {
    p.match_count = slots >= 2 ? 1 : 0;
  } else if (p.match_count > 0) {
    p.match_count++;
    if (static_cast<size_t>(p.match_count) * 2 > slots) p.match_count = 0;
  }
  if (slots >= 2) {
    const size_t moved = p.match_count > 0 ? 2 * static_cast<size_t>(p.match_count - 1) : slots - 2;
    if (moved > 0) std::memmove(ov + 2, ov, moved * sizeof(size_t));
    ov[0] = static_cast<size_t>(p.call_start - ctx->subject);
    ov[1] = static_cast<size_t>(end - ctx->subject);
  }
  if (top_level(p) && (ctx->match_options & TAVIX_DFA_STOP_AT_SHORTEST) != 0)
    return DFA_RETURN_MATCHES;
  return 0;
}

// The items that consume nothing and only steer through the program.
int structure_item(DfaPass &p, int32_t code, uint8_t op, bool *handled) {
  const uint8_t *item = p.program + code;
  *handled = true;
  switch (op) {
    case OPC_GROUP_END:
    case OPC_GROUP_END_REPEAT:
    case OPC_GROUP_END_REPEAT_LAZY:
    case OPC_GROUP_END_REPEAT_POSS:
      if (code == p.end_offset) return record_match(p);
      if (!add_active(p, code + 3, 0)) return TAVIX_RC_DFA_WORKSPACE_FULL;
      if (op != OPC_GROUP_END && !add_active(p, code - static_cast<int32_t>(get_link(item)), 0))
        return TAVIX_RC_DFA_WORKSPACE_FULL;
      return 0;
    case OPC_OR:
      return add_active(p, offset_of(p, dfa_group_end(item)), 0) ? 0 : TAVIX_RC_DFA_WORKSPACE_FULL;
    case OPC_GROUP:
    case OPC_GROUP_EMPTYOK:
    case OPC_CAPTURE:
    case OPC_CAPTURE_EMPTYOK: {
      if (!add_active(p, code + (is_capture_opening(op) ? 5 : 3), 0))
        return TAVIX_RC_DFA_WORKSPACE_FULL;
      for (const uint8_t *alt = item + get_link(item); *alt == OPC_OR; alt += get_link(alt))
        if (!add_active(p, offset_of(p, alt) + 3, 0)) return TAVIX_RC_DFA_WORKSPACE_FULL;
      return 0;
    }
    case OPC_ZERO_GREEDY:
    case OPC_ZERO_LAZY:
      if (!add_active(p, code + 1, 0) ||
          !add_active(p, offset_of(p, dfa_group_end(item + 1)) + 3, 0))
        return TAVIX_RC_DFA_WORKSPACE_FULL;
      return 0;
    case OPC_SKIP_GROUP:
      return add_active(p, offset_of(p, dfa_group_end(item + 1)) + 3, 0)
                 ? 0
                 : TAVIX_RC_DFA_WORKSPACE_FULL;
    case OPC_VERB_FAIL:
      p.forced_fails++;
      return 0;
    case OPC_VERB_ACCEPT:
    case OPC_VERB_ACCEPT_ASSERT:
      return record_match(p);
    case OPC_CLOSE_CAPTURE:
    case OPC_DEFINE_ONLY:
      return add_active(p, code + opcode_length[op], 0) ? 0 : TAVIX_RC_DFA_WORKSPACE_FULL;
    case OPC_CALLOUT_NUM:
    case OPC_CALLOUT_TEXT: {
      size_t length;
      const int rc = dfa_callout(p, item, &length);
      if (rc < 0) return rc;
      if (rc > 0) return 0;
      return add_active(p, code + static_cast<int32_t>(length), 0) ? 0
                                                                   : TAVIX_RC_DFA_WORKSPACE_FULL;
    }
    default:
      *handled = false;
      return 0;
  }
}

int process_state(DfaPass &p, int32_t code, int32_t count) {
  TAVIX_DEBUG_ASSERT(code >= 0 && static_cast<size_t>(code) < p.ctx->code->program_size());
  const uint8_t op = p.program[code];
  // Literals, repeats and classes first: they are most of the states.
  if (op >= OPC_LIT && op <= OPC_WIDE_SET) {
    if (p.clen == 0) p.could_continue = true;
    return dfa_char_item(p, code, count, op);
  }
  if (p.clen == 0 && needs_character(op)) p.could_continue = true;
  bool handled;
  int rc = structure_item(p, code, op, &handled);
  if (handled) return rc;
  switch (op) {
    case OPC_AHEAD:
    case OPC_AHEAD_NEG:
    case OPC_BEHIND:
    case OPC_BEHIND_NEG:
    case OPC_CONDITIONAL:
    case OPC_CONDITIONAL_EMPTYOK:
    case OPC_ATOMIC:
    case OPC_GROUP_POSS:
    case OPC_CAPTURE_POSS:
    case OPC_GROUP_POSS_EMPTYOK:
    case OPC_CAPTURE_POSS_EMPTYOK:
    case OPC_ZERO_POSS:
    case OPC_CALL_GROUP:
      return dfa_recursive_item(p, code, op);
    default:
      break;
  }
  if (op < OPCODE_COUNT &&
      (needs_character(op) || (op >= OPC_AT_SUBJECT_START && op <= OPC_CARET_ML)))
    return dfa_char_item(p, code, count, op);
  // \K, back references, step-back items away from a lookbehind's start,
  // non-atomic assertions, script runs, bare condition tests and the
  // backtracking verbs.
  return TAVIX_RC_DFA_UNSUPPORTED_ITEM;
}

// Sets up the states of a lookbehind: the subject position moves back by
// the longest alternative, and each alternative starts as a delayed state
// that becomes live where it must start to end at `position`.
bool start_lookbehind(DfaPass &p, const uint8_t *group, const uint8_t *position,
                      const uint8_t **scan_start) {
  dfa_run_context *ctx = p.ctx;
  unsigned longest = 0;
  for (const uint8_t *alt = group;;) {
    const unsigned length = get_u16(alt + 4);
    if (length > longest) longest = length;
    alt += get_link(alt);
    if (*alt != OPC_OR) break;
  }
  const uint8_t *q = position;
  unsigned moved = 0;
  while (moved < longest && q > ctx->subject) {
    q = ctx->utf ? utf8_back(q, ctx->subject) : q - 1;
    moved++;
  }
  if (q < ctx->earliest_inspected) ctx->earliest_inspected = q;
  for (const uint8_t *alt = group;;) {
    const uint8_t *step = alt + 3;
    if (*step == OPC_STEP_BACK) {
      const unsigned length = get_u16(step + 1);
      if (length <= moved &&
          !add_delayed(p, offset_of(p, step) + 3, 0, static_cast<int32_t>(moved - length)))
        return false;
    } else if (!add_delayed(p, offset_of(p, step), 0, static_cast<int32_t>(moved))) {
      return false;  // a variable-length alternative: refused when it goes live
    }
    alt += get_link(alt);
    if (*alt != OPC_OR) break;
  }
  *scan_start = q;
  return true;
}

}  // namespace

int dfa_run(dfa_run_context *ctx, const uint8_t *group, const uint8_t *position,
            size_t start_offset, size_t *ovector, size_t ovector_slots, int32_t *workspace,
            size_t workspace_size, uint32_t level, dfa_scratch_block *scratch) {
  if (ctx->calls++ >= ctx->match_limit) return TAVIX_RC_MATCH_LIMIT;
  if (level > ctx->depth_limit) return TAVIX_RC_DEPTH_LIMIT;
  // The stack grows down on every platform this library targets.
  const char here = 0;
  const uintptr_t used = ctx->stack_base - reinterpret_cast<uintptr_t>(&here);
  if (used > DFA_STACK_BUDGET) return TAVIX_RC_DEPTH_LIMIT;

  DfaPass p{};
  p.ctx = ctx;
  p.program = ctx->program;
  p.call_start = position;
  p.start_offset = start_offset;
  p.level = level + 1;
  p.scratch = scratch;
  p.ovector = ovector;
  p.ovector_slots = ovector_slots & ~static_cast<size_t>(1);
  p.match_count = -1;
  p.last_match_end = nullptr;
  p.list_max = dfa_list_states(workspace_size);
  dfa_state *lists[2] = {
      reinterpret_cast<dfa_state *>(workspace + DFA_WORKSPACE_HEADER),
      reinterpret_cast<dfa_state *>(workspace + DFA_WORKSPACE_HEADER) + p.list_max};
  // Workspace element 0 says which list is active; the first swap makes the
  // second list, which receives the initial states, the active one.
  p.active = lists[0];
  p.fresh = lists[1];
  const int32_t saved_toggle = workspace[0];
  workspace[0] = 0;

  const uint8_t *ptr = position;
  const bool restart = top_level(p) && (ctx->match_options & TAVIX_DFA_CONTINUE) != 0;
  p.end_offset = offset_of(p, dfa_group_end(group));
  if (restart) {
    // The states saved by the previous call, which ended with a partial
    // match, are processed again at this piece's first character.
    const int32_t saved = workspace[1];
    if (saved < 1 || static_cast<size_t>(saved) > p.list_max || (saved_toggle & ~1) != 0)
      return TAVIX_RC_DFA_BAD_RESTART;
    if (saved_toggle == 0)
      std::memcpy(lists[1], lists[0], static_cast<size_t>(saved) * sizeof(dfa_state));
    p.new_count = static_cast<size_t>(saved);
  } else if (*group == OPC_BEHIND || *group == OPC_BEHIND_NEG) {
    if (!start_lookbehind(p, group, position, &ptr)) return TAVIX_RC_DFA_WORKSPACE_FULL;
  } else {
    if (!add_new(p, offset_of(p, group) + (is_capture_opening(*group) ? 5 : 3), 0))
      return TAVIX_RC_DFA_WORKSPACE_FULL;
    for (const uint8_t *alt = group + get_link(group); *alt == OPC_OR; alt += get_link(alt))
      if (!add_new(p, offset_of(p, alt) + 3, 0)) return TAVIX_RC_DFA_WORKSPACE_FULL;
  }

  const uint8_t *const end = ctx->subject_end;
  for (;;) {
    p.forced_fails = 0;
    p.partial_newline = false;
    p.could_continue = p.carried_over;
    p.carried_over = false;
    if (ptr > ctx->latest_inspected) ctx->latest_inspected = ptr;

    dfa_state *t = p.active;
    p.active = p.fresh;
    p.fresh = t;
    p.active_count = p.new_count;
    p.active_at_start = p.new_count;
    p.new_count = 0;
    workspace[0] ^= 1;
    workspace[1] = static_cast<int32_t>(p.active_count);

    p.ptr = ptr;
    p.clen = ptr < end ? dfa_read_char(ctx, ptr, end, &p.c) : 0;
    p.advance_to = ptr + p.clen;

    for (p.index = 0; p.index < p.active_count; p.index++) {
      dfa_state *st = &p.active[p.index];
      const int32_t count = st->state_count;
      if (st->state_code < 0) {
        if (st->state_aux > 0) {
          if (!add_delayed(p, -st->state_code, count, st->state_aux - 1))
            return TAVIX_RC_DFA_WORKSPACE_FULL;
          if (p.could_continue) p.carried_over = true;
          continue;
        }
        st->state_code = -st->state_code;
      }
      const int32_t code = st->state_code;
      bool duplicate = false;
      for (size_t j = 0; j < p.index; j++) {
        if (p.active[j].state_code == code && p.active[j].state_count == count) {
          duplicate = true;
          break;
        }
      }
      if (duplicate) continue;
      const int rc = process_state(p, code, count);
      if (rc != 0) return rc == DFA_RETURN_MATCHES ? p.match_count : rc;
    }

    if (p.new_count == 0) break;
    ptr = p.advance_to;
  }

  // End of the scan: no path survived the character at ptr.
  const uint32_t mo = ctx->match_options;
  const bool partial_mode =
      (mo & TAVIX_PARTIAL_FIRST) != 0 || ((mo & TAVIX_PARTIAL_FALLBACK) != 0 && p.match_count < 0);
  if (p.could_continue && static_cast<size_t>(p.forced_fails) != p.active_at_start &&
      partial_mode &&
      (p.partial_newline ||
       (ptr >= end && (ctx->earliest_inspected < ptr || ctx->empty_partial_ok))))
    return TAVIX_RC_PARTIAL;
  if (p.match_count < 0) return TAVIX_RC_NO_MATCH;
  if (top_level(p) && ((mo | ctx->pattern_options) & TAVIX_ANCHOR_END) != 0 && ptr < end)
    return TAVIX_RC_NO_MATCH;
  return p.match_count;
}

}  // namespace tavix
