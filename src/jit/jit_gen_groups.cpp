// SPDX-License-Identifier: BSD-3-Clause
// Groups: non-capturing and capturing groups with any number of
// alternatives, their greedy, lazy and possessive repeats, atomic groups,
// lookahead and lookbehind assertions (atomic and non-atomic), conditional
// groups, script-run groups (which can be backtracked into, the run being
// checked again at each exit), and \K.
//
// A group with several alternatives pushes [handler, start position] before
// its first alternative; when backtracking reaches the handler, the next
// alternative starts at the saved position (the entry is reused for the one
// after it and popped before the last). A group that owns a (*THEN) pushes
// a trap entry instead (jit_gen_verbs.cpp), which stays until its last
// alternative has failed. A capturing group keeps its start in
// its pending word while it is open and writes its ovector pair when it
// closes; both writes push undo entries, so backtracking restores the
// previous values.
//
// Atomic bodies (atomic groups, possessive repeats, atomic assertions and the
// assertions of conditions) keep the choice-stack top of their entry in a
// private word and cut the stack back to it when they succeed. The undo
// entries of the body go with the cut, so before the body starts, every
// capture and \K start the body may change is saved by an undo entry below
// the cut: backtracking past the group restores them. Every cut also drops
// the control-list nodes above it.
#include "jit/jit_gen_internal.h"

