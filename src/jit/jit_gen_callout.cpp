// SPDX-License-Identifier: BSD-3-Clause
// Callouts, numbered and with a string, through the bridge of the JIT
// interface. The record and room for its pairs are laid out below the
// choice stack's top for the call only; what the pattern fixes (number,
// pattern offsets, the string) goes in as constants, the rest the bridge
// completes from the frame's ovector of subject pointers. The callout's
// answer: 0 goes on, more than 0 backtracks, less than 0 ends the match with
// that result. Generated code reports no callout event flags.
#include "jit/jit_gen_internal.h"
#include "runtime/callout_item.h"

namespace tavix {

namespace {

mc_operand record_field(size_t offset) {
  return mc_mem(BTOP, static_cast<intptr_t>(offset));
}

}  // namespace

const uint8_t *gen_callout(Gen &g, const uint8_t *p) {
  mc_context *mc = g.mc;
  const CalloutItem item = read_callout_item(p);
  const uint32_t pairs = g.highest_group + 1;
  const int words = static_cast<int>((jit_callout_reserve_size(pairs) + W - 1) / W);

  mc_jump_rec *none =
      mc_compare_jump(mc, MC_EQUAL, arg_field(offsetof(jit_match_args, callout)), mc_imm(0));
  gen_reserve(g, words);
  mc_move(mc, MC_U32, record_field(offsetof(tavix_callout_info, callout_id)),
          mc_imm(static_cast<intptr_t>(item.number)));
  mc_move(mc, MC_U32, record_field(offsetof(tavix_callout_info, captures_used)),
          mc_imm(static_cast<intptr_t>(pairs)));
  mc_move(mc, MC_WORD, mc_r(X0), frame(g.off_last_capture));
  mc_move(mc, MC_U32, record_field(offsetof(tavix_callout_info, latest_capture)), mc_r(X0));
  mc_move(mc, MC_WORD, record_field(offsetof(tavix_callout_info, current_mark)), mc_imm(0));
  mc_move(mc, MC_WORD, record_field(offsetof(tavix_callout_info, pattern_offset)),
          mc_imm(static_cast<intptr_t>(item.pattern_offset)));
  mc_move(mc, MC_WORD, record_field(offsetof(tavix_callout_info, next_item_len)),
          mc_imm(static_cast<intptr_t>(item.next_item_len)));
  mc_move(mc, MC_WORD, record_field(offsetof(tavix_callout_info, text_offset)),
          mc_imm(static_cast<intptr_t>(item.string_offset)));
  mc_move(mc, MC_WORD, record_field(offsetof(tavix_callout_info, text_length)),
          mc_imm(static_cast<intptr_t>(item.string_length)));
  mc_move(mc, MC_WORD, record_field(offsetof(tavix_callout_info, text)),
          mc_imm(reinterpret_cast<intptr_t>(item.string)));
  mc_move(mc, MC_WORD, record_field(offsetof(tavix_callout_info, offsets)), mc_r(CUR));

  gen_save_cur(g);
  mc_local_address(mc, mc_r(X1), g.off_ovector);
  mc_move(mc, MC_WORD, mc_r(X0), mc_r(ARGP));
  mc_move(mc, MC_WORD, mc_r(MC_T1), mc_r(BTOP));
  gen_native(g, 3, reinterpret_cast<const void *>(&jit_callout_bridge));
  gen_restore_cur(g);
  gen_pop(g, words);
  mc_jump_rec *go_on = mc_compare_jump(mc, MC_EQUAL, mc_r(X0), mc_imm(0));
  mc_bind(mc_compare_jump(mc, MC_SIG_LESS, mc_r(X0), mc_imm(0)), g.quit);
  gen_fail(g);
  mc_label_rec *on = mc_label(mc);
  mc_bind(go_on, on);
  mc_bind(none, on);
  return p + item.length;
}

}  // namespace tavix
