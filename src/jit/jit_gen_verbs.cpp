// SPDX-License-Identifier: BSD-3-Clause
// (*MARK), the backtracking verbs, (*ACCEPT), the capture closes that
// precede it, and the control list that (*THEN) and (*SKIP:NAME) walk.
//
// (*COMMIT), (*PRUNE), (*SKIP), (*SKIP:NAME) and (*THEN) push an entry
// whose handler acts when backtracking reaches it: (*COMMIT) ends the
// search, (*PRUNE) fails the attempt, which moves on from the attempt's own
// start (never from a start that \K moved), (*SKIP) starts the next attempt
// where it was passed. All of them go through the attempt-failure
// bookkeeping of partial matching, so a partial match already recorded is
// still reported. An atomic body that matched cuts these entries away with
// the rest of its choices, so a verb inside it has no effect afterwards.
//
// (*SKIP:NAME) looks for the newest (*MARK:NAME) node on the control list:
// found, it skips to where that mark was passed; not found, the attempt is
// made again with every named skip reached so far passed over. A skip that
// is passed over still pushes its entry, which then only fails.
// (*THEN) unwinds to the trap of the innermost group with alternatives (or
// assertion) that holds it: the stack is cut back to the trap entry, the
// words the group may have changed are written back from the undo entries
// below it, and the trap's handler starts the next alternative (or fails the
// group after its last one).
// Without a trap (*THEN) acts as (*PRUNE).
//
// Inside a negative assertion or the assertion of a condition, (*COMMIT),
// (*PRUNE) and (*SKIP) only fail the assertion's body, and so does a
// (*SKIP:NAME) whose mark was passed inside it; (*ACCEPT) inside any atomic
// assertion ends the assertion's body with a match. (*ACCEPT) elsewhere
// goes straight to the end-of-pattern checks: when the empty-match check
// fails, backtracking goes on from the verb; a failed end anchor fails the
// whole attempt.
#include <cstring>

#include "jit/jit_gen_internal.h"

namespace tavix {

namespace {

constexpr intptr_t KIND_MARK = 0;
constexpr intptr_t KIND_TRAP = 1;

}  // namespace

void gen_fail_attempt(Gen &g) {
  mc_context *mc = g.mc;
  gen_unset_ovector(g);
  mc_move(mc, MC_WORD, mc_r(X0), arg_field(offsetof(jit_match_args, stack)));
  mc_move(mc, MC_WORD, mc_r(BTOP), mc_mem(X0, offsetof(jit_stack_area, area_end)));
  mc_binary(mc, MC_SUB, mc_r(BTOP), mc_r(BTOP), mc_imm(W));
  gen_fail(g);
}

namespace {

// The body of the confining assertion failed: cut back to its failure
// entry, write back what the body changed and run the entry's handler.
void gen_fail_assertion(Gen &g, const AssertScope &scope) {
  mc_context *mc = g.mc;
  mc_move(mc, MC_WORD, mc_r(BTOP), frame(scope.entry_word));
  gen_restore_inner(g, scope.opening, closing_of(scope.opening), 2);
  gen_cut_control(g);
  gen_fail(g);
}

// (*PRUNE) reached by backtracking (also (*SKIP) that does not move, and
// (*THEN) without a trap).
void gen_prune(Gen &g) {
  if (g.verb_confine != nullptr) {
    gen_fail_assertion(g, *g.verb_confine);
    return;
  }
  gen_fail_attempt(g);
}

// (*SKIP) reached by backtracking, with the position it names in X0: the
// next attempt starts there when that is beyond the attempt's start.
void gen_skip_to(Gen &g) {
  mc_context *mc = g.mc;
  if (g.verb_confine != nullptr) {
    gen_fail_assertion(g, *g.verb_confine);
    return;
  }
  mc_jump_rec *no_move = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(X0), frame(g.off_ovector));
  mc_move(mc, MC_WORD, frame(g.off_scratch0), mc_r(X0));
  gen_unset_ovector(g);
  jl_add(g, g.to_skip, mc_jump(mc, MC_JUMP));
  mc_bind(no_move, mc_label(mc));
  gen_fail_attempt(g);
}

// (*THEN) reached by backtracking: to the newest trap of its group.
void gen_then(Gen &g) {
  mc_context *mc = g.mc;
  if (g.then_trap == nullptr) {
    gen_prune(g);
    return;
  }
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_control_head));
  mc_label_rec *walk = mc_label(mc);
  mc_jump_rec *other = mc_compare_jump(mc, MC_NOT_EQUAL, mc_mem(X0, W), mc_imm(KIND_TRAP));
  mc_jump_rec *found = mc_compare_jump(mc, MC_EQUAL, mc_mem(X0, 2 * W),
                                       mc_imm(reinterpret_cast<intptr_t>(g.then_trap)));
  mc_bind(other, mc_label(mc));
  mc_move(mc, MC_WORD, mc_r(X0), mc_mem(X0, 0));
  mc_bind(mc_jump(mc, MC_JUMP), walk);
  mc_bind(found, mc_label(mc));
  mc_move(mc, MC_WORD, frame(g.off_control_head), mc_r(X0));
  mc_binary(mc, MC_SUB, mc_r(BTOP), mc_r(X0), mc_imm(2 * W));
  gen_restore_inner(g, g.then_trap, closing_of(g.then_trap), TRAP_WORDS);
  gen_calls_cut(g);
  gen_fail(g);
}

}  // namespace

