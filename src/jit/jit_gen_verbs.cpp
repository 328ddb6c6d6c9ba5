// SPDX-License-Identifier: BSD-3-Clause
// (*MARK), backtracking verbs ((*THEN) and named skips aside), (*ACCEPT) outside assertions, and
// the capture closes that precede it.
//
// (*COMMIT), (*PRUNE) and (*SKIP) push an entry whose handler acts when
// backtracking reaches it: (*COMMIT) ends the search, (*PRUNE) fails the
// attempt, which moves on from the attempt's own start (never from a start
// that \K moved), (*SKIP) starts the next attempt where it was passed. All
// of them go through the attempt-failure bookkeeping of partial matching, so
// a partial match already recorded is still reported. An atomic body that
// matched cuts these entries away with the rest of its choices, so a verb
// inside it has no effect afterwards. (*ACCEPT) goes straight to the
// end-of-pattern checks; when they fail, backtracking goes on from the verb.
#include "jit/jit_gen_internal.h"

namespace tavix {

namespace {

// Down to the attempt's bottom entry, which fails the attempt. The cut
// passes over undo entries, so the captures are unset here for the next
// attempt.
void gen_fail_attempt(Gen &g) {
  mc_context *mc = g.mc;
  gen_unset_ovector(g);
  mc_move(mc, MC_WORD, mc_r(X0), arg_field(offsetof(jit_match_args, stack)));
  mc_move(mc, MC_WORD, mc_r(BTOP), mc_mem(X0, offsetof(jit_stack_area, area_end)));
  mc_binary(mc, MC_SUB, mc_r(BTOP), mc_r(BTOP), mc_imm(W));
  gen_fail(g);
}

}  // namespace

const uint8_t *gen_verb(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  uint8_t op = *p;
  size_t length = 1;
  if (op == OPC_VERB_MARK || op == OPC_VERB_PRUNE_NAMED || op == OPC_VERB_COMMIT_NAMED) {
    // The name becomes the path's mark (undone on backtracking) and the
    // last mark passed, which a search without a match reports.
    const intptr_t name = reinterpret_cast<intptr_t>(p + 2);
    gen_save_word(g, g.off_path_mark);
    mc_move(mc, MC_WORD, frame(g.off_path_mark), mc_imm(name));
    mc_move(mc, MC_WORD, arg_field(offsetof(jit_match_args, mark)), mc_imm(name));
    length = size_t{3} + p[1];
    if (op == OPC_VERB_MARK) return p + length;
    op = op == OPC_VERB_PRUNE_NAMED ? OPC_VERB_PRUNE : OPC_VERB_COMMIT;
  }
  switch (op) {
    case OPC_VERB_COMMIT:
    case OPC_VERB_PRUNE: {
      // Inside an invalid-UTF search the end of the search is per fragment.
      if (g.invalid_utf && op == OPC_VERB_COMMIT) break;
      AddrList handler;
      al_add(g, handler, gen_push_handler(g, 1));
      mc_jump_rec *on = mc_jump(mc, MC_JUMP);
      al_bind_here(g, handler);
      if (op == OPC_VERB_COMMIT) {
        jl_add(g, g.to_commit, mc_jump(mc, MC_JUMP));
      } else {
        gen_fail_attempt(g);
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
      mc_jump_rec *no_move = mc_compare_jump(mc, MC_LESS_EQUAL, mc_r(X0), frame(g.off_ovector));
      mc_move(mc, MC_WORD, frame(g.off_scratch0), mc_r(X0));
      gen_unset_ovector(g);
      jl_add(g, g.to_skip, mc_jump(mc, MC_JUMP));
      mc_bind(no_move, mc_label(mc));
      gen_fail_attempt(g);
      mc_bind(on, mc_label(mc));
      al_free(g, handler);
      return p + 1;
    }
    case OPC_VERB_ACCEPT:
      jl_add(g, g.to_accept, mc_jump(mc, MC_JUMP));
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