namespace tavix {

namespace {

inline bool is_possessive_loop(uint8_t op) {
  return op == OPC_GROUP_POSS || op == OPC_CAPTURE_POSS || op == OPC_GROUP_POSS_EMPTYOK ||
         op == OPC_CAPTURE_POSS_EMPTYOK;
}

inline bool is_assertion(uint8_t op) {
  return op >= OPC_AHEAD && op <= OPC_BEHIND_NA;
}

inline bool is_negative_assertion(uint8_t op) {
  return op == OPC_AHEAD_NEG || op == OPC_BEHIND_NEG;
}

intptr_t pair_offset(const Gen &g, unsigned number) {
  return g.off_ovector + static_cast<intptr_t>(2 * number) * W;
}

intptr_t pending_offset(const Gen &g, unsigned number) {
  return g.off_pending + static_cast<intptr_t>(number) * W;
}

// Calls f(offset, pair) for every frame word (pair: the two words from
// offset) the items from `from` up to `to` may change: the pairs of the
// groups they capture, then the \K start, the group closed last and the
// path's mark. gen_save_inner pushes them in this order.
template <class F>
void each_inner_word(const Gen &g, const uint8_t *from, const uint8_t *to, F f) {
  bool reset_start = false, capture = false, mark = false;
  for (const uint8_t *q = from; q < to; q = next_item(q, g.utf)) {
    if (*q == OPC_CALL_GROUP) {
      // A called group keeps the \K start and the mark it sets.
      reset_start = g.has_reset_start;
      mark = g.has_marks;
    }
    if (is_capture(*q) || *q == OPC_CLOSE_CAPTURE) capture = true;
    if (is_capture(*q)) f(pair_offset(g, get_u16(q + 3)), true);
    if (*q == OPC_RESET_START) reset_start = true;
    if (*q == OPC_VERB_MARK || *q == OPC_VERB_PRUNE_NAMED || *q == OPC_VERB_COMMIT_NAMED ||
        *q == OPC_VERB_THEN_NAMED)
      mark = true;
  }
  if (reset_start) f(g.off_match_start, false);
  if (capture && g.has_callouts) f(g.off_last_capture, false);
  if (mark) f(g.off_path_mark, false);
}

}  // namespace

const uint8_t *closing_of(const uint8_t *p) {
  const uint8_t *end = p;
  do end += get_link(end);
  while (*end == OPC_OR);
  return end;
}

void gen_save_inner(Gen &g, const uint8_t *from, const uint8_t *to) {
  each_inner_word(g, from, to, [&g](intptr_t offset, bool pair) {
    if (pair)
      gen_save_pair(g, offset);
    else
      gen_save_word(g, offset);
  });
}

void gen_restore_inner(Gen &g, const uint8_t *from, const uint8_t *to, int entry_words) {
  mc_context *mc = g.mc;
  intptr_t total = 0;
  each_inner_word(g, from, to, [&total](intptr_t, bool pair) { total += pair ? 4 : 3; });
  // The first save is the farthest from the entry.
  intptr_t at = entry_words + total;
  each_inner_word(g, from, to, [&](intptr_t offset, bool pair) {
    at -= pair ? 4 : 3;
    for (int k = 0; k < (pair ? 2 : 1); k++) {
      mc_move(mc, MC_WORD, mc_r(X0), entry_word(static_cast<int>(at) + 2 + k));
      mc_move(mc, MC_WORD, frame(offset + k * W), mc_r(X0));
    }
  });
}

// Emits the alternatives of the group opened at p, the first one starting
// `first` bytes after p; on a match of any alternative the code falls
// through with CUR after it. Returns the group's closing item, or null.
// When a (*THEN) inside unwinds to this group (an assertion is such a group
// even with one alternative), its entry is a trap that stays on the stack
// through the last alternative, whose failure then pops it.
const uint8_t *gen_branches(Gen &g, const uint8_t *p, size_t first) {
  mc_context *mc = g.mc;
  const bool several = *(p + get_link(p)) == OPC_OR;
  const bool trap = (several || is_assertion(*p)) && g.has_control && owns_then(g, p);
  const int words = trap ? TRAP_WORDS : 2;
  JumpList exits;
  AddrList next_alt, last_failed;
  if (trap) {
    al_add(g, several ? next_alt : last_failed, gen_push_trap(g, p));
  } else if (several) {
    al_add(g, next_alt, gen_push_handler(g, 2));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
  }
  const uint8_t *outer_trap = g.then_trap;
  if (trap) g.then_trap = p;
  const uint8_t *alt = p;
  for (;;) {
    const uint8_t *body = alt + (alt == p ? first : 3);
    const uint8_t *stop = gen_sequence(g, body);
    if (stop == nullptr) break;
    const uint8_t *following = alt + get_link(alt);
    if (*following != OPC_OR) break;  // the last alternative falls through to the exit
    jl_add(g, exits, mc_jump(mc, MC_JUMP));
    // The next alternative, entered by backtracking.
    al_bind_here(g, next_alt);
    mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
    const uint8_t *after = following + get_link(following);
    if (*after == OPC_OR) {
      al_add(g, next_alt, mc_store_label_address(mc, entry_word(0)));
    } else if (trap) {
      al_add(g, last_failed, mc_store_label_address(mc, entry_word(0)));
    } else {
      gen_pop(g, words);
    }
    alt = following;
  }
  g.then_trap = outer_trap;
  if (last_failed.count != 0) {
    // The last alternative failed: the trap goes.
    jl_add(g, exits, mc_jump(mc, MC_JUMP));
    al_bind_here(g, last_failed);
    gen_unlink_trap(g);
    gen_pop(g, words);
    gen_fail(g);
  }
  jl_bind_here(g, exits);
  jl_free(g, exits);
  al_free(g, next_alt);
  al_free(g, last_failed);
  if (g.refused || g.failed) return nullptr;
  return closing_of(p);
}

namespace {

// The opening of a capturing group: its pending start.
void gen_capture_open(Gen &g, unsigned number) {
  const intptr_t pending = pending_offset(g, number);
  gen_save_word(g, pending);
  mc_move(g.mc, MC_WORD, frame(pending), mc_r(CUR));
}

}  // namespace

void gen_capture_close(Gen &g, unsigned number) {
  mc_context *mc = g.mc;
  const intptr_t pair = pair_offset(g, number);
  gen_save_pair(g, pair);
  mc_move(mc, MC_WORD, mc_r(X0), frame(pending_offset(g, number)));
  mc_move(mc, MC_WORD, frame(pair), mc_r(X0));
  mc_move(mc, MC_WORD, frame(pair + W), mc_r(CUR));
  if (g.has_callouts) {
    gen_save_word(g, g.off_last_capture);
    mc_move(mc, MC_WORD, frame(g.off_last_capture), mc_imm(number));
  }
}

namespace {

const uint8_t *gen_conditional_body(Gen &g, const uint8_t *p);

// The group at p (its opening); returns the position after it, or null.
const uint8_t *gen_plain_group(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const uint8_t op = *p;
  const uint8_t *end = closing_of(p);
  const uint8_t end_op = *end;
  const bool repeated = end_op == OPC_GROUP_END_REPEAT || end_op == OPC_GROUP_END_REPEAT_LAZY;
  // An atomic group cuts the stack after its body; repeated, each
  // iteration is atomic, the loop is not.
  const bool atomic = op == OPC_ATOMIC;
  const bool conditional = op == OPC_CONDITIONAL || op == OPC_CONDITIONAL_EMPTYOK;
  const bool script_run = op == OPC_SCRIPT_RUN_GROUP;
  if ((op != OPC_GROUP && op != OPC_GROUP_EMPTYOK && op != OPC_CAPTURE &&
       op != OPC_CAPTURE_EMPTYOK && !atomic && !conditional && !script_run) ||
      (!repeated && end_op != OPC_GROUP_END)) {
    gen_refuse(g);
    return nullptr;
  }
  // A repeated group that may match an empty string leaves its loop after an
  // iteration that consumed nothing (plain OPC_GROUP cannot match empty).
  const bool empty_check = repeated && op != OPC_GROUP;
  const intptr_t iteration = repeated ? gen_private_word(g) : 0;

  mc_label_rec *top = mc_label(mc);
  if (repeated) gen_count_budget(g);
  if (empty_check) {
    gen_save_word(g, iteration);
    mc_move(mc, MC_WORD, frame(iteration), mc_r(CUR));
  }
  const bool capture = is_capture(op);
  const unsigned number = capture ? get_u16(p + 3) : 0;
  if (capture) gen_capture_open(g, number);
  const intptr_t saved = atomic ? gen_private_word(g) : 0;
  if (atomic) {
    gen_save_inner(g, p, end);
    mc_move(mc, MC_WORD, frame(saved), mc_r(BTOP));
  }
  const intptr_t run_start = script_run ? gen_private_word(g) : 0;
  if (script_run) {
    gen_save_word(g, run_start);
    mc_move(mc, MC_WORD, frame(run_start), mc_r(CUR));
  }
  if ((conditional ? gen_conditional_body(g, p) : gen_branches(g, p, capture ? 5 : 3)) == nullptr)
    return nullptr;
  if (atomic) {
    mc_move(mc, MC_WORD, mc_r(BTOP), frame(saved));
    gen_cut_control(g);
  }
  if (script_run) gen_script_run_check(g, run_start);
  if (capture) gen_capture_close(g, number);
  if (repeated) {
    mc_jump_rec *empty = nullptr;
    if (empty_check) empty = mc_compare_jump(mc, MC_EQUAL, mc_r(CUR), frame(iteration));
    AddrList handler;
    al_add(g, handler, gen_push_handler(g, 2));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
    if (end_op == OPC_GROUP_END_REPEAT) {
      // Greedy: another iteration; backtracking leaves the loop here.
      mc_bind(mc_jump(mc, MC_JUMP), top);
      al_bind_here(g, handler);
      mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
      gen_pop(g, 2);
    } else {
      // Lazy: go on after the group; backtracking runs another iteration.
      mc_jump_rec *on = mc_jump(mc, MC_JUMP);
      al_bind_here(g, handler);
      mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
      gen_pop(g, 2);
      mc_bind(mc_jump(mc, MC_JUMP), top);
      mc_bind(on, mc_label(mc));
    }
    if (empty != nullptr) mc_bind(empty, mc_label(mc));
    al_free(g, handler);
  }
  return end + 3;
}

// A possessive repeat of a group (at least one iteration unless `optional`):
// as many iterations as match, none of them given back. Before every
// iteration after the first (and before the first when it is optional) an
// exit entry holds the position; when an iteration fails, its exit entry
// ends the loop there and cuts the stack back to the loop's entry.
const uint8_t *gen_possessive_loop(Gen &g, const uint8_t *p, bool optional) {
  mc_context *mc = g.mc;
  const uint8_t op = *p;
  const uint8_t *end = closing_of(p);
  if (!is_possessive_loop(op) || *end != OPC_GROUP_END_REPEAT_POSS) {
    gen_refuse(g);
    return nullptr;
  }
  const intptr_t saved = gen_private_word(g);
  const intptr_t iteration = gen_private_word(g);
  gen_save_inner(g, p, end);
  mc_move(mc, MC_WORD, frame(saved), mc_r(BTOP));
  AddrList exit;
  if (optional) {
    al_add(g, exit, gen_push_handler(g, 2));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
  }
  mc_label_rec *top = mc_label(mc);
  gen_count_budget(g);
  mc_move(mc, MC_WORD, frame(iteration), mc_r(CUR));
  const bool capture = is_capture(op);
  const unsigned number = capture ? get_u16(p + 3) : 0;
  if (capture) gen_capture_open(g, number);
  if (gen_branches(g, p, capture ? 5 : 3) == nullptr) {
    al_free(g, exit);
    return nullptr;
  }
  if (capture) gen_capture_close(g, number);
  // An iteration that matched an empty string ends the loop.
  mc_jump_rec *empty = mc_compare_jump(mc, MC_EQUAL, mc_r(CUR), frame(iteration));
  al_add(g, exit, gen_push_handler(g, 2));
  mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
  mc_bind(mc_jump(mc, MC_JUMP), top);
  al_bind_here(g, exit);
  al_free(g, exit);
  mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
  mc_bind(empty, mc_label(mc));
  mc_move(mc, MC_WORD, mc_r(BTOP), frame(saved));
  gen_cut_control(g);
  return end + 3;
}

// Verbs inside a non-atomic assertion would have to act on an assertion
// that can be backtracked into: such assertions are refused, except for
// (*MARK) and (*THEN).
bool refuse_verbs_inside(Gen &g, const uint8_t *p) {
  const uint8_t *end = closing_of(p);
  for (const uint8_t *q = p; q < end; q = next_item(q, g.utf)) {
    if ((*q > OPC_VERB_MARK && *q <= OPC_VERB_COMMIT_NAMED && *q != OPC_VERB_THEN) ||
        *q == OPC_VERB_ACCEPT || *q == OPC_VERB_ACCEPT_ASSERT) {
      gen_refuse(g);
      return true;
    }
  }
  return false;
}

// The body of an atomic assertion at p, entered with CUR at the assertion's
// position. Pushes [handler, position], runs the alternatives atomically and
// on a match (or an (*ACCEPT) inside) cuts back to that entry, restores the
// position and pops the entry. Returns the closing item; *failed is the
// record to bind to the code that runs when no alternative matches (with
// the entry still on the stack and CUR anywhere). In a negative assertion
// and in the assertion of a condition, (*COMMIT), (*PRUNE) and (*SKIP)
// inside only fail the body. An assertion that (*ACCEPT) ends keeps the
// captures set inside, but the \K start and the group closed last go back
// to their values before it, and so does a condition's mark.
enum class AssertionUse { positive, negative, condition };
const uint8_t *gen_atomic_assertion(Gen &g, const uint8_t *p, AddrList &failed, AssertionUse use) {
  mc_context *mc = g.mc;
  const uint8_t *end = closing_of(p);
  if (*end != OPC_GROUP_END) {
    gen_refuse(g);
    return nullptr;
  }
  bool may_accept = false;  // an (*ACCEPT) inside, or in a group called from inside
  for (const uint8_t *q = p; q < end; q = next_item(q, g.utf))
    if (*q == OPC_VERB_ACCEPT_ASSERT || *q == OPC_CALL_GROUP) may_accept = true;
  bool mark = false;
  each_inner_word(g, p, end, [&](intptr_t offset, bool) { mark = offset == g.off_path_mark; });
  intptr_t kept[3];
  int kept_count = 0;
  if (may_accept) {
    if (g.has_reset_start) kept[kept_count++] = g.off_match_start;
    if (g.has_callouts) kept[kept_count++] = g.off_last_capture;
    if (use == AssertionUse::condition && mark) kept[kept_count++] = g.off_path_mark;
  }
  // The kept words are saved first: the saves of gen_save_inner must lie
  // right below the failure entry, where a verb that fails the body finds
  // them.
  intptr_t inner_words = 0;
  each_inner_word(g, p, end, [&](intptr_t, bool pair) { inner_words += pair ? 4 : 3; });
  const intptr_t saved = gen_private_word(g);
  for (int k = 0; k < kept_count; k++) gen_save_word(g, kept[k]);
  gen_save_inner(g, p, end);
  al_add(g, failed, gen_push_handler(g, 2));
  mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
  mc_move(mc, MC_WORD, frame(saved), mc_r(BTOP));
  AssertScope scope{p, saved, JumpList{}, g.verb_confine};
  AssertScope *const outer_accept = g.accept_scope;
  AssertScope *const outer_confine = g.verb_confine;
  g.accept_scope = &scope;
  if (use != AssertionUse::positive) g.verb_confine = &scope;
  const uint8_t *body_end = gen_branches(g, p, 3);
  g.accept_scope = outer_accept;
  g.verb_confine = outer_confine;
  if (kept_count != 0 && scope.accept.count != 0) {
    // The saves of the kept words lie below those of gen_save_inner, the
    // last one nearest.
    mc_jump_rec *matched = mc_jump(mc, MC_JUMP);
    jl_bind_here(g, scope.accept);
    mc_move(mc, MC_WORD, mc_r(X1), frame(saved));
    for (int k = 0; k < kept_count; k++) {
      const intptr_t value = 2 + inner_words + 3 * (kept_count - 1 - k) + 2;
      mc_move(mc, MC_WORD, mc_r(X0), mc_mem(X1, value * W));
      mc_move(mc, MC_WORD, frame(kept[k]), mc_r(X0));
    }
    mc_bind(matched, mc_label(mc));
  }
  jl_bind_here(g, scope.accept);
  jl_free(g, scope.accept);
  if (body_end == nullptr) return nullptr;
  mc_move(mc, MC_WORD, mc_r(BTOP), frame(saved));
  gen_cut_control(g);
  mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
  gen_pop(g, 2);
  return end;
}

bool refuse_variable_lookbehind(Gen &g, const uint8_t *p) {
  // A branch of a lookbehind starts with its step back (none when it
  // matches an empty string); a variable one is refused.
  if (*p != OPC_BEHIND && *p != OPC_BEHIND_NEG && *p != OPC_BEHIND_NA) return false;
  const uint8_t *alt = p;
  for (;;) {
    if (alt[3] == OPC_STEP_BACK_VAR) {
      gen_refuse(g);
      return true;
    }
    alt += get_link(alt);
    if (*alt != OPC_OR) return false;
  }
}

// An assertion that is an item of its own.
const uint8_t *gen_assertion(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const uint8_t op = *p;
  if (refuse_variable_lookbehind(g, p)) return nullptr;
  if (op == OPC_AHEAD_NA || op == OPC_BEHIND_NA) {
    // Non-atomic: the body's choices stay, and each time it matches, the
    // position comes back to where the assertion began. The start word is
    // saved with an undo entry, so backtracking into the body finds it.
    const uint8_t *end = closing_of(p);
    if (*end != OPC_GROUP_END || refuse_verbs_inside(g, p)) {
      gen_refuse(g);
      return nullptr;
    }
    const intptr_t start = gen_private_word(g);
    gen_save_word(g, start);
    mc_move(mc, MC_WORD, frame(start), mc_r(CUR));
    if (gen_branches(g, p, 3) == nullptr) return nullptr;
    mc_move(mc, MC_WORD, mc_r(CUR), frame(start));
    return end + 3;
  }
  AddrList failed;
  const uint8_t *end = gen_atomic_assertion(
      g, p, failed, is_negative_assertion(op) ? AssertionUse::negative : AssertionUse::positive);
  if (end == nullptr) {
    al_free(g, failed);
    return nullptr;
  }
  if (is_negative_assertion(op)) {
    // The body matched: the assertion fails (the captures the body set are
    // restored by the saves below the entry).
    gen_fail(g);
    al_bind_here(g, failed);
    mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
    gen_pop(g, 2);
  } else {
    mc_jump_rec *on = mc_jump(mc, MC_JUMP);
    al_bind_here(g, failed);
    gen_pop(g, 2);
    gen_fail(g);
    mc_bind(on, mc_label(mc));
  }
  al_free(g, failed);
  return end + 3;
}

// X0 = whether group `number` is set (1) or not (0).
void gen_group_set_test(Gen &g, unsigned number, JumpList &set) {
  mc_context *mc = g.mc;
  if (number > g.highest_group) return;  // never set
  mc_move(mc, MC_WORD, mc_r(X0), arg_field(offsetof(jit_match_args, subject_begin)));
  mc_binary(mc, MC_SUB, mc_r(X0), mc_r(X0), mc_imm(1));
  jl_add(g, set, mc_compare_jump(mc, MC_NOT_EQUAL, frame(pair_offset(g, number) + W), mc_r(X0)));
}

// The body of a conditional group: the condition decides between the first
// branch and the second (an empty one when there is none). Returns the
// group's closing item, or null.
const uint8_t *gen_conditional_body(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const uint8_t *end = closing_of(p);
  const uint8_t *c = p + 3;
  const uint8_t *yes = nullptr;
  JumpList to_yes, to_no;
  bool decided = false, truth = false;
  switch (*c) {
    case OPC_TEST_GROUP_SET:
      gen_group_set_test(g, get_u16(c + 1), to_yes);
      jl_add(g, to_no, mc_jump(mc, MC_JUMP));
      yes = c + 3;
      break;
    case OPC_TEST_NAME_SET: {
      const uint32_t index = get_u16(c + 1);
      const uint32_t count = get_u16(c + 3);
      const uint8_t *entry =
          g.code->name_table() + static_cast<size_t>(index) * g.code->name_slot_size;
      for (uint32_t i = 0; i < count; i++, entry += g.code->name_slot_size)
        gen_group_set_test(g, get_u16(entry), to_yes);
      jl_add(g, to_no, mc_jump(mc, MC_JUMP));
      yes = c + 5;
      break;
    }
    case OPC_TEST_RECURSION:
    case OPC_TEST_NAME_RECURSION:
      // Each routine is generated for its own group.
      decided = true;
      truth = recursion_test_true(g, c);
      yes = c + (*c == OPC_TEST_RECURSION ? 3 : 5);
      break;
    case OPC_TEST_FALSE:
    case OPC_DEFINE_ONLY:
    case OPC_VERB_FAIL:
      decided = true;
      yes = c + 1;
      break;
    case OPC_TEST_TRUE:
      decided = truth = true;
      yes = c + 1;
      break;
    case OPC_AHEAD:
    case OPC_AHEAD_NEG:
    case OPC_BEHIND:
    case OPC_BEHIND_NEG:
    case OPC_AHEAD_NA:
    case OPC_BEHIND_NA: {
      // The assertion is atomic here, and whether it matched or not, the
      // captures it set stay.
      if (refuse_variable_lookbehind(g, c)) return nullptr;
      const bool positive = *c != OPC_AHEAD_NEG && *c != OPC_BEHIND_NEG;
      AddrList failed;
      const uint8_t *assertion_end = gen_atomic_assertion(g, c, failed, AssertionUse::condition);
      if (assertion_end == nullptr) {
        al_free(g, failed);
        return nullptr;
      }
      jl_add(g, positive ? to_yes : to_no, mc_jump(mc, MC_JUMP));
      al_bind_here(g, failed);
      al_free(g, failed);
      mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
      gen_pop(g, 2);
      jl_add(g, positive ? to_no : to_yes, mc_jump(mc, MC_JUMP));
      yes = assertion_end + 3;
      break;
    }
    default:  // a callout as the condition
      gen_refuse(g);
      return nullptr;
  }
  const uint8_t *second = p + get_link(p);
  const bool has_no = *second == OPC_OR;
  JumpList done;
  if (!decided || truth) {
    jl_bind_here(g, to_yes);
    if (gen_sequence(g, yes) == nullptr) {
      jl_free(g, to_yes);
      jl_free(g, to_no);
      return nullptr;
    }
    if (!decided) jl_add(g, done, mc_jump(mc, MC_JUMP));
  }
  if (!decided || !truth) {
    jl_bind_here(g, to_no);
    if (has_no && gen_sequence(g, second + 3) == nullptr) {
      jl_free(g, to_yes);
      jl_free(g, to_no);
      jl_free(g, done);
      return nullptr;
    }
  }
  jl_bind_here(g, done);
  jl_free(g, to_yes);
  jl_free(g, to_no);
  jl_free(g, done);
  return end;
}

}  // namespace

uint32_t group_private_words(const uint8_t *item) {
  switch (*item) {
    case OPC_GROUP_END_REPEAT:
    case OPC_GROUP_END_REPEAT_LAZY:
    case OPC_ATOMIC:
    case OPC_SCRIPT_RUN_GROUP:
      return 1;
    case OPC_GROUP_END_REPEAT_POSS:
      return 2;
    default:
      return is_assertion(*item) ? 1 : 0;
  }
}

const uint8_t *gen_group(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const uint8_t op = *p;
  if (op == OPC_RESET_START) {
    gen_save_word(g, g.off_match_start);
    mc_move(mc, MC_WORD, frame(g.off_match_start), mc_r(CUR));
    return p + 1;
  }
  if (op == OPC_SKIP_GROUP) return closing_of(p + 1) + 3;
  if (is_assertion(op)) return gen_assertion(g, p);
  if (is_possessive_loop(op)) return gen_possessive_loop(g, p, false);
  if (op == OPC_ZERO_POSS) return gen_possessive_loop(g, p + 1, true);
  if (op == OPC_ZERO_GREEDY) {
    // Try the group; backtracking continues after it with the group skipped.
    gen_count_budget(g);
    AddrList skip;
    al_add(g, skip, gen_push_handler(g, 2));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
    const uint8_t *after = gen_group(g, p + 1);
    mc_jump_rec *on = mc_jump(mc, MC_JUMP);
    al_bind_here(g, skip);
    mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
    gen_pop(g, 2);
    mc_bind(on, mc_label(mc));
    al_free(g, skip);
    return after;
  }
  if (op == OPC_ZERO_LAZY) {
    // Skip the group; backtracking tries it.
    gen_count_budget(g);
    AddrList take;
    al_add(g, take, gen_push_handler(g, 2));
    mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
    mc_jump_rec *on = mc_jump(mc, MC_JUMP);
    al_bind_here(g, take);
    mc_move(mc, MC_WORD, mc_r(CUR), entry_word(1));
    gen_pop(g, 2);
    const uint8_t *after = gen_group(g, p + 1);
    mc_bind(on, mc_label(mc));
    al_free(g, take);
    return after;
  }
  return gen_plain_group(g, p);
}

}  // namespace tavix