mc_addr_rec *gen_push_named_skip(Gen &g) {
  mc_context *mc = g.mc;
  mc_addr_rec *rec = gen_push_handler(g, 2);
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_skips_seen));
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(X0), mc_imm(1));
  mc_move(mc, MC_WORD, frame(g.off_skips_seen), mc_r(X0));
  mc_move(mc, MC_WORD, entry_word(1), mc_r(X0));
  return rec;
}

const uintptr_t *find_mark(const uintptr_t *node, const uint8_t *name) {
  for (; node != nullptr; node = reinterpret_cast<const uintptr_t *>(node[0])) {
    if (static_cast<intptr_t>(node[1]) != KIND_MARK) continue;
    const auto *other = reinterpret_cast<const uint8_t *>(node[2]);
    if (other[-1] == name[-1] && std::memcmp(other, name, name[-1]) == 0) return node;
  }
  return nullptr;
}

void gen_cut_control(Gen &g) {
  gen_calls_cut(g);
  if (!g.has_control) return;
  mc_context *mc = g.mc;
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_control_head));
  mc_label_rec *walk = mc_label(mc);
  mc_jump_rec *empty = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0));
  mc_jump_rec *live = mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), mc_r(BTOP));
  mc_move(mc, MC_WORD, mc_r(X0), mc_mem(X0, 0));
  mc_bind(mc_jump(mc, MC_JUMP), walk);
  mc_label_rec *done = mc_label(mc);
  mc_bind(empty, done);
  mc_bind(live, done);
  mc_move(mc, MC_WORD, frame(g.off_control_head), mc_r(X0));
}

bool owns_then(const Gen &g, const uint8_t *p) {
  const uint8_t *end = closing_of(p);
  for (const uint8_t *q = next_item(p, g.utf); q < end;) {
    const uint8_t op = *q;
    // A nested assertion, or a nested group with alternatives (but not the
    // two branches of a condition), keeps its (*THEN) items.
    const bool opening = op >= OPC_AHEAD && op <= OPC_CONDITIONAL_EMPTYOK;
    if (opening && ((op >= OPC_AHEAD && op <= OPC_BEHIND_NA) ||
                    (op != OPC_CONDITIONAL && op != OPC_CONDITIONAL_EMPTYOK &&
                     *(q + get_link(q)) == OPC_OR))) {
      q = closing_of(q) + 3;
      continue;
    }
    if (op == OPC_VERB_THEN || op == OPC_VERB_THEN_NAMED) return true;
    q = next_item(q, g.utf);
  }
  return false;
}

