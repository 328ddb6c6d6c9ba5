// Backtracking verbs without names, (*ACCEPT) outside assertions, and the
// capture closes that precede it.
//
// (*COMMIT) and (*PRUNE) push an entry whose handler acts when backtracking
// reaches it: (*COMMIT) ends the search (through the attempt-failure
// bookkeeping of partial matching, so a partial match already recorded is
// still reported), (*PRUNE) fails the attempt, which moves on from the
// attempt's own start (never from a start that \K moved). An atomic body that
// matched cuts these entries away with the rest of its choices, so a verb
// inside it has no effect afterwards. (*ACCEPT) goes straight to the
// end-of-pattern checks; when they fail, backtracking goes on from the verb.
#include "jit/jit_gen_internal.h"

namespace tavix {

const uint8_t *gen_verb(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  switch (*p) {
    case OPC_VERB_COMMIT:
    case OPC_VERB_PRUNE: {
      // Inside an invalid-UTF search the end of the search is per fragment.
      if (g.invalid_utf && *p == OPC_VERB_COMMIT) break;
      AddrList handler;
      al_add(g, handler, gen_push_handler(g, 1));
      mc_jump_rec *on = mc_jump(mc, MC_JUMP);
      al_bind_here(g, handler);
      if (*p == OPC_VERB_COMMIT) {
        jl_add(g, g.to_commit, mc_jump(mc, MC_JUMP));
      } else {
        // Down to the attempt's bottom entry, which fails the attempt.
        mc_move(mc, MC_WORD, mc_r(X0), arg_field(offsetof(jit_match_args, stack)));
        mc_move(mc, MC_WORD, mc_r(BTOP), mc_mem(X0, offsetof(jit_stack_area, area_end)));
        mc_binary(mc, MC_SUB, mc_r(BTOP), mc_r(BTOP), mc_imm(W));
        gen_fail(g);
      }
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