mc_addr_rec *gen_push_trap(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  gen_save_inner(g, p, closing_of(p));
  mc_addr_rec *rec = gen_push_handler(g, TRAP_WORDS);
  mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_control_head));
  mc_move(mc, MC_WORD, entry_word(2), mc_r(X0));
  mc_move(mc, MC_WORD, entry_word(3), mc_imm(KIND_TRAP));
  mc_move(mc, MC_WORD, entry_word(4), mc_imm(reinterpret_cast<intptr_t>(p)));
  mc_binary(mc, MC_ADD, mc_r(X0), mc_r(BTOP), mc_imm(2 * W));
  mc_move(mc, MC_WORD, frame(g.off_control_head), mc_r(X0));
  return rec;
}

void gen_unlink_trap(Gen &g) {
  mc_move(g.mc, MC_WORD, mc_r(X0), entry_word(2));
  mc_move(g.mc, MC_WORD, frame(g.off_control_head), mc_r(X0));
}

const uint8_t *gen_verb(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  uint8_t op = *p;
  size_t length = 1;
  if (op == OPC_VERB_MARK || op == OPC_VERB_PRUNE_NAMED || op == OPC_VERB_COMMIT_NAMED ||
      op == OPC_VERB_THEN_NAMED) {
    // The name becomes the path's mark (undone on backtracking) and the
    // last mark passed, which a search without a match reports.
    const intptr_t name = reinterpret_cast<intptr_t>(p + 2);
    gen_save_word(g, g.off_path_mark);
    mc_move(mc, MC_WORD, frame(g.off_path_mark), mc_imm(name));
    mc_move(mc, MC_WORD, arg_field(offsetof(jit_match_args, mark)), mc_imm(name));
    length = size_t{3} + p[1];
    if (op == OPC_VERB_MARK) {
      if (g.has_named_skip) {
        // A mark node for (*SKIP:NAME): [handler, previous, kind, name,
        // position].
        AddrList handler;
        al_add(g, handler, gen_push_handler(g, 5));
        mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_control_head));
        mc_move(mc, MC_WORD, entry_word(1), mc_r(X0));
        mc_move(mc, MC_WORD, entry_word(2), mc_imm(KIND_MARK));
        mc_move(mc, MC_WORD, entry_word(3), mc_imm(name));
        mc_move(mc, MC_WORD, entry_word(4), mc_r(CUR));
        mc_binary(mc, MC_ADD, mc_r(X0), mc_r(BTOP), mc_imm(W));
        mc_move(mc, MC_WORD, frame(g.off_control_head), mc_r(X0));
        mc_jump_rec *on = mc_jump(mc, MC_JUMP);
        al_bind_here(g, handler);
        mc_move(mc, MC_WORD, mc_r(X0), entry_word(1));
        mc_move(mc, MC_WORD, frame(g.off_control_head), mc_r(X0));
        gen_pop(g, 5);
        gen_fail(g);
        mc_bind(on, mc_label(mc));
        al_free(g, handler);
      }
      return p + length;
    }
    op = op == OPC_VERB_PRUNE_NAMED    ? OPC_VERB_PRUNE
         : op == OPC_VERB_COMMIT_NAMED ? OPC_VERB_COMMIT
                                       : OPC_VERB_THEN;
  }
  switch (op) {
    case OPC_VERB_COMMIT:
    case OPC_VERB_PRUNE:
    case OPC_VERB_THEN: {
      AddrList handler;
      al_add(g, handler, gen_push_handler(g, 1));
      mc_jump_rec *on = mc_jump(mc, MC_JUMP);
      al_bind_here(g, handler);
      if (op == OPC_VERB_THEN) {
        gen_then(g);
      } else if (op == OPC_VERB_COMMIT && g.verb_confine == nullptr) {
        // In invalid-UTF mode the search goes on in the next fragment,
        // which must not see this attempt's captures.
        if (g.invalid_utf) gen_unset_ovector(g);
        jl_add(g, g.to_commit, mc_jump(mc, MC_JUMP));
      } else {
        gen_prune(g);
      }
      mc_bind(on, mc_label(mc));
      al_free(g, handler);
      return p + length;
    }
    case OPC_VERB_SKIP: {
      // Reached by backtracking: the next attempt starts where the verb
      // was passed, when that is beyond the attempt's start; otherwise the
      // attempt fails as (*PRUNE) fails it.
      AddrList handler;
      al_add(g, handler, gen_push_handler(g, 2));
      mc_move(mc, MC_WORD, entry_word(1), mc_r(CUR));
      mc_jump_rec *on = mc_jump(mc, MC_JUMP);
      al_bind_here(g, handler);
      mc_move(mc, MC_WORD, mc_r(X0), entry_word(1));
      gen_skip_to(g);
      mc_bind(on, mc_label(mc));
      al_free(g, handler);
      return p + 1;
    }
    case OPC_VERB_SKIP_NAMED: {
      AddrList handler;
      al_add(g, handler, gen_push_named_skip(g));
      mc_jump_rec *on = mc_jump(mc, MC_JUMP);
      al_bind_here(g, handler);
      mc_move(mc, MC_WORD, mc_r(X0), entry_word(1));
      JumpList absent;
      jl_add(g, absent, mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(X0), frame(g.off_skips_ignored)));
      mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_control_head));
      mc_move(mc, MC_WORD, mc_r(MC_T1), mc_imm(reinterpret_cast<intptr_t>(p + 2)));
      gen_native(g, 2, reinterpret_cast<const void *>(&find_mark));
      mc_jump_rec *found = mc_compare_jump(mc, MC_NOT_EQUAL, mc_r(X0), mc_imm(0));
      // No such mark: the attempt is made again with this skip and every one
      // reached before it passed over, as if absent.
      mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_skips_seen));
      mc_move(mc, MC_WORD, frame(g.off_skips_ignored), mc_r(X0));
      gen_unset_ovector(g);
      jl_add(g, g.to_retry, mc_jump(mc, MC_JUMP));
      jl_bind_here(g, absent);
      jl_free(g, absent);
      gen_pop(g, 2);
      gen_fail(g);
      mc_bind(found, mc_label(mc));
      // A mark passed inside a confining assertion fails the assertion's
      // body; one passed before all of them moves the whole search.
      AssertScope *const confine = g.verb_confine;
      for (; g.verb_confine != nullptr; g.verb_confine = g.verb_confine->confine) {
        mc_jump_rec *before =
            mc_compare_jump(mc, MC_GREATER_EQUAL, mc_r(X0), frame(g.verb_confine->entry_word));
        gen_fail_assertion(g, *g.verb_confine);
        mc_bind(before, mc_label(mc));
      }
      mc_move(mc, MC_WORD, mc_r(X0), mc_mem(X0, 3 * W));
      gen_skip_to(g);
      g.verb_confine = confine;
      mc_bind(on, mc_label(mc));
      al_free(g, handler);
      return p + 3 + p[1];
    }
    case OPC_VERB_ACCEPT:
      // X2 = 1: an end anchor that fails fails the whole attempt.
      mc_move(mc, MC_WORD, mc_r(X2), mc_imm(1));
      jl_add(g, g.to_accept, mc_jump(mc, MC_JUMP));
      return p + 1;
    case OPC_VERB_ACCEPT_ASSERT:
      if (g.accept_scope == nullptr) break;
      jl_add(g, g.accept_scope->accept, mc_jump(mc, MC_JUMP));
      return p + 1;
    case OPC_CLOSE_CAPTURE: {
      const unsigned number = get_u16(p + 1);
      if (number > g.highest_group) break;
      gen_capture_close(g, number);
      return p + 3;
    }
    default:
      break;
  }
  gen_refuse(g);
  return nullptr;
}

}  // namespace tavix
